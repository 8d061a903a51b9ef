#include "synth/SynthSong.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/FileIo.h"
#include "common/SongFiles.h"
#include "common/SplitPath.h"

namespace {

// A module keeps its samples in the file; the chip formats are small.
constexpr uint64_t kMaxModuleBytes = uint64_t(256) << 20;
constexpr uint64_t kMaxEmulatedBytes = uint64_t(64) << 20;
constexpr uint64_t kMaxPlaylistBytes = uint64_t(1) << 20;

class TFd {
public:
    explicit TFd(int iFd) : mFd(iFd) {}
    ~TFd()
    {
        if (mFd >= 0)
            close(mFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return mFd; }

private:
    int mFd;
};

// The bytes of the regular file iPath, at most iMax of them; false with a
// reason in oWhy ("" when the file cannot be opened at all).
bool ReadBounded(const std::string& iPath, uint64_t iMax, std::vector<uint8_t>& oBytes,
                 std::string& oWhy)
{
    TFd fd(open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (fd.Get() < 0 || fstat(fd.Get(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        oWhy = "not a regular file";
        return false;
    }
    if (uint64_t(status.st_size) > iMax) {
        oWhy = "larger than " + std::to_string(iMax >> 20) + " MiB";
        return false;
    }
    oBytes.resize(size_t(status.st_size));
    if (ReadFullAt(fd.Get(), 0, oBytes.data(), oBytes.size()) != oBytes.size()) {
        oWhy = "read failed";
        return false;
    }
    return true;
}

// The playlist beside iPath: the same name with ".m3u" in any letter case.
std::string PlaylistPath(const std::string& iPath)
{
    const std::string ext = PathExtension(iPath);
    const std::string stem = iPath.substr(0, iPath.size() - ext.size());
    const size_t slash = stem.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
    const std::string wanted =
        AsciiLower((slash == std::string::npos ? stem : stem.substr(slash + 1)) + ".m3u");
    struct stat status {};
    if (stat((stem + ".m3u").c_str(), &status) == 0)
        return stem + ".m3u";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return "";
    std::string found;
    while (const dirent* entry = readdir(dir))
        if (AsciiLower(entry->d_name) == wanted) {
            found = (slash == std::string::npos ? "" : folder) + entry->d_name;
            break;
        }
    closedir(dir);
    return found;
}

// "60 minutes", "5 seconds".
std::string Duration(double iSeconds)
{
    const auto seconds = int64_t(iSeconds);
    return seconds % 60 == 0 ? std::to_string(seconds / 60) + " minutes"
                             : std::to_string(seconds) + " seconds";
}

} // namespace

std::string SynthTooLong(const std::string& iSong, double iMaxSeconds)
{
    return "Can't render song(" + iSong + "): longer than " + Duration(iMaxSeconds) + ".";
}

uint32_t SynthFormat::SampleBytes() const
{
    switch (mSample) {
    case SynthSample::Signed16: return 2;
    case SynthSample::Signed24: return 3;
    case SynthSample::Float32: return 4;
    }
    return 0;
}

std::string SynthSongName(const std::string& iFileName, int32_t iSong, int32_t iCount)
{
    return iCount > 1 ? iFileName + "#" + std::to_string(iSong + 1) : iFileName;
}

std::string TSynthFile::SongName(int32_t iSong) const
{
    return SynthSongName(mName, iSong, SongCount());
}

uint64_t TSynthFile::MaxFrames(const SynthFormat& iFormat) const
{
    return uint64_t(std::max(0.0, mOptions.mMaxSeconds) * iFormat.mRate);
}

void TSynthFile::Start(int32_t iSong, const SynthFormat& iFormat)
{
    if (iSong < 0 || iSong >= SongCount())
        throw SynthException("Can't render song(" + mName + "#" + std::to_string(iSong + 1) +
                             "): the file has " + std::to_string(SongCount()) +
                             (SongCount() == 1 ? " song." : " songs."));
    if (iFormat.mRate < kMinSynthRate || iFormat.mRate > kMaxSynthRate)
        throw SynthException("Can't render song(" + SongName(iSong) + "): a rate of " +
                             std::to_string(iFormat.mRate) + " Hz is not in " +
                             std::to_string(kMinSynthRate) + " to " +
                             std::to_string(kMaxSynthRate) + ".");
    mSong = -1;
    mFormat = iFormat;
    mRendered = 0;
    mEnded = false;
    mLength = {};
    mKnownFrames = StartSong(iSong, iFormat);
    if (mKnownFrames && *mKnownFrames > MaxFrames(iFormat))
        throw SynthException(SynthTooLong(SongName(iSong), mOptions.mMaxSeconds));
    mSong = iSong;
}

size_t TSynthFile::Render(uint8_t* oPcm, size_t iFrames)
{
    if (mSong < 0 || mEnded)
        return 0;
    size_t wanted = iFrames;
    if (mKnownFrames)
        wanted = size_t(std::min<uint64_t>(wanted, *mKnownFrames - mRendered));
    const size_t got = wanted > 0 ? RenderFrames(oPcm, wanted) : 0;
    mRendered += got;
    if (mRendered > MaxFrames(mFormat)) {
        const int32_t song = mSong;
        mSong = -1;
        throw SynthException(SynthTooLong(SongName(song), mOptions.mMaxSeconds));
    }
    if (got < iFrames) {
        mEnded = true;
        mLength = Finish(mRendered);
    }
    return got;
}

std::unique_ptr<TSynthFile> OpenSynthFile(const std::string& iPath, SongFileKind iKind,
                                          const SynthLengths& iOptions)
{
    const bool module = iKind == SongFileKind::Module;
    const std::string what = module ? "module" : "game music";
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadBounded(iPath, module ? kMaxModuleBytes : kMaxEmulatedBytes, bytes, why))
        throw SynthException("Can't open " + what + " file(" + iPath + ")" +
                             (why.empty() ? "." : ": " + why + "."));
    if (module)
        return OpenModule(bytes.data(), bytes.size(), iPath, iOptions);
    std::string playlist;
    const std::string playlistPath = PlaylistPath(iPath);
    if (!playlistPath.empty()) {
        std::vector<uint8_t> playlistBytes;
        if (!ReadBounded(playlistPath, kMaxPlaylistBytes, playlistBytes, why))
            throw SynthException("Can't open playlist file(" + playlistPath + ")" +
                                 (why.empty() ? "." : ": " + why + "."));
        playlist.assign(playlistBytes.begin(), playlistBytes.end());
    }
    return OpenEmulated(bytes.data(), bytes.size(), playlist, iPath, iOptions);
}

std::vector<SongData> SynthFileSongs(const std::string& iPath, SongFileKind iKind,
                                     const SynthLengths& iOptions)
{
    const std::string name = SongFileName(iPath);
    int32_t count = 1;
    try {
        count = OpenSynthFile(iPath, iKind, iOptions)->SongCount();
    } catch (const SynthException&) {
    }
    std::vector<SongData> songs;
    for (int32_t i = 0; i < count; ++i)
        songs.emplace_back(iPath, SynthSongName(name, i, count), i);
    return songs;
}
