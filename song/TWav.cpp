/*
 * Turns a song file into a format record, a PCM source and loop records, and answers questions
 * about them. LoadSong passes modules and game music through RenderSong to Assign, offers coded
 * files to the installed loader, and otherwise walks the RIFF chunks itself. Both LoadSong and
 * Assign clear the old song first, and both leave the decision whether the song loops to
 * ApplyLoopRule, which needs the block and data sizes set beforehand. The loop accessors then
 * follow mIsLoop, and IsSource compares a path with the device and inode noted at load.
 */
#include "song/TWav.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "common/Exception.h"
#include "common/SongFiles.h"
#include "common/Trace.h"
#include "riff/RiffFile.h"
#include "riff/SampleType.h"
#include "riff/WavException.h"
#include "song/RenderedSong.h"

namespace {

// The fmt chunk of an extensible format: the 18-byte record and its extension.
constexpr size_t kExtensibleFmtBytes = sizeof(WAVEFORMATEX) + sizeof(WaveFormatExtension);

} // namespace

// With 4-byte frames and 300000 bytes of PCM, a loop from frame 1000 to 50000 ends at byte 200000,
// past the half at 150000, so it counts as the whole song. The same end with a start at frame 3000
// plays as a loop.
bool LoopPlays(uint32_t iStart, uint32_t iEnd, int32_t iBlockSize, uint32_t iWaveSize)
{
    // A loop that starts near the beginning and ends in the second half is
    // the whole song, not a loop.
    if (iStart <= kLoopRuleStartFrames && iEnd * uint32_t(iBlockSize) >= iWaveSize / 2)
        return false;
    // Playback and export read the loop body out of the PCM.
    const uint64_t startByte = uint64_t(iStart) * uint64_t(iBlockSize);
    const uint64_t endByte = uint64_t(iEnd) * uint64_t(iBlockSize);
    // The end may equal the data size, because it is the first frame after the body; the start
    // must lie inside the data.
    return iStart <= iEnd && endByte <= iWaveSize && startByte < iWaveSize;
}

namespace {

SongLoader gSongLoader = nullptr;

} // namespace

void SetSongLoader(SongLoader iLoader)
{
    gSongLoader = iLoader;
}

TWav::TWav() = default;

TWav::~TWav()
{
    Clear();
}

// mRendering is kept, as LoadSong calls this before it renders with those settings.
void TWav::Clear()
{
    mPcm.reset();
    mPlayable = false;
    mHasExtension = false;
    mLoops.reset();
    mIsLoop = false;
    mLoopNote.clear();
    mFileLoop.reset();
    mHasSource = false;
    mLoopRounded = false;
    mLoopRule = true;
}

uint32_t TWav::GetLoopNum() const
{
    return mIsLoop ? mSampler.cSampleLoops : 0;
}

const SampleLoop& TWav::GetLoop(int32_t iIndex) const
{
    // The cast turns -1 into 4294967295, so one comparison rejects negative indexes too. A song
    // that does not loop rejects every index, even when it holds records.
    if (static_cast<uint32_t>(iIndex) >= GetLoopNum())
        throw WavException(ErrorKind::OutOfLoopRange, {std::to_string(iIndex)});
    return mLoops[size_t(iIndex)];
}

// A loop from frame 1000 to 5000 with 4-byte frames gives 4000 intro bytes and 16000 loop bytes. A
// song without a loop is all intro.
uint32_t TWav::IntroBytes() const
{
    return mIsLoop ? mLoops[0].dwStart * uint32_t(mBlockSize) : mWaveSize;
}

uint32_t TWav::LoopBytes() const
{
    return mIsLoop ? (mLoops[0].dwEnd - mLoops[0].dwStart) * uint32_t(mBlockSize) : 0;
}

void TWav::Load(const std::string& iFileName, int32_t iOffset)
{
    LoadSong(iFileName, iOffset, true, nullptr);
}

