#include "analysis/LoopFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fftw3.h>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

#include "analysis/FloatFrames.h"
#include "song/TWav.h"
#include "riff/WavException.h"

// Two scales, in named stages. A low-passed, decimated mono copy of the song
// (the analysis signal, about 5.5 kHz) finds the body lengths through its
// autocorrelation (one FFT) and the stretch of the song over which each
// repeats; then the PCM itself, read only around those stretches where they
// have sound, gives the exact length and a start with a smooth seam.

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
// One exact-length search compares at most this many frames per channel
// (lags times frames), so that its work does not grow with the rate.
constexpr uint64_t kRefineBudget = uint64_t(1) << 24;
// A best lag at the edge of the lags searched moves the search this many
// times before the estimate counts as wrong.
constexpr int kMaxWidenings = 16;
// A repeat that agrees for this long, or over this share of the song if
// that is less, has its full weight; the score then leans a little (this
// share) towards the body that agrees over more of the song.
constexpr double kFullAgreementSeconds = 30;
constexpr double kFullAgreementShare = 0.25;
constexpr double kSongShareWeight = 0.1;
// Scores this close are a near-tie, which the body that agrees at least this
// much longer wins.
constexpr double kNearTieMargin = 0.02;
constexpr double kNearTieSeconds = 1;
// A stretch that stops before the song's end weighs down by up to this much.
constexpr double kReachWeight = 0.5;
// The loops whose start and seam are placed, out of those measured.
constexpr size_t kPlacedLoops = kMaxLoopCandidates + 3;
// Where the stretch at a peak's lag does not repeat, the lags this far
// around it are tried over this many windows.
constexpr uint64_t kWiderReach = 32;
constexpr uint64_t kWiderWindows = 64;
// The stop flag is looked at after this many windows of the analysis signal.
constexpr uint64_t kStopCheckWindows = 256;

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

// A plan destroyed under the planner's lock, also when a read fails mid-search.
struct FftwDestroyPlan {
    void operator()(fftwf_plan iPlan) const
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        fftwf_destroy_plan(iPlan);
    }
};
using FftPlan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, FftwDestroyPlan>;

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
        std::max<uint64_t>(1, std::min<uint64_t>({4096, count, (uint64_t(1) << 20) / iFactor}));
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
    FftPlan forward, backward;
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        forward.reset(fftwf_plan_dft_r2c_1d(int(size), data, reinterpret_cast<fftwf_complex*>(data),
                                            FFTW_ESTIMATE));
        backward.reset(fftwf_plan_dft_c2r_1d(int(size), reinterpret_cast<fftwf_complex*>(data),
                                             data, FFTW_ESTIMATE));
    }
    std::copy(iLevels.begin(), iLevels.end(), data);
    std::fill(data + count, data + 2 * (size / 2 + 1), 0.0f);
    fftwf_execute(forward.get());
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
    fftwf_execute(backward.get());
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

