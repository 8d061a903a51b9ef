/*
 * Reads a song from a RIFF wave file, decides whether its first loop record counts, and writes the
 * song out as an intro, repeated loop bodies and a fade. Load fills the format, PCM and loop
 * records; IntroBytes and LoopBytes turn the first record into byte sizes. Save works out the
 * total from these, writes the chunk headers with it and then takes the PCM from Render through a
 * callback. Save and Render must therefore reach the same repeat and fade counts.
 */
#include "wave/TWav.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "common/Exception.h"
#include "common/Trace.h"
#include "wave/RiffFile.h"
#include "wave/WavException.h"

// Fade results are cut toward zero, so a product just under a whole number in one precision and
// exactly on it in another gives a different sample.
static_assert(LDBL_MANT_DIG == 64, "the fade needs the 80-bit extended long double");

namespace {

// Even, so that a 16-bit sample never straddles two buffers; a frame of three channels can.
constexpr size_t kFadeBufferBytes = 16384;
constexpr uint32_t kLoopRuleStartFrames = 2000;

// Fade frames: the sample rate times the fade length in extended precision,
// cut toward zero to 64 bits, of which the low 32 bits count.
uint32_t FadeFrames(uint32_t iSamplesPerSec, double iFadeTime)
{
    long double product = static_cast<long double>(iSamplesPerSec) * iFadeTime;
    // Out of range (or NaN) gives the x87 "integer indefinite", whose low bits are 0.
    if (!(product > -9.2e18L && product < 9.2e18L))
        return 0;
    // The signed step keeps a negative product defined: -1 becomes 0xFFFFFFFF, while casting it
    // straight to unsigned would be undefined.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
}

// Cuts a small extended value (|x| < 2^30) toward zero. A plain cast
// switches the x87 rounding mode twice per sample, which makes it the
// slowest step of the fade; SSE3's fisttp cuts without the switch.
const bool kHasFisttp = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse3") != 0;
}();

int32_t TruncateTowardZero(long double iValue)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kHasFisttp) {
        int32_t value;
        // fisttp pops the x87 stack, and the "st" clobber tells the compiler that the input
        // register is gone.
        asm("fisttpl %0" : "=m"(value) : "t"(iValue) : "st");
        return value;
    }
#endif
    return static_cast<int32_t>(iValue);
}

int32_t FadeSample(int32_t iSample, double iGain, int32_t iMin, int32_t iMax)
{
    // Both signs shrink alike: -3 at gain 0.5 is -1.5 and becomes -1, as 3 becomes 1.
    int32_t value = TruncateTowardZero(static_cast<long double>(iSample) * iGain);
    return value < iMin ? iMin : value > iMax ? iMax : value;
}

} // namespace

void WaveCursor::Init(uint8_t* iData, int iBitsPerSample, int64_t iStart, int64_t iEnd)
{
    mData = iData;
    mPos = mStart = iStart;
    mEnd = iEnd;
    // Render gets here just for a fade, so a looping 24-bit song renders with a fade of no frames
    // but throws with a longer one, after its intro and loop bodies went out.
    if (iBitsPerSample == 8)
        mIs8Bit = true;
    else if (iBitsPerSample == 16)
        mIs8Bit = false;
    else
        throw Exception("Illegal iBitsPerSample(" + std::to_string(iBitsPerSample) + ")");
}

TWav::TWav() = default;

TWav::~TWav()
{
    Clear();
}

void TWav::Clear()
{
    // Playback reads straight from mWave, so it must stop before the memory is released.
    Stop();
    mWave.reset();
    mLoops.reset();
    mIsLoop = false;
    mHasSource = false;
}

uint32_t TWav::GetLoopNum() const
{
    // Records may still be held when this is 0, as Load clears mIsLoop for a loop it rejects.
    return mIsLoop ? mSampler.cSampleLoops : 0;
}

const SampleLoop& TWav::GetLoop(int32_t iIndex) const
{
    // The unsigned cast catches negative indexes too: -1 becomes 4294967295.
    if (static_cast<uint32_t>(iIndex) >= GetLoopNum())
        throw WavException("Out of loop range(" + std::to_string(iIndex) + ").");
    return mLoops[size_t(iIndex)];
}

uint32_t TWav::IntroBytes() const
{
    // The 32-bit product cannot wrap for a loop that Load accepted, because its byte range was
    // compared with mWaveSize in 64 bits.
    return mIsLoop ? mLoops[0].dwStart * uint32_t(mBlockSize) : mWaveSize;
}

uint32_t TWav::LoopBytes() const
{
    // dwEnd is the frame after the last one: 1000 to 5000 at 4 bytes a frame gives 16000 bytes.
    return mIsLoop ? (mLoops[0].dwEnd - mLoops[0].dwStart) * uint32_t(mBlockSize) : 0;
}

