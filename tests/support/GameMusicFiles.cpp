#include "support/GameMusicFiles.h"

#include <algorithm>
#include <stdexcept>
#include <zlib.h>

namespace {

void PutBe16(Bytes& ioBytes, uint16_t iValue)
{
    ioBytes.push_back(uint8_t(iValue >> 8));
    ioBytes.push_back(uint8_t(iValue));
}

void PutPadded(Bytes& ioBytes, const std::string& iText, size_t iSize)
{
    for (size_t i = 0; i < iSize; ++i)
        ioBytes.push_back(i < iText.size() ? uint8_t(iText[i]) : 0);
}

// One cycle of a square wave, signed 8-bit.
Bytes SquareCycle(size_t iLength)
{
    Bytes wave;
    for (size_t i = 0; i < iLength; ++i)
        wave.push_back(i < iLength / 2 ? 0x40 : 0xC0);
    return wave;
}

struct Cell {
    bool mNote = false;
    uint16_t mPeriod = 0;
    uint8_t mEffect = 0;
    uint8_t mParam = 0;
};

// The cells of channel 0 (notes) and channel 1 (speed, tempo, last-row
// effect) of iPattern; the tempo goes to a third cell.
std::vector<std::vector<Cell>> Cells(const ModulePattern& iPattern)
{
    std::vector<std::vector<Cell>> rows(iPattern.mRows,
                                        std::vector<Cell>(std::max<uint32_t>(3, iPattern.mVoices)));
    for (uint32_t r = 0; r < iPattern.mRows; ++r)
        for (uint32_t c = 0; c < iPattern.mVoices; ++c)
            if (r % iPattern.mNoteEvery == (c * 3) % iPattern.mNoteEvery) {
                rows[r][c].mNote = true;
                rows[r][c].mPeriod = uint16_t(iPattern.mPeriod - 20 * c - (r / iPattern.mNoteEvery) % 5 * 9);
            }
    auto effect = [](Cell& ioCell, uint8_t iEffect, uint8_t iParam) {
        ioCell.mEffect = iEffect;
        ioCell.mParam = iParam;
    };
    if (iPattern.mSpeed)
        effect(rows[0][1], 0xF, iPattern.mSpeed);
    if (iPattern.mTempo)
        effect(rows[0][2], 0xF, iPattern.mTempo);
    if (iPattern.mLastRowEffect)
        effect(rows.back()[1], iPattern.mLastRowEffect->first, iPattern.mLastRowEffect->second);
    return rows;
}

} // namespace

Bytes MakeMod(const std::vector<uint8_t>& iOrders, const std::vector<ModulePattern>& iPatterns)
{
    const Bytes wave = SquareCycle(64);
    Bytes out;
    PutPadded(out, "brelvo test", 20);
    // Sample 1: name, length in words, finetune, volume, loop start and length in words.
    PutPadded(out, "square", 22);
    PutBe16(out, uint16_t(wave.size() / 2));
    out.push_back(0);
    out.push_back(64);
    PutBe16(out, 0);
    PutBe16(out, uint16_t(wave.size() / 2));
    for (int i = 1; i < 31; ++i) {
        PutPadded(out, "", 22);
        PutBe16(out, 0);
        out.push_back(0);
        out.push_back(0);
        PutBe16(out, 0);
        PutBe16(out, 1);
    }
    out.push_back(uint8_t(iOrders.size()));
    out.push_back(127);
    for (size_t i = 0; i < 128; ++i)
        out.push_back(i < iOrders.size() ? iOrders[i] : 0);
    PutText(out, "M.K.");
    for (const ModulePattern& pattern : iPatterns) {
        if (pattern.mRows != 64)
            throw std::invalid_argument("a MOD pattern has 64 rows");
        for (const std::vector<Cell>& row : Cells(pattern))
            for (size_t c = 0; c < 4; ++c) {
                const Cell cell = c < row.size() ? row[c] : Cell{};
                const uint16_t period = cell.mNote ? cell.mPeriod : 0;
                const uint8_t sample = cell.mNote ? 1 : 0;
                out.push_back(uint8_t((sample & 0xF0) | (period >> 8)));
                out.push_back(uint8_t(period));
                out.push_back(uint8_t((sample & 0x0F) << 4 | cell.mEffect));
                out.push_back(cell.mParam);
            }
    }
    Append(out, wave);
    return out;
}

