#include "encode/FormatExport.h"

#include "common/OutputPath.h"
#include "wave/TWav.h"

namespace {

// The name without the extension of its last component.
std::string Stem(const std::string& iName)
{
    const size_t separator = iName.find_last_of("/\\");
    const size_t dot = iName.rfind('.');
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
    if (iLoops && iChoice.mMode == OutputMode::Split)
        return {Stem(iName) + "-intro" + extension, Stem(iName) + "-loop" + extension};
    return {wav ? iName : Stem(iName) + extension};
}

PcmFormat PcmFormatOf(const TWav& iWav)
{
    const WAVEFORMATEX& format = iWav.mFormat;
    PcmFormat pcm;
    pcm.mChannels = format.nChannels;
    pcm.mSampleRate = format.nSamplesPerSec;
    pcm.mBitsPerSample = format.wBitsPerSample;
    const uint8_t* record = reinterpret_cast<const uint8_t*>(&format);
    pcm.mFmtChunk.assign(record, record + sizeof format);
    const uint32_t bits = format.wBitsPerSample;
    if (format.wFormatTag == 1) {
        pcm.mKind = bits == 8    ? SampleKind::U8
                    : bits == 16 ? SampleKind::S16
                    : bits == 24 ? SampleKind::S24
                    : bits == 32 ? SampleKind::S32
                                 : SampleKind::Other;
    } else if (format.wFormatTag == 3) {
        pcm.mKind = bits == 32 ? SampleKind::F32 : bits == 64 ? SampleKind::F64 : SampleKind::Other;
    }
    // The frames must be what the format record's block says.
    if (pcm.FrameBytes() != uint32_t(iWav.mBlockSize) || bits % 8 != 0)
        pcm.mKind = SampleKind::Other;
    return pcm;
}

void ExportSong(const TWav& iWav, const std::string& iFolder, const std::string& iName,
                int32_t iLoopNum, double iFadeTime, const OutputChoice& iChoice)
{
    const bool loops = iWav.mIsLoop;
    const OutputFormat format = iChoice.mFormat;
    const OutputMode mode = loops ? iChoice.mMode : OutputMode::Out;
    std::vector<std::string> paths;
    for (const std::string& name : OutputNames(iName, iChoice, loops))
        paths.push_back(OutputPath(iFolder, name));

    if (format == OutputFormat::Wav && mode == OutputMode::Out) {
        iWav.Save(paths[0], iLoopNum, iFadeTime);
        return;
    }
    if (!iWav.mWave)
        return;

    const PcmFormat pcm = PcmFormatOf(iWav);
    const std::string refusal = EncodeRefusal(format, pcm, mode == OutputMode::Tags);
    if (!refusal.empty())
        throw EncodeRefused("Can't write " + iName + " as " + FormatTitle(format) + ": " + refusal +
                            ".");
    for (const std::string& path : paths)
        if (iWav.IsSource(path))
            throw WavException(std::string("Can't create ") + FormatName(format) + " file(" + path +
                               ").");

    const double quality = iChoice.mQuality.value_or(DefaultQuality(format));
    auto create = [&](const std::string& iPath, const std::optional<LoopTags>& iTags) {
        try {
            return CreateEncoder(format, iPath, pcm, quality, iTags);
        } catch (const EncodeRefused& e) {
            throw EncodeRefused("Can't write " + iName + " as " + FormatTitle(format) + ": " +
                                e.Message + ".");
        }
    };
    const uint8_t* wave = iWav.mWave.get();
    const uint32_t intro = iWav.IntroBytes();
    const uint32_t body = iWav.LoopBytes();
    const uint32_t frameBytes = uint32_t(iWav.mBlockSize);
    switch (mode) {
    case OutputMode::Out: {
        auto encoder = create(paths[0], std::nullopt);
        if (loops)
            iWav.Render(iLoopNum, iFadeTime, [&](const uint8_t* iData, size_t iCount) {
                encoder->Write(iData, iCount);
            });
        else
            encoder->Write(wave, iWav.mWaveSize);
        encoder->Commit();
        break;
    }
    case OutputMode::Tags: {
        const LoopTags tags{intro / frameBytes, body / frameBytes};
        auto encoder = create(paths[0], tags);
        encoder->Write(wave, size_t(intro) + body);
        encoder->Commit();
        break;
    }
    case OutputMode::Split: {
        auto introPart = create(paths[0], std::nullopt);
        auto bodyPart = create(paths[1], std::nullopt);
        introPart->Write(wave, intro);
        bodyPart->Write(wave + intro, body);
        introPart->Finish();
        bodyPart->Finish();
        introPart->Commit();
        bodyPart->Commit();
        break;
    }
    }
}

SongExportSettings FormatExportSettings(const std::string& iFolder, int32_t iLoopNum,
                                        double iFadeTime, const OutputChoice& iChoice)
{
    SongExportSettings settings{iFolder, iLoopNum, iFadeTime, {}};
    settings.mWrite = [iFolder, iLoopNum, iFadeTime, iChoice](const TWav& iWav,
                                                              const SongData& iSong) {
        ExportSong(iWav, iFolder, iSong.mName, iLoopNum, iFadeTime, iChoice);
    };
    return settings;
}
