#include "wave/LoopFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fftw3.h>
#include <limits>
#include <memory>
#include <mutex>

#include "wave/FloatFrames.h"
#include "wave/TWav.h"

// Two scales. A low-passed, decimated mono copy of the song (the analysis
// signal, about 5.5 kHz) finds the body lengths through its autocorrelation
// (one FFT) and the stretch of the song over which each repeats; then the
// PCM itself, read only around those stretches, gives the exact length and a
// start with a smooth seam.

namespace {

constexpr double kAnalysisRate = 5512.5;
// Longer songs are decimated further, so that the buffers stay bounded.
constexpr uint64_t kMaxAnalysisSamples = uint64_t(1) << 21;
// The analysis signal keeps the band below this share of its rate, so that
// a lag between two of its samples can be interpolated.
constexpr double kAnalysisBand = 0.22;
constexpr float kPreEmphasis = 0.95f;

constexpr double kMinBodySeconds = 10;
constexpr double kWindowSeconds = 0.25;
// Normalised correlation of a window with its repeat: a match, or a dip
// tolerated between two matches.
constexpr double kMatchCorrelation = 0.8;
constexpr double kWeakCorrelation = 0.5;
// A window this far below the song's mean window energy is silence, which
// neither confirms nor breaks a repeat.
constexpr double kQuietShare = 1e-4;
constexpr double kMinMatchSeconds = 2;
constexpr double kMinMatchShare = 0.1;

// Peaks of the autocorrelation must stand above the lags around them,
// nearer than these apart excluded.
constexpr double kProminenceNearSeconds = 0.05;
constexpr double kProminenceFarSeconds = 4;
constexpr size_t kCoarseCandidates = 16;
constexpr double kWhitenHz = 0.5;
constexpr double kWhitenFloor = 1e-3;

// The exact length is the lag of least difference over up to this much of
// the repeated stretch; the repeat must follow within 4 % of its energy
// there (a lossy round trip stays above 0.99, sections that merely share
// their chords and drums below 0.93).
constexpr double kRefineSeconds = 8;
constexpr uint64_t kBlockFrames = 16384;
constexpr double kMinQuality = 0.96;
// A body twice as long as another comes after it unless it scores better
// by more than this share.
constexpr double kMultipleShare = 0.9;
// A loop's repeat goes on to the end of the song (or to where the song
// falls silent); a span that repeats only for a while is no loop of it.
constexpr double kMinReach = 0.25;
constexpr uint64_t kErrorWindowFrames = 1024;
constexpr double kStartSearchSeconds = 30;
constexpr uint64_t kSeamSearchFrames = 4096;
// The repeat has settled where its difference stays within this factor of
// its usual level for this long.
constexpr double kSettledFactor = 16;
constexpr double kSettledSeconds = 2;
// Loads ignore a loop that starts this early and ends in the second half.
constexpr uint64_t kLoopRuleStart = 2000;

// Sums in eight lanes, which the compiler can keep in vector registers.
constexpr size_t kLanes = 8;

float Dot(const float* iA, const float* iB, uint64_t iCount)
{
    float lanes[kLanes] = {};
    uint64_t i = 0;
    for (; i + kLanes <= iCount; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k)
            lanes[k] += iA[i + k] * iB[i + k];
    float sum = 0;
    for (size_t k = 0; k < kLanes; ++k)
        sum += lanes[k];
    for (; i < iCount; ++i)
        sum += iA[i] * iB[i];
    return sum;
}

// Sum of (a - b)^2 and of a^2 + b^2.
void Difference(const float* iA, const float* iB, uint64_t iCount, double& ioError,
                double& ioEnergy)
{
    float error[kLanes] = {}, energy[kLanes] = {};
    uint64_t i = 0;
    for (; i + kLanes <= iCount; i += kLanes)
        for (size_t k = 0; k < kLanes; ++k) {
            const float d = iA[i + k] - iB[i + k];
            error[k] += d * d;
            energy[k] += iA[i + k] * iA[i + k] + iB[i + k] * iB[i + k];
        }
    for (; i < iCount; ++i) {
        const float d = iA[i] - iB[i];
        error[0] += d * d;
        energy[0] += iA[i] * iA[i] + iB[i] * iB[i];
    }
    for (size_t k = 0; k < kLanes; ++k) {
        ioError += error[k];
        ioEnergy += energy[k];
    }
}

bool Stopped(const std::atomic<bool>* iStop)
{
    return iStop && iStop->load(std::memory_order_relaxed);
}

// FFTW's planner is not thread-safe; plans are made and destroyed one at a time.
std::mutex gPlanMutex;

struct FftwFree {
    void operator()(float* iData) const { fftwf_free(iData); }
};
using FftBuffer = std::unique_ptr<float[], FftwFree>;

// The smallest even size of the form 2^a 3^b 5^c at or above iSize.
uint64_t FftSize(uint64_t iSize)
{
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (uint64_t p5 = 1; p5 < best; p5 *= 5)
        for (uint64_t p3 = p5; p3 < best; p3 *= 3) {
            uint64_t size = p3 * 2;
            while (size < iSize)
                size *= 2;
            best = std::min(best, size);
        }
    return best;
}

// A windowed-sinc (Blackman) low-pass of 2 iHalf + 1 taps passing
// frequencies below iCutoff cycles per sample, gain 1 at 0 Hz.
std::vector<float> LowPass(int64_t iHalf, double iCutoff)
{
    const int64_t taps = 2 * iHalf + 1;
    std::vector<float> filter(static_cast<size_t>(taps));
    double sum = 0;
    std::vector<double> values(static_cast<size_t>(taps));
    for (int64_t k = 0; k < taps; ++k) {
        const double x = 2 * M_PI * iCutoff * double(k - iHalf);
        const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
        const double phase = 2 * M_PI * double(k) / double(taps - 1);
        values[size_t(k)] = sinc * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase));
        sum += values[size_t(k)];
    }
    for (int64_t k = 0; k < taps; ++k)
        filter[size_t(k)] = float(values[size_t(k)] / sum);
    return filter;
}

