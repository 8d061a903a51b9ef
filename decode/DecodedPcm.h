#pragma once
// A coded song's PCM as the one source a song's readers go through: decoded
// in order as it is read, seeking only where a read does not go on from the
// last. The first frames of the loop body are kept as they pass, so that the
// fade after the last body reads them again from memory: an export decodes
// the song once. A reader that keeps going back (the loop finder; with
// Opus, whose seeks are not exact, any going back) gets the whole song
// decoded once from its start into a scratch file and read from there: the
// memory does not grow with the song.
#include <memory>
#include <mutex>
#include <vector>

#include "decode/Decoder.h"
#include "song/PcmSource.h"
#include "song/ScratchFile.h"

class TDecodedPcm : public TPcmSource {
public:
    // Keeps iKeepFrames frames from frame iKeepFrom as they are decoded.
    TDecodedPcm(std::unique_ptr<TDecoder> iDecoder, uint64_t iKeepFrom, uint64_t iKeepFrames);
    bool Unchanged() const override { return mDecoder->Unchanged(); }

private:
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const override;
    // Decodes frames [iFrame, iFrame + iFrames) into oPcm, keeping what the
    // keep window asks for.
    void Decode(uint64_t iFrame, uint8_t* oPcm, size_t iFrames) const;
    // The whole PCM decoded from the start into mWhole.
    void DecodeWhole() const;

    mutable std::mutex mMutex; // a source may be read from more than one thread
    std::unique_ptr<TDecoder> mDecoder;
    uint64_t mBlock;
    uint64_t mKeepFrom, mKeepFrames;
    mutable std::vector<uint8_t> mKept; // frames from mKeepFrom on
    mutable uint32_t mJumpsBack = 0;
    mutable std::unique_ptr<TScratchFile> mWhole; // the whole PCM, once it is read out of order
};

// Reads that go back before the decoder's position, beyond which the whole
// song is decoded into its scratch file: more than an export's loops take.
constexpr uint32_t kJumpsBackBeforeWhole = 12;

// The longest fade, in seconds, that the kept frames serve.
constexpr double kKeptFadeSeconds = 10.0;