void TWav::LoadForExport(const std::string& iFileName, int32_t iOffset, TSongFiles* iFiles)
{
    LoadSong(iFileName, iOffset, false, iFiles);
}

void TWav::LoadSong(const std::string& iFileName, int32_t iOffset, bool iReadPcm,
                    TSongFiles* iFiles)
{
    Clear();
    if (const SongFileKind kind = KindOfSongFile(iFileName);
        kind == SongFileKind::Module || kind == SongFileKind::Emulated) {
        const RenderedSong song = RenderSong(iFileName, kind, iOffset, iReadPcm, mRendering);
        Assign(song.mFormat, nullptr, song.mPcm, song.mLength.mLoop, iFileName, false);
        // Set after Assign, whose Clear would reset it.
        mLoopRounded = song.mLength.mRounded;
        return;
    }
    if (gSongLoader && iOffset == 0 && KindOfSongFile(iFileName) == SongFileKind::Coded &&
        gSongLoader(*this, iFileName, iReadPcm))
        return;
    RiffReader file;
    if (!(iFiles ? file.Open(iFiles->Get(iFileName)) : file.Open(iFileName)))
        throw WavException(ErrorKind::CantOpenWav, {iFileName});
    try {
        if (iOffset != 0) {
            // A negative offset is the only one a seek from the start cannot reach.
            if (iOffset < 0)
                throw WavException(ErrorKind::FailedToSeek, {std::to_string(uint32_t(iOffset))});
            file.Seek(uint64_t(iOffset));
        }
        RiffChunk riff, fmt, data, smpl;
        if (!file.FindRiff("WAVE", riff))
            throw WavException(ErrorKind::NoWaveChunk);
        // Other tools put the smpl chunk before the data.
        std::optional<RiffChunk> smplBeforeData;

        if (!file.FindChunk("fmt ", riff, fmt, "smpl", smplBeforeData))
            throw WavException(ErrorKind::NoFmtChunk);
        // Zeroed because a fmt chunk may be shorter than the record: one of 16 bytes fills
        // everything but cbSize, which stays 0.
        std::memset(&mFormat, 0, sizeof mFormat);
        // A longer fmt chunk keeps its first 18 bytes; the rest is stepped over.
        if (!file.ReadExact(&mFormat, std::min<size_t>(fmt.mSize, sizeof mFormat)))
            throw WavException(ErrorKind::ReadFailed);
        // An extensible chunk's extension, when the file holds it whole.
        mHasExtension = mFormat.wFormatTag == kTagExtensible && fmt.mSize >= kExtensibleFmtBytes &&
                        file.ReadExact(&mExtension, sizeof mExtension);
        // Widened before multiplying, as two 16-bit values near 65535 would overflow int. 16 bits
        // in 2 channels give 4 bytes.
        mBlockSize = int32_t(uint64_t(mFormat.wBitsPerSample) * mFormat.nChannels / 8);
        file.Ascend(fmt);

        if (!file.FindChunk("data", riff, data, "smpl", smplBeforeData))
            throw WavException(ErrorKind::NoDataChunk);
        // Nothing is allocated for bytes the file does not hold.
        if (data.mSize > file.Remaining())
            throw WavException(ErrorKind::ReadFailed);
        mWaveSize = data.mSize;
        std::unique_ptr<uint8_t[]> pcm;
        if (iReadPcm) {
            pcm.reset(new uint8_t[mWaveSize]);
            if (!file.ReadExact(pcm.get(), mWaveSize))
                throw WavException(ErrorKind::ReadFailed);
        }
        file.Ascend(data);

        // A smpl chunk after the data wins over one noted before it. Its dwEnd is kept as the
        // first frame after the loop, while ReadStandardSmpl converts a last frame to that form.
        if (file.FindChunk("smpl", riff, smpl)) {
            if (!file.ReadExact(&mSampler, sizeof mSampler))
                throw WavException(ErrorKind::ReadFailed);
            mIsLoop = mSampler.cSampleLoops != 0;
            if (mIsLoop) {
                // In 64 bits, since the count comes from the file: 200000000 records need
                // 4800000000 bytes, which 32 bits cannot hold. The check against the remaining
                // bytes comes before the allocation.
                uint64_t loopBytes = uint64_t(mSampler.cSampleLoops) * sizeof(SampleLoop);
                if (loopBytes > file.Remaining())
                    throw WavException(ErrorKind::ReadFailed);
                mLoops.reset(new SampleLoop[mSampler.cSampleLoops]);
                if (!file.ReadExact(mLoops.get(), size_t(loopBytes)))
                    throw WavException(ErrorKind::ReadFailed);
                ApplyLoopRule();
            }
            file.Ascend(smpl);
        } else if (smplBeforeData) {
            ReadStandardSmpl(file, *smplBeforeData);
        }
        mSourceDevice = file.Status().st_dev;
        mSourceInode = file.Status().st_ino;
        mHasSource = true;
        if (iReadPcm) {
            const uint8_t* bytes = pcm.get();
            mPcm = TMemoryPcm::Owning(std::move(pcm), bytes, mWaveSize);
            // Only this branch sets it, so PcmInMemory() stays null after an export load even when
            // THeldPcm has the bytes in memory.
            mPlayable = true;
        } else if (const uint8_t* held =
                       mWaveSize == 0 ? nullptr : file.Buffered(data.mDataStart, mWaveSize)) {
            // Asked once the walk is done: reading on may have filled the
            // buffer with other bytes.
            mPcm = std::make_shared<THeldPcm>(file.TakeBuffer(), held, mWaveSize,
                                              TFileState(file.File(), file.Status()));
        } else {
            mPcm = std::make_shared<TFilePcm>(TFileState(file.File(), file.Status()),
                                              data.mDataStart, mWaveSize);
        }
    } catch (...) {
        // A failure at any step leaves no half-loaded song behind: HasSong() is false when the
        // exception reaches the caller.
        file.Close();
        Clear();
        throw;
    }
}

