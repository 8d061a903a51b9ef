/*
 * Starts child programs with their standard output on a pipe, collects that output and reaps them.
 * RunProgram does this in order: spawn, read to end of file, wait. A direct caller of SpawnProgram
 * owns the returned descriptor and has to wait for the id itself.
 */
#include "support/Process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

pid_t SpawnProgram(const std::vector<std::string>& iArgs, int& oFd)
{
    oFd = -1;
    int pipeFds[2];
    // Close-on-exec keeps the pipe ends out of the started program, apart from the copy that dup2
    // makes as its standard output.
    if (iArgs.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& arg : iArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (err != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    oFd = pipeFds[0];
    return pid;
}

int WaitForProgram(pid_t iPid)
{
    int status = 0;
    while (::waitpid(iPid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& iArgs, std::string* oOut)
{
    int fd = -1;
    const pid_t pid = SpawnProgram(iArgs, fd);
    if (pid < 0)
        return -1;
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            out.append(buffer, size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    if (oOut)
        *oOut = out;
    // The pipe is drained first, since a child blocked on a full pipe would not exit.
    return WaitForProgram(pid);
}
