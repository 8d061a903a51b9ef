/*
 * Exports a song to one file, or to an intro and a loop file, as WAV or through an encoder.
 * PlanExport turns the song and the wanted shape into byte counts, loops, fade and crossfade;
 * RenderSong then sends the PCM of that plan into a sink. ExportSong picks the paths, checks the
 * format, opens the files, renders into them, finishes them all and only then commits them.
 * WriteWav is the shorter way for a plain WAV, and WriteLoopCopy writes the song once with another
 * loop.
 */
#include "export/ExportSong.h"

#include <algorithm>

#include "common/OutputPath.h"
#include "common/StopHold.h"
#include "export/Loudness.h"
#include "export/WavOutput.h"
#include "render/Crossfade.h"
#include "render/ExportRender.h"
#include "riff/RiffFile.h"
#include "riff/SampleType.h"
#include "song/TWav.h"

// A split gives the intro's name first and the loop's second; SongOutputPaths and ExportSong count
// on that order.
std::vector<std::string> OutputNames(const std::string& iName, const OutputChoice& iChoice,
                                     bool iLoops)
{
    const std::string extension = FormatExtension(iChoice.mFormat);
    if (iLoops && iChoice.mMode == OutputMode::Split)
        return {OutputName(iName, extension, "-intro"), OutputName(iName, extension, "-loop")};
    return {OutputName(iName, extension)};
}

std::string FormatWord(OutputFormat iFormat)
{
    return iFormat == OutputFormat::Wav ? "wav" : FormatTitle(iFormat);
}

// Describes the song's samples to the encoders. A kind that they can't be given as it stands
// becomes Other: 16 bits under the float tag, for example, or 12 bits per sample, which fill no
// whole number of bytes.
PcmFormat PcmFormatOf(const TWav& iWav)
{
    const WAVEFORMATEX& format = iWav.Format();
    const WaveFormatExtension* extension = iWav.FormatExtension();
    PcmFormat pcm;
    pcm.mChannels = format.nChannels;
    pcm.mSampleRate = format.nSamplesPerSec;
    pcm.mBitsPerSample = format.wBitsPerSample;
    // Without an extension the song names no speakers, and the mask keeps its default.
    if (extension)
        pcm.mChannelMask = extension->dwChannelMask;
    uint8_t fmt[TWav::kMaxFmtBytes];
    // FmtBytes fills the buffer and returns how many bytes of it count; only those are kept.
    pcm.mFmtChunk.assign(fmt, fmt + iWav.FmtBytes(fmt));
    // Integers only under the PCM tag and floats under the float tag (the
    // fade reads 8 and 16 bits under any tag, an encoder would not know them).
    const uint16_t tag = SampleTag(format, extension);
    const SampleType type = FadeSampleType(format, extension);
    const bool eightOrSixteen = type == SampleType::Unsigned8 || type == SampleType::Signed16;
    pcm.mKind = eightOrSixteen && tag != kTagPcm ? SampleType::Other : type;
    // The frames must be what the format record's block says.
    if (pcm.FrameBytes() != uint32_t(iWav.BlockSize()) || format.wBitsPerSample % 8 != 0)
        pcm.mKind = SampleType::Other;
    return pcm;
}

// For a song of which only the name is known: it collects the paths for both cases, looping or
// not. A split gives three, the plain name, the intro's and the loop's. In the other modes both
// cases give the same name, and the search keeps it from being listed twice.
std::vector<std::string> SongOutputPaths(const std::string& iFolder, const std::string& iName,
                                         const OutputChoice& iChoice)
{
    // A song that does not loop is written whole whatever the mode.
    std::vector<std::string> paths;
    for (bool loops : {false, true})
        for (const std::string& name : OutputNames(iName, iChoice, loops))
            if (std::find(paths.begin(), paths.end(), OutputPath(iFolder, name)) == paths.end())
                paths.push_back(OutputPath(iFolder, name));
    return paths;
}

std::shared_ptr<const TFadeGains> TExportFades::Gains(uint32_t iFadeFrames)
{
    // Held while a table is made, so that songs starting together wait for
    // one table rather than each making its own.
    const std::lock_guard<std::mutex> lock(mMutex);
    // The first request for a length creates an empty entry here. If making the table throws, the
    // entry stays empty and the next request tries again. Callers share the table, so a plan can
    // hold it without the lock.
    std::shared_ptr<const TFadeGains>& gains = mGains[iFadeFrames];
    if (!gains)
        gains = std::make_shared<const TFadeGains>(iFadeFrames, mUnit);
    return gains;
}

