// Builds the songs and the archive that docs/make_screenshots.sh shows:
//   field.wav   12 s of 16-bit stereo music-like tones, intro 2.5 s, loop to 10.5 s
//   click.wav   a short loop whose seam clicks
//   sound.ovk   an archive of 60000 entries, so that its scan takes a while
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/OvkFiles.h"
#include "support/TestFiles.h"

namespace {

constexpr uint32_t kRate = 44100;

// A note of iSeconds at iHertz with a soft attack and release, added to iPcm
// (stereo levels as doubles) from frame iFrom.
void AddNote(std::vector<double>& ioLevels, double iFrom, double iSeconds, double iHertz,
             double iGain, double iPan)
{
    const size_t from = size_t(iFrom * kRate);
    const size_t frames = size_t(iSeconds * kRate);
    for (size_t i = 0; i < frames && 2 * (from + i) + 1 < ioLevels.size(); ++i) {
        const double t = double(i) / kRate;
        const double envelope = std::min(1.0, t / 0.02) * std::min(1.0, (iSeconds - t) / 0.15);
        const double wave = std::sin(2 * M_PI * iHertz * t) + 0.3 * std::sin(4 * M_PI * iHertz * t);
        ioLevels[2 * (from + i)] += iGain * envelope * wave * (1 - iPan);
        ioLevels[2 * (from + i) + 1] += iGain * envelope * wave * iPan;
    }
}

Bytes ToPcm(const std::vector<double>& iLevels)
{
    Bytes pcm;
    for (double level : iLevels)
        PutLe16(pcm, uint16_t(int16_t(std::lround(std::clamp(level, -1.0, 1.0) * 32767))));
    return pcm;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot_fixtures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];

    std::vector<double> levels(size_t(12 * kRate) * 2, 0.0);
    // Intro: a rising chord.
    for (double hertz : {220.0, 277.2, 329.6})
        AddNote(levels, 0.0, 2.5, hertz, 0.18, 0.5);
    // Loop body: eight bars of a melody over a bass, each note ending in silence.
    const double melody[] = {440, 494, 523, 587, 659, 587, 523, 494,
                             440, 392, 440, 523, 494, 440, 392, 440};
    for (int i = 0; i < 16; ++i) {
        AddNote(levels, 2.5 + 0.5 * i, 0.5, melody[i], 0.3, 0.35);
        if (i % 2 == 0)
            AddNote(levels, 2.5 + 0.5 * i, 1.0, melody[i] / 4, 0.35, 0.65);
    }
    // Tail after the loop, heard only when exported without repeats.
    AddNote(levels, 10.5, 1.5, 220, 0.25, 0.5);
    WriteFile(folder + "/field.wav",
              Song(2, kRate, 16, ToPcm(levels), {{uint32_t(2.5 * kRate), uint32_t(10.5 * kRate)}}));

    std::vector<double> step(size_t(6 * kRate) * 2, 0.0);
    AddNote(step, 0.0, 6.0, 110, 0.4, 0.5);
    for (size_t i = size_t(4 * kRate) * 2; i < step.size(); ++i)
        step[i] += 0.3;
    WriteFile(folder + "/click.wav",
              Song(2, kRate, 16, ToPcm(step), {{uint32_t(kRate), uint32_t(6 * kRate)}}));

    std::vector<OvkEntry> entries;
    const Bytes wave = Song(1, 8000, 8, Pattern(64));
    for (int i = 0; i < 60000; ++i) {
        const std::string name = "bgm" + std::to_string(i);
        entries.push_back(
            {i % 10 == 9 ? name + ".txt" : name + ".wav", i % 10 == 9 ? Pattern(16) : wave});
    }
    WriteFile(folder + "/sound.ovk", OvkArchive(entries));
    return 0;
}
