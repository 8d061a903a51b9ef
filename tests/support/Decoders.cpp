/*
 * Picks a decoder by the extension, which must be in lower case, and runs it through RunProgram.
 * Failures are non-fatal, so the path comes back even when no WAV was made.
 */
#include "support/Decoders.h"

#include <gtest/gtest.h>
#include <vector>

#include "support/Process.h"

std::string DecodeToWav(const std::string& iPath, uint32_t iRate)
{
    // Keeping the old extension separates outputs: song.ogg gives song.ogg.decoded.wav, song.mp3
    // gives song.mp3.decoded.wav.
    const std::string wav = iPath + ".decoded.wav";
    const std::string ext = iPath.substr(iPath.rfind('.'));
    std::vector<std::string> command;
    if (ext == ".flac")
        command = {"flac", "-d", "-s", "-f", "-o", wav, iPath};
    else if (ext == ".ogg")
        command = {"oggdec", "-Q", "-o", wav, iPath};
    else if (ext == ".opus")
        command = {"opusdec", "--quiet", "--rate", std::to_string(iRate), iPath, wav};
    else if (ext == ".mp3")
        command = {"mpg123", "-q", "--gapless", "-w", wav, iPath};
    if (command.empty())
        ADD_FAILURE() << "no decoder for " << iPath;
    else
        EXPECT_EQ(RunProgram(command), 0) << command[0] << " " << iPath;
    return wav;
}
