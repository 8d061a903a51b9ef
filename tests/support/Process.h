#pragma once
// Other programs, started from a test.
#include <string>
#include <sys/types.h>
#include <vector>

// Starts a program (looked up on PATH unless the name holds a '/') with its
// standard output on a pipe whose read end comes back in oFd; the program's
// id, or -1 when it did not start. It gets this process's environment.
pid_t SpawnProgram(const std::vector<std::string>& iArgs, int& oFd);
// Waits for a started program; its exit status, or -1 when it ended by a signal.
int WaitForProgram(pid_t iPid);
// Runs a program to its end; its exit status as above. Standard output goes
// to oOut.
int RunProgram(const std::vector<std::string>& iArgs, std::string* oOut = nullptr);
