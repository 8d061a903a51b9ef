// TWav::Load of any bytes, then Save with the loop count and fade length the
// input chooses: into a file on a RAM file system, whose bytes are checked
// against the layout; and onto /dev/null, a device, which is refused before
// anything is written whatever the song. Then the loop search and the seam
// search on the song.
//
// Input: byte 0 loop count (mod 10), byte 1 fade (0..255 of the largest fade
// allowed), bytes 2-3 the offset (signed 16-bit), then the file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FuzzFiles.h"
#include "OutFolder.h"
#include "analysis/LoopFinder.h"
#include "common/Exception.h"
#include "export/ExportSong.h"
#include "riff/SampleType.h"
#include "riff/WavException.h"
#include "song/TWav.h"

namespace {

uint32_t Le32(const std::string& iBytes, size_t iPos)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uint8_t(iBytes[iPos + size_t(i)]);
    return value;
}

bool IsLoadMessage(const std::string& iMessage, const std::string& iPath, int32_t iOffset)
{
    return iMessage == "Can't open wav file(" + iPath + ")." ||
           iMessage == "Failed to seek(" + std::to_string(uint32_t(iOffset)) + ")" ||
           iMessage == "Can't find wave chunk." || iMessage == "Can't find fmt chunk." ||
           iMessage == "Can't find data chunk." || iMessage == "mmioRead failed.";
}

