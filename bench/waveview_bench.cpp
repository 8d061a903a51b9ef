// A 60 MB looping song (16-bit stereo, 44.1 kHz, about 6 minutes): the load
// alone, then the load with the view's summary and seam check and one full
// draw of the view into an image, offscreen. Goal: the view adds under
// 100 ms to the load.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "support/TestFiles.h"
#include "ui/WaveView.h"
#include "analysis/Seam.h"
#include "song/TWav.h"
#include "analysis/WavePeaks.h"

namespace {

constexpr int kRuns = 7;

// The median of kRuns runs, in milliseconds.
double Median(const std::function<void()>& iWork)
{
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        iWork();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[kRuns / 2];
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    constexpr uint32_t kFrames = 15'000'000;
    TempDir folder;
    const std::string path = folder.File("long.wav");
    WriteFile(path, Song(2, 44100, 16, Pattern(size_t(kFrames) * 4), {{441000, kFrames - 44100}}));

    TWav wav;
    WaveView view;
    view.resize(496, 224);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const double load = Median([&] { wav.Load(path, 0); });
    const double loadAndView = Median([&] {
        wav.Load(path, 0);
        view.ShowSong(wav);
        QPainter painter(&image);
        view.render(&painter);
    });
    const double peaks = Median([&] { ComputePeaks(wav); });
    const double seam = Median([&] { CheckSeam(wav); });
    const double draw = Median([&] {
        QPainter painter(&image);
        view.render(&painter);
    });
    std::printf("song: %u bytes, %u frames, loop %u..%u, %s\n", wav.DataBytes(), kFrames, 441000u,
                kFrames - 44100, SeamText(CheckSeam(wav)).c_str());
    std::printf("median of %d runs (ms): load %.1f  load+view %.1f  view adds %.1f (goal < 100)\n",
                kRuns, load, loadAndView, loadAndView - load);
    std::printf("  of which: summary %.1f  seam check %.1f  draw %.1f\n", peaks, seam, draw);
    return loadAndView - load < 100 ? 0 : 1;
}
