/*
 * Builds the message of a WAV error from its kind and arguments, or takes a finished message, and
 * keeps the kind beside the text.
 */
#include "riff/WavException.h"

namespace {

// The texts of the kinds, in WavError's order; each % takes the next argument.
constexpr const char* kTexts[] = {
    "%",
    "Can't open wav file(%).",
    "Failed to seek(%)",
    "Can't find wave chunk.",
    "Can't find fmt chunk.",
    "Can't find data chunk.",
    "mmioRead failed.",
    "mmioWrite failed.",
    "Can't create % file(%).",
    "Can't create wave chunk.",
    "Can't create fmt chunk.",
    "Can't create fact chunk.",
    "Can't create data chunk.",
    "Can't create smpl chunk.",
    "Output too large.",
    "Out of loop range(%).",
    "Loop region outside the song(%).",
    "No song loaded.",
    "Song too large(%).",
    "Failed to open outHandle. result(%)",
    "Failed to waveOutPrepareHeader. result(%)",
    "Failed to waveWrite. result(%)",
    "Can't write % as %: %.",
    "Can't encode % file: %(%).",
};
// Catches a text added or removed without its kind, provided CantEncode stays the last one; two
// texts in swapped order would still compile.
static_assert(sizeof kTexts / sizeof *kTexts == size_t(WavError::CantEncode) + 1);

std::string Worded(WavError iKind, std::initializer_list<std::string> iArguments)
{
    std::string text;
    auto argument = iArguments.begin();
    for (const char* c = kTexts[size_t(iKind)]; *c; ++c) {
        if (*c != '%') {
            text += *c;
        } else if (argument != iArguments.end()) {
            // Inserted text is not scanned again, so a % in a file name stays as it is. A % with
            // no argument left disappears, and surplus arguments are ignored: "Can't create %
            // file(%)." with only "wav" becomes "Can't create wav file()."
            text += *argument++;
        }
    }
    return text;
}

} // namespace

WavException::WavException(WavError iKind, std::initializer_list<std::string> iArguments)
    : Exception(Worded(iKind, iArguments)), mKind(iKind)
{
}

WavException::WavException(std::string iMessage)
    : Exception(std::move(iMessage)), mKind(WavError::Other)
{
}

// The finished message bypasses the table, so a % in it is kept.
WavException::WavException(WavError iKind, std::string iMessage)
    : Exception(std::move(iMessage)), mKind(iKind)
{
}