void TWav::Load(const std::string& iFileName, int32_t iOffset)
{
    Clear();
    RiffReader file;
    if (!file.Open(iFileName))
        throw WavException("Can't open wav file(" + iFileName + ").");
    try {
        if (iOffset != 0) {
            // A negative offset is the only one a seek from the start cannot reach.
            if (iOffset < 0)
                throw WavException("Failed to seek(" + std::to_string(uint32_t(iOffset)) + ")");
            file.Seek(uint64_t(iOffset));
        }
        RiffChunk riff, fmt, data, smpl;
        if (!file.FindRiff("WAVE", riff))
            throw WavException("Can't find wave chunk.");

        if (!file.FindChunk("fmt ", riff, fmt))
            throw WavException("Can't find fmt chunk.");
        // A 16-byte fmt chunk leaves cbSize at zero instead of a value from the song before.
        std::memset(&mFormat, 0, sizeof mFormat);
        // A longer fmt chunk keeps its first 18 bytes; the rest is stepped over.
        if (!file.ReadExact(&mFormat, std::min<size_t>(fmt.mSize, sizeof mFormat)))
            throw WavException("mmioRead failed.");
        // Taken from width and channels, not from nBlockAlign: 16 bits and 2 channels give 4. The
        // 64-bit product keeps two large 16-bit fields from overflowing int.
        mBlockSize = int32_t(uint64_t(mFormat.wBitsPerSample) * mFormat.nChannels / 8);
        file.Ascend(fmt);

        if (!file.FindChunk("data", riff, data))
            throw WavException("Can't find data chunk.");
        // Nothing is allocated for bytes the file does not hold.
        if (data.mSize > file.Remaining())
            throw WavException("mmioRead failed.");
        mWaveSize = data.mSize;
        // Two zero bytes past the end: a one-frame loop at the very end of an
        // odd-sized 16-bit chunk would otherwise read its second byte outside.
        mWave.reset(new uint8_t[size_t(mWaveSize) + 2]);
        mWave[mWaveSize] = mWave[size_t(mWaveSize) + 1] = 0;
        if (!file.ReadExact(mWave.get(), mWaveSize))
            throw WavException("mmioRead failed.");
        file.Ascend(data);

        if (file.FindChunk("smpl", riff, smpl)) {
            if (!file.ReadExact(&mSampler, sizeof mSampler))
                throw WavException("mmioRead failed.");
            mIsLoop = mSampler.cSampleLoops != 0;
            if (mIsLoop) {
                // 64 bits keep a huge record count from wrapping to a small size that would pass
                // the check below.
                uint64_t loopBytes = uint64_t(mSampler.cSampleLoops) * sizeof(SampleLoop);
                if (loopBytes > file.Remaining())
                    throw WavException("mmioRead failed.");
                mLoops.reset(new SampleLoop[mSampler.cSampleLoops]);
                if (!file.ReadExact(mLoops.get(), size_t(loopBytes)))
                    throw WavException("mmioRead failed.");
                // Only the first record decides. In a song of 1,000,000 bytes with 4-byte frames,
                // a loop from frame 1000 to 200000 ends at byte 800000, past the half, and is
                // dropped; starting at frame 3000 it would stay.
                const SampleLoop& loop = mLoops[0];
                // A loop that starts near the beginning and ends in the second
                // half is the whole song, not a loop.
                if (loop.dwStart <= kLoopRuleStartFrames &&
                    loop.dwEnd * uint32_t(mBlockSize) >= mWaveSize / 2)
                    mIsLoop = false;
                // Playback and export read the loop body out of mWave.
                uint64_t startByte = uint64_t(loop.dwStart) * uint64_t(mBlockSize);
                // Compared in 64 bits, since a large dwEnd times the frame size can exceed 32 bits
                // and would otherwise seem to fit.
                uint64_t endByte = uint64_t(loop.dwEnd) * uint64_t(mBlockSize);
                if (!(loop.dwStart <= loop.dwEnd && endByte <= mWaveSize && startByte < mWaveSize))
                    mIsLoop = false;
                Trace("mStart:%x mEnd:%x\nmEnd(byte):%x mWaveSize:%x\nmIsLoop:%d\n", loop.dwStart,
                      loop.dwEnd, loop.dwEnd * uint32_t(mBlockSize), mWaveSize, mIsLoop ? 1 : 0);
            }
            file.Ascend(smpl);
        }
        mSourceDevice = file.Status().st_dev;
        mSourceInode = file.Status().st_ino;
        mHasSource = true;
    } catch (...) {
        // Whatever was filled so far is dropped, so a failed load leaves no half-read song behind.
        file.Close();
        Clear();
        throw;
    }
}

bool TWav::IsSource(const std::string& iPath) const
{
    if (!mHasSource)
        return false;
    struct stat target {};
    // Device and inode match across links and other spellings of the path; a path that does not
    // exist yet counts as a different file.
    return ::stat(iPath.c_str(), &target) == 0 && target.st_dev == mSourceDevice &&
           target.st_ino == mSourceInode;
}

