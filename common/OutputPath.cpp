/*
 * Swaps separators byte for byte in a copy, so the name's length stays.
 */
#include "common/OutputPath.h"

std::string OutputPath(const std::string& iFolder, const std::string& iName)
{
    std::string name = iName;
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return iFolder + "/" + name;
}
