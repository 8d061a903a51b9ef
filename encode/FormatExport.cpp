/*
 * Exports one loaded song in a chosen format and mode, from the names of its files to the finished
 * files in place. ExportSong works out the paths, has the PCM format checked, renders the song
 * through a sink into one or two encoders, and commits them only after all are finished. The paths
 * and the rendering both depend on whether the loop has an intro, and must agree on it.
 * FormatExportSettings wraps the same functions as callbacks for an export of many songs.
 */
#include "encode/FormatExport.h"

#include <algorithm>

#include "common/OutputPath.h"
#include "common/StopHold.h"
#include "wave/ExportRender.h"
#include "wave/SampleType.h"
#include "wave/TWav.h"

namespace {

// The name without the extension of its last component.
std::string Stem(const std::string& iName)
{
    const size_t separator = iName.find_last_of("/\\");
    const size_t dot = iName.rfind('.');
    // A dot before the last separator belongs to a folder: "disc.1/bgm" has its dot at 4 and its
    // separator at 6 and stays whole, while "bgm.v2.wav" becomes "bgm.v2".
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return iName;
    return iName.substr(0, dot);
}

} // namespace

std::vector<std::string> OutputNames(const std::string& iName, const OutputChoice& iChoice,
                                     bool iLoops)
{
    const bool wav = iChoice.mFormat == OutputFormat::Wav;
    const std::string extension = FormatExtension(iChoice.mFormat);
    // The intro comes first; SongOutputPaths and ExportSong rely on this order.
    if (iLoops && iChoice.mMode == OutputMode::Split)
        return {Stem(iName) + "-intro" + extension, Stem(iName) + "-loop" + extension};
    return {wav ? iName : Stem(iName) + extension};
}

PcmFormat PcmFormatOf(const TWav& iWav)
{
    const WAVEFORMATEX& format = iWav.Format();
    const WaveFormatExtension* extension = iWav.FormatExtension();
    PcmFormat pcm;
    pcm.mChannels = format.nChannels;
    pcm.mSampleRate = format.nSamplesPerSec;
    pcm.mBitsPerSample = format.wBitsPerSample;
    if (extension)
        pcm.mChannelMask = extension->dwChannelMask;
    // FmtBytes fills the buffer and gives the number of bytes used, so just these are copied.
    uint8_t fmt[TWav::kMaxFmtBytes];
    pcm.mFmtChunk.assign(fmt, fmt + iWav.FmtBytes(fmt));
    // Integers only under the PCM tag and floats under the float tag (the
    // fade reads 8 and 16 bits under any tag, an encoder would not know them).
    const uint16_t tag = SampleTag(format, extension);
    // Tag 1 is integer PCM. Eight-bit A-law, tag 6, would pass the fade's test as Unsigned8, but
    // its bytes are no linear levels, so it ends as Other.
    switch (FadeSampleType(format, extension)) {
    case SampleType::Unsigned8: pcm.mKind = tag == 1 ? SampleKind::U8 : SampleKind::Other; break;
    case SampleType::Signed16: pcm.mKind = tag == 1 ? SampleKind::S16 : SampleKind::Other; break;
    case SampleType::Signed24: pcm.mKind = SampleKind::S24; break;
    case SampleType::Signed32: pcm.mKind = SampleKind::S32; break;
    case SampleType::Float32: pcm.mKind = SampleKind::F32; break;
    case SampleType::Float64: pcm.mKind = SampleKind::F64; break;
    case SampleType::Other: pcm.mKind = SampleKind::Other; break;
    }
    // The frames must be what the format record's block says.
    if (pcm.FrameBytes() != uint32_t(iWav.BlockSize()) || format.wBitsPerSample % 8 != 0)
        pcm.mKind = SampleKind::Other;
    // An unusable format raises nothing here; it is marked Other, and EncodeRefusal gives the
    // reason for it.
    return pcm;
}

