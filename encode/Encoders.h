#pragma once
// The encoders of each format, behind CreateEncoder.
#include "encode/Encoder.h"

// A signed 24-bit little-endian sample.
inline int32_t ReadSigned24(const uint8_t* iBytes)
{
    const uint32_t bits =
        uint32_t(iBytes[0]) << 8 | uint32_t(iBytes[1]) << 16 | uint32_t(iBytes[2]) << 24;
    return int32_t(bits) >> 8;
}

std::unique_ptr<TEncoder> CreateFlacEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iLevel, const std::optional<LoopTags>& iTags);
std::unique_ptr<TEncoder> CreateOpusEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iKbits, const std::optional<LoopTags>& iTags);
std::unique_ptr<TEncoder> CreateVorbisEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                              double iQuality,
                                              const std::optional<LoopTags>& iTags);
std::unique_ptr<TEncoder> CreateMp3Encoder(const std::string& iPath, const PcmFormat& iPcm,
                                           double iVbrQuality);

// A serial number for a new Ogg stream, from the system's random source;
// no two streams of this process get the same one.
uint32_t NewOggSerial();

// Empty when libvorbis can set up an encoder for the rate and channels.
std::string VorbisSetupRefusal(const PcmFormat& iPcm);