namespace {

// An XM note from an Amiga period, near enough: C-2 (428) is note 25.
uint8_t XmNote(uint16_t iPeriod)
{
    uint8_t note = 25;
    for (uint16_t period = 428; period > iPeriod && note < 96; period = uint16_t(period * 944 / 1000))
        ++note;
    return note;
}

} // namespace

Bytes MakeXm(const std::vector<uint8_t>& iOrders, const std::vector<ModulePattern>& iPatterns,
             uint16_t iRestart, uint16_t iSpeed, uint16_t iTempo)
{
    constexpr uint16_t kChannels = 2;
    Bytes out;
    PutText(out, "Extended Module: ");
    PutPadded(out, "brelvo test", 20);
    out.push_back(0x1A);
    PutPadded(out, "brelvo", 20);
    PutLe16(out, 0x0104);
    PutLe32(out, 276); // the header from here: 20 bytes of fields and the order table
    PutLe16(out, uint16_t(iOrders.size()));
    PutLe16(out, iRestart);
    PutLe16(out, kChannels);
    PutLe16(out, uint16_t(iPatterns.size()));
    PutLe16(out, 1);
    PutLe16(out, 1); // linear frequencies
    PutLe16(out, iSpeed);
    PutLe16(out, iTempo);
    for (size_t i = 0; i < 256; ++i)
        out.push_back(i < iOrders.size() ? iOrders[i] : 0);
    for (const ModulePattern& pattern : iPatterns) {
        Bytes data;
        for (const std::vector<Cell>& row : Cells(pattern))
            for (size_t c = 0; c < kChannels; ++c) {
                // Note, instrument, volume, effect, parameter; a speed or
                // tempo above 31 is a tempo (F) either way.
                const Cell cell = row[c];
                data.push_back(cell.mNote ? XmNote(cell.mPeriod) : 0);
                data.push_back(cell.mNote ? 1 : 0);
                data.push_back(0);
                data.push_back(cell.mEffect);
                data.push_back(cell.mParam);
            }
        PutLe32(out, 9);
        out.push_back(0);
        PutLe16(out, uint16_t(pattern.mRows));
        PutLe16(out, uint16_t(data.size()));
        Append(out, data);
    }
    // Instrument 1 with one sample: header size 263 (FT2's), the sample
    // header's size, key map, envelopes and their settings, fadeout, padding.
    const Bytes wave = SquareCycle(64);
    PutLe32(out, 263);
    PutPadded(out, "square", 22);
    out.push_back(0);
    PutLe16(out, 1);
    PutLe32(out, 40);
    out.insert(out.end(), 96 + 48 + 48 + 14, 0);
    PutLe16(out, 0);
    out.insert(out.end(), 22, 0);
    // The sample: length, loop start, loop length, volume, finetune, type
    // (1: forward loop), panning, relative note, reserved, name.
    PutLe32(out, uint32_t(wave.size()));
    PutLe32(out, 0);
    PutLe32(out, uint32_t(wave.size()));
    out.push_back(64);
    out.push_back(0);
    out.push_back(1);
    out.push_back(128);
    out.push_back(0);
    out.push_back(0);
    PutPadded(out, "square", 22);
    // Delta-coded samples.
    uint8_t last = 0;
    for (uint8_t sample : wave) {
        out.push_back(uint8_t(sample - last));
        last = sample;
    }
    return out;
}

