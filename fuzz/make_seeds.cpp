// Writes the seed corpus of every fuzz target into FOLDER/<target>/.
//   make_seeds FOLDER
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/GameMusicFiles.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"

namespace {

using Seeds = std::vector<std::pair<std::string, Bytes>>;

Bytes FromText(const std::string& iText)
{
    // The copy runs over the string's whole size, so a NUL inside iText is kept; the ini seeds
    // need that, as a NUL divides their command from the file.
    return Bytes(iText.begin(), iText.end());
}

// The wave target's input: loop count, fade byte, 16-bit offset, the file.
Bytes WavInput(uint8_t iLoops, uint8_t iFade, uint16_t iOffset, const Bytes& iFile)
{
    // The offset goes low byte first: 0x1234 becomes 0x34, 0x12. With the loop count and the fade
    // byte this makes a fixed four-byte head, so the file starts at byte 4.
    Bytes input = {iLoops, iFade, uint8_t(iOffset), uint8_t(iOffset >> 8)};
    Append(input, iFile);
    return input;
}

Seeds WavSeeds()
{
    // Shared by two stereo songs: 4000 bytes are 1000 frames at 16 bits, which hold the loop 10 to
    // 900, but 2000 frames at 8 bits. There the first record, at 2001, lies past the end and only
    // the second, 0 to 1, lies inside.
    const Bytes pcm = Pattern(4000);
    // A looping song inside an archive, read at its data offset.
    const std::vector<OvkEntry> entries = {
        {"bgm01.wav", Song(1, 8000, 8, Pattern(3000), {{2100, 2900}})}};
    // The RIFF header does not come first here: a whole JUNK chunk precedes it, so a reader that
    // looks only at byte 0 finds no song.
    Bytes riffAfterJunk = Chunk("JUNK", Pattern(5));
    Append(riffAfterJunk, Song(1, 100, 8, Pattern(300), {{10, 50}}));
    Bytes fmt16 = FmtData(1, 100, 16);
    // Cut to the sixteen bytes of the plain PCM fields, without the extension size that a
    // WAVEFORMATEX ends with.
    fmt16.resize(16);
    // The broken cases each bend one thing in a file otherwise well formed: "data-too-long"
    // declares 0xFFFFFF00 bytes but holds 16, and "loop-not-inside" loops from 2500 in a song of
    // 100 frames. The offset of "in-archive" has to fit 16 bits, since the head stores no more.
    return {
        {"plain-8bit", WavInput(2, 255, 0, Song(1, 8000, 8, Pattern(777)))},
        {"loop-8bit-mono", WavInput(2, 255, 0, Song(1, 100, 8, Pattern(3000), {{2100, 2900}}))},
        {"loop-16bit-stereo", WavInput(3, 200, 0, Song(2, 1000, 16, pcm, {{10, 900}}))},
        {"loop-one-frame", WavInput(1, 255, 0, Song(1, 1000, 16, Pattern(4002), {{2000, 2001}}))},
        {"loop-24bit", WavInput(1, 255, 0, Song(1, 1000, 24, Pattern(3 * 3000), {{2500, 2900}}))},
        {"loop-two-records", WavInput(2, 128, 0, Song(2, 22050, 8, pcm, {{2001, 2002}, {0, 1}}))},
        {"loop-not-inside", WavInput(2, 255, 0, Song(1, 100, 8, Pattern(100), {{2500, 90000}}))},
        {"smpl-no-loops",
         WavInput(2, 255, 0,
                  Riff({Chunk("fmt ", FmtData(1, 100, 8)), Chunk("data", Pattern(31)),
                        Chunk("smpl", SmplData({}))}))},
        {"odd-chunk-between",
         WavInput(2, 255, 0,
                  Riff({Chunk("fmt ", FmtData(1, 100, 8)), Chunk("LIST", Pattern(3)),
                        Chunk("data", Pattern(4001)), Chunk("smpl", SmplData({{2100, 3000}}))}))},
        {"fmt-16-bytes", WavInput(0, 255, 0,
                                  Riff({Chunk("fmt ", fmt16), Chunk("data", Pattern(5000)),
                                        Chunk("smpl", SmplData({{2200, 2400}}))}))},
        {"smpl-before-data",
         WavInput(2, 255, 0,
                  Riff({Chunk("fmt ", FmtData(1, 100, 8)), Chunk("smpl", SmplData({{10, 20}})),
                        Chunk("data", Pattern(64))}))},
        {"data-too-long", WavInput(2, 255, 0,
                                   Riff({Chunk("fmt ", FmtData(1, 100, 8)),
                                         ChunkWithSize("data", 0xFFFFFF00u, Pattern(16))}))},
        {"smpl-too-many-loops",
         WavInput(2, 255, 0,
                  Riff({Chunk("fmt ", FmtData(1, 100, 8)), Chunk("data", Pattern(64)),
                        ChunkWithSize("smpl", 60, SmplData({{10, 20}}))}))},
        {"after-junk-chunk", WavInput(2, 255, 0, riffAfterJunk)},
        {"in-archive", WavInput(2, 255, uint16_t(OvkDataOffset(entries, 0)), OvkArchive(entries))},
        {"only-riff", WavInput(0, 0, 0, FromText("RIFF\x04\0\0\0WAVE"))},
    };
}

Seeds OvkSeeds()
{
    // The entries differ in name and content: a looping song, a name of non-ASCII bytes with an
    // upper-case extension, and a file that is no song at all.
    const std::vector<OvkEntry> entries = {
        {"bgm01.wav", Song(1, 8000, 8, Pattern(300), {{210, 290}})},
        {"\x83\x5e\x83\x43\x83\x67\x83\x8b.WAV", Song(1, 8000, 8, Pattern(100))},
        {"readme.txt", FromText("text")},
    };
    // With its extension the name has 304 characters, more than the 255 bytes a Linux file name
    // may have.
    Bytes longName = OvkArchive({{std::string(300, 'n') + ".wav", Pattern(10)}});
    Bytes empty = {0, 0, 0};
    Bytes shortHeader = {2, 0};
    // The loop sets one byte in each group of three, at 3, 6 and so on up to 252, so none of those
    // 84 entries is zero and could end the list. It writes by index, so the header must already be
    // at least 253 bytes long.
    Bytes noTerminator = OvkHeader(1, {});
    for (size_t i = 3; i < 255; i += 3)
        noTerminator[i] = 1;
    Bytes pageTooLong = OvkHeader(1, {1, 2});
    // The explicit length 6 keeps the NUL after "x.wav"; built from the literal alone, the string
    // would stop at five characters.
    Append(pageTooLong, OvkPageHeader(273, 0, std::string("x.wav\0", 6)));
    return {
        {"three-entries", OvkArchive(entries)},
        {"one-entry", OvkArchive({entries[0]})},
        {"long-name", longName},
        {"empty-header", empty},
        {"short-header", shortHeader},
        {"no-terminator", noTerminator},
        {"page-too-long", pageTooLong},
        {"pointer-beyond-end", OvkHeader(1, {200, 300})},
        {"header-longer-than-file", Bytes{0xFF, 0xFF, 0xFF, 1, 0, 0}},
    };
}

Seeds SplitPathSeeds()
{
    // "long" comes to 278 bytes, as its one Japanese character takes three in UTF-8. In
    // "no-extension" the only dot belongs to the folder, so a search for the last dot of the whole
    // path would find a wrong extension.
    return {
        {"unix", FromText("/home/user/music/bgm01.wav")},
        {"drive", FromText("C:\\Games\\data\\sound.OVK")},
        {"dots", FromText("../a.b/c.tar.gz")},
        {"dotdot", FromText("dir/..")},
        {"japanese", FromText("曲/タイトル.wav")},
        {"long", FromText(std::string(250, 'a') + "/" + std::string(20, 'b') + "あ.wav")},
        {"no-extension", FromText("folder.d/name")},
    };
}

Seeds IniSeeds()
{
    const std::string settings =
        "[MainForm]\r\nWidth=808\r\nHeight=705\r\n\r\n[Data]\r\n"
        "LoadFolder=/home/user\r\nSaveFolder= \"/tmp/out \"\r\n"
        "LoopNum=0x5\r\nFadeTime=3.2\r\n[Form3]\r\nWidth=$1F0\r\nHeight=-12\r\n";
    // A seed without a NUL is all file and is only read; with one, the part before it is section,
    // key and value to write. The literals are split after \x01 because a hex escape takes in all
    // hex digits that follow, here the "Fa" of FadeTime and the 9. The length 17 is 5 + 9 + 3. The
    // 3000 characters of "long-value" go beyond the 2047 at which the string reading is cut.
    return {
        {"settings", FromText(settings)},
        {"write-fade", FromText(std::string("Data\x01"
                                            "FadeTime\x01"
                                            "9.9",
                                            17) +
                                '\0' + settings)},
        {"write-new-section", FromText(std::string("Extra\x01Key\x01  spaced  ") + '\0' +
                                       "; comment\nkey=before\n[data]\nloopnum = 7")},
        {"odd-lines",
         FromText("[Data\nLoopNum=1\n[ Data ]\n LoopNum = abc\nFadeTime=1e-7\n=x\n[]\n")},
        {"long-value", FromText("[Data]\nLoadFolder=" + std::string(3000, 'v') + "\n")},
    };
}

Seeds LoopListSeeds()
{
    // The double backslashes put the escape sequences themselves into the text, not a tab or an
    // escape character. "malformed" has a loop that ends before it starts, 9 to 2, then a row of
    // only two fields.
    return {
        {"window", FromText("bgm.wav\t/home/user/bgm.wav\t0\t44100\t441000\tsize=1764044"
                            "\tmtime=1700000000123456789\n")},
        {"find-loop", FromText("a.wav\ta.wav\t0\t2003\t20452\t0.949\tseam: smooth\r\n"
                               "b.wav\tb.wav\t0\tnone\n\n")},
        {"escapes", FromText("tab\\there\\x1b.wav\t/m/p.ovk\t-12\t1\t4294967295\n")},
        {"malformed", FromText("a\tb\t0\t9\t2\nc\td\n")},
    };
}

Seeds NumberSeeds()
{
    Seeds seeds;
    // 2147483648 and -2147483649 lie one step outside the int32_t range on either side. Each text
    // also names its seed, so two texts that differ only in characters main replaces would share
    // one file.
    for (const char* text : {"3.2", "  -7x", "+12", "0x10", "1e-7", "9.9", "1E20", "2147483648",
                             "-2147483649", ".5", "5.", "1e", "inf", "nan", "0.30000000000000004",
                             "123456789012345678", "\t-0.0000123e+3s"})
        seeds.push_back({text, FromText(text)});
    return seeds;
}

} // namespace