// The lag within kWiderReach samples of iLag at which the analysis signal
// correlates best with itself over kWiderWindows windows spread across it.
uint64_t WiderLag(const std::vector<float>& iLevels, uint64_t iLag, uint64_t iWindow)
{
    const uint64_t count = iLevels.size();
    const uint64_t low = iLag > kWiderReach + 1 ? iLag - kWiderReach : 1;
    const uint64_t high = iLag + kWiderReach;
    if (count < high + iWindow + 1)
        return iLag;
    const uint64_t room = count - high - iWindow;
    const uint64_t windows = std::min<uint64_t>(kWiderWindows, std::max<uint64_t>(1, room / iWindow));
    uint64_t best = iLag;
    double bestSum = -std::numeric_limits<double>::max();
    for (uint64_t lag = low; lag <= high; ++lag) {
        double sum = 0;
        for (uint64_t w = 0; w < windows; ++w) {
            const float* a = iLevels.data() + w * (room / windows);
            sum += Dot(a, a + lag, iWindow);
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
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
    // Per window: the energy of the softer of the two, where it has sound.
    std::vector<float> mSound;
};

bool RepeatedStretch(const std::vector<float>& iLevels, uint64_t iLag, double iOffset,
                     uint64_t iWindow, double iQuietEnergy, const std::atomic<bool>* iStop,
                     Stretch& oBest)
{
    enum Kind : uint8_t { Miss, Weak, Match, Quiet };
    const uint64_t count = iLevels.size();
    oBest = Stretch();
    if (iLag + 2 > count)
        return true;
    const uint64_t windows = (count - iLag - 1) / iWindow;
    std::vector<uint8_t> kinds(static_cast<size_t>(windows));
    std::vector<float> sound(static_cast<size_t>(windows), 0.0f);
    const float* y = iLevels.data();
    for (uint64_t w = 0; w < windows; ++w) {
        if (w % kStopCheckWindows == 0 && Stopped(iStop))
            return false;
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
        sound[size_t(w)] = float(softer);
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
        if (matched > oBest.mMatched) {
            oBest.mFrom = from;
            oBest.mTo = w;
            oBest.mMatched = matched;
            oBest.mReach = double(w - from) / double(windows - from);
        }
        from = w + 1;
        matched = 0;
    }
    oBest.mSound = std::move(sound);
    return true;
}

// The first window of the run of iSpan windows inside [iFrom, iTo) that has
// the most sound (all of it when it is shorter).
uint64_t LoudestSpan(const std::vector<float>& iSound, uint64_t iFrom, uint64_t iTo, uint64_t iSpan)
{
    iTo = std::min<uint64_t>(iTo, iSound.size());
    if (iTo <= iFrom + iSpan)
        return iFrom;
    double sum = 0;
    for (uint64_t w = iFrom; w < iFrom + iSpan; ++w)
        sum += iSound[size_t(w)];
    double best = sum;
    uint64_t at = iFrom;
    for (uint64_t w = iFrom + iSpan; w < iTo; ++w) {
        sum += double(iSound[size_t(w)]) - double(iSound[size_t(w - iSpan)]);
        if (sum > best) {
            best = sum;
            at = w - iSpan + 1;
        }
    }
    return at;
}

// Sum of squared differences of the song at t and t + lag over t in
// [iFrom, iTo), and their summed energy, for every lag in [iMinLag, iMaxLag].
struct RepeatSums {
    std::vector<double> mError;
    std::vector<double> mEnergy;

    // Against the energy: 0 for an exact repeat, about 1 for unrelated sound,
    // 1 where there is nothing to compare.
    double Relative(size_t iLag) const
    {
        return mEnergy[iLag] > 0 ? mError[iLag] / mEnergy[iLag] : 1.0;
    }
};

// Empty when *iStop turned true.
RepeatSums RepeatErrors(const FloatFrames& iFrames, uint64_t iFrom, uint64_t iTo, uint64_t iMinLag,
                        uint64_t iMaxLag, const std::atomic<bool>* iStop)
{
    const uint64_t lags = iMaxLag - iMinLag + 1;
    RepeatSums sums{std::vector<double>(size_t(lags), 0), std::vector<double>(size_t(lags), 0)};
    std::vector<float> head(kBlockFrames), tail(kBlockFrames + lags);
    for (int32_t c = 0; c < iFrames.Channels(); ++c) {
        for (uint64_t t0 = iFrom; t0 < iTo; t0 += kBlockFrames) {
            if (Stopped(iStop))
                return {};
            const uint64_t n = std::min(kBlockFrames, iTo - t0);
            iFrames.Read(t0, n, c, head.data());
            iFrames.Read(t0 + iMinLag, n + lags - 1, c, tail.data());
            for (uint64_t j = 0; j < lags; ++j)
                Difference(head.data(), tail.data() + j, n, sums.mError[size_t(j)],
                           sums.mEnergy[size_t(j)]);
        }
    }
    return sums;
}

// The seam's jump at start iStart for a body of iLength frames, over all
// channels, in the seam check's levels, for starts [iFrom, iTo).
std::vector<std::pair<int32_t, uint64_t>> SeamJumps(const FloatFrames& iFrames, uint64_t iFrom,
                                                    uint64_t iTo, uint64_t iLength)
{
    std::vector<std::pair<int32_t, uint64_t>> jumps;
    if (iTo <= iFrom)
        return jumps;
    const SampleReader& reader = iFrames.Reader();
    std::vector<uint8_t> firstBuffer, lastBuffer;
    const uint8_t* first = iFrames.Bytes(iFrom, iTo - iFrom, firstBuffer);
    const uint8_t* last = iFrames.Bytes(iFrom + iLength - 1, iTo - iFrom, lastBuffer);
    const int32_t block = iFrames.BlockSize();
    WithLevelReader(reader, [&](auto iRead) {
        for (uint64_t s = iFrom; s < iTo; ++s, first += block, last += block) {
            int32_t jump = 0;
            for (int32_t c = 0; c < reader.Channels(); ++c)
                jump = std::max(jump, std::abs(iRead(first, c) - iRead(last, c)));
            jumps.push_back({jump, s});
        }
    });
    return jumps;
}

// The song as the stages see it: its frames, and the analysis signal.
struct Analysis {
    Analysis(const FloatFrames& iFrames, const std::atomic<bool>* iStop)
        : mFrames(iFrames), mStop(iStop)
    {
    }
    const FloatFrames& mFrames;
    const std::atomic<bool>* mStop;
    uint64_t mTotal = 0;
    double mRate = 0;
    uint64_t mMinBody = 0;
    uint64_t mFactor = 1; // frames per analysis sample
    double mAnalysisRate = 0;
    std::vector<float> mLevels;
    uint64_t mWindow = 0; // analysis samples per window
    double mQuiet = 0;    // a window's energy below which it is silence

    uint64_t WindowFrames() const { return mWindow * mFactor; }
    double Seconds(uint64_t iFrames) const { return double(iFrames) / mRate; }
};

// A body length measured on the PCM, with the stretch of the song over which
// it repeats.
struct Found {
    uint64_t mLength = 0;
    uint64_t mFrom = 0; // the repeated stretch in frames
    uint64_t mTo = 0;
    double mQuality = 0;
    double mReach = 0;
    std::vector<float> mSound; // per analysis window, as Stretch has it
};

// Stage 1: the analysis signal. False when the song holds nothing to search.
bool AnalysisSignal(Analysis& ioSong)
{
    const FloatFrames& frames = ioSong.mFrames;
    ioSong.mTotal = frames.Frames();
    const uint64_t total = ioSong.mTotal;
    ioSong.mRate = frames.Format().nSamplesPerSec;
    const double rate = ioSong.mRate;
    // Loop records count frames in 32 bits.
    if (!frames.Readable() || rate <= 0 || rate > kMaxLoopSearchRate || total < 64 ||
        total > UINT32_MAX)
        return false;
    ioSong.mMinBody =
        std::max<uint64_t>(1, std::min<uint64_t>(uint64_t(kMinBodySeconds * rate), total / 4));
    uint64_t factor = std::max<uint64_t>(1, uint64_t(std::lround(rate / kAnalysisRate)));
    factor = std::max(factor, (total + kMaxAnalysisSamples - 1) / kMaxAnalysisSamples);
    ioSong.mFactor = factor;
    ioSong.mAnalysisRate = rate / double(factor);
    if (total / factor < 16)
        return false;
    ioSong.mLevels = Decimate(frames, factor, ioSong.mStop);
    const std::vector<float>& levels = ioSong.mLevels;
    if (levels.size() < 16 || Stopped(ioSong.mStop))
        return false;
    ioSong.mWindow = std::max<uint64_t>(8, uint64_t(kWindowSeconds * ioSong.mAnalysisRate));
    double energy = 0;
    for (float level : levels)
        energy += double(level) * level;
    ioSong.mQuiet = kQuietShare * energy / double(levels.size()) * double(ioSong.mWindow);
    return energy > 0;
}

// Stage 2: the lags at which the analysis signal's autocorrelation peaks,
// found at a quarter of its rate.
std::vector<CoarseLag> BodyLags(const Analysis& iSong)
{
    const std::vector<float>& levels = iSong.mLevels;
    const uint64_t count = levels.size();
    const uint64_t minLag = std::max<uint64_t>(2, iSong.mMinBody / iSong.mFactor);
    const uint64_t leastOverlap = 3 * iSong.mWindow + 2;
    if (count < minLag + leastOverlap)
        return {};
    const uint64_t maxLag = count - leastOverlap;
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
    std::vector<CoarseLag> lags = CoarseLags(coarse, minLag / kCoarse, maxLag / kCoarse,
                                             iSong.mAnalysisRate / kCoarse, iSong.mStop);
    for (CoarseLag& lag : lags) {
        lag.mLag *= kCoarse;
        lag.mOffset *= double(kCoarse);
    }
    return lags;
}

// Stage 3b: the exact length near iEstimate frames, the lag of least
// difference over the loudest part of the stretch [iFrom, iTo) frames; a
// best lag at the edge of the lags searched moves the search on. False when
// there is no such lag or the search was stopped.
bool ExactLength(const Analysis& iSong, const Stretch& iStretch, double iEstimate, uint64_t& oLength,
                 double& oQuality)
{
    const uint64_t total = iSong.mTotal;
    const uint64_t reach = iSong.mFactor + 2;
    const uint64_t windowFrames = iSong.WindowFrames();
    uint64_t center = uint64_t(std::llround(iEstimate));
    for (int widening = 0; widening <= kMaxWidenings; ++widening) {
        const uint64_t lowest = std::max(iSong.mMinBody, center > reach ? center - reach : 1);
        const uint64_t highest = center + reach;
        if (lowest > highest || highest >= total)
            return false;
        const uint64_t from = iStretch.mFrom * windowFrames;
        const uint64_t to = std::min(iStretch.mTo * windowFrames, total - highest);
        if (to <= from + 16)
            return false;
        const uint64_t lags = highest - lowest + 1;
        const uint64_t refine = std::min<uint64_t>(
            {to - from, uint64_t(kRefineSeconds * iSong.mRate), std::max<uint64_t>(1024, kRefineBudget / lags)});
        // Where the stretch has the most sound: in silence every lag agrees.
        const uint64_t spanWindows = std::max<uint64_t>(1, refine / windowFrames);
        const uint64_t loudest =
            LoudestSpan(iStretch.mSound, iStretch.mFrom, iStretch.mTo, spanWindows) * windowFrames;
        const uint64_t refineFrom = std::clamp(loudest, from, to - refine);
        const RepeatSums sums =
            RepeatErrors(iSong.mFrames, refineFrom, refineFrom + refine, lowest, highest, iSong.mStop);
        if (sums.mError.empty())
            return false;
        size_t best = 0;
        for (size_t j = 1; j < size_t(lags); ++j)
            if (sums.Relative(j) < sums.Relative(best))
                best = j;
        const bool atLow = best == 0 && lowest > iSong.mMinBody;
        const bool atHigh = best + 1 == size_t(lags) && lags > 1;
        if (atLow || atHigh) {
            center = atLow ? lowest : highest;
            continue;
        }
        oLength = lowest + best;
        oQuality = 1 - sums.Relative(best);
        return true;
    }
    return false;
}

// Stage 3: the body near a lag of the autocorrelation, measured, if it is
// one: its stretch repeats long enough and its exact length follows closely.
std::optional<Found> MeasureBody(const Analysis& iSong, const CoarseLag& iCoarse)
{
    const uint64_t count = iSong.mLevels.size();
    const int64_t near = int64_t(std::llround(double(iCoarse.mLag) + iCoarse.mOffset));
    if (near < 4 || uint64_t(near) + 6 > count)
        return std::nullopt;
    CoarseLag lag = PeakNear(iSong.mLevels, uint64_t(near));
    Stretch stretch;
    double estimate = 0;
    // Whether the stretch at lag repeats long enough; false when stopped too.
    const auto repeats = [&] {
        if (!RepeatedStretch(iSong.mLevels, lag.mLag, lag.mOffset, iSong.mWindow, iSong.mQuiet,
                             iSong.mStop, stretch))
            return false;
        estimate = (double(lag.mLag) + lag.mOffset) * double(iSong.mFactor);
        const double matchSeconds =
            std::min(kMinMatchSeconds, kMinMatchShare * iSong.Seconds(uint64_t(estimate)));
        const uint64_t minMatched =
            std::max<uint64_t>(2, uint64_t(std::ceil(matchSeconds / kWindowSeconds)));
        return stretch.mMatched >= minMatched && stretch.mReach >= kMinReach;
    };
    if (!repeats()) {
        // Held tones make a broad peak whose top may lie a few samples off.
        const uint64_t wider = WiderLag(iSong.mLevels, lag.mLag, iSong.mWindow);
        if (wider == lag.mLag || wider < 4 || wider + 6 > count || Stopped(iSong.mStop))
            return std::nullopt;
        lag = PeakNear(iSong.mLevels, wider);
        if (!repeats())
            return std::nullopt;
    }
    uint64_t length = 0;
    double quality = 0;
    if (!ExactLength(iSong, stretch, estimate, length, quality))
        return std::nullopt;
    const uint64_t from = stretch.mFrom * iSong.WindowFrames();
    const uint64_t to = std::min(stretch.mTo * iSong.WindowFrames(), iSong.mTotal - length);
    if (quality < kMinQuality || length < iSong.mMinBody || to <= from)
        return std::nullopt;
    return Found{length, from, to, quality, stretch.mReach, std::move(stretch.mSound)};
}

// Whether a body of iLength frames is a multiple (twice or more) of one of
// iShorter frames.
bool IsMultiple(uint64_t iLength, uint64_t iShorter)
{
    const uint64_t times = (iLength + iShorter / 2) / iShorter;
    const uint64_t multiple = times * iShorter;
    const uint64_t off = multiple > iLength ? multiple - iLength : iLength - multiple;
    return times >= 2 && off <= times;
}

// The score of a repeat that follows with iMatch over iAgreed frames, iReach
// of what was left to compare: how long it agrees counts first, as a stretch
// that ends with the song reaches all that is left however short it is.
double Score(const Analysis& iSong, double iMatch, double iReach, uint64_t iAgreed)
{
    const double agreed = iSong.Seconds(iAgreed);
    const double song = iSong.Seconds(iSong.mTotal);
    const double full = std::min(kFullAgreementSeconds, kFullAgreementShare * song);
    const double seconds = full > 0 ? std::min(1.0, agreed / full) : 1.0;
    const double share = std::min(1.0, agreed / song);
    const double reach = 1 - kReachWeight * (1 - iReach);
    return std::clamp(iMatch * seconds * reach * (1 - kSongShareWeight * (1 - share)), 0.0, 1.0);
}

// Where the repeat at iLength has settled, from iFrom on: past a tail of the
// intro that may still sound into the first pass, the difference falls to
// the level it keeps (0 for an exact repeat, the noise of dither or a
// codec). Silence counts as settled. False when stopped.
bool SettledStart(const Analysis& iSong, const Found& iFound, uint64_t& oStart)
{
    oStart = iFound.mFrom;
    const uint64_t searchTo = std::min(
        iFound.mTo, iFound.mFrom + uint64_t(kStartSearchSeconds * iSong.mRate) + kErrorWindowFrames);
    std::vector<double> error, energy;
    for (uint64_t t = iFound.mFrom; t + kErrorWindowFrames <= searchTo; t += kErrorWindowFrames) {
        const RepeatSums sums = RepeatErrors(iSong.mFrames, t, t + kErrorWindowFrames,
                                             iFound.mLength, iFound.mLength, iSong.mStop);
        if (sums.mError.empty())
            return false;
        error.push_back(sums.mError[0]);
        energy.push_back(sums.mEnergy[0]);
    }
    if (error.empty())
        return true;
    double meanEnergy = 0;
    for (double e : energy)
        meanEnergy += e;
    const double floor = kQuietShare * meanEnergy / double(energy.size()) + 1e-30;
    std::vector<double> errors(error.size());
    for (size_t k = 0; k < error.size(); ++k)
        errors[k] = error[k] / std::max(energy[k], floor);
    std::vector<double> sorted = errors;
    std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(sorted.size() / 4), sorted.end());
    const double good = kSettledFactor * sorted[sorted.size() / 4] + 1e-9;
    // The first place from which it stays settled for a while, so that a
    // chance likeness before the repeat does not count; else where it comes
    // closest.
    const size_t settle = std::min<size_t>(
        errors.size() - errors.size() / 2,
        std::max<size_t>(1, size_t(kSettledSeconds * iSong.mRate) / kErrorWindowFrames));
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
            oStart = iFound.mFrom + w * kErrorWindowFrames;
            return true;
        }
        double mean = 0;
        for (size_t k = w; k < w + settle; ++k)
            mean += errors[k];
        if (mean < closest) {
            closest = mean;
            oStart = iFound.mFrom + w * kErrorWindowFrames;
        }
    }
    return true;
}