namespace {

// The rendered PCM into one encoder.
class TEncoderSink : public TPcmSink {
public:
    explicit TEncoderSink(TEncoder& iEncoder) : mEncoder(iEncoder) {}
    void Write(const uint8_t* iData, size_t iCount) override { mEncoder.Write(iData, iCount); }

private:
    // Not owned: the encoder must outlive the sink, and finishing and committing it stay with the
    // caller.
    TEncoder& mEncoder;
};

// The first iFirstBytes of the rendered PCM into one encoder, the rest into another.
class TSplitSink : public TPcmSink {
public:
    TSplitSink(uint64_t iFirstBytes, TEncoder& iFirst, TEncoder& iRest)
        : mLeft(iFirstBytes), mFirst(iFirst), mRest(iRest)
    {
    }
    void Write(const uint8_t* iData, size_t iCount) override
    {
        // The border may fall inside a write. With 1000 bytes for the first encoder and writes of
        // 600, the first write goes there whole, the second gives it 400 and the other encoder
        // 200, and later ones go wholly to the other. The minimum is taken in 64 bits and is at
        // most iCount, so the cast loses nothing.
        const size_t first = size_t(std::min<uint64_t>(mLeft, iCount));
        if (first > 0)
            mFirst.Write(iData, first);
        mLeft -= first;
        if (iCount > first)
            mRest.Write(iData + first, iCount - first);
    }

private:
    uint64_t mLeft;
    TEncoder& mFirst;
    TEncoder& mRest;
};

} // namespace

namespace {

// A split of a loop that starts at the first frame: its intro has no frames.
bool SplitWithoutIntro(const TWav& iWav, OutputMode iMode)
{
    // One pass without a fade, the same plan that ExportSong makes for a split, so both find the
    // same intro size.
    return iMode == OutputMode::Split && iWav.PlanExport(1, 0).mIntroBytes == 0;
}

} // namespace

std::vector<std::string> SongOutputPaths(const TWav& iWav, const std::string& iFolder,
                                         const std::string& iName, const OutputChoice& iChoice)
{
    const bool loops = iWav.IsLoop();
    std::vector<std::string> names = OutputNames(iName, iChoice, loops);
    // Drops the intro's name, which leaves the loop file as the first and only path.
    if (loops && SplitWithoutIntro(iWav, iChoice.mMode))
        names.erase(names.begin());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(OutputPath(iFolder, name));
    return paths;
}

std::vector<std::string> ExportSong(const TWav& iWav, const std::string& iFolder,
                                    const std::string& iName, int32_t iLoopNum, double iFadeTime,
                                    const OutputChoice& iChoice)
{
    const bool loops = iWav.IsLoop();
    const OutputFormat format = iChoice.mFormat;
    // A song without a loop has nothing to tag or split, so it is written whole under a single
    // name, and as WAV it takes the plain Save below.
    const OutputMode mode = loops ? iChoice.mMode : OutputMode::Out;
    const std::vector<std::string> paths = SongOutputPaths(iWav, iFolder, iName, iChoice);

    if (format == OutputFormat::Wav && mode == OutputMode::Out) {
        iWav.Save(paths[0], iLoopNum, iFadeTime);
        return {};
    }
    if (!iWav.HasSong())
        return {};

    const PcmFormat pcm = PcmFormatOf(iWav);
    // Asked before any encoder exists, so a refused song leaves no file behind, not even a
    // temporary one.
    const std::string refusal = EncodeRefusal(format, pcm, mode == OutputMode::Tags);
    if (!refusal.empty())
        throw EncodeRefused("Can't write " + iName + " as " + FormatTitle(format) + ": " + refusal +
                            ".");
    // The song is still read from its source while it is rendered, so no target may be that file.
    // All paths are checked before the first encoder is made.
    for (const std::string& path : paths)
        if (iWav.IsSource(path))
            throw WavException(std::string("Can't create ") + FormatName(format) + " file(" + path +
                               ").");

    const double quality = iChoice.mQuality.value_or(DefaultQuality(format));
    // A library can still refuse the set-up after EncodeRefusal found nothing. Its exception
    // carries only the reason, so the song's name and the format are added here.
    auto create = [&](const std::string& iPath, const std::optional<LoopTags>& iTags) {
        try {
            return CreateEncoder(format, iPath, pcm, quality, iTags);
        } catch (const EncodeRefused& e) {
            throw EncodeRefused("Can't write " + iName + " as " + FormatTitle(format) + ": " +
                                e.Message + ".");
        }
    };
    // Out is the WAV export's PCM; tags and split the intro and one body.
    ExportPlan plan = iWav.PlanExport(mode == OutputMode::Out ? iLoopNum : 1,
                                      mode == OutputMode::Out ? iFadeTime : 0);
    // A fade belongs to a loop written out; in a body meant to be repeated it would be heard on
    // every pass.
    if (mode != OutputMode::Out)
        plan.mFadeFrames = 0;
    std::vector<std::unique_ptr<TEncoder>> encoders;
    std::vector<std::string> notes;
    // SongOutputPaths gives two paths under just this condition, so paths[1] exists. Both encoders
    // are made before rendering, so a refusal of the second costs no rendering.
    if (mode == OutputMode::Split && plan.mIntroBytes > 0) {
        encoders.push_back(create(paths[0], std::nullopt));
        encoders.push_back(create(paths[1], std::nullopt));
        TSplitSink sink(plan.mIntroBytes, *encoders[0], *encoders[1]);
        iWav.RenderPcm(plan, sink);
    } else {
        std::optional<LoopTags> tags;
        // Bytes become frames: with blocks of 4 bytes, an intro of 400000 bytes and a body of
        // 1764000 give a start of 100000 and a length of 441000.
        if (mode == OutputMode::Tags)
            tags = LoopTags{plan.mIntroBytes / plan.mBlockSize, plan.mBodyBytes / plan.mBlockSize};
        encoders.push_back(create(paths[0], tags));
        // A split without an intro comes here too: its plan has no intro bytes, so the single file
        // gets the body alone.
        TEncoderSink sink(*encoders[0]);
        iWav.RenderPcm(plan, sink);
        if (mode == OutputMode::Split)
            notes.push_back("  the loop starts at the first frame: no intro file, only the loop "
                            "file written.");
    }
    uint64_t unsafe = 0;
    for (const auto& encoder : encoders) {
        // Every encoder is finished before any is committed, so a failure in the second file of a
        // split leaves both old files as they were. The count is read after Finish, when no more
        // samples can be added.
        encoder->Finish();
        unsafe += encoder->UnsafeSamples();
    }
    // Has to stand before the commits: when it raises, the targets are untouched and the encoders
    // remove their temporaries.
    iWav.CheckSourceUnchanged();
    {
        // A stop never leaves one part of a split new and the other old.
        const TStopHold hold;
        for (const auto& encoder : encoders)
            encoder->Commit();
    }
    if (unsafe > 0)
        notes.push_back("  " + std::to_string(unsafe) + (unsafe == 1 ? " sample" : " samples") +
                        " out of range made safe: NaN as 0, infinite or above " +
                        std::to_string(int(kFloatLimit)) + " in magnitude as full scale.");
    return notes;
}

