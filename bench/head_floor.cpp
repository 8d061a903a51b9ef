// The floor of a listing: reads the first 64 KiB of each file named, one a
// line, in LIST, and nothing more.
//   head_floor LIST
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    FILE* list = std::fopen(argv[1], "r");
    if (!list)
        return 1;
    static char buffer[64 * 1024];
    char line[4096];
    while (std::fgets(line, sizeof line, list)) {
        line[std::strcspn(line, "\n")] = 0;
        const int fd = ::open(line, O_RDONLY);
        if (fd < 0 || ::read(fd, buffer, sizeof buffer) < 0)
            return 1;
        ::close(fd);
    }
    std::fclose(list);
    return 0;
}
