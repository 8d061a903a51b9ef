#pragma once
// Whether the loop's seam clicks: the jump where the body's last frame meets
// the loop's first frame, against how far the body moves from frame to frame.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "render/ExportRender.h"
#include "riff/WaveFormat.h"
#include "analysis/WavePeaks.h"

class TWav;

struct SeamCheck {
    // A looping song whose samples can be read.
    bool mHasVerdict = false;
    // The largest absolute difference, over the channels, between the first
    // frame of the loop and the last frame of the body (levels as
    // SampleReader reads them).
    int32_t mJump = 0;
    // The 99th percentile (nearest rank) of the frame-to-frame differences
    // across the body, each the largest over the channels; 0 for a body of
    // one frame.
    int32_t mP99 = 0;
    bool mSmooth = false;

    // What sounds around the join: up to 20 ms of the body's end, then up to
    // 20 ms from the loop's start; levels interleaved by channel.
    int32_t mChannels = 0;
    int32_t mFullScale = 1;
    std::vector<int32_t> mInset;
    uint64_t mJoinFrame = 0; // inset frames before the join
    uint64_t mInsetFrames = 0;
};

constexpr uint32_t kSeamInsetMillis = 20;

// Linear in the body's length; its memory does not grow with the song.
SeamCheck CheckSeam(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                    int32_t iBlockSize, bool iIsLoop, uint32_t iStart, uint32_t iEnd);
SeamCheck CheckSeam(const TWav& iWav);
// The same from a source of the song's PCM, read a bounded run at a time; no
// verdict once *iStop turns true.
SeamCheck CheckSeam(const TPcmSource& iSource, const WAVEFORMATEX& iFormat, int32_t iBlockSize,
                    uint32_t iStart, uint32_t iEnd, const std::atomic<bool>* iStop = nullptr);

// The seam check of a body whose bounds move, as a loop bound dragged or
// stepped does: each move reads only the frames it takes into the body or
// leaves out of it, and gives what CheckSeam gives for the new body. For a
// long song the frame-to-frame differences of each chunk of iChunkPairs
// frames are counted once beforehand, so that a move across many chunks
// reads at most two chunks' frames. The PCM must stay in place while the
// tracker is used.
constexpr uint64_t kSeamChunkPairs = uint64_t(1) << 21;

class TSeamTracker {
public:
    TSeamTracker(const uint8_t* iData, uint64_t iBytes, const WAVEFORMATEX& iFormat,
                 int32_t iBlockSize, uint64_t iChunkPairs = kSeamChunkPairs);
    // No verdict for a body that holds no frame or does not lie inside the PCM.
    SeamCheck Move(uint32_t iStart, uint32_t iEnd);

private:
    TMemoryPcm mSource;
    WAVEFORMATEX mFormat;
    int32_t mBlockSize;
    SampleReader mReader;
    uint64_t mFrames = 0;
    // The pairs counted: (f, f + 1) for f in [mFrom, mTo).
    uint64_t mFrom = 0;
    uint64_t mTo = 0;
    std::vector<uint32_t> mHistogram;
    // Counted beforehand: chunk k's differences, mChunkBins bins each.
    uint64_t mChunkPairs;
    size_t mChunkBins = 0;
    std::vector<uint32_t> mChunks;

    // Adds iDelta to the bins of the pairs (f, f + 1), f in [iFrom, iTo).
    void AddPairs(uint64_t iFrom, uint64_t iTo, uint32_t iDelta);
};

// "seam: smooth", or "seam: click" with the jump and the percentile; empty
// without a verdict.
std::string SeamText(const SeamCheck& iSeam);
