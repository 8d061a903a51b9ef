#include "decode/DecodedPcm.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

TDecodedPcm::TDecodedPcm(std::unique_ptr<TDecoder> iDecoder, uint64_t iKeepFrom,
                         uint64_t iKeepFrames)
    : TPcmSource(iDecoder->Info().PcmBytes()), mDecoder(std::move(iDecoder)),
      mBlock(mDecoder->Info().mFormat.nBlockAlign), mKeepFrom(iKeepFrom), mKeepFrames(iKeepFrames)
{
}

void TDecodedPcm::Decode(uint64_t iFrame, uint8_t* oPcm, size_t iFrames) const
{
    // A decoder whose seeks are not exact (Opus) never seeks back: what it
    // gives stays what an unbroken decode gives.
    if (iFrame < mDecoder->Position() && mWhole.empty() &&
        (++mJumpsBack > kJumpsBackBeforeWhole || !mDecoder->SeeksExactly())) {
        mWhole.resize(size_t(Size()));
        mDecoder->Seek(0);
        if (mDecoder->Read(mWhole.data(), size_t(mDecoder->Info().mFrames)) !=
            mDecoder->Info().mFrames)
            throw std::logic_error("decoded PCM shorter than its size");
    }
    if (!mWhole.empty()) {
        std::memcpy(oPcm, mWhole.data() + iFrame * mBlock, iFrames * mBlock);
        return;
    }
    if (mDecoder->Position() != iFrame)
        mDecoder->Seek(iFrame);
    if (mDecoder->Read(oPcm, iFrames) != iFrames)
        throw std::logic_error("decoded PCM shorter than its size");
    // Kept while the frames pass the window in order.
    const uint64_t keptEnd = mKeepFrom + mKept.size() / mBlock;
    if (iFrame <= keptEnd && iFrame + iFrames > keptEnd && keptEnd < mKeepFrom + mKeepFrames) {
        const uint64_t last = std::min<uint64_t>(iFrame + iFrames, mKeepFrom + mKeepFrames);
        const uint8_t* from = oPcm + (keptEnd - iFrame) * mBlock;
        mKept.insert(mKept.end(), from, from + (last - keptEnd) * mBlock);
    }
}

bool TDecodedPcm::ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const
{
    std::lock_guard lock(mMutex);
    const uint64_t keptPos = mKeepFrom * mBlock;
    while (iCount > 0) {
        // From the kept frames where they hold the position.
        if (iPos >= keptPos && iPos < keptPos + mKept.size()) {
            const size_t take = size_t(std::min<uint64_t>(iCount, keptPos + mKept.size() - iPos));
            std::memcpy(oBuffer, mKept.data() + (iPos - keptPos), take);
            iPos += take;
            oBuffer += take;
            iCount -= take;
            continue;
        }
        // Up to the kept frames, when they lie ahead.
        uint64_t count = iCount;
        if (iPos < keptPos && !mKept.empty())
            count = std::min<uint64_t>(count, keptPos - iPos);
        const uint64_t frame = iPos / mBlock;
        const uint64_t offset = iPos % mBlock;
        if (offset == 0 && count >= mBlock) {
            const size_t frames = size_t(count / mBlock);
            Decode(frame, oBuffer, frames);
            const size_t bytes = size_t(frames * mBlock);
            iPos += bytes;
            oBuffer += bytes;
            iCount -= bytes;
            continue;
        }
        // A piece of one frame.
        std::vector<uint8_t> one(mBlock);
        Decode(frame, one.data(), 1);
        const size_t take = size_t(std::min<uint64_t>(count, mBlock - offset));
        std::memcpy(oBuffer, one.data() + offset, take);
        iPos += take;
        oBuffer += take;
        iCount -= take;
    }
    return true;
}