// The analysis signal: the channels' mean through a windowed-sinc low-pass,
// one sample every iFactor frames, then tilted towards the treble so that the
// bass does not outweigh the rest.
std::vector<float> Decimate(const FloatFrames& iFrames, uint64_t iFactor,
                            const std::atomic<bool>* iStop)
{
    const uint64_t frames = iFrames.Frames();
    const uint64_t count = frames / iFactor;
    std::vector<float> levels(count);
    const int64_t half = int64_t(std::max<uint64_t>(16, 6 * iFactor));
    const int64_t taps = 2 * half + 1;
    const std::vector<float> filter = LowPass(half, kAnalysisBand / double(iFactor));

    // Blocks of a bounded number of frames, however large the factor.
    const uint64_t kOutputsPerBlock =
        std::max<uint64_t>(1, std::min<uint64_t>({4096, count, (uint64_t(1) << 22) / iFactor}));
    std::vector<float> mix(size_t(kOutputsPerBlock * iFactor + uint64_t(taps)));
    for (uint64_t n0 = 0; n0 < count; n0 += kOutputsPerBlock) {
        if (Stopped(iStop))
            return {};
        const uint64_t outputs = std::min(kOutputsPerBlock, count - n0);
        // mix[i] holds frame n0 * factor - half + i, zero outside the song.
        const int64_t first = int64_t(n0 * iFactor) - half;
        const int64_t span = int64_t((outputs - 1) * iFactor) + taps;
        const int64_t from = std::max<int64_t>(first, 0);
        const int64_t to = std::min<int64_t>(first + span, int64_t(frames));
        std::fill(mix.begin(), mix.begin() + span, 0.0f);
        if (to > from)
            iFrames.ReadMix(uint64_t(from), uint64_t(to - from), mix.data() + (from - first));
        for (uint64_t n = 0; n < outputs; ++n) {
            const float* x = mix.data() + n * iFactor;
            float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            int64_t k = 0;
            for (; k + 4 <= taps; k += 4) {
                a0 += filter[size_t(k)] * x[k];
                a1 += filter[size_t(k + 1)] * x[k + 1];
                a2 += filter[size_t(k + 2)] * x[k + 2];
                a3 += filter[size_t(k + 3)] * x[k + 3];
            }
            for (; k < taps; ++k)
                a0 += filter[size_t(k)] * x[k];
            levels[size_t(n0 + n)] = (a0 + a1) + (a2 + a3);
        }
    }
    for (size_t n = levels.size(); n-- > 1;)
        levels[n] -= kPreEmphasis * levels[n - 1];
    return levels;
}

