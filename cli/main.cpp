/*
 * Installs the signal handlers before the exporter runs, then exits with its status.
 */
#include <iostream>

#include "cli/ExportCli.h"

int main(int argc, char** argv)
{
    InstallExportSignalHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunExportCli(args, std::cout, std::cerr);
}
