// Tracker modules through libopenmpt. A song renders once, to its end
// (libopenmpt's "song end": the row where playback would go back to a row
// already played), which is the loop's end. The read after the end goes on
// where the module's restart takes it; the first frame of that row in the
// render is the loop's start. The render goes on from there for a while.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "riff/SampleValue.h"
#include "synth/SynthLibraries.h"
#include "synth/SynthSong.h"

namespace {

// The render goes in reads of this many frames, and the order and row after
// each read tell in which of them a row began: a row lasts at least a tick,
// which at libopenmpt's fastest tempos is longer.
constexpr size_t kStepFrames = 16;
// How long the song goes on after its loop's end: the loop's first seconds
// again (about all of it when shorter: to the read in which its first row
// began), for the loop finder and the ear.
constexpr double kTailSeconds = 10;

void SilentLog(const char*, void*) {}
int StoreError(int, void*)
{
    return OPENMPT_ERROR_FUNC_RESULT_STORE;
}

class TModuleFile : public TSynthFile {
public:
    TModuleFile(const uint8_t* iData, size_t iSize, const std::string& iName,
                const SynthLengths& iOptions)
        : TSynthFile(iName, iOptions), mApi(Openmpt(iName)), mBytes(iData, iData + iSize)
    {
        Create();
        const int32_t count = mApi.openmpt_module_get_num_subsongs(mModule);
        if (count <= 0) {
            Destroy();
            throw SynthException(ErrorKind::CantOpenSynthFile,
                                 {"module", Name(), "it holds no song"});
        }
        for (int32_t i = 0; i < count; ++i)
            mTitles.push_back(TakeString(mApi.openmpt_module_get_subsong_name(mModule, i)));
        if (count == 1 && mTitles[0].empty())
            mTitles[0] = TakeString(mApi.openmpt_module_get_metadata(mModule, "title"));
    }
    ~TModuleFile() override { Destroy(); }

    std::optional<SynthSongLength> TaggedLength(int32_t, const SynthFormat&) const override
    {
        return std::nullopt;
    }

private:
    std::string TakeString(const char* iText) const
    {
        std::string text = iText ? iText : "";
        mApi.openmpt_free_string(iText);
        return text;
    }

    void Create()
    {
        // No dither, so that the same module gives the same bytes every time;
        // at the song's end the read stops and the next one follows the restart.
        const openmpt_module_initial_ctl ctls[] = {
            {"play.at_end", "continue"}, {"dither", "0"}, {nullptr, nullptr}};
        int error = 0;
        const char* message = nullptr;
        mModule = mApi.openmpt_module_create_from_memory2(mBytes.data(), mBytes.size(),
                                                     SilentLog, nullptr,
                                                     StoreError, nullptr, &error,
                                                     &message, ctls);
        std::string why = TakeString(message);
        if (!mModule) {
            if (why.empty())
                why = TakeString(mApi.openmpt_error_string(error));
            throw SynthException(ErrorKind::CantOpenSynthFile,
                                 {"module", Name(), why.empty() ? "not a module" : why});
        }
    }
    void Destroy()
    {
        if (mModule)
            mApi.openmpt_module_destroy(mModule);
        mModule = nullptr;
    }
    std::string LastError() const
    {
        std::string why = TakeString(mApi.openmpt_module_error_get_last_message(mModule));
        return why.empty() ? "libopenmpt failed" : why;
    }

    std::optional<uint64_t> StartSong(int32_t iSong, const SynthFormat& iFormat) override
    {
        // A fresh module for every render after the first: nothing of an
        // earlier one sounds on.
        if (mStarted) {
            Destroy();
            Create();
        }
        mStarted = true;
        mSong = iSong;
        mFormat = iFormat;
        if (!mApi.openmpt_module_select_subsong(mModule, iSong))
            throw SynthException(ErrorKind::CantRender, {SongName(iSong), LastError()});
        mApi.openmpt_module_set_repeat_count(mModule, 0);
        const double seconds = mApi.openmpt_module_get_duration_seconds(mModule);
        if (!(seconds <= mOptions.mMaxSeconds))
            throw SynthTooLong(SongName(iSong), mOptions.mMaxSeconds);
        mFirstSeen.clear();
        mRendered = 0;
        mEnd.reset();
        mTailEnd.reset();
        mRestartRead.reset();
        mEmptyReads = 0;
        mPosition = Position();
        mFirstSeen.emplace(mPosition, 0);
        return std::nullopt;
    }

    uint32_t Position() const
    {
        return uint32_t(mApi.openmpt_module_get_current_order(mModule)) << 16 |
               (uint32_t(mApi.openmpt_module_get_current_row(mModule)) & 0xFFFF);
    }