// A lag of the analysis signal at which its autocorrelation peaks, with the
// interpolated offset of the true peak, how far it stands above the lags
// around it and how high it is.
struct CoarseLag {
    uint64_t mLag = 0;
    double mOffset = 0;
    double mProminence = 0;
    double mHeight = 0;
};

// The lags are found in a copy of the analysis signal at a quarter of its
// rate and band (iLevels), for an FFT of a quarter of the size: FFTW's work
// space is a few times its buffer.
std::vector<CoarseLag> CoarseLags(const std::vector<float>& iLevels, uint64_t iMinLag,
                                  uint64_t iMaxLag, double iRate, const std::atomic<bool>* iStop)
{
    const uint64_t count = iLevels.size();
    if (iMinLag < 2 || iMaxLag < iMinLag || iMaxLag + 2 > count)
        return {};
    const uint64_t size = FftSize(2 * count);
    FftBuffer buffer(fftwf_alloc_real(size_t(2 * (size / 2 + 1))));
    if (!buffer)
        throw std::bad_alloc();
    float* data = buffer.get();
    fftwf_plan forward, backward;
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        forward = fftwf_plan_dft_r2c_1d(int(size), data, reinterpret_cast<fftwf_complex*>(data),
                                        FFTW_ESTIMATE);
        backward = fftwf_plan_dft_c2r_1d(int(size), reinterpret_cast<fftwf_complex*>(data), data,
                                         FFTW_ESTIMATE);
    }
    std::copy(iLevels.begin(), iLevels.end(), data);
    std::fill(data + count, data + 2 * (size / 2 + 1), 0.0f);
    fftwf_execute(forward);
    const uint64_t bins = size / 2 + 1;
    double mean = 0;
    for (uint64_t i = 0; i < bins; ++i) {
        const float re = data[2 * i], im = data[2 * i + 1];
        data[2 * i] = re * re + im * im;
        mean += data[2 * i];
    }
    mean /= double(bins);
    // The power over its average across kWhitenHz: a repeat ripples the
    // power far finer than that, while held tones, which correlate at every
    // lag near the true one, are flattened.
    {
        const uint64_t reach = std::max<uint64_t>(1, uint64_t(kWhitenHz / (iRate / double(size))));
        double sum = 0;
        uint64_t from = 0, to = 0; // the bins summed: [from, to)
        for (uint64_t i = 0; i < bins; ++i) {
            while (to < std::min(bins, i + reach + 1))
                sum += data[2 * to++];
            while (from + reach < i)
                sum -= data[2 * from++];
            data[2 * i + 1] = float(sum / double(to - from));
        }
        for (uint64_t i = 0; i < bins; ++i) {
            data[2 * i] = float(data[2 * i] / (data[2 * i + 1] + kWhitenFloor * mean));
            data[2 * i + 1] = 0;
        }
    }
    fftwf_execute(backward);
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
    }
    if (Stopped(iStop))
        return {};
    // r[lag] for lags 0 .. count - 1, over what the whitened signal holds
    // at lag 0 for the share of it that overlaps.
    float* r = data;
    {
        const double zero = r[0];
        for (uint64_t lag = 1; lag < count; ++lag)
            r[lag] = zero > 0 ? float(r[lag] / (zero * double(count - lag) / double(count))) : 0.0f;
    }
    const uint64_t near = std::max<uint64_t>(2, uint64_t(kProminenceNearSeconds * iRate));
    const uint64_t far = std::max<uint64_t>(near + 1, uint64_t(kProminenceFarSeconds * iRate));
    std::deque<uint64_t> left, right; // indices of falling values: window maxima
    const auto push = [&](std::deque<uint64_t>& ioWindow, uint64_t iIndex) {
        while (!ioWindow.empty() && r[ioWindow.back()] <= r[iIndex])
            ioWindow.pop_back();
        ioWindow.push_back(iIndex);
    };
    for (uint64_t j = iMinLag > far ? iMinLag - far : 1; j + near < iMinLag; ++j)
        push(left, j);
    for (uint64_t j = iMinLag + near; j <= std::min(iMinLag + far - 1, count - 1); ++j)
        push(right, j);

    // Peaks are the highest lag within near on either side; the best of them
    // by prominence (over the lags up to far away: a drum pattern makes a
    // comb of peaks, out of which the true body stands) and by height (a
    // body whose half nearly repeats stands lower than its half).
    std::deque<uint64_t> close;
    for (uint64_t j = iMinLag > near ? iMinLag - near : 1; j < std::min(iMinLag + near, count); ++j)
        push(close, j);
    std::vector<CoarseLag> byProminence, byHeight;
    const auto keep = [](std::vector<CoarseLag>& ioBest, const CoarseLag& iPeak, double iKey,
                         double (*iKeyOf)(const CoarseLag&)) {
        if (ioBest.size() == kCoarseCandidates / 2 && iKeyOf(ioBest.back()) >= iKey)
            return;
        if (ioBest.size() == kCoarseCandidates / 2)
            ioBest.pop_back();
        ioBest.insert(std::find_if(ioBest.begin(), ioBest.end(),
                                   [&](const CoarseLag& c) { return iKeyOf(c) < iKey; }),
                      iPeak);
    };
    for (uint64_t lag = iMinLag; lag <= iMaxLag; ++lag) {
        // Windows [lag - far, lag - near], [lag - near, lag + near] and
        // [lag + near, lag + far].
        if (lag >= near && lag - near >= 1)
            push(left, lag - near);
        while (!left.empty() && left.front() + far < lag)
            left.pop_front();
        if (lag + far < count)
            push(right, lag + far);
        while (!right.empty() && right.front() < lag + near)
            right.pop_front();
        if (lag + near < count)
            push(close, lag + near);
        while (!close.empty() && close.front() + near < lag)
            close.pop_front();
        const float value = r[lag];
        if (!(value > 0 && close.front() == lag))
            continue;
        float around = 0;
        if (!left.empty())
            around = std::max(around, r[left.front()]);
        if (!right.empty())
            around = std::max(around, r[right.front()]);
        const double below = r[lag - 1], above = r[lag + 1];
        const double curve = 2 * double(value) - below - above;
        const double offset = curve > 0 ? std::clamp((above - below) / (2 * curve), -0.5, 0.5) : 0;
        // A short overlap correlates highly by chance more often: weigh by
        // the square root of the share of the song that overlaps.
        const double weight = std::sqrt(double(count - lag) / double(count));
        const CoarseLag peak{lag, offset, double(value - around) * weight, double(value) * weight};
        keep(byProminence, peak, peak.mProminence,
             [](const CoarseLag& c) { return c.mProminence; });
        keep(byHeight, peak, peak.mHeight, [](const CoarseLag& c) { return c.mHeight; });
    }
    std::vector<CoarseLag> chosen = byProminence;
    for (const CoarseLag& peak : byHeight)
        if (std::none_of(chosen.begin(), chosen.end(),
                         [&](const CoarseLag& c) { return c.mLag == peak.mLag; }))
            chosen.push_back(peak);
    return chosen;
}

