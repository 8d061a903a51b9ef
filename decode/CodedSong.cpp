/*
 * Turns a coded song file into the format, PCM source and loop of a TWav. InstallCodedSongs stores
 * the sample type in gType and then registers InstalledLoader, which passes that type on to
 * LoadCodedSong. There the PCM is either decoded at once into memory, or the decoder itself is
 * handed to a TDecodedPcm that decodes as it is read.
 */
#include "decode/CodedSong.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/FileIo.h"
#include "decode/DecodedPcm.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

SampleType gType = SampleType::Signed16;

bool InstalledLoader(TWav& ioWav, const std::string& iFileName, bool iReadPcm)
{
    return LoadCodedSong(ioWav, iFileName, gType, iReadPcm);
}

} // namespace

bool LoadCodedSong(TWav& ioWav, const std::string& iPath, SampleType iType, bool iReadPcm)
{
    // A RIFF file under a coded name is the WAV reader's.
    bool riff = false;
    std::unique_ptr<TDecoder> decoder = TDecoder::Open(iPath, iType, OpenDepth::Headers, &riff);
    if (riff)
        return false;
    // Both are copies, since the decoder may be moved into the PCM source below while Assign still
    // needs them.
    const DecodedInfo info = decoder->Info();
    const struct stat status = decoder->Status();
    if (info.PcmBytes() > UINT32_MAX)
        throw WavException(ErrorKind::DecodedTooLarge, {CodedKindName(info.mKind), iPath});
    std::shared_ptr<const TPcmSource> pcm;
    if (iReadPcm) {
        const size_t bytes = size_t(info.PcmBytes());
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<size_t>(bytes, 1)]);
        const size_t frames = decoder->Read(buffer.get(), size_t(info.mFrames));
        if (frames != info.mFrames)
            throw WavException(ErrorKind::ReadFailed);
        uint8_t* data = buffer.get();
        pcm = TMemoryPcm::Owning(std::move(buffer), data, bytes);
    } else {
        // The fade after the last body reads the body's first frames again.
        const uint64_t keepFrom = info.mLoop ? info.mLoop->mStart : 0;
        // At 44100 Hz a 30 s loop keeps min(1323000, 441000) = 441000 frames, a 4 s loop all of
        // its 176400; without a loop nothing is kept.
        const uint64_t keepFrames =
            info.mLoop ? std::min<uint64_t>(info.mLoop->mEnd - info.mLoop->mStart,
                                            uint64_t(kKeptFadeSeconds * info.mFormat.nSamplesPerSec))
                       : 0;
        pcm = std::make_shared<TDecodedPcm>(std::move(decoder), keepFrom, keepFrames);
    }
    ioWav.Assign(info.mFormat, info.HasExtension() ? &info.mExtension : nullptr, std::move(pcm),
                 info.mLoop, iPath, false, &status);
    ioWav.SetLoopNote(info.mLoopProblem);
    return true;
}

void InstallCodedSongs(SampleType iType)
{
    gType = iType;
    SetSongLoader(InstalledLoader);
}