// How closely the song follows one body later from iStart on, over the part
// of up to kRefineSeconds before iTo that has the most sound. Negative when
// stopped.
double MatchFrom(const Analysis& iSong, const std::vector<float>& iSound, uint64_t iLength,
                 uint64_t iStart, uint64_t iTo)
{
    if (iTo <= iStart)
        return 0;
    const uint64_t windowFrames = iSong.WindowFrames();
    const uint64_t span = std::min<uint64_t>(iTo - iStart, uint64_t(kRefineSeconds * iSong.mRate));
    const uint64_t firstWindow = (iStart + windowFrames - 1) / windowFrames;
    const uint64_t loudest =
        LoudestSpan(iSound, firstWindow, iTo / windowFrames, std::max<uint64_t>(1, span / windowFrames)) *
        windowFrames;
    const uint64_t from = std::clamp(loudest, iStart, iTo - span);
    const RepeatSums sums = RepeatErrors(iSong.mFrames, from, from + span, iLength, iLength, iSong.mStop);
    if (sums.mError.empty())
        return -1;
    return std::clamp(1 - sums.Relative(0), 0.0, 1.0);
}

// Stage 4: the loop of a body: its start where the repeat has settled (past
// the loop rule's first frames), moved to the nearby frame with the smallest
// jump that the seam check finds smooth, and its score from there. False
// when stopped or there is no start.
bool PlaceLoop(const Analysis& iSong, const Found& iFound, LoopCandidate& oLoop)
{
    uint64_t start = 0;
    if (!SettledStart(iSong, iFound, start))
        return false;
    const uint64_t total = iSong.mTotal;
    const uint64_t lastStart = std::min(iFound.mTo, total - iFound.mLength);
    if (start <= kLoopRuleStartFrames && kLoopRuleStartFrames + 1 <= lastStart)
        start = kLoopRuleStartFrames + 1;
    const uint64_t seamTo = std::min(lastStart + 1, start + kSeamSearchFrames);
    std::vector<std::pair<int32_t, uint64_t>> jumps =
        SeamJumps(iSong.mFrames, start, seamTo, iFound.mLength);
    // A loop that a load would take for the whole song is none.
    const uint32_t waveBytes =
        uint32_t(std::min<uint64_t>(iSong.mFrames.Source().Size(), UINT32_MAX));
    std::erase_if(jumps, [&](const std::pair<int32_t, uint64_t>& iJump) {
        return !LoopPlays(uint32_t(iJump.second), uint32_t(iJump.second + iFound.mLength),
                          iSong.mFrames.BlockSize(), waveBytes);
    });
    if (jumps.empty())
        return false;
    std::stable_sort(jumps.begin(), jumps.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    LoopCandidate candidate;
    for (size_t k = 0; k < std::min<size_t>(3, jumps.size()); ++k) {
        const uint64_t s = jumps[k].second;
        candidate.mStart = uint32_t(s);
        candidate.mEnd = uint32_t(s + iFound.mLength);
        candidate.mSeam = CheckSeam(iSong.mFrames.Source(), iSong.mFrames.Format(),
                                    iSong.mFrames.BlockSize(), candidate.mStart, candidate.mEnd,
                                    iSong.mStop);
        if (Stopped(iSong.mStop))
            return false;
        if (candidate.mSeam.mSmooth)
            break;
    }
    const double match =
        MatchFrom(iSong, iFound.mSound, iFound.mLength, candidate.mStart, iFound.mTo);
    if (match < 0)
        return false;
    candidate.mMatch = match;
    const uint64_t agreed = iFound.mTo - iFound.mFrom;
    candidate.mAgreedSeconds = iSong.Seconds(agreed);
    candidate.mScore = Score(iSong, match, iFound.mReach, agreed);
    oLoop = std::move(candidate);
    return true;
}

// Best first: a body that plays twice is a loop too, but weighs less than
// the single body when that was found as well; near-ties go to the body that
// agrees longer.
bool Before(const LoopCandidate& iA, const LoopCandidate& iB)
{
    const long a = std::lround(iA.mScore * 1000), b = std::lround(iB.mScore * 1000);
    if (a != b)
        return a > b;
    if (iA.mAgreedSeconds != iB.mAgreedSeconds)
        return iA.mAgreedSeconds > iB.mAgreedSeconds;
    return iA.mEnd - iA.mStart < iB.mEnd - iB.mStart;
}

// Stage 5: the loops in the order of their scores.
void RankLoops(std::vector<LoopCandidate>& ioLoops)
{
    std::vector<bool> multiple(ioLoops.size(), false);
    for (size_t i = 0; i < ioLoops.size(); ++i)
        for (const LoopCandidate& other : ioLoops)
            if (IsMultiple(ioLoops[i].mEnd - ioLoops[i].mStart, other.mEnd - other.mStart))
                multiple[i] = true;
    for (size_t i = 0; i < ioLoops.size(); ++i)
        if (multiple[i])
            ioLoops[i].mScore *= kMultipleShare;
    std::stable_sort(ioLoops.begin(), ioLoops.end(), Before);
    // Within a small margin, the body that agrees longer goes first; the one
    // it passes keeps at most its score, so that the rows stay in the order
    // of their scores.
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = 1; i < ioLoops.size(); ++i) {
            LoopCandidate &above = ioLoops[i - 1], &below = ioLoops[i];
            if (above.mScore - below.mScore <= kNearTieMargin &&
                below.mAgreedSeconds >= above.mAgreedSeconds + kNearTieSeconds) {
                std::swap(above, below);
                below.mScore = std::min(below.mScore, above.mScore);
                moved = true;
            }
        }
    }
    if (ioLoops.size() > kMaxLoopCandidates)
        ioLoops.resize(kMaxLoopCandidates);
}