// The peak of the analysis signal's autocorrelation near iLag (within two
// samples), with the interpolated offset of the true peak.
CoarseLag PeakNear(const std::vector<float>& iLevels, uint64_t iLag)
{
    const uint64_t count = iLevels.size();
    constexpr int64_t kReach = 3;
    double r[2 * kReach + 1];
    for (int64_t d = -kReach; d <= kReach; ++d) {
        const uint64_t lag = uint64_t(int64_t(iLag) + d);
        double sum = 0;
        for (uint64_t t0 = 0; t0 + lag < count; t0 += 4096) {
            const uint64_t t1 = std::min(t0 + 4096, count - lag);
            sum += Dot(&iLevels[t0], &iLevels[t0 + lag], t1 - t0);
        }
        r[d + kReach] = sum;
    }
    int64_t best = 1;
    for (int64_t k = 2; k < 2 * kReach; ++k)
        if (r[k] > r[best])
            best = k;
    const double below = r[best - 1], value = r[best], above = r[best + 1];
    const double curve = 2 * value - below - above;
    const double offset = curve > 0 ? std::clamp((above - below) / (2 * curve), -0.5, 0.5) : 0;
    return {uint64_t(int64_t(iLag) + best - kReach), offset, 0, 0};
}

// The stretch of the analysis signal that its copy iLag later repeats: the
// longest run of windows that match, with silence and single dips between
// matches allowed. Positions in windows.
struct Stretch {
    uint64_t mFrom = 0;
    uint64_t mTo = 0;
    uint64_t mMatched = 0;
    // (mTo - mFrom) over the windows from mFrom to the end of the comparison.
    double mReach = 0;
};

