#pragma once
#include <ostream>
#include <string>
#include <vector>

// The command-line exporter: brelvo-export [-l LOOPS] [-f SECONDS] [-o DIR] [--use-found-loop]
// [--loop START:END] [--list | --find-loop | --refine-loop] FILE...
// Returns the exit status: 0 all written, 1 a song failed, 2 a usage error.
int RunExportCli(const std::vector<std::string>& iArgs, std::ostream& iOut, std::ostream& iErr);

// SIGINT, SIGTERM and SIGHUP end the exporter with status 128 + the signal
// after removing a named temporary output in progress (an unnamed one goes
// with the process), so that a stopped export leaves nothing behind.
void InstallExportSignalHandlers();
