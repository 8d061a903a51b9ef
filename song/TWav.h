#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/LoopRegion.h"
#include "synth/SynthSong.h"
#include "common/SongFiles.h"
#include "song/PcmSource.h"
#include "riff/WaveFormat.h"

class RiffReader;
struct RiffChunk;
class TSongFiles;

// The loop rule: a loop that starts at or before this frame and ends in the
// second half of the song is the whole song, not a loop.
constexpr uint32_t kLoopRuleStartFrames = 2000;

// Whether a first loop record of iStart..iEnd makes a song of iWaveSize PCM
// bytes loop: it lies inside the PCM and is not the whole song by the loop
// rule.
bool LoopPlays(uint32_t iStart, uint32_t iEnd, int32_t iBlockSize, uint32_t iWaveSize);

class TWav;
// Loads the song of a file that is no RIFF file (decoded, say) into ioWav by
// Assign, with its PCM in memory when iReadPcm (else read as an export asks),
// and returns true; false for a file it does not take, which then loads as a
// RIFF file. Installed by the program that links one (SetSongLoader).
using SongLoader = bool (*)(TWav& ioWav, const std::string& iFileName, bool iReadPcm);
// Called for the songs at offset 0 whose file name KindOfSongFile calls Coded.
void SetSongLoader(SongLoader iLoader);

// One song: its format record, its PCM (one TPcmSource, wherever the bytes
// lie), its loop records. Used by one thread only.
//
// A RIFF file comes in by Load or LoadForExport. Any other kind of song comes
// in by Assign, with a format record that describes its PCM source's frames
// and the loop its own tags give: from there it is written, played, viewed
// and searched like a RIFF song.
class TWav {
public:
    TWav();
    ~TWav();
    TWav(const TWav&) = delete;
    TWav& operator=(const TWav&) = delete;

    void Clear();
    void Load(const std::string& iFileName, int32_t iOffset);
    // Load's checks and records without reading the PCM: an export then
    // streams it from the song's file, which stays open until the next load or
    // Clear. Files come from iFiles when given (one open per archive).
    void LoadForExport(const std::string& iFileName, int32_t iOffset, TSongFiles* iFiles = nullptr);
    // A song of iFormat (and iExtension, for an extensible record) whose PCM
    // is iPcm, no more than UINT32_MAX bytes, looping over iLoop as a smpl
    // chunk's first record would (the loop rule included). iSourcePath is the
    // file it was made from, which no output may replace; empty for none.
    // PcmInMemory gives the bytes when iPcm holds them in memory.
    // iLoopRule false: the loop rule never applies to the song, nor to a
    // loop SetLoop gives it (a loop a module or a tag gives is a loop).
    // iSourceStatus: the source file's status when the caller has it.
    void Assign(const WAVEFORMATEX& iFormat, const WaveFormatExtension* iExtension,
                std::shared_ptr<const TPcmSource> iPcm, const std::optional<LoopRegion>& iLoop,
                const std::string& iSourcePath, bool iLoopRule = true,
                const struct stat* iSourceStatus = nullptr);
    // How modules and game music files render when Load or LoadForExport
    // meets one (SongFileKind Module or Emulated; the offset is the song's
    // index in the file): 44100 Hz, 16 bits unless set.
    void SetRendering(const SynthSettings& iSettings) { mRendering = iSettings; }
    // Whether the song's loop comes from milliseconds, rounded to frames.
    bool LoopRounded() const { return mLoopRounded && !HasEditedLoop(); }
    // Why the loaded song's tags give it no loop (naming the tag), for a
    // status line; empty when they do or hold none.
    const std::string& LoopNote() const { return mLoopNote; }
    void SetLoopNote(std::string iNote) { mLoopNote = std::move(iNote); }
    // Whether a song was loaded, with or without its PCM.
    bool HasSong() const { return mPcm != nullptr; }

    // The fmt chunk's data as the song's files are written with it: the
    // extensible record whole, any other the 18-byte record. Returns its size.
    static constexpr size_t kMaxFmtBytes = sizeof(WAVEFORMATEX) + sizeof(WaveFormatExtension);
    size_t FmtBytes(uint8_t (&oBytes)[kMaxFmtBytes]) const;
    // True when iPath names the file the song was loaded from.
    bool IsSource(const std::string& iPath) const;
    // A song file changed while it was streamed gives no output: raises
    // WavException "mmioRead failed." when it did.
    void CheckSourceUnchanged() const;

