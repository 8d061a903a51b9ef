// The floor an export cannot beat, as a process of its own: for each
// (input, output, size) it reads the input once through a 128 KiB buffer,
// creates the output in the same folder under a temporary name, writes
// zeros of the exact size through a 1 MiB buffer and renames it into place.
//   export_floor IN OUT SIZE [IN OUT SIZE ...]
//   export_floor -f LIST      (one "IN OUT SIZE" triple a line)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

char gReadBuffer[128 * 1024];
char gWriteBuffer[1024 * 1024];

bool ReadAll(const char* iPath)
{
    int fd = ::open(iPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got;
    while ((got = ::read(fd, gReadBuffer, sizeof gReadBuffer)) > 0) {
    }
    ::close(fd);
    return got == 0;
}

bool WriteZeros(const std::string& iPath, unsigned long long iSize)
{
    const std::string temp = iPath + ".floor";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    while (iSize > 0) {
        size_t piece = iSize < sizeof gWriteBuffer ? size_t(iSize) : sizeof gWriteBuffer;
        ssize_t written = ::write(fd, gWriteBuffer, piece);
        if (written <= 0 && errno != EINTR) {
            ::close(fd);
            return false;
        }
        if (written > 0)
            iSize -= (unsigned long long)written;
    }
    return ::close(fd) == 0 && ::rename(temp.c_str(), iPath.c_str()) == 0;
}

bool One(const char* iIn, const char* iOut, const char* iSize)
{
    return ReadAll(iIn) && WriteZeros(iOut, std::strtoull(iSize, nullptr, 10));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "-f") == 0) {
        FILE* list = std::fopen(argv[2], "r");
        if (!list)
            return 1;
        char in[4096], out[4096], size[32];
        while (std::fscanf(list, "%4095s %4095s %31s", in, out, size) == 3)
            if (!One(in, out, size))
                return 1;
        std::fclose(list);
        return 0;
    }
    for (int i = 1; i + 2 < argc; i += 3)
        if (!One(argv[i], argv[i + 1], argv[i + 2]))
            return 1;
    return 0;
}
