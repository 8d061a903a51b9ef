#pragma once
// Multichannel songs are in WAV order (the speakers of the channel mask, lowest
// bit first); Vorbis and Opus (mapping family 1) carry them in Vorbis order.
#include <cstdint>
#include <vector>

// For each Vorbis channel in turn, the song's channel that goes there.
// iMask is the extensible record's channel mask, 0 where the song has none
// (WAV's default speakers for the count then apply). Up to 8 channels the
// Vorbis layout of the count is filled by speaker (a side pair stands in for
// a missing back pair and the other way round; channels of other speakers
// take the slots left, in order); above 8 the order stays as it is.
std::vector<uint32_t> VorbisChannelOrder(uint32_t iChannels, uint32_t iMask);

// The speakers WAV means for iChannels channels without a mask (mono,
// stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1); 0 above 8.
uint32_t DefaultChannelMask(uint32_t iChannels);