// For j in [0, iLags): over the channels read, the sum of (a[k] - b[j + k])^2
// for k in [0, iCount), a the frames from iA and b those from iB, and the
// summed energy of both; the products come from one FFT correlation.
RepeatSums CrossErrors(const FloatFrames& iFrames, uint64_t iA, uint64_t iB, uint64_t iCount,
                       uint64_t iLags)
{
    RepeatSums sums{std::vector<double>(size_t(iLags), 0), std::vector<double>(size_t(iLags), 0)};
    const uint64_t span = iCount + iLags - 1;
    const uint64_t size = FftSize(span);
    const uint64_t bins = size / 2 + 1;
    FftBuffer a(fftwf_alloc_real(size_t(2 * bins))), b(fftwf_alloc_real(size_t(2 * bins)));
    if (!a || !b)
        throw std::bad_alloc();
    FftPlan forwardA, forwardB, backward;
    {
        std::lock_guard<std::mutex> lock(gPlanMutex);
        forwardA.reset(fftwf_plan_dft_r2c_1d(int(size), a.get(),
                                             reinterpret_cast<fftwf_complex*>(a.get()),
                                             FFTW_ESTIMATE));
        forwardB.reset(fftwf_plan_dft_r2c_1d(int(size), b.get(),
                                             reinterpret_cast<fftwf_complex*>(b.get()),
                                             FFTW_ESTIMATE));
        backward.reset(fftwf_plan_dft_c2r_1d(int(size), reinterpret_cast<fftwf_complex*>(b.get()),
                                             b.get(), FFTW_ESTIMATE));
    }
    std::vector<double> prefix(size_t(span + 1));
    for (int32_t c = 0; c < iFrames.Channels(); ++c) {
        std::fill(a.get(), a.get() + 2 * bins, 0.0f);
        std::fill(b.get(), b.get() + 2 * bins, 0.0f);
        iFrames.Read(iA, iCount, c, a.get());
        iFrames.Read(iB, span, c, b.get());
        double energyA = 0;
        for (uint64_t k = 0; k < iCount; ++k)
            energyA += double(a[k]) * a[k];
        prefix[0] = 0;
        for (uint64_t k = 0; k < span; ++k)
            prefix[size_t(k + 1)] = prefix[size_t(k)] + double(b[k]) * b[k];
        fftwf_execute(forwardA.get());
        fftwf_execute(forwardB.get());
        // conj(A) B: the correlation of a with b.
        for (uint64_t i = 0; i < bins; ++i) {
            const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
            b[2 * i] = ar * br + ai * bi;
            b[2 * i + 1] = ar * bi - ai * br;
        }
        fftwf_execute(backward.get());
        for (uint64_t j = 0; j < iLags; ++j) {
            const double energyB = prefix[size_t(j + iCount)] - prefix[size_t(j)];
            const double product = double(b[j]) / double(size);
            sums.mError[size_t(j)] += std::max(0.0, energyA + energyB - 2 * product);
            sums.mEnergy[size_t(j)] += energyA + energyB;
        }
    }
    return sums;
}

