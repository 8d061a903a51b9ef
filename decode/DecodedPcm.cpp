#include "decode/DecodedPcm.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "riff/WavException.h"

namespace {

// The whole PCM goes to its scratch file in pieces of this size.
constexpr size_t kWholePieceBytes = size_t(1) << 20;

} // namespace

TDecodedPcm::TDecodedPcm(std::unique_ptr<TDecoder> iDecoder, uint64_t iKeepFrom,
                         uint64_t iKeepFrames)
    : TPcmSource(iDecoder->Info().PcmBytes()), mDecoder(std::move(iDecoder)),
      mBlock(mDecoder->Info().mFormat.nBlockAlign), mKeepFrom(iKeepFrom), mKeepFrames(iKeepFrames)
{
}

void TDecodedPcm::DecodeWhole() const
{
    const std::string& path = mDecoder->Path();
    auto whole = std::make_unique<TScratchFile>(ErrorKind::CantCreateDecodedScratch,
                                                ErrorKind::CantWriteDecodedScratch,
                                                std::vector<std::string>{path});
    // A fresh decoder state: what it gives is what an unbroken decode gives.
    mDecoder->Seek(0);
    const uint64_t frames = mDecoder->Info().mFrames;
    const size_t pieceFrames = std::max<size_t>(1, kWholePieceBytes / mBlock);
    std::vector<uint8_t> piece(pieceFrames * mBlock);
    for (uint64_t done = 0; done < frames;) {
        const size_t count = size_t(std::min<uint64_t>(pieceFrames, frames - done));
        if (mDecoder->Read(piece.data(), count) != count)
            throw std::logic_error("decoded PCM shorter than its size");
        whole->Append(piece.data(), count * mBlock);
        done += count;
    }
    mWhole = std::move(whole);
}

void TDecodedPcm::Decode(uint64_t iFrame, uint8_t* oPcm, size_t iFrames) const
{
    // A decoder whose seeks are not exact (Opus) never seeks back: what it
    // gives stays what an unbroken decode gives.
    if (iFrame < mDecoder->Position() && !mWhole &&
        (++mJumpsBack > kJumpsBackBeforeWhole || !mDecoder->SeeksExactly()))
        DecodeWhole();
    if (mWhole) {
        if (!mWhole->ReadAt(iFrame * mBlock, oPcm, iFrames * mBlock))
            throw WavException(ErrorKind::ReadFailed);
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