void TWav::Assign(const WAVEFORMATEX& iFormat, const WaveFormatExtension* iExtension,
                  std::shared_ptr<const TPcmSource> iPcm, const std::optional<LoopRegion>& iLoop,
                  const std::string& iSourcePath, bool iLoopRule,
                  const struct stat* iSourceStatus)
{
    Clear();
    mLoopRule = iLoopRule;
    // mWaveSize has 32 bits, so a larger source is refused. Clear has run by then, and the
    // previous song is gone.
    if (!iPcm || iPcm->Size() > UINT32_MAX)
        throw WavException(ErrorKind::SongTooLarge, {iSourcePath});
    mFormat = iFormat;
    mHasExtension = iExtension != nullptr;
    if (iExtension)
        mExtension = *iExtension;
    mBlockSize = int32_t(uint64_t(mFormat.wBitsPerSample) * mFormat.nChannels / 8);
    mWaveSize = uint32_t(iPcm->Size());
    // Size() and Memory() are asked before the next line moves iPcm away.
    mPlayable = iPcm->Memory() != nullptr;
    mPcm = std::move(iPcm);
    if (iLoop) {
        mSampler = SamplerInfo{};
        mSampler.cSampleLoops = 1;
        mLoops.reset(new SampleLoop[1]());
        mLoops[0].dwStart = iLoop->mStart;
        mLoops[0].dwEnd = iLoop->mEnd;
        ApplyLoopRule();
    }
    struct stat status {};
    if (iSourceStatus)
        status = *iSourceStatus;
    // When the status cannot be had, mHasSource stays false and IsSource answers false for every
    // path.
    if (!iSourcePath.empty() && (iSourceStatus || ::stat(iSourcePath.c_str(), &status) == 0)) {
        mHasSource = true;
        mSourceDevice = status.st_dev;
        mSourceInode = status.st_ino;
    }
}

