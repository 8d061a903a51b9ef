// OpenEmulated of any bytes as one of libgme's formats (the first byte picks
// the name's extension, the second how many of the last bytes are its M3U
// playlist), then its first tracks: every failure is a SynthException naming
// the file or song, and a track renders to exactly its tagged length.
#include <string>

#include "FuzzFiles.h"
#include "synth/SynthSong.h"

namespace {

bool Begins(const std::string& iText, const std::string& iStart)
{
    return iText.rfind(iStart, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    static const char* const kExtensions[] = {"vgm", "vgz", "nsf", "nsfe", "spc", "gbs",
                                              "hes", "kss", "ay",  "sap",  "gym"};
    if (iSize < 2)
        return 0;
    const std::string name = std::string("fuzz.") + kExtensions[iData[0] % std::size(kExtensions)];
    const size_t playlistBytes = std::min<size_t>(iData[1], iSize - 2);
    const std::string playlist(reinterpret_cast<const char*>(iData + iSize - playlistBytes),
                               playlistBytes);
    SynthLengths options;
    options.mDefaultSeconds = 1;
    options.mMaxSeconds = 10;
    std::unique_ptr<TSynthFile> file;
    try {
        file = OpenEmulated(iData + 2, iSize - 2 - playlistBytes, playlist, name, options);
    } catch (const SynthException& e) {
        FUZZ_CHECK(Begins(e.Message, "Can't open game music file(" + name + "): ") ||
                   Begins(e.Message, "Can't read the playlist of game music file(" + name + "): "));
        return 0;
    }
    FUZZ_CHECK(file->SongCount() >= 1);
    const SynthFormat format{8000, iData[1] % 2 ? SampleType::Float32 : SampleType::Signed16};
    static uint8_t buffer[4096 * 8];
    for (int32_t song = 0; song < std::min(file->SongCount(), 2); ++song) {
        const std::optional<SynthSongLength> tagged = file->TaggedLength(song, format);
        FUZZ_CHECK(tagged && (!tagged->mLoop || LoopFits(*tagged->mLoop, tagged->mFrames)));
        uint64_t frames = 0;
        try {
            file->Start(song, format);
            while (size_t got = file->Render(buffer, 4096))
                frames += got;
            FUZZ_CHECK(frames == tagged->mFrames && file->Length().mFrames == frames);
        } catch (const SynthException& e) {
            FUZZ_CHECK(Begins(e.Message, "Can't render song(" + name));
        }
    }
    return 0;
}
