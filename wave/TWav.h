#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/LoopRegion.h"
#include "playback/WaveOut.h"
#include "wave/WaveFormat.h"

class RiffReader;
struct RiffChunk;
class TSongFile;
class TSongFiles;
class TPcmSink;
class TPcmSource;
struct ExportPlan;

// The loop rule: a loop that starts at or before this frame and ends in the
// second half of the song is the whole song, not a loop.
constexpr uint32_t kLoopRuleStartFrames = 2000;

// Whether a first loop record of iStart..iEnd makes a song of iWaveSize PCM
// bytes loop: it lies inside the PCM and is not the whole song by the loop
// rule.
bool LoopPlays(uint32_t iStart, uint32_t iEnd, int32_t iBlockSize, uint32_t iWaveSize);

// One song: format, PCM bytes, smpl loop records. Used by one thread only.
class TWav {
public:
    TWav();
    ~TWav();
    TWav(const TWav&) = delete;
    TWav& operator=(const TWav&) = delete;

    void Clear();
    void Load(const std::string& iFileName, int32_t iOffset);
    // Load's checks and records without reading the PCM: Save then streams
    // it from the song's file, which stays open until the next load or
    // Clear. Files come from iFiles when given (one open per archive).
    void LoadForExport(const std::string& iFileName, int32_t iOffset, TSongFiles* iFiles = nullptr);
    void Save(const std::string& iFileName, int32_t iLoopNum, double iFadeTime) const;
    // Whether a song was loaded, with or without its PCM.
    bool HasSong() const { return mWave || mSource; }

    // The intro, loop bodies and fade that Save writes.
    ExportPlan PlanExport(int32_t iLoopNum, double iFadeTime) const;
    // Renders the PCM of the plan into iSink, from memory or from the song's file.
    void RenderPcm(const ExportPlan& iPlan, TPcmSink& iSink) const;
    // The song's PCM, from memory or from its file; null for an empty song.
    std::unique_ptr<TPcmSource> PcmSource() const;
    // The fmt chunk's data as the song's files are written with it: the
    // extensible record whole, any other the 18-byte record. Returns its size.
    static constexpr size_t kMaxFmtBytes = sizeof(WAVEFORMATEX) + sizeof(WaveFormatExtension);
    size_t FmtBytes(uint8_t (&oBytes)[kMaxFmtBytes]) const;
    // True when iPath names the file the song was loaded from.
    bool IsSource(const std::string& iPath) const;
    // A song file changed while it was streamed gives no output: raises
    // WavException "mmioRead failed." when it did.
    void CheckSourceUnchanged() const;
    // The format record with an extensible format's sub-format tag in
    // wFormatTag: what playback, the view and the seam check read.
    WAVEFORMATEX SampleFormat() const;
    // The extension of an extensible format chunk of 40 bytes or more, or null.
    const WaveFormatExtension* FormatExtension() const
    {
        return mHasExtension ? &mExtension : nullptr;
    }
    // The PCM when it was read whole into memory (Load), else null.
    const uint8_t* PcmInMemory() const { return mWave.get(); }
    uint32_t DataBytes() const { return mWaveSize; }
    bool IsLoop() const { return mIsLoop; }
    // Bytes per frame, as the format record's width and channels give it.
    int32_t BlockSize() const { return mBlockSize; }
    // The format record as the file holds it.
    const WAVEFORMATEX& Format() const { return mFormat; }
    // Frames of the PCM; 0 when a frame has no size.
    uint64_t Frames() const;
    // Replaces the first loop record by iLoop, as if the file's smpl chunk
    // held it (the loop rule included), or gives the file's loop back for
    // nullopt. Raises WavException when iLoop does not fit the song. A
    // running playback goes on as it began; the next Play uses the new loop.
    void SetLoop(const std::optional<LoopRegion>& iLoop);
    bool HasEditedLoop() const { return mFileLoop.has_value(); }
    // Writes the song as loaded, fmt and data, and a smpl chunk whose one
    // forward loop is iLoop. Never over the song's own file, never a partial
    // file; raises WavException.
    void SaveWithLoop(const std::string& iFileName, const LoopRegion& iLoop) const;

    uint32_t GetLoopNum() const;
    const SampleLoop& GetLoop(int32_t iIndex) const;

    // Intro and loop-body sizes in bytes (the loop body follows the intro).
    uint32_t IntroBytes() const;
    uint32_t LoopBytes() const;

    bool mIsLoop = false;
    // Aligned so that the packed record's fields lie on their natural boundaries.
    alignas(4) WAVEFORMATEX mFormat{};
    uint32_t mWaveSize = 0;
    // Shared with a loop search, which may outlive the song's load.
    std::shared_ptr<uint8_t[]> mWave;
    alignas(4) SamplerInfo mSampler{};
    std::unique_ptr<SampleLoop[]> mLoops;
    int32_t mBlockSize = 0;

private:
    void LoadSong(const std::string& iFileName, int32_t iOffset, bool iReadPcm, TSongFiles* iFiles);
    // The loop records of a smpl chunk before the data, the way other tools
    // write it (dwEnd the loop's last frame), held as the frame after.
    void ReadStandardSmpl(RiffReader& ioFile, const RiffChunk& iSmpl);
    // Whether the first record makes the song loop; writes the trace line.
    void ApplyLoopRule();

    bool mHasExtension = false;
    WaveFormatExtension mExtension{};
    // The song's file while the PCM stays in it.
    std::shared_ptr<TSongFile> mSource;
    // The PCM of a short song when the chunk walk read it anyway (an entry
    // of an archive, say): the export then reads nothing more. It stays in
    // the walk's buffer, which the song keeps.
    std::unique_ptr<uint8_t[]> mHeldBuffer;
    const uint8_t* mHeldPcm = nullptr;
    uint64_t mDataStart = 0;
    struct stat mSourceStatus {};

    // Raises "Can't create wav file(iFileName)." when iFileName is the song's own file.
    void RefuseSource(const std::string& iFileName) const;

    // The loop as the file gave it, while an edited one replaces it.
    struct FileLoop {
        bool mIsLoop = false;
        uint32_t mLoopCount = 0;
        std::unique_ptr<SampleLoop[]> mLoops;
    };
    std::optional<FileLoop> mFileLoop;

    // The file the song came from, so that Save never writes over it.
    bool mHasSource = false;
    dev_t mSourceDevice = 0;
    ino_t mSourceInode = 0;
};