Stretch RepeatedStretch(const std::vector<float>& iLevels, uint64_t iLag, double iOffset,
                        uint64_t iWindow, double iQuietEnergy)
{
    enum Kind : uint8_t { Miss, Weak, Match, Quiet };
    const uint64_t count = iLevels.size();
    Stretch best;
    if (iLag + 2 > count)
        return best;
    const uint64_t windows = (count - iLag - 1) / iWindow;
    std::vector<uint8_t> kinds(static_cast<size_t>(windows));
    const float* y = iLevels.data();
    for (uint64_t w = 0; w < windows; ++w) {
        const float* a = y + w * iWindow;
        const float* b = a + iLag;
        const double ea = Dot(a, a, iWindow), eb = Dot(b, b, iWindow);
        const double c0 = Dot(a, b, iWindow);
        const double cm = Dot(a, b - 1, iWindow), cp = Dot(a, b + 1, iWindow);
        const double louder = std::max(ea, eb), softer = std::min(ea, eb);
        if (louder < iQuietEnergy) {
            kinds[size_t(w)] = Quiet;
            continue;
        }
        if (softer < 0.1 * louder) {
            kinds[size_t(w)] = Miss;
            continue;
        }
        const double c = c0 + iOffset * (cp - cm) / 2 + iOffset * iOffset * (cp + cm - 2 * c0) / 2;
        const double rho = c / std::sqrt(ea * eb);
        kinds[size_t(w)] = rho >= kMatchCorrelation ? Match : rho >= kWeakCorrelation ? Weak : Miss;
    }
    uint64_t from = 0, matched = 0;
    for (uint64_t w = 0; w <= windows; ++w) {
        bool inside = false;
        if (w < windows) {
            const uint8_t kind = kinds[size_t(w)];
            inside = kind == Match || kind == Quiet ||
                     (kind == Weak && w > 0 && kinds[size_t(w - 1)] == Match && w + 1 < windows &&
                      kinds[size_t(w + 1)] == Match);
        }
        if (inside) {
            if (kinds[size_t(w)] == Match)
                ++matched;
            continue;
        }
        if (matched > best.mMatched) {
            best.mFrom = from;
            best.mTo = w;
            best.mMatched = matched;
            best.mReach = double(w - from) / double(windows - from);
        }
        from = w + 1;
        matched = 0;
    }
    return best;
}