// Turns the shape into the numbers that rendering needs. oNotes may be null, and then nothing is
// reported; iFades may be null, and then the plan gets a fade table of its own.
ExportPlan PlanExport(const TWav& iWav, const ExportShape& iShape, std::vector<std::string>* oNotes,
                      TExportFades* iFades)
{
    const WAVEFORMATEX& format = iWav.Format();
    ExportPlan plan;
    plan.mIntroBytes = iWav.IntroBytes();
    plan.mBodyBytes = iWav.LoopBytes();
    plan.mChannels = format.nChannels;
    plan.mBlockSize = uint32_t(iWav.BlockSize());
    plan.mType = FadeSampleType(format, iWav.FormatExtension());
    // A song without a loop needs no timeline: loops, fade, ending and crossfade keep their
    // defaults.
    if (!iWav.IsLoop())
        return plan;
    // At least 1, so that a format record with a block size of 0 doesn't divide by zero below.
    const uint64_t block = std::max<uint64_t>(plan.mBlockSize, 1);
    LoopFrames frames;
    frames.mIntro = plan.mIntroBytes / block;
    frames.mBody = plan.mBodyBytes / block;
    // What is left of the data after intro and body, the frames the song's own ending is made of.
    frames.mAfter = (iWav.DataBytes() - plan.mIntroBytes - plan.mBodyBytes) / block;
    frames.mRate = format.nSamplesPerSec;
    const ShapedTimeline timeline =
        ShapeTimeline(iShape, frames, FadeFrames(format.nSamplesPerSec, iShape.mFadeTime));
    // Beyond 32 bits of loops no format's output is of any use.
    if (timeline.mLoops > UINT32_MAX)
        throw WavException(ErrorKind::OutputTooLarge);
    // The check above makes this narrowing lossless.
    plan.mLoops = uint32_t(timeline.mLoops);
    plan.mFadeFrames = timeline.mFadeFrames;
    plan.mEndingBytes = timeline.mEndingFrames * block;
    // A table is made only for a plan that fades; songs of one export that fade over the same
    // number of frames share it through iFades.
    if (plan.mFadeFrames > 0)
        plan.mGains = iFades
                          ? iFades->Gains(plan.mFadeFrames)
                          : std::make_shared<const TFadeGains>(plan.mFadeFrames, WidestFadeUnit());
    // Samples of an unknown kind can't be mixed, so their crossfade stays at 0 frames, and the
    // note below says why.
    if (plan.mType != SampleType::Other && plan.mBlockSize > 0)
        plan.mCrossfadeFrames =
            CrossfadeFrames(iShape.mCrossfadeMillis, frames.mRate, frames.mIntro, frames.mBody);
    if (oNotes && timeline.mEndingTooShort)
        oNotes->push_back("  less than 0.5 s follows the loop: faded out in place of the "
                          "song's ending.");
    // Compares frames with milliseconds by multiplying, which loses nothing to division. For 50 ms
    // at 44100 Hz, 2205 frames give 2205000 on both sides and no note. With only 1000 frames,
    // 1000000 is less than 2205000, and the note reports 1000000 / 44100 = 22 ms.
    if (oNotes && iShape.mCrossfadeMillis > 0 &&
        uint64_t(plan.mCrossfadeFrames) * 1000 < uint64_t(iShape.mCrossfadeMillis) * frames.mRate) {
        if (plan.mType == SampleType::Other)
            oNotes->push_back("  the seam is not smoothed: its samples are of a kind the "
                              "crossfade does not know.");
        else
            oNotes->push_back("  the seam is smoothed over " +
                              std::to_string(uint64_t(plan.mCrossfadeFrames) * 1000 /
                                             std::max<uint32_t>(frames.mRate, 1)) +
                              " ms: no longer than the intro and the loop.");
    }
    return plan;
}

ExportPlan PlanExport(const TWav& iWav, int32_t iLoopNum, double iFadeTime, TExportFades* iFades)
{
    return PlanExport(iWav, LoopsAndFade(iLoopNum, iFadeTime), nullptr, iFades);
}

