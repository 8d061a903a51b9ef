/*
 * Chooses the format's own module, first to ask whether it can hold the song's PCM and then to
 * open an encoder on a path, so that a caller can drop an unsuitable song before it makes a file.
 */
#include "encode/Encoders.h"

std::string EncodeRefusal(OutputFormat iFormat, const PcmFormat& iPcm, bool iTags)
{
    if (iFormat == OutputFormat::Wav)
        return "";
    // The mode is asked about first, so an MP3 with loop tags is refused for the tags even when
    // its channels would fail too.
    if (iTags) {
        if (std::string refusal = ModeRefusal(iFormat, OutputMode::Tags); !refusal.empty())
            return refusal;
    }
    // The checks of each format below count on PCM that has passed this one.
    if (std::string refusal = CommonRefusal(iFormat, iPcm); !refusal.empty())
        return refusal;
    switch (iFormat) {
    case OutputFormat::Flac: return FlacRefusal(iPcm);
    case OutputFormat::Opus: return OpusRefusal(iPcm);
    case OutputFormat::Vorbis: return VorbisRefusal(iPcm);
    case OutputFormat::Mp3: return Mp3Refusal(iPcm);
    case OutputFormat::Wav: break;
    }
    return "";
}

std::unique_ptr<TEncoder> CreateEncoder(OutputFormat iFormat, const std::string& iPath,
                                        const PcmFormat& iPcm, double iQuality,
                                        const std::optional<LoopTags>& iTags,
                                        const TextTags& iComments)
{
    switch (iFormat) {
    case OutputFormat::Flac: return CreateFlacEncoder(iPath, iPcm, iQuality, iTags, iComments);
    case OutputFormat::Opus: return CreateOpusEncoder(iPath, iPcm, iQuality, iTags, iComments);
    case OutputFormat::Vorbis: return CreateVorbisEncoder(iPath, iPcm, iQuality, iTags, iComments);
    // iTags is not handed on, as MP3 keeps no loop tags; EncodeRefusal says so beforehand.
    case OutputFormat::Mp3: return CreateMp3Encoder(iPath, iPcm, iQuality, iComments);
    case OutputFormat::Wav: break; // the export's own WAV writer
    }
    return nullptr;
}