std::string FormatWord(OutputFormat iFormat)
{
    return iFormat == OutputFormat::Wav ? "wav" : FormatTitle(iFormat);
}

SongExportSettings FormatExportSettings(const std::string& iFolder, int32_t iLoopNum,
                                        double iFadeTime, const OutputChoice& iChoice)
{
    SongExportSettings settings{iFolder, iLoopNum, iFadeTime};
    if (iChoice.mFormat == OutputFormat::Wav && iChoice.mMode == OutputMode::Out)
        return settings; // the plain export
    // The callbacks run after this function has returned, so they hold copies of its arguments,
    // not references.
    settings.mWriter.Outputs = [iFolder, iChoice](const std::string& iName,
                                                  const TWav* iLoaded) {
        // With the song loaded its loop is known, and the answer is the very list that ExportSong
        // will write.
        if (iLoaded)
            return SongOutputPaths(*iLoaded, iFolder, iName, iChoice);
        // A song that does not loop is written whole whatever the mode.
        std::vector<std::string> paths;
        // Unloaded, the song may loop or not, so the names of both cases are listed: "bgm.wav"
        // split into FLAC gives "bgm.flac", "bgm-intro.flac" and "bgm-loop.flac". In the other
        // modes both rounds give the same name, and the search keeps it from being listed twice.
        for (bool loops : {false, true})
            for (const std::string& name : OutputNames(iName, iChoice, loops))
                if (std::find(paths.begin(), paths.end(), OutputPath(iFolder, name)) == paths.end())
                    paths.push_back(OutputPath(iFolder, name));
        return paths;
    };
    settings.mWriter.Write = [iFolder, iLoopNum, iFadeTime, iChoice](const TWav& iWav,
                                                                     const SongData& iSong) {
        return ExportSong(iWav, iFolder, iSong.mName, iLoopNum, iFadeTime, iChoice);
    };
    settings.mWriter.mKind = FormatName(iChoice.mFormat);
    return settings;
}
