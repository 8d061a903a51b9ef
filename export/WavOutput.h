#pragma once
// The one WAV writer of every export: the plain looped and faded export, a
// loop kept in a smpl chunk (tags mode, the window's saved loop copy) and the
// parts of a split. The chunks are TWavChunks'; the PCM goes to the data chunk
// through the sink, on the file's write boundaries, a song's bytes copied from
// its file by mapping them where that pays.
#include <cstdint>
#include <optional>
#include <string>

#include "common/LoopRegion.h"
#include "export/SongsAtWork.h"
#include "render/ExportRender.h"
#include "riff/RiffFile.h"
#include "riff/WavChunks.h"

class TWav;

class TWavOutput {
public:
    // Creates iPath for iDataBytes of iSong's PCM in iSong's fmt record, with
    // iLoop as its smpl chunk when given. Raises WavException: "Output too
    // large." (nothing created), "Can't create wav file(PATH)." (the song's
    // own file, or a target that may not be replaced), or a write's failure.
    TWavOutput(const TWav& iSong, const std::string& iPath, uint64_t iDataBytes,
               const std::optional<LoopRegion>& iLoop, SongsAtWork iAtWork);
    TWavOutput(const TWavOutput&) = delete;
    TWavOutput& operator=(const TWavOutput&) = delete;

    // Where the data chunk's PCM goes.
    TPcmSink& Sink() { return mSink; }
    // Ends the chunks, with the sizes of what was written.
    void Finish();
    // Puts the finished file in place; an output destroyed before leaves nothing.
    void Commit();

private:
    class TSink : public TPcmSink {
    public:
        TSink(TOutputFile& iOut, SongsAtWork iAtWork) : mOut(iOut), mAtWork(iAtWork) {}
        void Write(const uint8_t* iData, size_t iCount) override;
        void Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount,
                  uint32_t iTimes) override;
        uint8_t* Place(size_t iWanted, size_t iUnit, size_t& oCount) override;

    private:
        TOutputFile& mOut;
        SongsAtWork mAtWork;
    };

    uint8_t mFmt[sizeof(WAVEFORMATEX) + sizeof(WaveFormatExtension)];
    TWavChunks mChunks;
    TOutputFile mOut;
    TSink mSink;
    bool mFinished = false;
};