// Fills locals first and sets mSampler and mLoops only when every record was read, so each early
// return leaves no loop. A last frame of 999 in a 1000-frame song becomes end 1000; the sum is
// made in 64 bits, so 0xFFFFFFFF is cut to the song's end and does not wrap to 0.
void TWav::ReadStandardSmpl(RiffReader& ioFile, const RiffChunk& iSmpl)
{
    // A record that the chunk does not hold leaves the song without a loop,
    // as such a chunk always did.
    SamplerInfo sampler{};
    ioFile.Seek(iSmpl.mDataStart);
    if (iSmpl.mSize < sizeof sampler || !ioFile.ReadExact(&sampler, sizeof sampler) ||
        sampler.cSampleLoops == 0 ||
        uint64_t(sampler.cSampleLoops) * sizeof(SampleLoop) > iSmpl.mSize - sizeof sampler)
        return;
    std::unique_ptr<SampleLoop[]> loops(new SampleLoop[sampler.cSampleLoops]);
    if (!ioFile.ReadExact(loops.get(), size_t(sampler.cSampleLoops) * sizeof(SampleLoop)))
        return;
    // dwEnd is the loop's last frame: the body ends after it, within the data.
    for (uint32_t i = 0; i < sampler.cSampleLoops; ++i)
        loops[i].dwEnd = uint32_t(std::min<uint64_t>(uint64_t(loops[i].dwEnd) + 1, Frames()));
    mSampler = sampler;
    mLoops = std::move(loops);
    ApplyLoopRule();
}

// Needs at least one record in mLoops, and mLoopRule, mBlockSize and mWaveSize already set. The
// first record alone decides; with the rule off, LoopFits gets a song length of 0 frames when a
// frame has no size.
void TWav::ApplyLoopRule()
{
    const SampleLoop& loop = mLoops[0];
    mIsLoop = mLoopRule ? LoopPlays(loop.dwStart, loop.dwEnd, mBlockSize, mWaveSize)
                        : LoopFits(LoopRegion{loop.dwStart, loop.dwEnd},
                                   mBlockSize > 0 ? mWaveSize / uint32_t(mBlockSize) : 0);
    Trace("mStart:%x mEnd:%x\nmEnd(byte):%x mWaveSize:%x\nmIsLoop:%d\n", loop.dwStart, loop.dwEnd,
          loop.dwEnd * uint32_t(mBlockSize), mWaveSize, mIsLoop ? 1 : 0);
}

WAVEFORMATEX TWav::SampleFormat() const
{
    // Works on a copy, because FmtBytes must still write the tag as the file held it.
    WAVEFORMATEX format = mFormat;
    format.wFormatTag = SampleTag(mFormat, FormatExtension());
    return format;
}

bool TWav::IsSource(const std::string& iPath) const
{
    if (!mHasSource)
        return false;
    struct stat target {};
    // Device and inode match through links and differently spelled paths. A path that does not
    // exist yet is not the source.
    return ::stat(iPath.c_str(), &target) == 0 && target.st_dev == mSourceDevice &&
           target.st_ino == mSourceInode;
}

void TWav::CheckSourceUnchanged() const
{
    if (mPcm && !mPcm->Unchanged())
        throw WavException(ErrorKind::ReadFailed);
}

size_t TWav::FmtBytes(uint8_t (&oBytes)[kMaxFmtBytes]) const
{
    // An extensible song keeps its whole fmt chunk, any other the 18-byte record.
    static_assert(kMaxFmtBytes == kExtensibleFmtBytes);
    std::memcpy(oBytes, &mFormat, sizeof mFormat);
    if (const WaveFormatExtension* extension = FormatExtension()) {
        std::memcpy(oBytes + sizeof mFormat, extension, sizeof *extension);
        return kExtensibleFmtBytes;
    }
    return sizeof mFormat;
}
