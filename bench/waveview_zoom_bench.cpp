// The waveform view on a 60-minute song (16-bit stereo, 44.1 kHz, 635 MB),
// offscreen: every redraw while zooming from the whole song down to single
// frames at the start, the middle and the end, while scrolling at each zoom,
// and after every loop move by key and by drag (the seam verdict follows each
// move). Goal: every redraw, a move's included, under 16 ms.
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "ui/WaveView.h"
#include "song/TWav.h"

namespace {

constexpr double kGoalMillis = 16;
constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrames = 60u * 60u * kRate;

// Each redraw is timed kRepeats times and its median kept: the machine is
// shared, and one preempted run says nothing about the view.
constexpr int kRepeats = 5;

double Millis(const std::function<void()>& iWork)
{
    const auto begin = std::chrono::steady_clock::now();
    iWork();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
        .count();
}

double MedianMillis(const std::function<void()>& iWork)
{
    std::vector<double> runs;
    for (int i = 0; i < kRepeats; ++i)
        runs.push_back(Millis(iWork));
    std::sort(runs.begin(), runs.end());
    return runs[kRepeats / 2];
}

// A song in memory as Load leaves it: a tone under noise, looping over most of it.
void FillSong(TWav& oWav)
{
    const size_t bytes = size_t(kFrames) * 4;
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[bytes + 2]());
    uint32_t noise = 1;
    auto* samples = reinterpret_cast<int16_t*>(pcm.get());
    for (uint32_t f = 0; f < kFrames; ++f) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 12000 * std::sin(2 * M_PI * 220.0 * f / kRate);
        samples[2 * size_t(f)] = int16_t(tone + int16_t(noise >> 16) / 8);
        samples[2 * size_t(f) + 1] = int16_t(-tone + int16_t(noise >> 20) / 8);
    }
    const uint8_t* data = pcm.get();
    oWav.Assign(WAVEFORMATEX{1, 2, kRate, kRate * 4, 4, 16, 0}, nullptr,
                TMemoryPcm::Owning(std::move(pcm), data, bytes),
                LoopRegion{10 * kRate, kFrames - kRate}, "");
}

struct Figures {
    std::vector<double> mTimes;
    void Add(double iMillis) { mTimes.push_back(iMillis); }
    double Max() const
    {
        return mTimes.empty() ? 0 : *std::max_element(mTimes.begin(), mTimes.end());
    }
    double Median() const
    {
        if (mTimes.empty())
            return 0;
        std::vector<double> sorted = mTimes;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    TWav wav;
    FillSong(wav);
    WaveView view;
    view.resize(496, 224);
    view.show();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const auto redraw = [&] {
        QPainter painter(&image);
        view.render(&painter);
    };

    const double show = Millis([&] { view.ShowSong(wav); });
    std::printf("song: %u frames (60 min), %u bytes; summaries and seam check once: %.0f ms\n",
                kFrames, wav.DataBytes(), show);

    const int middle = view.WaveRect().center().x();
    Figures all;
    std::printf("zoom (frames shown)        redraw ms: start  middle   end   (scroll max)\n");
    // One row per wheel notch, from the whole song to single frames.
    for (int notch = 0;; ++notch) {
        const uint64_t frames =
            std::max<uint64_t>(WaveView::kMinViewFrames, uint64_t(kFrames / std::pow(2.0, notch)));
        double at[3];
        const uint64_t starts[3] = {0, (kFrames - frames) / 2, kFrames - frames};
        for (int i = 0; i < 3; ++i) {
            // The zoom itself, around the middle column, then the redraw.
            at[i] = MedianMillis([&] {
                view.SetView(starts[i], frames);
                view.ZoomAt(middle, 0);
                redraw();
            });
            all.Add(at[i]);
        }
        // Scrolling by a tenth of the view, ten times.
        Figures scroll;
        for (int step = 0; step < 10; ++step) {
            const uint64_t start = (kFrames - frames) / 3 + uint64_t(step) * (frames / 10);
            const double millis = MedianMillis([&] {
                view.SetView(start, frames);
                redraw();
            });
            scroll.Add(millis);
            all.Add(millis);
        }
        std::printf("%-26llu %16.2f %7.2f %6.2f   (%.2f)\n", (unsigned long long)frames, at[0],
                    at[1], at[2], scroll.Max());
        if (frames == WaveView::kMinViewFrames)
            break;
    }

    // Loop moves: keys on the end line at a fine zoom, then drags of the
    // start line across the whole song (each move reads the frames it takes
    // into the body or leaves out of it).
    Figures keys, drags;
    view.SetView(kFrames - kRate - 200, 400);
    view.SelectLine(LoopLine::End);
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        for (int i = 0; i < 20; ++i) {
            // Right then Left, so that each repeat makes the same move.
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, modifiers);
            QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, modifiers);
            const double millis = MedianMillis([&] {
                QCoreApplication::sendEvent(&view, i % 2 ? &left : &right);
                redraw();
                QCoreApplication::sendEvent(&view, i % 2 ? &right : &left);
            });
            keys.Add(millis);
            all.Add(millis);
        }
    }
    view.ShowWholeSong();
    const int y = view.WaveRect().center().y();
    const auto mouse = [&](QEvent::Type iType, int iX) {
        QMouseEvent event(iType, QPointF(iX, y), view.mapToGlobal(QPointF(iX, y)), Qt::LeftButton,
                          iType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    // The start line dragged by 1 to 300 columns at a time (one column is
    // some 320,000 frames), the same drag repeated.
    const int x = view.FrameX(view.Loop().mStart);
    const std::vector<int> targets = {x + 1,   x + 2,   x + 10, x + 60, x + 200,
                                      x + 300, x + 100, x + 5,  x};
    std::vector<std::vector<double>> steps(targets.size());
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        mouse(QEvent::MouseButtonPress, x);
        for (size_t i = 0; i < targets.size(); ++i)
            steps[i].push_back(Millis([&] {
                mouse(QEvent::MouseMove, targets[i]);
                redraw();
            }));
        mouse(QEvent::MouseButtonRelease, x);
    }
    for (std::vector<double>& step : steps) {
        std::sort(step.begin(), step.end());
        drags.Add(step[kRepeats / 2]);
        all.Add(step[kRepeats / 2]);
    }
    std::printf("loop moves + redraw, ms: keys median %.2f max %.2f; drags median %.2f max %.2f "
                "(last verdict: %s)\n",
                keys.Median(), keys.Max(), drags.Median(), drags.Max(),
                view.SeamVerdict().toStdString().c_str());
    std::printf("every redraw (median of %d timings each): %zu, median %.2f ms, max %.2f ms (goal "
                "< %.0f)\n",
                kRepeats, all.mTimes.size(), all.Median(), all.Max(), kGoalMillis);
    return all.Max() < kGoalMillis ? 0 : 1;
}
