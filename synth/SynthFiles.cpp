// Module and game music files opened from their paths, as the format's
// player takes them: read whole, with a game music file's playlist.
#include "synth/SynthSong.h"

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

// The failure of ReadBounded for a file of iWhat ("module", "playlist").
SynthException Unreadable(const std::string& iWhat, const std::string& iPath,
                          const std::string& iWhy)
{
    if (iWhy.empty())
        return SynthException(ErrorKind::CantReadSynthFile, {iWhat, iPath});
    return SynthException(ErrorKind::CantOpenSynthFile, {iWhat, iPath, iWhy});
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

} // namespace

std::unique_ptr<TSynthFile> OpenSynthFile(const std::string& iPath, SongFileKind iKind,
                                          const SynthLengths& iOptions)
{
    const bool module = iKind == SongFileKind::Module;
    const std::string what = module ? "module" : "game music";
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadBounded(iPath, module ? kMaxModuleBytes : kMaxEmulatedBytes, bytes, why))
        throw Unreadable(what, iPath, why);
    if (module)
        return OpenModule(bytes.data(), bytes.size(), iPath, iOptions);
    std::string playlist;
    const std::string playlistPath = PlaylistPath(iPath);
    if (!playlistPath.empty()) {
        std::vector<uint8_t> playlistBytes;
        if (!ReadBounded(playlistPath, kMaxPlaylistBytes, playlistBytes, why))
            throw Unreadable("playlist", playlistPath, why);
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
