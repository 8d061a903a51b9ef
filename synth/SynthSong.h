#pragma once
// Music that a player renders rather than reads: tracker modules (through
// libopenmpt) and the sound-chip logs and programs of game systems (through
// libgme). A file holds one song or more; a song renders from its start, in
// order, into interleaved stereo PCM, and the render tells where it loops.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Exception.h"
#include "common/LoopRegion.h"
#include "common/SongData.h"
#include "common/SongFiles.h"
#include "riff/SampleType.h"

// A file the libraries refuse, or a song that cannot be rendered; the
// message names the file or song and gives the library's reason.
class SynthException : public Exception {
public:
    using Exception::Exception;
};

// The rendered PCM: two channels (left, right) at mRate, samples of one of
// kMadeSampleTypes.
struct SynthFormat {
    uint32_t mRate = 44100;
    SampleType mSample = SampleType::Signed16;

    uint32_t SampleBytes() const { return ::SampleBytes(mSample); }
    uint32_t FrameBytes() const { return 2 * SampleBytes(); }
};

// The rates a render takes.
constexpr uint32_t kMinSynthRate = 8000;
constexpr uint32_t kMaxSynthRate = 192000;

struct SynthLengths {
    // The length of a track whose file gives none, in seconds.
    double mDefaultSeconds = 150;
    // No song renders longer than this; one that would fails.
    double mMaxSeconds = 60 * 60;
};

// How the songs of a load render.
struct SynthSettings {
    SynthFormat mFormat;
    SynthLengths mOptions;
};

// What a song is, once rendered: its frames and its loop.
struct SynthSongLength {
    uint64_t mFrames = 0;
    std::optional<LoopRegion> mLoop;
    // The file gives the loop in milliseconds: its frames are rounded.
    bool mRounded = false;
};

class TSynthFile {
public:
    virtual ~TSynthFile() = default;
    int32_t SongCount() const { return int32_t(mTitles.size()); }
    // The song's title as the file gives it; "" when it gives none.
    const std::string& SongTitle(int32_t iSong) const { return mTitles.at(size_t(iSong)); }
    // The song's length and loop as the file tells them before any render;
    // empty where only the render finds them (modules).
    virtual std::optional<SynthSongLength> TaggedLength(int32_t iSong,
                                                        const SynthFormat& iFormat) const = 0;

    // Starts song iSong (from 0) at its first frame.
    void Start(int32_t iSong, const SynthFormat& iFormat);
    // Renders the next frames of the started song into oPcm, up to iFrames;
    // fewer only at its end, 0 after it.
    size_t Render(uint8_t* oPcm, size_t iFrames);
    // The song's length and loop once Render gave fewer frames than asked.
    const SynthSongLength& Length() const { return mLength; }

protected:
    TSynthFile(std::string iName, const SynthLengths& iOptions)
        : mName(std::move(iName)), mOptions(iOptions)
    {
    }
    // Starts the song; returns its length in frames when known before the render.
    virtual std::optional<uint64_t> StartSong(int32_t iSong, const SynthFormat& iFormat) = 0;
    // Renders up to iFrames; fewer only at the song's end.
    virtual size_t RenderFrames(uint8_t* oPcm, size_t iFrames) = 0;
    // The length and loop the finished render found.
    virtual SynthSongLength Finish(uint64_t iFrames) = 0;
    // The file's name as messages show it, and a song's ("NAME#2" when the file has more).
    const std::string& Name() const { return mName; }
    std::string SongName(int32_t iSong) const;
    uint64_t MaxFrames(const SynthFormat& iFormat) const;

    std::string mName;
    SynthLengths mOptions;
    std::vector<std::string> mTitles;

private:
    SynthFormat mFormat;
    int32_t mSong = -1;
    uint64_t mRendered = 0;
    std::optional<uint64_t> mKnownFrames;
    bool mEnded = false;
    SynthSongLength mLength;
};

// A module from its bytes; iName names it in messages. Raises SynthException.
std::unique_ptr<TSynthFile> OpenModule(const uint8_t* iData, size_t iSize, const std::string& iName,
                                       const SynthLengths& iOptions);
// A file of libgme's formats from its bytes, with the M3U playlist that
// lies beside it when there is one. Raises SynthException.
std::unique_ptr<TSynthFile> OpenEmulated(const uint8_t* iData, size_t iSize,
                                         const std::string& iPlaylist, const std::string& iName,
                                         const SynthLengths& iOptions);
// The file at iPath, read whole, with the playlist beside it for iKind
// SongFileKind::Emulated (the same name with the extension ".m3u", in any letter case).
// Raises SynthException.
std::unique_ptr<TSynthFile> OpenSynthFile(const std::string& iPath, SongFileKind iKind,
                                          const SynthLengths& iOptions);

// The songs of the module or game music file iPath: one per song of the
// file, named by the file's name (its extension in lower case) with "#" and
// the song's number when it holds more than one, at the offset of the song's
// index. A file that does not open gives one song at offset 0, whose load
// then fails with the reason.
std::vector<SongData> SynthFileSongs(const std::string& iPath, SongFileKind iKind,
                                     const SynthLengths& iOptions);

// "Can't render song(iSong): longer than 60 minutes."
SynthException SynthTooLong(const std::string& iSong, double iMaxSeconds);

// The name of song iSong of a file of iCount songs: the file's name, with
// "#" and the song's number from 1 when it has more than one.
std::string SynthSongName(const std::string& iFileName, int32_t iSong, int32_t iCount);