    // The format record as the file holds it.
    const WAVEFORMATEX& Format() const { return mFormat; }
    // The format record with an extensible format's sub-format tag in
    // wFormatTag: what playback, the view and the seam check read.
    WAVEFORMATEX SampleFormat() const;
    // The extension of an extensible format chunk of 40 bytes or more, or null.
    const WaveFormatExtension* FormatExtension() const
    {
        return mHasExtension ? &mExtension : nullptr;
    }
    // Bytes per frame, as the format record's width and channels give it.
    int32_t BlockSize() const { return mBlockSize; }

    // The song's PCM; null when no song is loaded.
    const TPcmSource* Pcm() const { return mPcm.get(); }
    // The same, for a reader that must keep the bytes after the song moves on.
    const std::shared_ptr<const TPcmSource>& SharedPcm() const { return mPcm; }
    // The PCM bytes when the song was loaded to be played and viewed (Load,
    // or Assign of bytes in memory), else null (LoadForExport).
    const uint8_t* PcmInMemory() const { return mPlayable ? mPcm->Memory() : nullptr; }
    // Bytes of the PCM (the data chunk's size).
    uint32_t DataBytes() const { return mWaveSize; }
    // Frames of the PCM; 0 when a frame has no size.
    uint64_t Frames() const;

    // Whether the song loops: its first loop record passed the loop rule.
    bool IsLoop() const { return mIsLoop; }
    // Replaces the first loop record by iLoop, as if the file's smpl chunk
    // held it (the loop rule included), or gives the file's loop back for
    // nullopt. Raises WavException when iLoop does not fit the song. A
    // running playback goes on as it began; the next Play uses the new loop.
    void SetLoop(const std::optional<LoopRegion>& iLoop);
    bool HasEditedLoop() const { return mFileLoop.has_value(); }

    // The loop records when the song loops (0 else), and one of them.
    uint32_t GetLoopNum() const;
    const SampleLoop& GetLoop(int32_t iIndex) const;
    // The records as the smpl chunk gave them, whether or not the song loops.
    uint32_t LoopRecordCount() const { return mLoops ? mSampler.cSampleLoops : 0; }
    const SampleLoop& LoopRecord(uint32_t iIndex) const { return mLoops[iIndex]; }

    // Intro and loop-body sizes in bytes (the loop body follows the intro).
    uint32_t IntroBytes() const;
    uint32_t LoopBytes() const;

private:
    void LoadSong(const std::string& iFileName, int32_t iOffset, bool iReadPcm, TSongFiles* iFiles);
    // The loop records of a smpl chunk before the data, the way other tools
    // write it (dwEnd the loop's last frame), held as the frame after.
    void ReadStandardSmpl(RiffReader& ioFile, const RiffChunk& iSmpl);
    // Whether the first record makes the song loop; writes the trace line.
    void ApplyLoopRule();
    SynthSettings mRendering;
    bool mLoopRounded = false;
    bool mLoopRule = true;

    // Aligned so that the packed record's fields lie on their natural boundaries.
    alignas(4) WAVEFORMATEX mFormat{};
    bool mHasExtension = false;
    WaveFormatExtension mExtension{};
    int32_t mBlockSize = 0;
    uint32_t mWaveSize = 0;
    std::shared_ptr<const TPcmSource> mPcm;
    // Loaded to be played and viewed, not only written.
    bool mPlayable = false;

    bool mIsLoop = false;
    std::string mLoopNote;
    alignas(4) SamplerInfo mSampler{};
    std::unique_ptr<SampleLoop[]> mLoops;
    // The loop as the file gave it, while an edited one replaces it.
    struct FileLoop {
        bool mIsLoop = false;
        uint32_t mLoopCount = 0;
        std::unique_ptr<SampleLoop[]> mLoops;
    };
    std::optional<FileLoop> mFileLoop;

    // The file the song came from, so that no export writes over it.
    bool mHasSource = false;
    dev_t mSourceDevice = 0;
    ino_t mSourceInode = 0;
};