// The seam search compares at most this many frames.
constexpr uint64_t kSeamCompareFrames = uint64_t(1) << 20;
// The FFT's choices that are measured again exactly.
constexpr size_t kSeamRechecks = 8;

} // namespace

std::string LoopSearchRefusal(const WAVEFORMATEX& iFormat)
{
    if (iFormat.nSamplesPerSec <= kMaxLoopSearchRate)
        return "";
    return "no loop search: its rate of " + std::to_string(iFormat.nSamplesPerSec) +
           " Hz is above " + std::to_string(kMaxLoopSearchRate) + " Hz";
}

std::vector<LoopCandidate> FindLoops(const TPcmSource& iSource, const WAVEFORMATEX& iFormat,
                                     int32_t iBlockSize, const std::atomic<bool>* iStop)
{
    const FloatFrames frames(iSource, iFormat, iBlockSize);
    Analysis song(frames, iStop);
    if (!AnalysisSignal(song))
        return {};
    std::vector<Found> found;
    for (const CoarseLag& lag : BodyLags(song)) {
        if (Stopped(iStop))
            return {};
        std::optional<Found> body = MeasureBody(song, lag);
        if (body && std::none_of(found.begin(), found.end(),
                                 [&](const Found& f) { return f.mLength == body->mLength; }))
            found.push_back(std::move(*body));
    }
    if (Stopped(iStop))
        return {};
    // Starts and seams are placed for the likeliest; their scores as found.
    const auto likely = [&](const Found& iFound) {
        double score = Score(song, iFound.mQuality, iFound.mReach, iFound.mTo - iFound.mFrom);
        for (const Found& other : found)
            if (IsMultiple(iFound.mLength, other.mLength))
                score *= kMultipleShare;
        return score;
    };
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < found.size(); ++i)
        order.push_back({likely(found[i]), i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (order.size() > kPlacedLoops)
        order.resize(kPlacedLoops);
    std::vector<LoopCandidate> loops;
    for (const auto& [score, index] : order) {
        LoopCandidate loop;
        if (!PlaceLoop(song, found[index], loop)) {
            if (Stopped(iStop))
                return {};
            continue;
        }
        loops.push_back(std::move(loop));
    }
    RankLoops(loops);
    return loops;
}

std::vector<LoopCandidate> FindLoops(const uint8_t* iData, uint64_t iBytes,
                                     const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                                     const std::atomic<bool>* iStop)
{
    if (!iData)
        return {};
    TMemoryPcm source(iData, iBytes);
    return FindLoops(source, iFormat, iBlockSize, iStop);
}

std::vector<LoopCandidate> FindLoops(const TWav& iWav, const std::atomic<bool>* iStop)
{
    const TPcmSource* source = iWav.Pcm();
    if (!source)
        return {};
    return FindLoops(*source, iWav.SampleFormat(), iWav.BlockSize(), iStop);
}

std::optional<LoopCandidate> SearchSeam(const TPcmSource& iSource, const WAVEFORMATEX& iFormat,
                                        int32_t iBlockSize, const LoopRegion& iLoop,
                                        LoopLine iBound)
{
    const FloatFrames frames(iSource, iFormat, iBlockSize);
    const uint64_t total = frames.Frames();
    const uint64_t rate = iFormat.nSamplesPerSec;
    if (!frames.Readable() || rate == 0 || rate > kMaxLoopSearchRate || total > UINT32_MAX ||
        !LoopFits(iLoop, total))
        return std::nullopt;
    const uint64_t start = iLoop.mStart, end = iLoop.mEnd;
    const uint64_t reach = std::max<uint64_t>(1, rate * kSeamSearchMillis / 1000);
    const bool moveEnd = iBound == LoopLine::End;
    // The places the bound may take: [low, high].
    const uint64_t at = moveEnd ? end : start;
    const uint64_t low = moveEnd ? std::max(start + 1, end > reach ? end - reach : 0)
                                 : (start > reach ? start - reach : 0);
    const uint64_t high = moveEnd ? std::min(total, end + reach) : std::min(end - 1, start + reach);
    if (low > high)
        return std::nullopt;
    const uint64_t lags = high - low + 1;
    // What follows the jump against what follows the end, or, where too
    // little follows, what precedes them. The fixed side is a, the moving b.
    const uint64_t wanted = std::min<uint64_t>(uint64_t(kRefineSeconds * double(rate)), kSeamCompareFrames);
    const uint64_t after = total - (moveEnd ? high : end);
    const uint64_t before = moveEnd ? start : low;
    // What follows is what the seam plays; what precedes only stands in for
    // it when less than a second follows.
    const bool following = after >= std::min(wanted, uint64_t(rate)) || after >= before;
    // Before the start, at most a body back: the pass before the loop.
    const uint64_t count =
        std::min(wanted, following ? after : std::min(before, moveEnd ? low - start : end - high));
    if (count < 64)
        return std::nullopt;
    const uint64_t fixed = moveEnd ? start : end;
    const uint64_t aFrom = following ? fixed : fixed - count;
    const uint64_t bFrom = following ? low : low - count;
    const RepeatSums sums = CrossErrors(frames, aFrom, bFrom, count, lags);
    // The best by the FFT, then measured again exactly; ties go to the place
    // nearest the bound as it is.
    std::vector<size_t> order(static_cast<size_t>(lags));
    for (size_t j = 0; j < order.size(); ++j)
        order[j] = j;
    const auto distance = [&](size_t iJ) {
        const uint64_t place = low + iJ;
        return place > at ? place - at : at - place;
    };
    const auto closer = [&](size_t iA, size_t iB, double iErrorA, double iErrorB) {
        return iErrorA != iErrorB ? iErrorA < iErrorB : distance(iA) < distance(iB);
    };
    // Within the FFT's rounding of the best, the nearest first.
    double least = 1;
    for (size_t j = 0; j < order.size(); ++j)
        least = std::min(least, sums.Relative(j));
    const double tie = least + 1e-6 + 0.01 * least;
    std::sort(order.begin(), order.end(), [&](size_t iA, size_t iB) {
        const double a = sums.Relative(iA), b = sums.Relative(iB);
        return closer(iA, iB, a <= tie ? 0 : a, b <= tie ? 0 : b);
    });
    const uint32_t waveSize = uint32_t(std::min<uint64_t>(iSource.Size(), UINT32_MAX));
    std::optional<LoopCandidate> best;
    size_t bestJ = 0;
    size_t checked = 0;
    for (size_t j : order) {
        if (checked == kSeamRechecks)
            break;
        const uint64_t place = low + j;
        const uint64_t s = moveEnd ? start : place, e = moveEnd ? place : end;
        if (!LoopPlays(uint32_t(s), uint32_t(e), iBlockSize, waveSize))
            continue;
        ++checked;
        const uint64_t from = following ? s : s - count;
        const RepeatSums exact = RepeatErrors(frames, from, from + count, e - s, e - s, nullptr);
        const double match = std::clamp(1 - exact.Relative(0), 0.0, 1.0);
        if (best && !closer(j, bestJ, 1 - match, 1 - best->mMatch))
            continue;
        LoopCandidate candidate;
        candidate.mStart = uint32_t(s);
        candidate.mEnd = uint32_t(e);
        candidate.mMatch = match;
        candidate.mScore = match;
        candidate.mAgreedSeconds = double(count) / double(rate);
        best = candidate;
        bestJ = j;
    }
    if (best)
        best->mSeam = CheckSeam(iSource, iFormat, iBlockSize, best->mStart, best->mEnd);
    return best;
}

std::optional<LoopCandidate> SearchSeam(const TWav& iWav, const LoopRegion& iLoop, LoopLine iBound)
{
    const TPcmSource* source = iWav.Pcm();
    if (!source)
        return std::nullopt;
    return SearchSeam(*source, iWav.SampleFormat(), iWav.BlockSize(), iLoop, iBound);
}
