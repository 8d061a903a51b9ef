#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "cli/ExportCli.h"

// What one run of the command-line exporter gave.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline CliRun Cli(const std::vector<std::string>& iArgs)
{
    std::ostringstream out, err;
    int status = RunExportCli(iArgs, out, err);
    return {status, out.str(), err.str()};
}
