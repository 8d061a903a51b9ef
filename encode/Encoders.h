#pragma once
// The encoders of each format, behind CreateEncoder and EncodeRefusal
// (Encoders.cpp), which ask each format's own.
#include "encode/Encoder.h"

std::unique_ptr<TEncoder> CreateFlacEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iLevel, const std::optional<LoopTags>& iTags,
                                            const TextTags& iComments);
std::unique_ptr<TEncoder> CreateOpusEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                            double iKbits, const std::optional<LoopTags>& iTags,
                                            const TextTags& iComments);
std::unique_ptr<TEncoder> CreateVorbisEncoder(const std::string& iPath, const PcmFormat& iPcm,
                                              double iQuality, const std::optional<LoopTags>& iTags,
                                              const TextTags& iComments);
// The comments go into an ID3v2 tag as TXXX frames.
std::unique_ptr<TEncoder> CreateMp3Encoder(const std::string& iPath, const PcmFormat& iPcm,
                                           double iVbrQuality, const TextTags& iComments);

// A serial number for a new Ogg stream, from the system's random source;
// no two streams of this process get the same one.
uint32_t NewOggSerial();

// Each encoder's own refusals of PCM that passed CommonRefusal: empty when
// it can take iPcm, else why not.
std::string FlacRefusal(const PcmFormat& iPcm);
std::string OpusRefusal(const PcmFormat& iPcm);
std::string VorbisRefusal(const PcmFormat& iPcm); // with what libvorbis refuses to set up
std::string Mp3Refusal(const PcmFormat& iPcm);
