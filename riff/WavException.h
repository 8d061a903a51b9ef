#pragma once
// The failures of the wave engine, one kind each. Their texts, the system's
// own, come from one table (WavException.cpp); what is done about a failure
// (a write tried again alone, a song skipped) is decided by its kind.
#include <initializer_list>
#include <string>

#include "common/Exception.h"

enum class WavError {
    Other,               // a text of its own (a decoder's, a reader's of another kind)
    CantOpenWav,         // "Can't open wav file(PATH)."
    FailedToSeek,        // "Failed to seek(OFFSET)"
    NoWaveChunk,         // "Can't find wave chunk."
    NoFmtChunk,          // "Can't find fmt chunk."
    NoDataChunk,         // "Can't find data chunk."
    ReadFailed,          // "mmioRead failed."
    WriteFailed,         // "mmioWrite failed."
    CantCreateFile,      // "Can't create KIND file(PATH)."
    CantCreateWaveChunk, // "Can't create wave chunk."
    CantCreateFmtChunk,  // "Can't create fmt chunk."
    CantCreateFactChunk, // "Can't create fact chunk."
    CantCreateDataChunk, // "Can't create data chunk."
    CantCreateSmplChunk, // "Can't create smpl chunk."
    OutputTooLarge,      // "Output too large."
    OutOfLoopRange,      // "Out of loop range(INDEX)."
    LoopOutside,         // "Loop region outside the song(START:END)."
    NoSongLoaded,        // "No song loaded."
    SongTooLarge,        // "Song too large(PATH)."
    DeviceOpenFailed,    // "Failed to open outHandle. result(N)"
    PrepareFailed,       // "Failed to waveOutPrepareHeader. result(N)"
    BufferWriteFailed,   // "Failed to waveWrite. result(N)"
    EncodeRefused,       // "Can't write NAME as FORMAT: REASON." (EncodeRefused's)
    CantEncode,          // "Can't encode KIND file: DETAIL(PATH)."
};

class WavException : public Exception {
public:
    // The table's text of iKind with iArguments in its places, in order.
    explicit WavException(WavError iKind, std::initializer_list<std::string> iArguments = {});
    // A failure of kind Other, worded by its thrower.
    explicit WavException(std::string iMessage);
    WavError Kind() const { return mKind; }

protected:
    WavException(WavError iKind, std::string iMessage);

private:
    WavError mKind;
};
