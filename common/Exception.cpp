/*
 * Turns an error kind and its arguments into the finished message an Exception carries. The kind
 * indexes a table of patterns, and Worded fills that pattern's placeholders from left to right.
 * Two constructors compose their text this way and keep the arguments beside it, while the third
 * takes a message already worded.
 */
#include "common/Exception.h"

#include <iterator>

namespace {

// The texts of the kinds, in ErrorKind's order; each % takes the next argument.
constexpr const char* kTexts[] = {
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
    "Can't open file(%).",
    "Can't decode file(%): not a FLAC, Ogg Vorbis, Opus or MP3 stream.",
    "Can't decode % file(%): %.",
    "Can't decode % file(%): its PCM is larger than 4 GiB.",
    "Can't create a scratch file for the decoded song(%).",
    "Can't write the decoded song(%) to a scratch file.",
    "Can't create a scratch file for a rendered song.",
    "Can't write the rendered song to a scratch file.",
    "Can't render song(%): it gave another length than its tags.",
    "Can't open % file(%).",
    "Can't open % file(%): %.",
    "Can't read the playlist of game music file(%): %.",
    "Can't render song(%#%): the file has % %.",
    "Can't render song(%): a rate of % Hz is not in % to %.",
    "Can't render song(%): longer than %.",
    "Can't render song(%): %.",
    "pipe failed",
    "fork failed",
    "Can't open file(%)",
    "Can't read headersize.",
    "Can't read header.",
    "File is not opened.",
    "Can't seek file(%)",
    "Can't read pageHeader.",
    "Can't read the loop list %.",
    "line %: %",
    "%: line %: %",
    "% に書き込めません",
    "% に書き込めません (改行を含む値は保存できません)",
    "Can't open the CP932 text converter.",
    "Illegal iBitsPerSample(%)",
    "no seam search: nothing to compare around the loop %:%",
    "The main thread no longer serves the worker.",
};
// Ties the table's length to the last kind, so a text added or dropped alone stops the build. Only
// the count is checked: two texts in swapped order would still compile.
static_assert(sizeof kTexts / sizeof *kTexts == size_t(ErrorKind::WorkerUnserved) + 1);

// Fills the pattern in one pass, so a % inside an argument is copied as it is. With "a", "5", "3"
// and "songs", "Can't render song(%#%): the file has % %." becomes "Can't render song(a#5): the
// file has 3 songs."
std::string Worded(ErrorKind iKind, const std::vector<std::string>& iArguments)
{
    std::string text;
    auto argument = iArguments.begin();
    // A kind beyond the table falls back to its first argument alone, or to an empty text without
    // one.
    const char* pattern = size_t(iKind) < std::size(kTexts) ? kTexts[size_t(iKind)] : "%";
    for (const char* c = pattern; *c; ++c) {
        if (*c != '%') {
            text += *c;
        } else if (argument != iArguments.end()) {
            text += *argument++;
        }
    }
    return text;
}

} // namespace

Exception::Exception(ErrorKind iKind, std::initializer_list<std::string> iArguments)
    : Exception(iKind, std::vector<std::string>(iArguments))
{
}

// Worded has to read iArguments before the move hands the vector to mArguments; the class's
// declaration order decides this, not the order written here.
Exception::Exception(ErrorKind iKind, std::vector<std::string> iArguments)
    : Message(Worded(iKind, iArguments)), mKind(iKind), mArguments(std::move(iArguments))
{
}

// Takes iMessage verbatim: no pattern is looked up, a % in it stays, and mArguments is not filled.
Exception::Exception(ErrorKind iKind, std::string iMessage)
    : Message(std::move(iMessage)), mKind(iKind)
{
}