Bytes MakeS3m(const std::vector<uint8_t>& iOrders, const std::vector<ModulePattern>& iPatterns,
              uint8_t iSpeed, uint8_t iTempo)
{
    // Layout: header (96 bytes), orders (even count), parapointers of the one
    // instrument and of the patterns, then at 16-byte boundaries the
    // instrument (80 bytes), the patterns and the sample data.
    const size_t orderCount = iOrders.size() + (iOrders.size() % 2);
    Bytes out;
    PutPadded(out, "brelvo test", 28);
    out.push_back(0x1A);
    out.push_back(16);
    PutLe16(out, 0);
    PutLe16(out, uint16_t(orderCount));
    PutLe16(out, 1);
    PutLe16(out, uint16_t(iPatterns.size()));
    PutLe16(out, 0);      // flags
    PutLe16(out, 0x1320); // Scream Tracker 3.20
    PutLe16(out, 2);      // unsigned samples
    PutText(out, "SCRM");
    out.push_back(64); // global volume
    out.push_back(iSpeed);
    out.push_back(iTempo);
    out.push_back(0xB0); // stereo, master volume 48
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), 8 + 2, 0);
    for (int c = 0; c < 32; ++c)
        out.push_back(c < 3 ? uint8_t(c) : 255);
    for (size_t i = 0; i < orderCount; ++i)
        out.push_back(i < iOrders.size() ? iOrders[i] : 255);
    const size_t pointers = out.size();
    out.insert(out.end(), 2 * (1 + iPatterns.size()), 0);
    auto align = [&] {
        while (out.size() % 16)
            out.push_back(0);
        return uint16_t(out.size() / 16);
    };
    const uint16_t instrument = align();
    out[pointers] = uint8_t(instrument);
    out[pointers + 1] = uint8_t(instrument >> 8);
    const size_t instrumentAt = out.size();
    const Bytes wave = SquareCycle(64);
    out.push_back(1);
    PutPadded(out, "square.raw", 12);
    out.insert(out.end(), 3, 0); // the sample's parapointer, set below
    PutLe32(out, uint32_t(wave.size()));
    PutLe32(out, 0);
    PutLe32(out, uint32_t(wave.size()));
    out.push_back(64);
    out.push_back(0);
    out.push_back(0);
    out.push_back(1); // looped
    PutLe32(out, 8363);
    out.insert(out.end(), 12, 0);
    PutPadded(out, "square", 28);
    PutText(out, "SCRS");
    for (size_t p = 0; p < iPatterns.size(); ++p) {
        const uint16_t at = align();
        out[pointers + 2 + 2 * p] = uint8_t(at);
        out[pointers + 3 + 2 * p] = uint8_t(at >> 8);
        if (iPatterns[p].mRows != 64)
            throw std::invalid_argument("an S3M pattern has 64 rows");
        Bytes data;
        for (const std::vector<Cell>& row : Cells(iPatterns[p])) {
            for (size_t c = 0; c < row.size(); ++c) {
                const Cell cell = row[c];
                uint8_t what = uint8_t(c);
                if (cell.mNote)
                    what |= 0x20;
                if (cell.mEffect)
                    what |= 0x80;
                if (what == c)
                    continue;
                data.push_back(what);
                if (cell.mNote) {
                    data.push_back(0x40); // C-4
                    data.push_back(1);
                }
                if (cell.mEffect) {
                    // MOD's F (speed or tempo), B and D are S3M's A/T, B and C.
                    uint8_t command = cell.mEffect == 0xB ? 2 : cell.mEffect == 0xD ? 3 : 1;
                    if (cell.mEffect == 0xF && cell.mParam >= 32)
                        command = 20;
                    data.push_back(command);
                    data.push_back(cell.mParam);
                }
            }
            data.push_back(0);
        }
        PutLe16(out, uint16_t(data.size() + 2));
        Append(out, data);
    }
    const uint16_t sample = align();
    out[instrumentAt + 13] = 0;
    out[instrumentAt + 14] = uint8_t(sample);
    out[instrumentAt + 15] = uint8_t(sample >> 8);
    for (uint8_t value : wave)
        out.push_back(uint8_t(value ^ 0x80));
    return out;
}