ModulePattern SeedPattern(uint16_t iPeriod, uint8_t iSpeed, uint8_t iJump = 0)
{
    ModulePattern pattern;
    pattern.mPeriod = iPeriod;
    pattern.mSpeed = iSpeed;
    // iJump is the order position to jump to plus one, so that 0 can mean no jump: 3 gives effect
    // 0xB, the position jump, with parameter 2.
    if (iJump)
        pattern.mLastRowEffect = {{0xB, uint8_t(iJump - 1)}};
    return pattern;
}

Seeds ModuleSeeds()
{
    // The last pattern jumps to position 1, so the song plays 0, 1, 2 and then repeats 1 and 2.
    const std::vector<ModulePattern> patterns = {SeedPattern(428, 1), SeedPattern(381, 0),
                                                 SeedPattern(339, 0, 2)};
    ModulePattern xmPattern = SeedPattern(428, 0, 1);
    xmPattern.mRows = 16;
    // In "mod-subsongs" position 0 jumps to itself, so playing from the start never reaches 1 and
    // 2. Started at 1, the song goes on to 2, which then repeats itself.
    return {
        {"mod-jump", MakeMod({0, 1, 2}, patterns)},
        {"mod-subsongs", MakeMod({0, 1, 2}, {SeedPattern(428, 1, 1), SeedPattern(381, 1),
                                             SeedPattern(339, 1, 3)})},
        {"xm-restart", MakeXm({0, 0}, {xmPattern}, 1)},
        {"s3m-jump", MakeS3m({0, 1, 2}, patterns, 1)},
    };
}

