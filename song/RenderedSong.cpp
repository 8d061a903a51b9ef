/*
 * Renders a song through a TSynthFile into a scratch file and hands it out as a PCM source with a
 * matching format record. RenderSong chooses when: a song whose tags give its length is rendered
 * at the first read, unless iReadPcm wants the bytes now, and any other is rendered before the
 * function returns. In the deferred source, ReadData and InFile both go through Scratch(), which
 * renders, checks the length and then lets go of the synth file.
 */
#include "song/RenderedSong.h"

#include <vector>

#include "riff/WavException.h"
#include "song/ScratchFile.h"

namespace {

// The frames of song iSong of iFile, rendered into a scratch file: at once
// when the render alone tells the length (a module's), else (a length from
// tags) at the first read.
class TRenderedPcm : public TPcmSource {
public:
    TRenderedPcm(std::shared_ptr<TSynthFile> iFile, std::string iName, int32_t iSong,
                 const SynthFormat& iFormat, uint64_t iSize)
        : TPcmSource(iSize), mFile(std::move(iFile)), mName(std::move(iName)), mSong(iSong),
          mFormat(iFormat)
    {
    }

    // Renders the song from its start; returns what the render found.
    static SynthSongLength Render(TSynthFile& iFile, int32_t iSong, const SynthFormat& iFormat,
                                  TScratchFile& oScratch)
    {
        constexpr size_t kFrames = 16384;
        std::vector<uint8_t> buffer(kFrames * iFormat.FrameBytes());
        iFile.Start(iSong, iFormat);
        for (;;) {
            const size_t got = iFile.Render(buffer.data(), kFrames);
            oScratch.Append(buffer.data(), got * iFormat.FrameBytes());
            // A short round ends the song: 40000 frames come as 16384, 16384 and 7232. A song of
            // exactly 32768 frames takes a third round, which appends nothing.
            if (got < kFrames)
                return iFile.Length();
        }
    }

    // A source of a song rendered already into iScratch.
    static std::shared_ptr<TRenderedPcm> Rendered(std::unique_ptr<TScratchFile> iScratch,
                                                  uint64_t iSize)
    {
        // The null file is never used, because mScratch is set before the source is handed out and
        // Scratch() then skips its render.
        auto pcm = std::make_shared<TRenderedPcm>(nullptr, "", 0, SynthFormat{}, iSize);
        pcm->mScratch = std::move(iScratch);
        return pcm;
    }

    bool InFile(int& oFd, uint64_t& oPos) const override
    {
        oFd = Scratch().Descriptor();
        oPos = 0;
        return true;
    }

    static std::unique_ptr<TScratchFile> NewScratch()
    {
        return std::make_unique<TScratchFile>(ErrorKind::CantCreateScratch,
                                              ErrorKind::CantWriteScratch);
    }

private:
    // mScratch is set only after the render and the length check succeed. After an exception mFile
    // is still held, so the next read starts the render afresh.
    const TScratchFile& Scratch() const
    {
        if (!mScratch) {
            std::unique_ptr<TScratchFile> scratch = NewScratch();
            const SynthSongLength length = Render(*mFile, mSong, mFormat, *scratch);
            // Size() was promised from the tags before any render, and the song's data size rests
            // on it, so a render of another length is refused.
            if (length.mFrames * mFormat.FrameBytes() != Size())
                throw WavException(ErrorKind::RenderedLength, {mName});
            mScratch = std::move(scratch);
            mFile.reset();
        }
        return *mScratch;
    }
    bool ReadData(uint64_t iPos, uint8_t* oBuffer, size_t iCount) const override
    {
        return Scratch().ReadAt(iPos, oBuffer, iCount);
    }

    mutable std::shared_ptr<TSynthFile> mFile;
    std::string mName; // the song's, as messages name it
    int32_t mSong;
    SynthFormat mFormat;
    mutable std::unique_ptr<TScratchFile> mScratch;
};

WAVEFORMATEX FormatOf(const SynthFormat& iFormat)
{
    WAVEFORMATEX format{};
    format.wFormatTag = iFormat.mSample == SampleType::Float32 ? kTagFloat : kTagPcm;
    format.nChannels = 2;
    format.nSamplesPerSec = iFormat.mRate;
    format.nBlockAlign = uint16_t(iFormat.FrameBytes());
    format.nAvgBytesPerSec = iFormat.mRate * iFormat.FrameBytes();
    format.wBitsPerSample = uint16_t(8 * iFormat.SampleBytes());
    return format;
}

} // namespace

RenderedSong RenderSong(const std::string& iFileName, SongFileKind iKind, int32_t iSong,
                        bool iReadPcm, const SynthSettings& iSettings)
{
    const SynthFormat& format = iSettings.mFormat;
    std::shared_ptr<TSynthFile> file = OpenSynthFile(iFileName, iKind, iSettings.mOptions);
    // A negative iSong looks up song 0 here, but the test below sends it to the branch that
    // renders at once, with iSong as it was given.
    const std::optional<SynthSongLength> tagged = file->TaggedLength(std::max(iSong, 0), format);
    std::shared_ptr<const TPcmSource> pcm;
    SynthSongLength length;
    if (tagged && !iReadPcm && iSong >= 0 && iSong < file->SongCount()) {
        // Its length is known: rendered when first read (not for a listing).
        length = *tagged;
        pcm = std::make_shared<TRenderedPcm>(
            file, SynthSongName(iFileName, iSong, file->SongCount()), iSong, format,
            tagged->mFrames * format.FrameBytes());
    } else {
        std::unique_ptr<TScratchFile> scratch = TRenderedPcm::NewScratch();
        length = TRenderedPcm::Render(*file, iSong, format, *scratch);
        const uint64_t bytes = length.mFrames * format.FrameBytes();
        auto rendered = TRenderedPcm::Rendered(std::move(scratch), bytes);
        if (iReadPcm) {
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(std::max<uint64_t>(bytes, 1))]);
            rendered->Read(0, buffer.get(), size_t(bytes));
            // Taken before the call, since the move may empty buffer before a get() in the same
            // argument list runs. The scratch file closes with rendered at the end of this block.
            const uint8_t* data = buffer.get();
            pcm = TMemoryPcm::Owning(std::move(buffer), data, bytes);
        } else {
            pcm = std::move(rendered);
        }
    }
    return {FormatOf(format), std::move(pcm), length};
}
