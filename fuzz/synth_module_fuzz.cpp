// OpenModule of any bytes, then the first frames of its first songs: every
// failure is a SynthException naming the file or song, and a song rendered
// to its end has a loop inside it.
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
    SynthLengths options;
    options.mMaxSeconds = 60;
    std::unique_ptr<TSynthFile> file;
    try {
        file = OpenModule(iData, iSize, "fuzz.mod", options);
    } catch (const SynthException& e) {
        FUZZ_CHECK(Begins(e.Message, "Can't open module file(fuzz.mod): "));
        return 0;
    }
    FUZZ_CHECK(file->SongCount() >= 1);
    const SynthFormat format{8000, iSize % 2 ? SampleType::Signed24 : SampleType::Signed16};
    static uint8_t buffer[4096 * 6];
    for (int32_t song = 0; song < std::min(file->SongCount(), 2); ++song) {
        uint64_t frames = 0;
        try {
            file->Start(song, format);
            // At most 20 s of it.
            for (int i = 0; i < 40; ++i) {
                const size_t got = file->Render(buffer, 4096);
                frames += got;
                if (got < 4096) {
                    const SynthSongLength& length = file->Length();
                    FUZZ_CHECK(length.mFrames == frames);
                    FUZZ_CHECK(!length.mLoop || LoopFits(*length.mLoop, frames) || frames == 0);
                    break;
                }
            }
        } catch (const SynthException& e) {
            FUZZ_CHECK(Begins(e.Message, "Can't render song(fuzz.mod"));
        }
    }
    return 0;
}