// The song's PCM with the seam of iLoop smoothed over iFrames frames. Null means that there is
// nothing to smooth or no PCM, and the caller then renders the PCM as it is.
std::unique_ptr<TSmoothedPcm> SmoothedSong(const TWav& iWav, const LoopRegion& iLoop,
                                           uint32_t iFrames)
{
    const TPcmSource* pcm = iWav.Pcm();
    if (!pcm || iFrames == 0)
        return nullptr;
    // In 64 bits, so that the byte positions below can't wrap: frame 1073741824 of 4-byte frames
    // lies at byte 4294967296, one past what 32 bits hold.
    const uint64_t block = uint64_t(iWav.BlockSize());
    return std::make_unique<TSmoothedPcm>(
        *pcm, FadeSampleType(iWav.Format(), iWav.FormatExtension()), iWav.Format().nChannels,
        uint32_t(block), iLoop.mStart * block, (uint64_t(iLoop.mEnd) - iLoop.mStart) * block,
        iFrames);
}

// Renders a plan made from this same song. Without PCM the sink gets nothing.
void RenderSong(const TWav& iWav, const ExportPlan& iPlan, TPcmSink& iSink)
{
    const TPcmSource* pcm = iWav.Pcm();
    if (!pcm)
        return;
    // Declared out here because the rendering below reads from it and it must live until that
    // ends.
    std::unique_ptr<TSmoothedPcm> smoothed;
    // The seam smoothed is that of the song's first loop, the one the plan's intro and body come
    // from.
    if (iPlan.mCrossfadeFrames > 0 && iWav.IsLoop())
        smoothed = SmoothedSong(iWav, {iWav.GetLoop(0).dwStart, iWav.GetLoop(0).dwEnd},
                                iPlan.mCrossfadeFrames);
    RenderExport(iPlan, iWav.Format().wBitsPerSample, smoothed ? *smoothed : *pcm, iSink);
}

void WriteWav(const TWav& iWav, const std::string& iPath, const ExportShape& iShape,
              SongsAtWork iAtWork, std::vector<std::string>* oNotes, TExportFades* iFades)
{
    if (!iWav.HasSong())
        return;
    // Planned before the file is opened, because the output is told its data size up front; a plan
    // that throws leaves no output begun.
    const ExportPlan plan = PlanExport(iWav, iShape, oNotes, iFades);
    TWavOutput out(iWav, iPath, plan.DataBytes(), std::nullopt, iAtWork);
    RenderSong(iWav, plan, out.Sink());
    out.Finish();
    // Stands between Finish and Commit: if the source changed while it was read, this throws and
    // the output is not committed.
    iWav.CheckSourceUnchanged();
    out.Commit();
}

void WriteWav(const TWav& iWav, const std::string& iPath, int32_t iLoopNum, double iFadeTime,
              SongsAtWork iAtWork, TExportFades* iFades)
{
    WriteWav(iWav, iPath, LoopsAndFade(iLoopNum, iFadeTime), iAtWork, nullptr, iFades);
}

namespace {

std::string RegionText(const LoopRegion& iLoop)
{
    return std::to_string(iLoop.mStart) + ":" + std::to_string(iLoop.mEnd);
}

} // namespace

// Writes the song once from start to end, with iLoop as the loop of the new file in place of the
// song's own.
void WriteLoopCopy(const TWav& iWav, const std::string& iPath, const LoopRegion& iLoop,
                   uint32_t iCrossfadeMillis)
{
    if (!iWav.PcmInMemory())
        throw WavException(ErrorKind::NoSongLoaded);
    // Checked before any arithmetic on the region: mEnd - mStart below relies on a loop that lies
    // within the song.
    if (!LoopFits(iLoop, iWav.Frames()))
        throw WavException(ErrorKind::LoopOutside, {RegionText(iLoop)});
    // The whole song once, as loaded.
    ExportPlan plan = PlanExport(iWav, 0, 0);
    // All the data counts as intro, with no body and no fade, so that rendering runs straight
    // through, including what lies after the song's own loop.
    plan.mIntroBytes = iWav.DataBytes();
    plan.mBodyBytes = 0;
    plan.mFadeFrames = 0;
    TWavOutput out(iWav, iPath, plan.DataBytes(), iLoop, SongsAtWork::One);
    const uint32_t smoothing = plan.mType == SampleType::Other || plan.mBlockSize == 0
                                   ? 0
                                   : CrossfadeFrames(iCrossfadeMillis, iWav.Format().nSamplesPerSec,
                                                     iLoop.mStart, iLoop.mEnd - iLoop.mStart);
    // Smoothed at the seam of iLoop. RenderSong could only smooth the song's own loop, so a
    // smoothed source goes to RenderExport directly.
    const std::unique_ptr<TSmoothedPcm> smoothed = SmoothedSong(iWav, iLoop, smoothing);
    if (smoothed)
        RenderExport(plan, iWav.Format().wBitsPerSample, *smoothed, out.Sink());
    else
        RenderSong(iWav, plan, out.Sink());
    out.Commit();
}

