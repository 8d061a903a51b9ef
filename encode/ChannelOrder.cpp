#include "encode/ChannelOrder.h"

#include <array>
#include <numeric>

namespace {

// The speaker bits of the WAVE channel mask.
constexpr uint32_t FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, BC = 0x100,
                   SL = 0x200, SR = 0x400;

// The Vorbis layouts of 1 to 8 channels, as speakers.
const std::array<std::vector<uint32_t>, 9> kVorbisLayouts = {{
    {},
    {FC},
    {FL, FR},
    {FL, FC, FR},
    {FL, FR, BL, BR},
    {FL, FC, FR, BL, BR},
    {FL, FC, FR, BL, BR, LFE},
    {FL, FC, FR, SL, SR, BC, LFE},
    {FL, FC, FR, SL, SR, BL, BR, LFE},
}};

// The speakers a WAV file of that many channels means without a mask:
// mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1.
constexpr uint32_t kDefaultMasks[9] = {0,     FC,    FL | FR, FL | FR | FC, FL | FR | BL | BR,
                                       0x37u, 0x3Fu, 0x70Fu,  0x63Fu};

uint32_t StandIn(uint32_t iSpeaker)
{
    switch (iSpeaker) {
    case BL: return SL;
    case BR: return SR;
    case SL: return BL;
    case SR: return BR;
    default: return 0;
    }
}

} // namespace

std::vector<uint32_t> VorbisChannelOrder(uint32_t iChannels, uint32_t iMask)
{
    std::vector<uint32_t> order(iChannels);
    std::iota(order.begin(), order.end(), 0u);
    // Mono and stereo need no reordering, so their mask is not looked at.
    if (iChannels < 3 || iChannels > 8)
        return order;
    // Each channel's speaker: the mask's set bits from the lowest; 0 for
    // channels past them.
    const uint32_t mask = iMask != 0 ? iMask : DefaultChannelMask(iChannels);
    std::vector<uint32_t> speakers(iChannels, 0);
    uint32_t bits = mask;
    for (uint32_t c = 0; c < iChannels && bits != 0; ++c) {
        // Isolates the lowest set bit; the next line clears it. Mask 0x3F gives 0x1, 0x2, 0x4 and
        // so on.
        speakers[c] = bits & (~bits + 1);
        bits &= bits - 1;
    }
    const std::vector<uint32_t>& layout = kVorbisLayouts[iChannels];
    constexpr uint32_t kFree = UINT32_MAX;
    std::vector<uint32_t> slotChannel(iChannels, kFree);
    std::vector<bool> placed(iChannels, false);
    auto place = [&](auto iSpeakerOfSlot) {
        for (uint32_t slot = 0; slot < iChannels; ++slot) {
            if (slotChannel[slot] != kFree)
                continue;
            const uint32_t wanted = iSpeakerOfSlot(layout[slot]);
            for (uint32_t c = 0; c < iChannels && wanted != 0; ++c)
                if (!placed[c] && speakers[c] == wanted) {
                    slotChannel[slot] = c;
                    placed[c] = true;
                    break;
                }
        }
    };
    place([](uint32_t iSpeaker) { return iSpeaker; });
    place(StandIn);
    uint32_t next = 0;
    for (uint32_t slot = 0; slot < iChannels; ++slot) {
        if (slotChannel[slot] != kFree)
            continue;
        // As many channels as slots are left, so this stops before the end.
        while (placed[next])
            ++next;
        slotChannel[slot] = next;
        placed[next] = true;
    }
    return slotChannel;
}

uint32_t DefaultChannelMask(uint32_t iChannels)
{
    return iChannels < 9 ? kDefaultMasks[iChannels] : 0;
}