// The target's input: an extension's index, the playlist's length, the file
// and the playlist.
Bytes GmeInput(uint8_t iExtension, const Bytes& iFile, const std::string& iPlaylist = "")
{
    // The playlist's length has one byte, so a playlist may have at most 255 bytes; a longer one
    // would be stored modulo 256. As the playlist comes last, this length is what tells where the
    // file before it ends.
    Bytes input = {iExtension, uint8_t(iPlaylist.size())};
    Append(input, iFile);
    Append(input, FromText(iPlaylist));
    return input;
}

Seeds GmeSeeds()
{
    // Indices 0 to 3 stand for vgm, vgz, nsf and nsfe. The vgz seed is a gzipped vgm, and the
    // playlist of the nsf seed is 29 bytes long.
    return {
        {"vgm-loop", GmeInput(0, MakeVgm(2, 3, 400))},
        {"vgz-no-loop", GmeInput(1, Gzip(MakeVgm(2, 3, 400, false)))},
        {"nsf-playlist", GmeInput(2, MakeNsf(2), "a.nsf::NSF,1,One,0:01,0:00-,\n")},
        {"nsfe-times", GmeInput(3, MakeNsfe(2, {500, 700}))},
    };
}

int main(int iArgc, char** iArgv)
{
    if (iArgc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string root = iArgv[1];
    // All seeds are built in memory before the first folder is made. Each name becomes the folder
    // its target's seeds go to.
    const std::vector<std::pair<std::string, Seeds>> targets = {
        {"wav_fuzz", WavSeeds()},
        {"ovk_fuzz", OvkSeeds()},
        {"splitpath_fuzz", SplitPathSeeds()},
        {"ini_fuzz", IniSeeds()},
        {"numbers_fuzz", NumberSeeds()},
        {"synth_module_fuzz", ModuleSeeds()},
        {"synth_gme_fuzz", GmeSeeds()},
        {"looplist_fuzz", LoopListSeeds()},
    };
    for (const auto& [target, seeds] : targets) {
        const std::string folder = root + "/" + target;
        // Makes missing parents too and accepts a folder that already exists. Nothing is removed,
        // so seeds of an earlier run under other names stay.
        std::filesystem::create_directories(folder);
        for (const auto& [name, bytes] : seeds) {
            std::string fileName;
            // Anything but letters, digits and hyphens becomes an underscore, so "3.2" is written
            // as "3_2". The cast is needed because isalnum is undefined for negative values, which
            // a plain char can have.
            for (char c : name)
                fileName += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
            WriteFile(folder + "/" + fileName, bytes);
        }
    }
    return 0;
}