namespace {

// One file an export writes, and the sink of its PCM.
class TExportFile {
public:
    virtual ~TExportFile() = default;
    // The sink belongs to the file, so the file must outlive the rendering into it.
    virtual TPcmSink& Sink() = 0;
    // Called once all the PCM is in, and before Commit.
    virtual void Finish() = 0;
    virtual void Commit() = 0;
    // Float samples the format could not take, made safe.
    virtual uint64_t UnsafeSamples() const { return 0; }
};

class TWavFile : public TExportFile {
public:
    TWavFile(const TWav& iWav, const std::string& iPath, uint64_t iDataBytes,
             const std::optional<LoopRegion>& iLoop, SongsAtWork iAtWork)
        : mOut(iWav, iPath, iDataBytes, iLoop, iAtWork)
    {
    }
    TPcmSink& Sink() override { return mOut.Sink(); }
    void Finish() override { mOut.Finish(); }
    void Commit() override { mOut.Commit(); }

private:
    TWavOutput mOut;
};

// A file of another format: the PCM into its encoder.
class TEncodedFile : public TExportFile, private TPcmSink {
public:
    explicit TEncodedFile(std::unique_ptr<TEncoder> iEncoder) : mEncoder(std::move(iEncoder)) {}
    // The object is its own sink. The base is private, so that PCM comes in only through this
    // reference.
    TPcmSink& Sink() override { return *this; }
    void Finish() override { mEncoder->Finish(); }
    void Commit() override { mEncoder->Commit(); }
    uint64_t UnsafeSamples() const override { return mEncoder->UnsafeSamples(); }

private:
    void Write(const uint8_t* iData, size_t iCount) override { mEncoder->Write(iData, iCount); }
    std::unique_ptr<TEncoder> mEncoder;
};

// The first iFirstBytes of the rendered PCM into one sink, the rest into another.
class TSplitSink : public TPcmSink {
public:
    TSplitSink(uint64_t iFirstBytes, TPcmSink& iFirst, TPcmSink& iRest)
        : mLeft(iFirstBytes), mFirst(iFirst), mRest(iRest)
    {
    }
    // Cuts a block that crosses the border: with 100 bytes left for the first sink, a block of 250
    // gives it 100 and the other sink 150. After that everything goes to the other.
    void Write(const uint8_t* iData, size_t iCount) override
    {
        const size_t first = size_t(std::min<uint64_t>(mLeft, iCount));
        if (first > 0)
            mFirst.Write(iData, first);
        mLeft -= first;
        if (iCount > first)
            mRest.Write(iData + first, iCount - first);
    }
    void Copy(const TPcmSource& iSource, uint64_t iPos, uint64_t iCount, uint32_t iTimes) override
    {
        // Goes pass by pass only while the first sink still lacks bytes. With 150 left and 3
        // passes of 100, the first pass goes to it whole, the second is cut in two halves of 50,
        // and the third goes to the other sink below.
        for (; iTimes > 0 && mLeft > 0; --iTimes) {
            const uint64_t first = std::min(mLeft, iCount);
            mFirst.Copy(iSource, iPos, first, 1);
            mLeft -= first;
            if (iCount > first)
                mRest.Copy(iSource, iPos + first, iCount - first, 1);
        }
        // The passes left over stay one call, so the sink still learns that they repeat.
        if (iTimes > 0)
            mRest.Copy(iSource, iPos, iCount, iTimes);
    }
    uint8_t* Place(size_t iWanted, size_t iUnit, size_t& oCount) override
    {
        if (mLeft == 0)
            return mRest.Place(iWanted, iUnit, oCount);
        // The request is cut to what the first sink still lacks, so one place never spans both
        // sinks; the caller learns the size given from oCount.
        uint8_t* place = mFirst.Place(size_t(std::min<uint64_t>(iWanted, mLeft)), iUnit, oCount);
        // Without a place nothing was taken, and the count must stay as it was.
        if (place)
            mLeft -= oCount;
        return place;
    }

private:
    uint64_t mLeft;
    TPcmSink& mFirst;
    TPcmSink& mRest;
};

// The loudness tags of each file of the plan (the intro's and the loop's of
// a split), measured on the rendered PCM before anything is encoded. A file
// too short or silent for a loudness gets none, and a note says so.
std::vector<TextTags> LoudnessTags(const TWav& iWav, const ExportPlan& iPlan, bool iSplit,
                                   OutputFormat iFormat, std::vector<std::string>& ioNotes)
{
    // This renders the whole plan once just to measure it; the files get a second rendering of the
    // same plan.
    const uint32_t rate = iWav.Format().nSamplesPerSec;
    TLoudnessSink first(iPlan.mType, iPlan.mChannels, rate);
    TLoudnessSink second(iPlan.mType, iPlan.mChannels, rate);
    if (iSplit) {
        // Split at the same byte as the files later are, so each meter hears exactly what its file
        // will hold.
        TSplitSink sink(iPlan.mIntroBytes, first, second);
        RenderSong(iWav, iPlan, sink);
    } else {
        RenderSong(iWav, iPlan, first);
    }
    // Two entries even for a single file, so that the caller can index both; an entry without a
    // loudness stays empty.
    std::vector<TextTags> tags(2);
    bool missing = false;
    for (size_t i = 0; i < (iSplit ? 2u : 1u); ++i) {
        const std::optional<TrackLoudness> loudness = (i == 0 ? first : second).Result();
        if (!loudness)
            missing = true;
        else
            tags[i] = iFormat == OutputFormat::Opus ? R128Tags(*loudness)
                                                    : ReplayGainTags(*loudness);
    }
    // One note, even if both parts of a split lack a loudness.
    if (missing)
        ioNotes.push_back("  no loudness tags: less than 0.4 s of sound, or silence.");
    return tags;
}

// A split of a loop that starts at the first frame: its intro has no frames.
bool SplitWithoutIntro(const TWav& iWav, OutputMode iMode)
{
    return iMode == OutputMode::Split && iWav.IntroBytes() == 0;
}

} // namespace

