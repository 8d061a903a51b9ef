// A coded song of any bytes, opened as the kind this target is built for
// (BRELVO_FUZZ_KIND) and decoded whole, with a seek the input chooses:
// failures are WavException only, and what is read stays inside the
// stream's declared length. Opened from its headers, it gives what the
// library's full opening gives, field for field, wherever that opens.
//
// Input: byte 0 the width of lossy songs (mod 3) and, in its high bits,
// where to seek (in 16ths of the stream), then the file.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "FuzzFiles.h"
#include "decode/Decoder.h"
#include "riff/WavException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 1)
        return 0;
    static MemFile file("decode_fuzz");
    file.Put(iData + 1, iSize - 1);
    const SampleType type = kMadeSampleTypes[iData[0] % std::size(kMadeSampleTypes)];
    std::unique_ptr<TDecoder> full;
    try {
        full = TDecoder::Open(file.Path(), CodedKind::BRELVO_FUZZ_KIND, type, OpenDepth::Full);
    } catch (const WavException&) {
    }
    bool opened = false;
    try {
        std::unique_ptr<TDecoder> decoder =
            TDecoder::Open(file.Path(), CodedKind::BRELVO_FUZZ_KIND, type);
        opened = true;
        const DecodedInfo& info = decoder->Info();
        if (full) {
            const DecodedInfo& other = full->Info();
            FUZZ_CHECK(std::memcmp(&info.mFormat, &other.mFormat, sizeof info.mFormat) == 0);
            FUZZ_CHECK(std::memcmp(&info.mExtension, &other.mExtension, sizeof info.mExtension) == 0);
            FUZZ_CHECK(info.mFrames == other.mFrames);
            FUZZ_CHECK(info.mLoop == other.mLoop);
            FUZZ_CHECK(info.mLoopProblem == other.mLoopProblem);
            full.reset();
        }
        FUZZ_CHECK(info.mFormat.nBlockAlign > 0);
        if (info.mLoop)
            FUZZ_CHECK(info.mLoop->mStart < info.mLoop->mEnd && info.mLoop->mEnd <= info.mFrames);
        FUZZ_CHECK(!info.mLoop || info.mLoopProblem.empty());
        // Enough frames to pass every decoder's first blocks; a stream that
        // declares hours is not decoded to its end.
        constexpr uint64_t kMaxFrames = 1 << 18;
        decoder->Seek(std::min(info.mFrames, info.mFrames / 16 * (iData[0] >> 4)));
        std::vector<uint8_t> pcm(size_t(4093) * info.mFormat.nBlockAlign);
        uint64_t read = 0;
        while (read < kMaxFrames) {
            const uint64_t before = decoder->Position();
            const size_t got = decoder->Read(pcm.data(), 4093);
            FUZZ_CHECK(got <= 4093 && decoder->Position() == before + got);
            FUZZ_CHECK(decoder->Position() <= info.mFrames);
            if (got == 0) {
                FUZZ_CHECK(decoder->Position() == info.mFrames);
                break;
            }
            read += got;
        }
    } catch (const WavException&) {
        // A file the library opens opens from its headers too.
        FUZZ_CHECK(opened || !full);
    }
    return 0;
}
