#pragma once
// The decoders of each kind, opened on a file already open (they take iFd),
// whose first bytes iHead holds (only while they open).
#include <memory>
#include <string>

#include "decode/Decoder.h"
#include "decode/FileHead.h"

std::unique_ptr<TDecoder> OpenFlac(const std::string& iPath, CodedKind iKind, int iFd,
                                   uint64_t iSize, TFileHead& iHead, OpenDepth iDepth);
std::unique_ptr<TDecoder> OpenVorbis(const std::string& iPath, int iFd, uint64_t iSize,
                                     SampleType iType, TFileHead& iHead, OpenDepth iDepth);
std::unique_ptr<TDecoder> OpenOpus(const std::string& iPath, int iFd, uint64_t iSize,
                                   SampleType iType, TFileHead& iHead, OpenDepth iDepth);
std::unique_ptr<TDecoder> OpenMp3(const std::string& iPath, int iFd, uint64_t iSize,
                                  SampleType iType, TFileHead& iHead, OpenDepth iDepth);