// Mean squared difference of the song at t and t + lag over t in [iFrom,
// iTo), against their mean energy, for every lag in [iMinLag, iMaxLag]: 0
// for an exact repeat, about 1 for unrelated sound.
std::vector<double> RepeatErrors(const FloatFrames& iFrames, uint64_t iFrom, uint64_t iTo,
                                 uint64_t iMinLag, uint64_t iMaxLag)
{
    const uint64_t lags = iMaxLag - iMinLag + 1;
    std::vector<double> error(size_t(lags), 0), energy(size_t(lags), 0);
    std::vector<float> head(kBlockFrames), tail(kBlockFrames + lags);
    for (int32_t c = 0; c < iFrames.Channels(); ++c) {
        for (uint64_t t0 = iFrom; t0 < iTo; t0 += kBlockFrames) {
            const uint64_t n = std::min(kBlockFrames, iTo - t0);
            iFrames.Read(t0, n, c, head.data());
            iFrames.Read(t0 + iMinLag, n + lags - 1, c, tail.data());
            for (uint64_t j = 0; j < lags; ++j)
                Difference(head.data(), tail.data() + j, n, error[size_t(j)], energy[size_t(j)]);
        }
    }
    for (uint64_t j = 0; j < lags; ++j)
        error[size_t(j)] = energy[size_t(j)] > 0 ? error[size_t(j)] / energy[size_t(j)] : 0;
    return error;
}

// The seam's jump at start iStart for a body of iLength frames, over all
// channels, in the seam check's levels.
template <typename ReadLevel>
int32_t SeamJump(const uint8_t* iData, int32_t iBlockSize, int32_t iChannels, uint64_t iStart,
                 uint64_t iLength, ReadLevel iRead)
{
    const uint8_t* first = iData + iStart * uint64_t(iBlockSize);
    const uint8_t* last = iData + (iStart + iLength - 1) * uint64_t(iBlockSize);
    int32_t jump = 0;
    for (int32_t c = 0; c < iChannels; ++c)
        jump = std::max(jump, std::abs(iRead(first, c) - iRead(last, c)));
    return jump;
}

struct Found {
    uint64_t mLength = 0;
    uint64_t mFrom = 0; // the repeated stretch in frames
    uint64_t mTo = 0;
    double mMatch = 0;
    double mReach = 0;
    double mScore = 0;
};

} // namespace