// The exact paths for a loaded song, in the order ExportSong opens them.
std::vector<std::string> SongOutputPaths(const TWav& iWav, const std::string& iFolder,
                                         const std::string& iName, const OutputChoice& iChoice)
{
    const bool loops = iWav.IsLoop();
    std::vector<std::string> names = OutputNames(iName, iChoice, loops);
    // With the intro's name gone, the loop's path is the first and only one.
    if (loops && SplitWithoutIntro(iWav, iChoice.mMode))
        names.erase(names.begin());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(OutputPath(iFolder, name));
    return paths;
}

std::vector<std::string> ExportSong(const TWav& iWav, const std::string& iFolder,
                                    const std::string& iName, const ExportShape& iShape,
                                    const OutputChoice& iChoice, SongsAtWork iAtWork,
                                    TExportFades* iFades)
{
    const bool loops = iWav.IsLoop();
    const OutputFormat format = iChoice.mFormat;
    // A song without a loop is written as Out whatever was chosen, so the code for tags and split
    // below can rely on a loop.
    const OutputMode mode = loops ? iChoice.mMode : OutputMode::Out;
    const std::vector<std::string> paths = SongOutputPaths(iWav, iFolder, iName, iChoice);

    // WriteWav makes its own checks for a song and for a changed source, so nothing below is
    // needed for a plain WAV.
    if (format == OutputFormat::Wav && mode == OutputMode::Out) {
        std::vector<std::string> notes;
        WriteWav(iWav, paths[0], iShape, iAtWork, &notes, iFades);
        return notes;
    }
    if (!iWav.HasSong())
        return {};

    const PcmFormat pcm = PcmFormatOf(iWav);
    // Asked before any output is opened, so a format that can't hold the song leaves no file
    // behind.
    const std::string refusal = EncodeRefusal(format, pcm, mode == OutputMode::Tags);
    if (!refusal.empty())
        throw EncodeRefused(iName, FormatTitle(format), refusal);
    // No output may take the place of the file that the song is read from.
    for (const std::string& path : paths)
        if (iWav.IsSource(path))
            throw WavException(ErrorKind::CantCreateFile, {FormatName(format), path});

    // Out is the WAV export's PCM; tags and split the intro and one body.
    std::vector<std::string> notes;
    ExportShape shape = iShape;
    if (mode != OutputMode::Out) {
        // One body and no fade, ending or wanted length: the data is the intro followed by the
        // loop once. Only the crossfade is kept from the caller's shape.
        shape = LoopsAndFade(1, 0);
        shape.mCrossfadeMillis = iShape.mCrossfadeMillis;
    }
    ExportPlan plan = PlanExport(iWav, shape, &notes, iFades);
    const double quality = iChoice.mQuality.value_or(DefaultQuality(format));
    // Agrees with SongOutputPaths, which drops the intro's path when the intro has no bytes: a
    // split here has two paths.
    const bool split = mode == OutputMode::Split && plan.mIntroBytes > 0;
    const std::vector<TextTags> comments =
        iChoice.mReplayGain && format != OutputFormat::Wav
            ? LoudnessTags(iWav, plan, split, format, notes)
            : std::vector<TextTags>(2);
    // Opens one output of the chosen format. A WAV takes the loop as a region, an encoder as start
    // and length: 1000 to 5000 becomes 1000 and 4000.
    auto open = [&](const std::string& iPath, uint64_t iDataBytes,
                    const std::optional<LoopRegion>& iLoop,
                    const TextTags& iComments) -> std::unique_ptr<TExportFile> {
        if (format == OutputFormat::Wav)
            return std::make_unique<TWavFile>(iWav, iPath, iDataBytes, iLoop, iAtWork);
        std::optional<LoopTags> tags;
        if (iLoop)
            tags = LoopTags{iLoop->mStart, iLoop->mEnd - iLoop->mStart};
        // A refusal that comes up only at the encoder's set-up is thrown again with the song's
        // name, like the one above.
        try {
            return std::make_unique<TEncodedFile>(
                CreateEncoder(format, iPath, pcm, quality, tags, iComments));
        } catch (const EncodeRefused& e) {
            throw EncodeRefused(iName, FormatTitle(format), e.Message);
        }
    };
    std::vector<std::unique_ptr<TExportFile>> files;
    if (split) {
        // Both files are open before rendering starts, since one pass fills them in turn: the
        // first mIntroBytes bytes go to the intro, the rest to the loop.
        files.push_back(open(paths[0], plan.mIntroBytes, std::nullopt, comments[0]));
        files.push_back(open(paths[1], plan.mBodyBytes, std::nullopt, comments[1]));
        TSplitSink sink(plan.mIntroBytes, files[0]->Sink(), files[1]->Sink());
        RenderSong(iWav, plan, sink);
    } else {
        // The loop as the song holds it: frames of no bytes (a record of no
        // width) still have their places.
        std::optional<LoopRegion> loop;
        // Tags is left as the mode only for a looping song, so loop 0 exists.
        if (mode == OutputMode::Tags)
            loop = LoopRegion{iWav.GetLoop(0).dwStart, iWav.GetLoop(0).dwEnd};
        files.push_back(open(paths[0], plan.DataBytes(), loop, comments[0]));
        RenderSong(iWav, plan, files[0]->Sink());
        // Still Split here means that the intro was empty: paths[0] is then the loop's path, and
        // the plan's data is the body alone.
        if (mode == OutputMode::Split)
            notes.push_back("  the loop starts at the first frame: no intro file, only the loop "
                            "file written.");
    }
    uint64_t unsafe = 0;
    // Every file is finished before one is committed, so an encoder that fails on the second part
    // of a split leaves the first uncommitted too.
    for (const auto& file : files) {
        file->Finish();
        unsafe += file->UnsafeSamples();
    }
    iWav.CheckSourceUnchanged();
    {
        // A stop never leaves one part of a split new and the other old.
        const TStopHold hold;
        for (const auto& file : files)
            file->Commit();
    }
    // The count is summed over all files, so a split reports both parts in one note.
    if (unsafe > 0)
        notes.push_back("  " + std::to_string(unsafe) + (unsafe == 1 ? " sample" : " samples") +
                        " out of range made safe: NaN as 0, infinite or above " +
                        std::to_string(int(kFloatLimit)) + " in magnitude as full scale.");
    return notes;
}
