// The sound-chip formats through libgme. A track's length and loop come
// from the file before any render: a VGM log's header counts samples (exact
// at 44100 Hz), the other formats' tags and M3U playlists milliseconds.
//
// libgme runs in a child process, which writes what it reads or renders
// into a pipe: on some damaged files the library asserts, which would end
// the whole program. A child that ends so fails that file or song alone.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "common/LittleEndian.h"
#include "riff/SampleValue.h"
#include "synth/SynthLibraries.h"
#include "synth/SynthSong.h"
#include "synth/VgmHeader.h"

namespace {

std::string Reason(gme_err_t iError)
{
    std::string why = iError ? iError : "";
    return why.empty() ? "libgme failed" : why;
}

// Frames at iRate for a count at iFromRate, rounded to the nearest.
uint64_t Rescaled(uint64_t iCount, uint64_t iFromRate, uint32_t iRate)
{
    return (iCount * iRate * 2 + iFromRate) / (iFromRate * 2);
}

// An emulator, deleted with it.
class TEmu {
public:
    TEmu(const GmeLibrary& iApi, Music_Emu* iEmu) : mApi(iApi), mEmu(iEmu) {}
    ~TEmu()
    {
        if (mEmu)
            mApi.gme_delete(mEmu);
    }
    TEmu(const TEmu&) = delete;
    TEmu& operator=(const TEmu&) = delete;
    Music_Emu* Get() const { return mEmu; }

private:
    const GmeLibrary& mApi;
    Music_Emu* mEmu;
};

// What a child says of its work's end on its message pipe: nothing when the
// work is done; 'K', the kind and each argument ended by a 0 for a failure the
// work raised; 'R' and a reason for the parent to word.
std::string ChildSays(const std::function<std::string(int iFd)>& iWork, int iFd)
{
    try {
        const std::string why = iWork(iFd);
        return why.empty() ? why : "R" + why;
    } catch (const Exception& e) {
        std::string said = {'K', char(e.Kind())};
        for (const std::string& argument : e.Arguments())
            said.append(argument).push_back('\0');
        return said;
    } catch (const std::exception& e) {
        return std::string("R") + e.what();
    }
}

// The reason in what a failed child said; raises the failure it raised.
std::string SaidReason(const std::string& iSaid)
{
    if (iSaid.size() < 2 || iSaid[0] != 'K')
        return iSaid.size() < 2 ? "libgme failed" : iSaid.substr(1);
    std::vector<std::string> arguments;
    for (size_t at = 2; at < iSaid.size();) {
        const size_t end = std::min(iSaid.find('\0', at), iSaid.size());
        arguments.push_back(iSaid.substr(at, end - at));
        at = end + 1;
    }
    throw SynthException(ErrorKind(uint8_t(iSaid[1])), std::move(arguments));
}

// A child process running iWork with the write end of a pipe, whose read
// end the parent reads. iWork returns "" or why it failed, or raises its
// failure.
class TChild {
public:
    explicit TChild(const std::function<std::string(int iFd)>& iWork)
    {
        int data[2], message[2];
        if (pipe2(data, O_CLOEXEC) != 0)
            throw SynthException(ErrorKind::PipeFailed);
        if (pipe2(message, O_CLOEXEC) != 0) {
            close(data[0]);
            close(data[1]);
            throw SynthException(ErrorKind::PipeFailed);
        }
#ifdef BRELVO_CHILD_AS_THREAD
        // The sanitizers' allocators are not safe across a fork of a process
        // with threads (a child can wait for ever on a lock another thread
        // held): their builds run the work on a thread of its own.
        mData = data[0];
        mMessage = message[0];
        mThread = std::thread([this, iWork, out = data[1], note = message[1]] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const std::string why = ChildSays(iWork, out);
            if (!why.empty())
                WriteWhole(note, why.data(), why.size());
            mFailed = !why.empty();
            close(out);
            close(note);
        });
        return;
#endif
        mPid = fork();
        if (mPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // An assert or a fault ends the child by its signal, which the
            // parent reads; no handler of the parent's (a fuzzer's, say) runs here.
            for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
                std::signal(signal, SIG_DFL);
            close(data[0]);
            close(message[0]);
            const std::string why = ChildSays(iWork, data[1]);
            if (!why.empty())
                WriteWhole(message[1], why.data(), why.size());
            _exit(why.empty() ? 0 : 1);
        }
        close(data[1]);
        close(message[1]);
        mData = data[0];
        mMessage = message[0];
        if (mPid < 0) {
            Close();
            throw SynthException(ErrorKind::ForkFailed);
        }
    }
    ~TChild()
    {
#ifdef BRELVO_CHILD_AS_THREAD
        // A closed pipe ends the work's next write.
        Close();
        if (mThread.joinable())
            mThread.join();
#endif
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            Wait();
        }
        Close();
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Up to iCount bytes; fewer only where the child stopped writing.
    size_t Read(void* oBuffer, size_t iCount)
    {
        size_t done = 0;
        while (done < iCount) {
            // On some damaged files libgme loops for ever: a child that
            // gives nothing for this long is stopped.
            constexpr int kStallMs = 2000;
            pollfd wait{mData, POLLIN, 0};
            if (mPid > 0 && poll(&wait, 1, kStallMs) == 0) {
                kill(mPid, SIGKILL);
                mStalled = true;
                break;
            }
            const ssize_t got = read(mData, static_cast<uint8_t*>(oBuffer) + done, iCount - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += size_t(got);
        }
        return done;
    }
    // Waits for the child's end: "" when it did all its work, else why not;
    // raises the failure that the work raised.
    std::string End()
    {
#ifdef BRELVO_CHILD_AS_THREAD
        if (mThread.joinable())
            mThread.join();
        std::string said;
        char part[256];
        for (ssize_t got; (got = read(mMessage, part, sizeof part)) > 0 && said.size() < 4096;)
            said.append(part, size_t(got));
        if (mFailed)
            return SaidReason(said);
        return "";
#endif
        const int status = Wait();
        std::string why;
        char text[256];
        for (ssize_t got; (got = read(mMessage, text, sizeof text)) > 0 && why.size() < 4096;)
            why.append(text, size_t(got));
        if (mStalled)
            return "libgme stopped answering on it";
        if (WIFSIGNALED(status))
            return std::string("libgme stopped on it (") + strsignal(WTERMSIG(status)) + ")";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return SaidReason(why);
        return "";
    }

    static bool WriteWhole(int iFd, const void* iData, size_t iCount)
    {
        for (size_t done = 0; done < iCount;) {
            const ssize_t put = write(iFd, static_cast<const uint8_t*>(iData) + done, iCount - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += size_t(put);
        }
        return true;
    }

private:
    int Wait()
    {
        int status = 0;
        while (mPid > 0 && waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = -1;
        return status;
    }
    void Close()
    {
        if (mData >= 0)
            close(mData);
        if (mMessage >= 0)
            close(mMessage);
        mData = mMessage = -1;
    }

    pid_t mPid = -1;
    bool mStalled = false;
    int mData = -1;
    int mMessage = -1;
#ifdef BRELVO_CHILD_AS_THREAD
    std::thread mThread;
    std::atomic<bool> mFailed{false};
#endif
};

// What libgme would assert on (an abort, not an error) in an NSFe file: it
// plays a program that the file's DATA chunk holds, and needs one. The file
// is "NSFE" and chunks of size (4), id (4) and data, ending with "NEND".
std::string NsfeFault(const uint8_t* iData, size_t iSize)
{
    if (iSize < 4 || std::memcmp(iData, "NSFE", 4) != 0)
        return "";
    bool info = false;
    for (size_t at = 4; iSize - at >= 8;) {
        const uint64_t size = Le32(iData + at);
        const uint8_t* id = iData + at + 4;
        if (size > iSize - at - 8)
            return "a chunk runs past the end of the file";
        if (std::memcmp(id, "INFO", 4) == 0)
            info = size >= 9;
        else if (std::memcmp(id, "DATA", 4) == 0)
            return info && size > 0 ? "" : "no program before the DATA chunk's end";
        else if (std::memcmp(id, "NEND", 4) == 0)
            break;
        at += 8 + size;
    }
    return "no DATA chunk";
}

class TEmulatedFile : public TSynthFile {
public:
    TEmulatedFile(const uint8_t* iData, size_t iSize, std::string iPlaylist,
                  const std::string& iName, const SynthLengths& iOptions)
        : TSynthFile(iName, iOptions), mApi(Gme(iName)), mBytes(iData, iData + iSize),
          mPlaylist(std::move(iPlaylist))
    {
        if (iSize >= 4)
            mType = mApi.gme_identify_extension(mApi.gme_identify_header(iData));
        if (!mType)
            mType = mApi.gme_identify_extension(iName.c_str());
        if (!mType)
            throw OpenFailure("not a format of libgme");
        if (const std::string fault = NsfeFault(iData, iSize); !fault.empty())
            throw OpenFailure(fault);
        if (mType == mApi.mVgmType || mType == mApi.mVgzType)
            mVgm = ReadVgmLength(iData, iSize);
        ReadTracks();
    }

    std::optional<SynthSongLength> TaggedLength(int32_t iSong,
                                                const SynthFormat& iFormat) const override
    {
        SynthSongLength length;
        const uint32_t rate = iFormat.mRate;
        if (mVgm && mVgm->mTotalSamples > 0) {
            length.mFrames = Rescaled(mVgm->mTotalSamples, kVgmRate, rate);
            if (mVgm->mLoopSamples > 0) {
                const uint32_t intro = mVgm->mTotalSamples - mVgm->mLoopSamples;
                length.mLoop = LoopRegion{uint32_t(Rescaled(intro, kVgmRate, rate)),
                                          uint32_t(length.mFrames)};
                length.mRounded = rate != kVgmRate;
            }
            return length;
        }
        const Times& times = mInfos.at(size_t(iSong));
        if (times.mLoop > 0) {
            const int64_t intro = times.mIntro >= 0                ? times.mIntro
                                  : times.mLength >= times.mLoop ? times.mLength - times.mLoop
                                                                  : 0;
            length.mFrames = Rescaled(uint64_t(intro + times.mLoop), 1000, rate);
            length.mLoop = LoopRegion{uint32_t(Rescaled(uint64_t(intro), 1000, rate)),
                                      uint32_t(length.mFrames)};
            length.mRounded = true;
        } else if (times.mLength > 0) {
            length.mFrames = Rescaled(uint64_t(times.mLength), 1000, rate);
        } else {
            length.mFrames = uint64_t(std::max(0.0, mOptions.mDefaultSeconds) * rate);
        }
        if (length.mLoop && !LoopFits(*length.mLoop, length.mFrames))
            length.mLoop.reset();
        return length;
    }

private:
    struct Times {
        int64_t mLength; // milliseconds; negative: not given
        int64_t mIntro;
        int64_t mLoop;
    };

    SynthException OpenFailure(const std::string& iWhy) const
    {
        return SynthException(ErrorKind::CantOpenSynthFile, {"game music", Name(), iWhy});
    }
    SynthException RenderFailure(const std::string& iWhy) const
    {
        return SynthException(ErrorKind::CantRender, {SongName(mSong), iWhy});
    }

    // In the child: the emulator at iRate with the file and its playlist.
    std::unique_ptr<TEmu> Load(int iRate) const
    {
        auto emu = std::make_unique<TEmu>(mApi, mApi.gme_new_emu(mType, iRate));
        if (!emu->Get())
            throw OpenFailure("out of memory");
        if (gme_err_t error = mApi.gme_load_data(emu->Get(), mBytes.data(), long(mBytes.size())))
            throw OpenFailure(Reason(error));
        // libgme asserts that a file has tracks before it takes a playlist.
        if (mApi.gme_track_count(emu->Get()) <= 0)
            throw OpenFailure("it holds no track");
        if (!mPlaylist.empty())
            if (gme_err_t error =
                    mApi.gme_load_m3u_data(emu->Get(), mPlaylist.data(), long(mPlaylist.size())))
                throw SynthException(ErrorKind::CantReadPlaylist, {Name(), Reason(error)});
        return emu;
    }

    // The tracks' titles and times, which the child writes as a count (4
    // bytes) and per track length, intro and loop (8 bytes each), the
    // title's size (4) and the title.
    void ReadTracks()
    {
        TChild child([&](int iFd) -> std::string {
            const std::unique_ptr<TEmu> emu = Load(int(kVgmRate));
            const int count = mApi.gme_track_count(emu->Get());
            std::string out(4, '\0');
            PutLe32(reinterpret_cast<uint8_t*>(out.data()), uint32_t(count));
            for (int i = 0; i < count; ++i) {
                gme_info_t* info = nullptr;
                if (gme_err_t error = mApi.gme_track_info(emu->Get(), &info, i))
                    throw OpenFailure(Reason(error));
                const std::string title = info->song ? info->song : "";
                uint8_t fields[28];
                PutLe64(fields, uint64_t(int64_t(info->length)));
                PutLe64(fields + 8, uint64_t(int64_t(info->intro_length)));
                PutLe64(fields + 16, uint64_t(int64_t(info->loop_length)));
                PutLe32(fields + 24, uint32_t(title.size()));
                mApi.gme_free_info(info);
                out.append(reinterpret_cast<const char*>(fields), sizeof fields);
                out += title;
            }
            return TChild::WriteWhole(iFd, out.data(), out.size()) ? "" : "write failed";
        });
        uint8_t count[4];
        const bool counted = child.Read(count, 4) == 4;
        std::vector<Times> infos;
        std::vector<std::string> titles;
        for (uint32_t i = 0; counted && i < Le32(count); ++i) {
            uint8_t fields[28];
            if (child.Read(fields, sizeof fields) != sizeof fields)
                break;
            infos.push_back({int64_t(Le64(fields)), int64_t(Le64(fields + 8)),
                             int64_t(Le64(fields + 16))});
            std::string title(std::min<uint32_t>(Le32(fields + 24), 4096), '\0');
            if (child.Read(title.data(), title.size()) != title.size())
                break;
            titles.push_back(title);
        }
        if (const std::string why = child.End(); !why.empty())
            throw OpenFailure(why);
        if (!counted || titles.size() != Le32(count) || titles.empty())
            throw OpenFailure("it holds no track");
        mInfos = std::move(infos);
        mTitles = std::move(titles);
    }

    std::optional<uint64_t> StartSong(int32_t iSong, const SynthFormat& iFormat) override
    {
        const SynthSongLength length = *TaggedLength(iSong, iFormat);
        mChild.reset();
        mSong = iSong;
        mFormat = iFormat;
        mChild = std::make_unique<TChild>(
            [this, frames = length.mFrames](int iFd) { return Play(iFd, frames); });
        return length.mFrames;
    }

    // In the child: the track's iFrames frames into iFd.
    std::string Play(int iFd, uint64_t iFrames) const
    {
        const std::unique_ptr<TEmu> emu = Load(int(mFormat.mRate));
        // The track plays on past its tagged length, without a fade and
        // through silence: the render counts its frames.
        mApi.gme_set_autoload_playback_limit(emu->Get(), 0);
        mApi.gme_ignore_silence(emu->Get(), 1);
        if (gme_err_t error = mApi.gme_start_track(emu->Get(), mSong))
            throw RenderFailure(Reason(error));
        constexpr size_t kChunkFrames = 4096;
        std::vector<short> samples(2 * kChunkFrames);
        std::vector<uint8_t> out(kChunkFrames * mFormat.FrameBytes());
        for (uint64_t done = 0; done < iFrames;) {
            const auto count = size_t(std::min<uint64_t>(kChunkFrames, iFrames - done));
            if (gme_err_t error = mApi.gme_play(emu->Get(), int(2 * count), samples.data()))
                throw RenderFailure(Reason(error));
            // libgme's 16-bit samples at the format's width.
            WithSampleType(mFormat.mSample, [&](auto iType) {
                constexpr SampleType kType = iType();
                for (size_t i = 0; i < 2 * count; ++i)
                    WriteSample<kType>(&out[kSampleBytes<kType> * i],
                                       UnitSample<kType>(samples[i] / 32768.0));
            });
            if (!TChild::WriteWhole(iFd, out.data(), count * mFormat.FrameBytes()))
                return "write failed";
            done += count;
        }
        return "";
    }

    size_t RenderFrames(uint8_t* oPcm, size_t iFrames) override
    {
        const size_t bytes = iFrames * mFormat.FrameBytes();
        const size_t got = mChild ? mChild->Read(oPcm, bytes) : 0;
        if (got < bytes) {
            const std::unique_ptr<TChild> child = std::move(mChild);
            const std::string why = child ? child->End() : "";
            throw RenderFailure(why.empty() ? "libgme gave fewer frames" : why);
        }
        return iFrames;
    }

    SynthSongLength Finish(uint64_t) override
    {
        if (const std::unique_ptr<TChild> child = std::move(mChild)) {
            if (const std::string why = child->End(); !why.empty())
                throw RenderFailure(why);
        }
        return *TaggedLength(mSong, mFormat);
    }

    const GmeLibrary& mApi;
    std::vector<uint8_t> mBytes;
    std::string mPlaylist;
    gme_type_t mType = nullptr;
    std::optional<VgmLength> mVgm;
    std::vector<Times> mInfos;
    int32_t mSong = 0;
    SynthFormat mFormat;
    std::unique_ptr<TChild> mChild;
};

} // namespace

std::unique_ptr<TSynthFile> OpenEmulated(const uint8_t* iData, size_t iSize,
                                         const std::string& iPlaylist, const std::string& iName,
                                         const SynthLengths& iOptions)
{
    return std::make_unique<TEmulatedFile>(iData, iSize, iPlaylist, iName, iOptions);
}