std::vector<LoopCandidate> FindLoops(const uint8_t* iData, uint64_t iBytes,
                                     const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                                     const std::atomic<bool>* iStop)
{
    const FloatFrames frames(iData, iBytes, iFormat, iBlockSize);
    const uint64_t total = frames.Frames();
    const double rate = iFormat.nSamplesPerSec;
    // Loop records count frames in 32 bits.
    if (!frames.Readable() || rate <= 0 || total < 64 || total > UINT32_MAX)
        return {};
    const uint64_t minBody =
        std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(kMinBodySeconds * rate), total / 4));

    uint64_t factor = std::max<uint64_t>(1, uint64_t(std::lround(rate / kAnalysisRate)));
    factor = std::max(factor, (total + kMaxAnalysisSamples - 1) / kMaxAnalysisSamples);
    const double analysisRate = rate / double(factor);
    // A rate far above the song's length (a broken header) leaves too few
    // samples to look at: nothing is allocated for them.
    if (total / factor < 16)
        return {};
    const std::vector<float> levels = Decimate(frames, factor, iStop);
    if (levels.size() < 16 || Stopped(iStop))
        return {};
    const uint64_t count = levels.size();
    const uint64_t window = std::max<uint64_t>(8, uint64_t(kWindowSeconds * analysisRate));
    double energy = 0;
    for (float level : levels)
        energy += double(level) * level;
    const double quiet = kQuietShare * energy / double(count) * double(window);
    if (energy <= 0)
        return {};

    const auto minMatchWindows = [&](uint64_t iLength) {
        const double seconds = std::min(kMinMatchSeconds, kMinMatchShare * double(iLength) / rate);
        return std::max<uint64_t>(2, uint64_t(std::ceil(seconds / kWindowSeconds)));
    };
    const uint64_t minLag = std::max<uint64_t>(2, minBody / factor);
    const uint64_t leastOverlap = 3 * window + 2;
    if (count < minLag + leastOverlap)
        return {};
    const uint64_t maxLag = count - leastOverlap;
    std::vector<CoarseLag> lags;
    {
        constexpr uint64_t kCoarse = 4;
        constexpr int64_t kHalf = 24;
        const std::vector<float> filter = LowPass(kHalf, kAnalysisBand / double(kCoarse));
        std::vector<float> coarse(count / kCoarse);
        for (size_t i = 0; i < coarse.size(); ++i) {
            float sum = 0;
            for (int64_t k = -kHalf; k <= kHalf; ++k) {
                const int64_t t = int64_t(i * kCoarse) + k;
                if (t >= 0 && t < int64_t(count))
                    sum += filter[size_t(k + kHalf)] * levels[size_t(t)];
            }
            coarse[i] = sum;
        }
        lags =
            CoarseLags(coarse, minLag / kCoarse, maxLag / kCoarse, analysisRate / kCoarse, iStop);
        for (CoarseLag& lag : lags) {
            lag.mLag *= kCoarse;
            lag.mOffset *= double(kCoarse);
        }
    }

    std::vector<Found> found;
    for (const CoarseLag& coarse : lags) {
        if (Stopped(iStop))
            return {};
        const int64_t near = int64_t(std::llround(double(coarse.mLag) + coarse.mOffset));
        if (near < 4 || uint64_t(near) + 6 > count)
            continue;
        const CoarseLag lag = PeakNear(levels, uint64_t(near));
        const Stretch stretch = RepeatedStretch(levels, lag.mLag, lag.mOffset, window, quiet);
        const double estimate = (double(lag.mLag) + lag.mOffset) * double(factor);
        if (stretch.mMatched < minMatchWindows(uint64_t(estimate)) || stretch.mReach < kMinReach)
            continue;
        // The stretch in frames, and the exact length from the PCM around it.
        const uint64_t reach = factor + 2;
        const uint64_t center = uint64_t(std::llround(estimate));
        const uint64_t lowest = std::max(minBody, center > reach ? center - reach : 1);
        const uint64_t highest = center + reach;
        uint64_t from = stretch.mFrom * window * factor;
        uint64_t to = std::min(stretch.mTo * window * factor, total - std::min(total, highest));
        if (to <= from + 16 || lowest > highest)
            continue;
        const uint64_t refine = std::min<uint64_t>(to - from, uint64_t(kRefineSeconds * rate));
        const uint64_t refineFrom = from + (to - from - refine) / 2;
        const std::vector<double> errors =
            RepeatErrors(frames, refineFrom, refineFrom + refine, lowest, highest);
        const size_t best = size_t(std::min_element(errors.begin(), errors.end()) - errors.begin());
        const uint64_t length = lowest + best;
        const double quality = 1 - errors[best];
        if (quality < kMinQuality || length + to > total || length < minBody)
            continue;
        const bool known = std::any_of(found.begin(), found.end(),
                                       [&](const Found& f) { return f.mLength == length; });
        if (!known)
            found.push_back({length, from, to, quality, stretch.mReach, quality * stretch.mReach});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.mScore != b.mScore ? a.mScore > b.mScore : a.mLength < b.mLength;
    });
    // A body that plays twice is a loop too, but the single body comes first
    // when it scores about as well.
    for (size_t i = 1; i < found.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            const uint64_t times = (found[j].mLength + found[i].mLength / 2) / found[i].mLength;
            const uint64_t multiple = times * found[i].mLength;
            const uint64_t off = multiple > found[j].mLength ? multiple - found[j].mLength
                                                             : found[j].mLength - multiple;
            if (times >= 2 && off <= times && found[i].mScore >= kMultipleShare * found[j].mScore) {
                const auto at = [&](size_t iIndex) { return found.begin() + ptrdiff_t(iIndex); };
                std::rotate(at(j), at(i), at(i + 1));
                break;
            }
        }
    }
    if (found.size() > kMaxLoopCandidates)
        found.resize(kMaxLoopCandidates);

    std::vector<LoopCandidate> candidates;
    const SampleReader& reader = frames.Reader();
    for (const Found& f : found) {
        if (Stopped(iStop))
            return {};
        // Where the repeat has settled: past a tail of the intro that may
        // still sound into the first pass, the difference falls to the level
        // it keeps (0 for an exact repeat, the noise of dither or a codec).
        const uint64_t searchTo =
            std::min(f.mTo, f.mFrom + uint64_t(kStartSearchSeconds * rate) + kErrorWindowFrames);
        std::vector<double> errors;
        for (uint64_t t = f.mFrom; t + kErrorWindowFrames <= searchTo; t += kErrorWindowFrames)
            errors.push_back(
                RepeatErrors(frames, t, t + kErrorWindowFrames, f.mLength, f.mLength)[0]);
        uint64_t start = f.mFrom;
        if (!errors.empty()) {
            std::vector<double> sorted = errors;
            std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(sorted.size() / 4),
                             sorted.end());
            const double good = kSettledFactor * sorted[sorted.size() / 4] + 1e-9;
            // The first place from which it stays settled for a while, so
            // that a chance likeness before the repeat does not count; else
            // where it comes closest.
            const size_t settle = std::min<size_t>(
                errors.size() - errors.size() / 2,
                std::max<size_t>(1, size_t(kSettledSeconds * rate) / kErrorWindowFrames));
            double closest = std::numeric_limits<double>::max();
            size_t bad = 0; // windows above good in [w, w + settle)
            for (size_t k = 0; k < settle; ++k)
                bad += errors[k] > good;
            for (size_t w = 0; w + settle <= errors.size(); ++w) {
                if (w > 0) {
                    bad -= errors[w - 1] > good;
                    bad += errors[w + settle - 1] > good;
                }
                if (bad == 0) {
                    start = f.mFrom + w * kErrorWindowFrames;
                    break;
                }
                double mean = 0;
                for (size_t k = w; k < w + settle; ++k)
                    mean += errors[k];
                if (mean < closest) {
                    closest = mean;
                    start = f.mFrom + w * kErrorWindowFrames;
                }
            }
        }
        const uint64_t lastStart = std::min(f.mTo, total - f.mLength);
        if (start <= kLoopRuleStart && kLoopRuleStart + 1 <= lastStart)
            start = kLoopRuleStart + 1;
        const uint64_t seamTo = std::min(lastStart + 1, start + kSeamSearchFrames);
        std::vector<std::pair<int32_t, uint64_t>> jumps;
        WithLevelReader(reader, [&](auto iRead) {
            for (uint64_t s = start; s < seamTo; ++s)
                jumps.push_back(
                    {SeamJump(iData, iBlockSize, reader.Channels(), s, f.mLength, iRead), s});
        });
        std::stable_sort(jumps.begin(), jumps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        LoopCandidate candidate;
        for (size_t k = 0; k < std::min<size_t>(3, jumps.size()); ++k) {
            const uint64_t s = jumps[k].second;
            candidate.mStart = uint32_t(s);
            candidate.mEnd = uint32_t(s + f.mLength);
            candidate.mSeam = CheckSeam(iData, iBytes, iFormat, iBlockSize, true, candidate.mStart,
                                        candidate.mEnd);
            if (candidate.mSeam.mSmooth)
                break;
        }
        if (jumps.empty())
            continue;
        // How closely it follows from the start on.
        const uint64_t matchTo =
            std::min(f.mTo, uint64_t(candidate.mStart) + uint64_t(kRefineSeconds * rate));
        const double match =
            matchTo > candidate.mStart
                ? 1 - RepeatErrors(frames, candidate.mStart, matchTo, f.mLength, f.mLength)[0]
                : f.mMatch;
        candidate.mMatch = std::clamp(match, 0.0, 1.0);
        candidate.mScore = std::clamp(candidate.mMatch * f.mReach, 0.0, 1.0);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<LoopCandidate> FindLoops(const TWav& iWav, const std::atomic<bool>* iStop)
{
    if (!iWav.mWave)
        return {};
    return FindLoops(iWav.mWave.get(), iWav.mWaveSize, iWav.SampleFormat(), iWav.mBlockSize, iStop);
}
