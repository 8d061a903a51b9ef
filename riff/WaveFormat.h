#pragma once
#include <cstdint>

// The on-disk records of a song, in file order and without gaps, so that
// they can be read from and written to the file as they stand (x86-64 is
// little-endian, as the file is).
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

// The 36-byte header of a 'smpl' chunk; only cSampleLoops is used.
struct SamplerInfo {
    uint32_t dwManufacturer;
    uint32_t dwProduct;
    uint32_t dwSamplePeriod;
    uint32_t dwMIDIUnityNote;
    uint32_t dwMIDIPitchFraction;
    uint32_t dwSMPTEFormat;
    uint32_t dwSMPTEOffset;
    uint32_t cSampleLoops;
    uint32_t cbSamplerData;
};

// One loop record. dwStart is the first frame of the loop body, dwEnd the
// first frame after it.
struct SampleLoop {
    uint32_t dwIdentifier;
    uint32_t dwType;
    uint32_t dwStart;
    uint32_t dwEnd;
    uint32_t dwFraction;
    uint32_t dwPlayCount;
};
// The 'smpl' chunk this program writes: its header and one forward loop.
struct OneLoopSmpl {
    SamplerInfo mSampler;
    SampleLoop mLoop;
};
// What an extensible format record (tag kTagExtensible, cbSize 22) holds
// after its first 18 bytes.
struct WaveFormatExtension {
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    uint8_t SubFormat[16]; // a GUID whose first two bytes are a format tag
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(SamplerInfo) == 36);
static_assert(sizeof(SampleLoop) == 24);
static_assert(sizeof(WaveFormatExtension) == 22);
static_assert(sizeof(OneLoopSmpl) == 60);

// Format tags of wFormatTag.
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3; // IEEE float
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;
constexpr uint16_t kTagExtensible = 0xFFFE; // the real tag is in the sub-format