Bytes MakeVgm(uint32_t iIntroSteps, uint32_t iLoopSteps, uint32_t iStepSamples, bool iLoop)
{
    // Commands: 0x50 dd writes the PSG, 0x61 nnnn waits nnnn samples, 0x66 ends.
    Bytes data;
    uint32_t loopAt = 0;
    auto tone = [&](uint32_t iStep) {
        const uint16_t period = uint16_t(100 + 37 * (iStep % 7));
        data.push_back(0x50);
        data.push_back(uint8_t(0x80 | (period & 0x0F))); // channel 0 tone, low bits
        data.push_back(0x50);
        data.push_back(uint8_t(period >> 4));
        data.push_back(0x50);
        data.push_back(0x90); // channel 0 at full volume
        for (uint32_t left = iStepSamples; left > 0;) {
            const uint16_t wait = uint16_t(std::min<uint32_t>(left, 0xFFFF));
            data.push_back(0x61);
            data.push_back(uint8_t(wait));
            data.push_back(uint8_t(wait >> 8));
            left -= wait;
        }
    };
    for (uint32_t step = 0; step < iIntroSteps; ++step)
        tone(step);
    loopAt = uint32_t(0x40 + data.size());
    for (uint32_t step = 0; step < iLoopSteps; ++step)
        tone(iIntroSteps + step);
    data.push_back(0x66);

    Bytes out;
    PutText(out, "Vgm ");
    PutLe32(out, uint32_t(0x40 + data.size() - 4));
    PutLe32(out, 0x150);
    PutLe32(out, 3579545); // SN76489 clock
    PutLe32(out, 0);       // YM2413
    PutLe32(out, 0);       // GD3 tag
    PutLe32(out, (iIntroSteps + iLoopSteps) * iStepSamples);
    PutLe32(out, iLoop ? loopAt - 0x1C : 0);
    PutLe32(out, iLoop ? iLoopSteps * iStepSamples : 0);
    PutLe32(out, 60);
    PutLe16(out, 0x0009); // SN76489 feedback
    out.push_back(16);    // shift register width
    out.push_back(0);
    PutLe32(out, 0); // YM2612
    PutLe32(out, 0); // YM2151
    PutLe32(out, 0x40 - 0x34);
    PutLe32(out, 0);
    PutLe32(out, 0);
    Append(out, data);
    return out;
}

Bytes Gzip(const Bytes& iBytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    Bytes out(deflateBound(&stream, uLong(iBytes.size())) + 32);
    stream.next_in = const_cast<Bytef*>(iBytes.data());
    stream.avail_in = uInt(iBytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

namespace {

// The program of the NSF files: init and play at $8000, both RTS.
Bytes NsfProgram()
{
    return {0x60};
}

} // namespace

Bytes MakeNsf(uint8_t iSongs)
{
    // Header: "NESM" 1A, version, songs, first song, load, init and play
    // addresses, name, artist, copyright (32 bytes each), NTSC speed in µs,
    // bank switching (8), PAL speed, PAL/NTSC bits, extra chips, 4 reserved.
    Bytes out;
    PutText(out, "NESM");
    out.push_back(0x1A);
    out.push_back(1);
    out.push_back(iSongs);
    out.push_back(1);
    PutLe16(out, 0x8000);
    PutLe16(out, 0x8000);
    PutLe16(out, 0x8000);
    PutPadded(out, "brelvo test", 32);
    PutPadded(out, "", 32);
    PutPadded(out, "", 32);
    PutLe16(out, 16639);
    out.insert(out.end(), 8, 0);
    PutLe16(out, 19997);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), 4, 0);
    Append(out, NsfProgram());
    return out;
}

Bytes MakeNsfe(uint8_t iSongs, const std::vector<int32_t>& iTimes)
{
    // Chunks: size (4), id (4), data. INFO: load, init, play addresses,
    // PAL/NTSC, extra chips, songs, first song.
    auto chunk = [](Bytes& ioOut, const std::string& iId, const Bytes& iData) {
        PutLe32(ioOut, uint32_t(iData.size()));
        PutText(ioOut, iId);
        Append(ioOut, iData);
    };
    Bytes out;
    PutText(out, "NSFE");
    Bytes info;
    PutLe16(info, 0x8000);
    PutLe16(info, 0x8000);
    PutLe16(info, 0x8000);
    info.push_back(0);
    info.push_back(0);
    info.push_back(iSongs);
    info.push_back(0);
    chunk(out, "INFO", info);
    chunk(out, "DATA", NsfProgram());
    if (!iTimes.empty()) {
        Bytes times;
        for (int32_t time : iTimes)
            PutLe32(times, uint32_t(time));
        chunk(out, "time", times);
    }
    chunk(out, "NEND", {});
    return out;
}
