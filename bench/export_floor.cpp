// The floor an export cannot beat, as a process of its own: for each input
// it reads the input once through a 128 KiB buffer, creates the output in
// the same folder under a temporary name, writes zeros of the exact size
// through a 1 MiB buffer (or, with -w, one of KIB KiB) and renames it into
// place. Which write size is cheapest depends on the kernel: the benchmarks
// time more than one and take the cheapest.
//   export_floor [-w KIB] IN OUT SIZE [IN OUT SIZE ...]
//   export_floor [-w KIB] -f LIST   one "IN OFFSET LENGTH OUT SIZE" a line:
//                          LENGTH bytes of IN from OFFSET (0: to its end);
//                          lines naming the same IN one after another share
//                          one open of it
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

char gReadBuffer[128 * 1024];
std::vector<char> gWriteBuffer(size_t(1024) * 1024);

// The open input, kept while the next line names the same file.
int gInput = -1;
std::string gInputPath;

bool ReadRange(const char* iPath, unsigned long long iOffset, unsigned long long iLength)
{
    if (gInput < 0 || gInputPath != iPath) {
        if (gInput >= 0)
            ::close(gInput);
        gInput = ::open(iPath, O_RDONLY | O_CLOEXEC);
        gInputPath = iPath;
        if (gInput < 0)
            return false;
    }
    const bool toEnd = iLength == 0;
    for (;;) {
        size_t piece = sizeof gReadBuffer;
        if (!toEnd && iLength < piece)
            piece = size_t(iLength);
        if (piece == 0)
            return true;
        ssize_t got = ::pread(gInput, gReadBuffer, piece, off_t(iOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return toEnd && got == 0;
        iOffset += (unsigned long long)got;
        if (!toEnd)
            iLength -= (unsigned long long)got;
    }
}

bool WriteZeros(const std::string& iPath, unsigned long long iSize)
{
    const std::string temp = iPath + ".floor";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    while (iSize > 0) {
        size_t piece = iSize < gWriteBuffer.size() ? size_t(iSize) : gWriteBuffer.size();
        ssize_t written = ::write(fd, gWriteBuffer.data(), piece);
        if (written <= 0 && errno != EINTR) {
            ::close(fd);
            return false;
        }
        if (written > 0)
            iSize -= (unsigned long long)written;
    }
    return ::close(fd) == 0 && ::rename(temp.c_str(), iPath.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "-w") == 0) {
        const long kib = std::atol(argv[2]);
        if (kib <= 0)
            return 2;
        gWriteBuffer.assign(size_t(kib) * 1024, 0);
        argv += 2;
        argc -= 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "-f") == 0) {
        FILE* list = std::fopen(argv[2], "r");
        if (!list)
            return 1;
        char in[4096], out[4096];
        unsigned long long offset, length, size;
        while (std::fscanf(list, "%4095s %llu %llu %4095s %llu", in, &offset, &length, out,
                           &size) == 5)
            if (!ReadRange(in, offset, length) || !WriteZeros(out, size))
                return 1;
        std::fclose(list);
        return 0;
    }
    for (int i = 1; i + 2 < argc; i += 3)
        if (!ReadRange(argv[i], 0, 0) ||
            !WriteZeros(argv[i + 1], std::strtoull(argv[i + 2], nullptr, 10)))
            return 1;
    return 0;
}