void TWav::Save(const std::string& iFileName, int32_t iLoopNum, double iFadeTime) const
{
    if (!mWave)
        return;

    const uint32_t intro = IntroBytes();
    const uint32_t body = LoopBytes();
    const uint32_t fadeFrames = mIsLoop ? FadeFrames(mFormat.nSamplesPerSec, iFadeTime) : 0;
    const uint32_t loops = mIsLoop && iLoopNum > 0 ? uint32_t(iLoopNum) : 0;
    // An intro of 4000 bytes, two bodies of 16000 and a one-second fade at 44100 Hz with 4-byte
    // frames make 4000 + 32000 + 176400 = 212400.
    const uint64_t dataBytes =
        uint64_t(intro) + uint64_t(body) * loops + uint64_t(fadeFrames) * uint32_t(mBlockSize);
    // 38 is the WAVE tag (4), the fmt header and record (8 + 18) and the data header (8); an odd
    // data size adds a pad byte.
    const uint64_t riffBytes = 38 + dataBytes + (dataBytes & 1);
    if (riffBytes > UINT32_MAX)
        throw WavException("Output too large.");

    const std::string cantCreate = "Can't create wav file(" + iFileName + ").";
    if (IsSource(iFileName))
        throw WavException(cantCreate);

    RiffWriter out;
    if (!out.Create(iFileName))
        throw WavException(cantCreate);

    RiffChunk riff, fmt, data;
    if (!out.CreateRiff("WAVE", uint32_t(riffBytes), riff))
        throw WavException("Can't create wave chunk.");
    if (!out.CreateChunk("fmt ", sizeof mFormat, fmt))
        throw WavException("Can't create fmt chunk.");
    if (!out.Write(&mFormat, sizeof mFormat) || !out.Ascend(fmt))
        throw WavException("mmioWrite failed.");
    if (!out.CreateChunk("data", uint32_t(dataBytes), data))
        throw WavException("Can't create data chunk.");

    Render(iLoopNum, iFadeTime, [&](const uint8_t* iData, size_t iCount) {
        if (!out.Write(iData, iCount))
            throw WavException("mmioWrite failed.");
    });
    if (!out.Ascend(data) || !out.Ascend(riff))
        throw WavException("mmioWrite failed.");
    if (!out.Commit())
        throw WavException("mmioWrite failed.");
}

void TWav::Render(int32_t iLoopNum, double iFadeTime, const PcmWrite& iWrite) const
{
    if (!mWave)
        return;
    const uint32_t intro = IntroBytes();
    const uint32_t body = LoopBytes();
    const uint32_t fadeFrames = mIsLoop ? FadeFrames(mFormat.nSamplesPerSec, iFadeTime) : 0;
    const uint32_t loops = mIsLoop && iLoopNum > 0 ? uint32_t(iLoopNum) : 0;

    // Intro and loop bodies are passed as pointers into mWave, uncopied; without a loop the intro
    // is the whole song.
    iWrite(mWave.get(), intro);
    if (mIsLoop) {
        for (uint32_t i = 0; i < loops; ++i)
            iWrite(mWave.get() + intro, body);
        if (fadeFrames > 0 && mFormat.nChannels > 0) {
            WaveCursor source;
            source.Init(mWave.get(), mFormat.wBitsPerSample, intro, int64_t(intro) + body);
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[kFadeBufferBytes]);
            WaveCursor output;
            output.Init(buffer.get(), mFormat.wBitsPerSample, 0, kFadeBufferBytes);
            const double step = static_cast<double>(1.0L / fadeFrames);
            const unsigned channels = mFormat.nChannels;
            for (uint32_t k = fadeFrames; k >= 1; --k) {
                // Worked out from k each time, so rounding errors do not add up. Four frames get
                // gains 1, 0.75, 0.5 and 0.25: the last one is not silent.
                const double gain = static_cast<double>(static_cast<long double>(k) * step);
                for (unsigned channel = 0; channel < channels; ++channel) {
                    if (source.mIs8Bit) {
                        // Unsigned bytes rest at 128: 228 stands for 100, a gain of 0.25 makes it
                        // 25, and 153 is stored.
                        int32_t sample =
                            FadeSample(int32_t(mWave[size_t(source.mPos)]) - 128, gain, -128, 127);
                        buffer[size_t(output.mPos)] = uint8_t(sample + 128);
                    } else {
                        const uint8_t* in = mWave.get() + size_t(source.mPos);
                        // The low byte comes first: 0x18 0xFC is -1000, which at half gain becomes
                        // -500 and is stored as 0x0C 0xFE.
                        int16_t raw = int16_t(uint16_t(in[0] | in[1] << 8));
                        int32_t sample = FadeSample(raw, gain, -32768, 32767);
                        buffer[size_t(output.mPos)] = uint8_t(sample);
                        buffer[size_t(output.mPos) + 1] = uint8_t(uint32_t(sample) >> 8);
                    }
                    source.Step();
                    if (output.Step())
                        iWrite(buffer.get(), kFadeBufferBytes);
                }
            }
            // Flushes a part-filled last buffer: 44100 frames of 4 bytes are ten full buffers and
            // 12560 bytes.
            if (output.mPos != 0)
                iWrite(buffer.get(), size_t(output.mPos));
        }
    }
}
