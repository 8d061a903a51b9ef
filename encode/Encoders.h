#pragma once
// The encoders of each format, behind CreateEncoder.
#include "encode/Encoder.h"

std::unique_ptr<TEncoder> CreateFlacEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iLevel, const std::optional<LoopTags>& iTags);
std::unique_ptr<TEncoder> CreateOpusEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iKbits, const std::optional<LoopTags>& iTags);
std::unique_ptr<TEncoder> CreateVorbisEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                              double iQuality,
                                              const std::optional<LoopTags>& iTags);
std::unique_ptr<TEncoder> CreateMp3Encoder(const std::string& iPath, const PcmFormat& iPcm,
                                           double iVbrQuality);
// A RIFF WAVE file with the fmt chunk of iPcm and, for tags, a smpl chunk
// holding one forward loop.
std::unique_ptr<TEncoder> CreateWavEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                           const std::optional<LoopTags>& iTags);

// Empty when libvorbis can set up an encoder for the rate and channels.
std::string VorbisSetupRefusal(const PcmFormat& iPcm);
