#pragma once
// The decoders of each kind, opened on a file already open (they take iFd).
#include <memory>
#include <string>

#include "decode/Decoder.h"

std::unique_ptr<TDecoder> OpenFlac(const std::string& iPath, CodedKind iKind, int iFd,
                                   uint64_t iSize);
std::unique_ptr<TDecoder> OpenVorbis(const std::string& iPath, int iFd, uint64_t iSize,
                                     LossyBits iBits);
std::unique_ptr<TDecoder> OpenOpus(const std::string& iPath, int iFd, uint64_t iSize,
                                   LossyBits iBits, OpenDepth iDepth);
std::unique_ptr<TDecoder> OpenMp3(const std::string& iPath, int iFd, uint64_t iSize,
                                  LossyBits iBits);