    size_t Read(uint8_t* oPcm, size_t iFrames)
    {
        if (mFormat.mSample == SampleType::Signed16)
            return mApi.openmpt_module_read_interleaved_stereo(
                mModule, int32_t(mFormat.mRate), iFrames, reinterpret_cast<int16_t*>(oPcm));
        if (mFormat.mSample == SampleType::Float32)
            return mApi.openmpt_module_read_interleaved_float_stereo(
                mModule, int32_t(mFormat.mRate), iFrames, reinterpret_cast<float*>(oPcm));
        // 24 bits: libopenmpt's floats stored at that width.
        float samples[2 * kStepFrames];
        const size_t got = mApi.openmpt_module_read_interleaved_float_stereo(
            mModule, int32_t(mFormat.mRate), std::min(iFrames, kStepFrames), samples);
        for (size_t i = 0; i < 2 * got; ++i)
            WriteSample<SampleType::Signed24>(oPcm + 3 * i,
                                              UnitSample<SampleType::Signed24>(samples[i]));
        return got;
    }

    size_t RenderFrames(uint8_t* oPcm, size_t iFrames) override
    {
        const size_t frameBytes = mFormat.FrameBytes();
        size_t done = 0;
        while (done < iFrames) {
            // Reads end on multiples of kStepFrames of the song, whatever the
            // caller's: the same song then has the same length at any read size.
            size_t step = std::min(kStepFrames - size_t(mRendered % kStepFrames), iFrames - done);
            if (mTailEnd) {
                if (mRendered >= *mTailEnd)
                    break;
                step = size_t(std::min<uint64_t>(step, *mTailEnd - mRendered));
            }
            size_t got = Read(oPcm + done * frameBytes, step);
            if (got == 0) {
                if (mApi.openmpt_module_error_get_last(mModule) != OPENMPT_ERROR_OK)
                    throw SynthException(ErrorKind::CantRender, {SongName(mSong), LastError()});
                // At the end a read gives 0 frames once; the next follows the restart.
                if (!mEnd)
                    mEnd = mRendered;
                if (++mEmptyReads > 2)
                    break;
                continue;
            }
            mEmptyReads = 0;
            if (mEnd && !mTailEnd) {
                // The first frames after the end: the row the restart leads to.
                // The song goes on with them for a while, its loop played once
                // more at its start as the module plays it, so that what follows
                // the loop's end is the music that follows it.
                const auto seen = mFirstSeen.find(Position());
                if (seen == mFirstSeen.end()) {
                    mTailEnd = mRendered;
                    break;
                }
                mRestartRead = seen->second;
                mTailEnd = *mEnd + std::min<uint64_t>(*mEnd - seen->second,
                                                      uint64_t(kTailSeconds * mFormat.mRate));
                got = size_t(std::min<uint64_t>(got, *mTailEnd - mRendered));
            }
            if (!mEnd) {
                const uint32_t position = Position();
                if (position != mPosition) {
                    // The row began in this read: at mRendered or later.
                    mFirstSeen.emplace(position, mRendered);
                    mPosition = position;
                }
            }
            done += got;
            mRendered += got;
            // A short read is the end; the next gives 0 frames.
            if (!mEnd && got < step)
                mEnd = mRendered;
        }
        return done;
    }

    SynthSongLength Finish(uint64_t iFrames) override
    {
        SynthSongLength length;
        length.mFrames = iFrames;
        const uint64_t end = mEnd.value_or(iFrames);
        if (end == 0)
            return length;
        // A restart to a row this song never played (another subsong's) plays
        // the song again from its start.
        length.mLoop = LoopRegion{0, uint32_t(end)};
        if (!mRestartRead || *mRestartRead == 0)
            return length;
        // The row began within the read from mRestartRead; libopenmpt's
        // timing, from the song's start, gives its first frame.
        const uint64_t readStart = *mRestartRead;
        const double rate = mFormat.mRate;
        const double at =
            mApi.openmpt_module_set_position_seconds(mModule, (double(readStart) - 0.5) / rate);
        auto start = uint64_t(std::llround(std::max(0.0, at) * rate));
        if (start < readStart || start >= readStart + kStepFrames)
            start = readStart;
        if (start < end)
            length.mLoop->mStart = uint32_t(start);
        return length;
    }

    const OpenmptLibrary& mApi;
    std::vector<uint8_t> mBytes;
    openmpt_module* mModule = nullptr;
    bool mStarted = false;
    int32_t mSong = 0;
    SynthFormat mFormat;
    uint64_t mRendered = 0;
    uint32_t mPosition = 0;
    // The frames to the song end (one pass), and with what follows it.
    std::optional<uint64_t> mEnd;
    std::optional<uint64_t> mTailEnd;
    // Where the read began in which the restart's row was first seen.
    std::optional<uint64_t> mRestartRead;
    int mEmptyReads = 0;
    // Where each order and row was first seen: the first frame of the read
    // in which it began.
    std::unordered_map<uint32_t, uint64_t> mFirstSeen;
};

} // namespace

std::unique_ptr<TSynthFile> OpenModule(const uint8_t* iData, size_t iSize, const std::string& iName,
                                       const SynthLengths& iOptions)
{
    return std::make_unique<TModuleFile>(iData, iSize, iName, iOptions);
}
