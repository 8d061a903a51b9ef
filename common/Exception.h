#pragma once
// The failures the system reports, one kind each. Their texts, the system's
// own, come from one table (Exception.cpp); what is done about a failure (a
// write tried again alone, a song skipped) is decided by its kind.
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

enum class ErrorKind {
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
    // Decoded songs.
    CantOpenFile,        // "Can't open file(PATH)."
    NotCoded,            // "Can't decode file(PATH): not a FLAC, Ogg Vorbis, Opus or MP3 stream."
    CantDecode,          // "Can't decode KIND file(PATH): REASON."
    DecodedTooLarge,     // "Can't decode KIND file(PATH): its PCM is larger than 4 GiB."
    CantCreateDecodedScratch, // "Can't create a scratch file for the decoded song(PATH)."
    CantWriteDecodedScratch,  // "Can't write the decoded song(PATH) to a scratch file."
    // Rendered songs.
    CantCreateScratch,   // "Can't create a scratch file for a rendered song."
    CantWriteScratch,    // "Can't write the rendered song to a scratch file."
    RenderedLength,      // "Can't render song(NAME): it gave another length than its tags."
    // Modules and game music.
    CantReadSynthFile,   // "Can't open KIND file(PATH)." (it cannot be opened at all)
    CantOpenSynthFile,   // "Can't open KIND file(PATH): REASON."
    CantReadPlaylist,    // "Can't read the playlist of game music file(NAME): REASON."
    NoSuchSong,          // "Can't render song(NAME#N): the file has COUNT song(s)."
    RateOutOfRange,      // "Can't render song(NAME): a rate of RATE Hz is not in MIN to MAX."
    SynthTooLong,        // "Can't render song(NAME): longer than DURATION."
    CantRender,          // "Can't render song(NAME): REASON."
    PipeFailed,          // "pipe failed"
    ForkFailed,          // "fork failed"
    // Archives.
    CantOpenArchive,     // "Can't open file(PATH)"
    CantReadHeaderSize,  // "Can't read headersize."
    CantReadHeader,      // "Can't read header."
    ArchiveNotOpened,    // "File is not opened."
    CantSeekEntry,       // "Can't seek file(INDEX)"
    CantReadPageHeader,  // "Can't read pageHeader."
    // Loop lists, settings and the rest.
    CantReadLoopList,    // "Can't read the loop list PATH."
    LoopListRow,         // "line N: WHY"
    LoopListFileRow,     // "PATH: line N: WHY"
    CantWriteFile,       // "PATH に書き込めません"
    CantWriteLineBreak,  // "PATH に書き込めません (改行を含む値は保存できません)"
    NoTextConverter,     // "Can't open the CP932 text converter."
    IllegalBits,         // "Illegal iBitsPerSample(BITS)"
    NoSeamSearch,        // "no seam search: nothing to compare around the loop START:END"
    WorkerUnserved,      // "The main thread no longer serves the worker."
};

// Base of every failure the system reports; Message is what the user sees.
class Exception : public std::exception {
public:
    // The table's text of iKind with iArguments in its places, in order.
    explicit Exception(ErrorKind iKind, std::initializer_list<std::string> iArguments = {});
    Exception(ErrorKind iKind, std::vector<std::string> iArguments);
    const char* what() const noexcept override { return Message.c_str(); }
    ErrorKind Kind() const { return mKind; }
    const std::vector<std::string>& Arguments() const { return mArguments; }

    std::string Message;

protected:
    // A kind whose whole text is iMessage (EncodeRefused's library reason).
    Exception(ErrorKind iKind, std::string iMessage);

private:
    ErrorKind mKind;
    std::vector<std::string> mArguments;
};
