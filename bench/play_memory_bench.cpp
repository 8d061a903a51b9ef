// Peak memory while a 60 MB song plays: playback must add no copy of the PCM.
// The song plays on ALSA's "default" PCM, which this program points at a file
// capture over the null plugin through a configuration of its own
// (ALSA_CONFIG_PATH), the way a user's configuration would redirect it. The
// captured bytes are checked against intro + loop body x loops at the end.
//
//   play_memory_bench [LOOPS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/Exception.h"
#include "playback/SongPlayer.h"
#include "song/TWav.h"

namespace {

constexpr uint32_t kWaveBytes = 60'000'000;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBits = 16;
constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = kChannels * kBits / 8;
constexpr uint32_t kLoopStart = 5'000'000; // frames: intro 20 MB
constexpr uint32_t kLoopEnd = 12'500'000;  // loop body 30 MB

uint8_t PatternByte(uint64_t iIndex)
{
    return uint8_t((iIndex * 2654435761u) >> 13);
}

void Le16(std::string& ioOut, uint16_t iValue)
{
    ioOut.append({char(iValue), char(iValue >> 8)});
}
void Le32(std::string& ioOut, uint32_t iValue)
{
    for (int shift = 0; shift < 32; shift += 8)
        ioOut.push_back(char(iValue >> shift));
}

// Written a block at a time, so that the file costs this process no memory.
void WriteSong(const std::string& iPath)
{
    std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
    std::string head = "RIFF";
    Le32(head, 4 + 8 + 16 + 8 + kWaveBytes + 8 + 36 + 24);
    head += "WAVEfmt ";
    Le32(head, 16);
    Le16(head, 1);
    Le16(head, kChannels);
    Le32(head, kRate);
    Le32(head, kRate * kBlock);
    Le16(head, kBlock);
    Le16(head, kBits);
    head += "data";
    Le32(head, kWaveBytes);
    out.write(head.data(), std::streamsize(head.size()));
    std::vector<char> block(1 << 20);
    for (uint64_t done = 0; done < kWaveBytes; done += block.size()) {
        const size_t count = std::min<uint64_t>(block.size(), kWaveBytes - done);
        for (size_t i = 0; i < count; ++i)
            block[i] = char(PatternByte(done + i));
        out.write(block.data(), std::streamsize(count));
    }
    std::string smpl = "smpl";
    Le32(smpl, 36 + 24);
    for (int i = 0; i < 7; ++i)
        Le32(smpl, 0);
    Le32(smpl, 1); // one loop record
    Le32(smpl, 0);
    for (uint32_t value : {0u, 0u, kLoopStart, kLoopEnd, 0u, 0u})
        Le32(smpl, value);
    out.write(smpl.data(), std::streamsize(smpl.size()));
    if (!out)
        throw std::runtime_error("cannot write " + iPath);
}

long StatusKilobytes(const char* iField)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(iField);
    while (std::getline(status, line))
        if (line.compare(0, length, iField) == 0)
            return std::atol(line.c_str() + length + 1);
    return -1;
}

// From here on VmHWM counts from the present resident size.
void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

uint64_t FileSize(const std::string& iPath)
{
    struct stat status {};
    return ::stat(iPath.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

// The capture compared with intro + body x loops, a block at a time.
bool CaptureMatches(const std::string& iPath, uint64_t iIntro, uint64_t iBody, int iLoops)
{
    std::ifstream in(iPath, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint64_t expectedIndex = 0;
    uint64_t position = 0;
    const uint64_t total = iIntro + iBody * uint64_t(iLoops);
    while (position < total) {
        const size_t count = std::min<uint64_t>(block.size(), total - position);
        if (!in.read(block.data(), std::streamsize(count)))
            return false;
        for (size_t i = 0; i < count; ++i, ++position) {
            expectedIndex = position < iIntro ? position : iIntro + (position - iIntro) % iBody;
            if (uint8_t(block[i]) != PatternByte(expectedIndex))
                return false;
        }
    }
    return in.peek() == std::char_traits<char>::eof();
}

} // namespace

int main(int argc, char** argv)
{
    const int loops = argc > 1 ? std::atoi(argv[1]) : 2;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("brelvo-play-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string song = (dir / "song.wav").string();
    const std::string capture = (dir / "capture.raw").string();
    const std::string config = (dir / "asound.conf").string();
    {
        std::ofstream conf(config);
        conf << "pcm.!default { type file slave.pcm { type null } file \"" << capture
             << "\" format \"raw\" }\n";
    }
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    int status = 0;
    try {
        WriteSong(song);
        TWav wav;
        wav.Load(song, 0);
        const uint64_t intro = wav.IntroBytes();
        const uint64_t body = wav.LoopBytes();
        const uint64_t expected = intro + body * uint64_t(loops);
        const long loadedKb = StatusKilobytes("VmRSS:");

        ResetPeak();
        const auto start = std::chrono::steady_clock::now();
        TSongPlayer player;
        player.Play(wav, loops);
        // A benchmark may watch the clock: wait until the capture is complete.
        while (FileSize(capture) < expected &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double playSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peakKb = StatusKilobytes("VmHWM:");
        player.Stop();

        const bool matches = CaptureMatches(capture, intro, body, loops);
        std::printf("song PCM:                 %u bytes (intro %llu, loop body %llu), %d loops\n",
                    kWaveBytes, (unsigned long long)intro, (unsigned long long)body, loops);
        std::printf("resident after Load:      %ld kB\n", loadedKb);
        std::printf("peak while playing:       %ld kB (+%ld kB over the loaded song)\n", peakKb,
                    peakKb - loadedKb);
        std::printf("played to the capture:    %llu bytes in %.2f s\n",
                    (unsigned long long)FileSize(capture), playSeconds);
        std::printf("capture = intro + body x %d: %s\n", loops, matches ? "yes" : "NO");
        status = matches ? 0 : 1;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        status = 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