// The largest fade for the format that keeps one run fast: at most 0.05 s
// and at most 100000 faded samples.
double LargestFade(const WAVEFORMATEX& iFormat)
{
    double rate = std::max<double>(iFormat.nSamplesPerSec, 1);
    double channels = std::max<double>(iFormat.nChannels, 1);
    return std::min(0.05, 100000.0 / (rate * channels));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 4)
        return 0;
    static MemFile source("wav-input");
    static OutFolder out;
    const int32_t loopNum = iData[0] % 10;
    const uint8_t fadeByte = iData[1];
    const int32_t offset = int16_t(uint16_t(iData[2] | iData[3] << 8));
    source.Put(iData + 4, iSize - 4);

    TWav wav;
    try {
        wav.Load(source.Path(), offset);
    } catch (const WavException& e) {
        FUZZ_CHECK(IsLoadMessage(e.Message, source.Path(), offset));
        FUZZ_CHECK(!wav.PcmInMemory() && !wav.IsLoop() && !wav.LoopRecordCount() &&
                   wav.GetLoopNum() == 0);
        return 0;
    }
    FUZZ_CHECK(wav.PcmInMemory() != nullptr);
    FUZZ_CHECK(wav.BlockSize() ==
               int32_t(uint32_t(wav.Format().wBitsPerSample) * wav.Format().nChannels / 8));
    if (wav.IsLoop()) {
        // The loop body lies inside the PCM bytes.
        const SampleLoop& loop = wav.GetLoop(0);
        const uint64_t start = uint64_t(loop.dwStart) * uint32_t(wav.BlockSize());
        const uint64_t end = uint64_t(loop.dwEnd) * uint32_t(wav.BlockSize());
        FUZZ_CHECK(loop.dwStart <= loop.dwEnd && end <= wav.DataBytes() && start < wav.DataBytes());
        FUZZ_CHECK(wav.IntroBytes() == start && wav.LoopBytes() == end - start);
    } else {
        FUZZ_CHECK(wav.GetLoopNum() == 0 && wav.IntroBytes() == wav.DataBytes());
    }

    const double fadeTime = fadeByte / 255.0 * LargestFade(wav.Format());
    const uint32_t fadeFrames =
        wav.IsLoop() ? uint32_t(static_cast<long double>(wav.Format().nSamplesPerSec) * fadeTime)
                     : 0;
    const uint64_t dataBytes = uint64_t(wav.IntroBytes()) +
                               uint64_t(wav.LoopBytes()) * uint64_t(wav.IsLoop() ? loopNum : 0) +
                               uint64_t(fadeFrames) * uint32_t(wav.BlockSize());
    const bool widthFails =
        fadeFrames > 0 && wav.Format().nChannels > 0 &&
        FadeSampleType(wav.Format(), wav.FormatExtension()) == SampleType::Other;
    // An extensible song keeps its 40-byte fmt chunk.
    const uint32_t fmtBytes = wav.FormatExtension() ? 40 : 18;
    // Float and extensible outputs carry a fact chunk of the frame count after fmt.
    const uint16_t tag = wav.Format().wFormatTag;
    const uint16_t bits = wav.Format().wBitsPerSample;
    const bool hasFact = tag == 0xFFFE || (tag == 3 && (bits == 32 || bits == 64));
    const uint32_t factBytes = hasFact ? 12 : 0;
    const uint32_t headerBytes = 28 + fmtBytes + factBytes;

    const std::string target = out.File("out.wav");
    std::string before;
    const bool existed = OutFolder::Read(target, before);
    try {
        WriteWav(wav, target, loopNum, fadeTime);
        FUZZ_CHECK(!widthFails);
        std::string bytes;
        FUZZ_CHECK(OutFolder::Read(target, bytes));
        const uint64_t pad = dataBytes & 1;
        FUZZ_CHECK(bytes.size() == headerBytes + dataBytes + pad);
        FUZZ_CHECK(bytes.compare(0, 4, "RIFF") == 0 &&
                   Le32(bytes, 4) == headerBytes - 8 + dataBytes + pad);
        FUZZ_CHECK(bytes.compare(8, 8, "WAVEfmt ", 8) == 0 && Le32(bytes, 16) == fmtBytes);
        FUZZ_CHECK(std::memcmp(bytes.data() + 20, &wav.Format(), 18) == 0);
        if (hasFact) {
            const size_t fact = 20 + fmtBytes;
            const uint64_t frames = wav.BlockSize() > 0 ? dataBytes / uint32_t(wav.BlockSize()) : 0;
            FUZZ_CHECK(bytes.compare(fact, 4, "fact") == 0 && Le32(bytes, fact + 4) == 4 &&
                       Le32(bytes, fact + 8) == uint32_t(frames));
        }
        FUZZ_CHECK(bytes.compare(headerBytes - 8, 4, "data") == 0 &&
                   Le32(bytes, headerBytes - 4) == dataBytes);
        FUZZ_CHECK(std::memcmp(bytes.data() + headerBytes, wav.PcmInMemory(), wav.IntroBytes()) ==
                   0);
        FUZZ_CHECK(pad == 0 || bytes.back() == '\0');
        // Streamed from the file, the export is the same bytes.
        TWav streamed;
        streamed.LoadForExport(source.Path(), offset);
        const std::string streamedTarget = out.File("streamed.wav");
        WriteWav(streamed, streamedTarget, loopNum, fadeTime);
        std::string streamedBytes;
        FUZZ_CHECK(OutFolder::Read(streamedTarget, streamedBytes) && streamedBytes == bytes);
        ::unlink(streamedTarget.c_str());
    } catch (const WavException& e) {
        FuzzFail(("Save failed on a RAM file system: " + e.Message).c_str());
    } catch (const Exception& e) {
        FUZZ_CHECK(widthFails);
        FUZZ_CHECK(e.Message ==
                   "Illegal iBitsPerSample(" + std::to_string(wav.Format().wBitsPerSample) + ")");
        // An earlier output stays as it was.
        std::string after;
        FUZZ_CHECK(OutFolder::Read(target, after) == existed && after == before);
    }
    // Nothing but the output is left in the folder.
    for (const std::string& name : out.Names())
        FUZZ_CHECK(name == "out.wav");

    // The loop search and the seam search on whatever the song holds: loops
    // that a load would play, a moved bound within its reach.
    const uint32_t waveBytes = uint32_t(wav.DataBytes());
    for (const LoopCandidate& loop : FindLoops(wav))
        FUZZ_CHECK(loop.mStart < loop.mEnd &&
                   LoopPlays(loop.mStart, loop.mEnd, wav.BlockSize(), waveBytes));
    if (wav.IsLoop()) {
        const LoopRegion loop{wav.GetLoop(0).dwStart, wav.GetLoop(0).dwEnd};
        const uint64_t reach = uint64_t(wav.Format().nSamplesPerSec) * kSeamSearchMillis / 1000 + 1;
        for (LoopLine bound : {LoopLine::Start, LoopLine::End}) {
            const std::optional<LoopCandidate> moved = SearchSeam(wav, loop, bound);
            if (!moved)
                continue;
            const uint32_t was = bound == LoopLine::Start ? loop.mStart : loop.mEnd;
            const uint32_t is = bound == LoopLine::Start ? moved->mStart : moved->mEnd;
            FUZZ_CHECK((bound == LoopLine::Start ? moved->mEnd == loop.mEnd
                                                 : moved->mStart == loop.mStart) &&
                       (is > was ? is - was : was - is) <= reach &&
                       LoopPlays(moved->mStart, moved->mEnd, wav.BlockSize(), waveBytes) &&
                       moved->mStart < moved->mEnd && moved->mMatch >= 0 && moved->mMatch <= 1);
        }
    }

    try {
        WriteWav(wav, "/dev/null", loopNum, fadeTime);
        FuzzFail("a device was written");
    } catch (const WavException& e) {
        FUZZ_CHECK(e.Message == "Can't create wav file(/dev/null).");
    }
    return 0;
}
