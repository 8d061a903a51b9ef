// Loudness tags of the encoded outputs against libebur128 run here on the
// export's own PCM, and against Debian's loudgain reading the files; the
// command line's options of the export's shape.
#include <gtest/gtest.h>

#include <cmath>
#include <ebur128.h>
#include <map>
#include <optional>

#include "export/ExportSong.h"
#include "export/Loudness.h"
#include "support/CliRun.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "song/TWav.h"

namespace {

Bytes ToBytes(const std::string& iText)
{
    return Bytes(iText.begin(), iText.end());
}

// A 16-bit stereo song at 44.1 kHz: 1 s of a quiet 220 Hz tone, then a loop
// of 2 s of a louder 330 Hz tone, 1 s of ending.
Bytes LoudnessSong()
{
    // The loop covers frames 44100 to 132300 of 176400. Its amplitude is four times the intro's,
    // about 12 dB, so the two parts need clearly different gains. The channel number shifts the
    // phase by one radian, so left and right are not identical.
    const uint32_t rate = 44100;
    return Song(2, rate, 16,
                Pcm16(4 * rate, 2,
                      [&](uint32_t f, int c) {
                          const bool loud = f >= rate;
                          const double hz = loud ? 330 : 220;
                          return int(std::lround((loud ? 12000 : 3000) *
                                                 std::sin(2 * M_PI * hz * f / rate + c)));
                      }),
                {{rate, 3 * rate}});
}

// Integrated loudness and sample peak of 16-bit PCM, by libebur128 alone.
std::pair<double, double> Measured(const Bytes& iPcm, uint32_t iChannels, uint32_t iRate)
{
    // Only integrated loudness is asked of the library; the peak is worked out by hand below, so
    // it checks the exporter independently.
    ebur128_state* meter = ebur128_init(iChannels, iRate, EBUR128_MODE_I);
    std::vector<short> samples(iPcm.size() / 2);
    double peak = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Joins two little-endian bytes and then takes them as signed: 0x00 0x80 becomes -32768,
        // which gives a peak of exactly 1.0.
        samples[i] = short(uint16_t(iPcm[2 * i] | iPcm[2 * i + 1] << 8));
        peak = std::max(peak, std::fabs(samples[i] / 32768.0));
    }
    // The library counts frames, not single samples, hence the division by the channels.
    ebur128_add_frames_short(meter, samples.data(), samples.size() / iChannels);
    double lufs = 0;
    // Silence gives minus infinity here, so a caller that needs a number has to check for it.
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return {lufs, peak};
}

// The tags of a file as ffprobe reads them.
std::map<std::string, std::string> Tags(const std::string& iPath)
{
    // Both format and stream tags are requested because containers differ in where ffprobe reports
    // them. If a key appears in both places, the later line wins.
    std::string out;
    EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags",
                          "-of", "default=nw=1", iPath},
                         &out),
              0);
    std::map<std::string, std::string> tags;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        // A last line without a line break has end at npos; moving to the end of the text then
        // stops the loop.
        at = end == std::string::npos ? out.size() : end + 1;
        const size_t equals = line.find('=');
        // Skips the four characters of "TAG:" and splits at the first equals sign, so a value may
        // itself contain one.
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos)
            tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
    }
    return tags;
}

// The integrated loudness loudgain reads in a file, in LUFS.
double LoudgainLoudness(const std::string& iPath)
{
    std::string out;
    EXPECT_EQ(RunProgram({"loudgain", "-q", "-O", iPath}, &out), 0) << iPath;
    // A header line, then: file, loudness ("-11.14 LUFS"), range, ...
    const size_t row = out.find('\n') + 1;
    // The tab after the file name leads to the loudness column; std::stod then stops at the blank
    // before "LUFS".
    const size_t tab = out.find('\t', row);
    EXPECT_NE(tab, std::string::npos) << out;
    // NAN makes the caller's EXPECT_NEAR fail as well, where std::stod on the wrong text could
    // throw.
    return tab == std::string::npos ? NAN : std::stod(out.substr(tab + 1));
}

TEST(LoudnessSink, RegionsSideBySideGiveWhatOneRunOfLibebur128Gives)
{
    // 70 s of 16-bit stereo at 44.1 kHz, measured in several regions: a
    // tone whose level swells, with stretches of silence (blocks below the
    // gate) and of near-silence across region boundaries.
    const uint32_t rate = 44100;
    // State of a small generator, changed through the reference capture on each sample that is not
    // silent. Its unsigned arithmetic wraps by definition, so the signal is the same on each run.
    uint32_t noise = 1;
    const Bytes pcm = Pcm16(70 * rate, 2, [&](uint32_t f, int c) {
        const double t = double(f) / rate;
        // Silent for the last 1.5 s of each 11 s.
        if (std::fmod(t, 11.0) > 9.5)
            return 0;
        noise = noise * 1103515245u + 12345u;
        // The first 3 s of each 17 s are near-silent at level 30. Elsewhere the level swings
        // between 1800 and 19800; with noise from -200 to 199 added, the sum stays inside 16 bits.
        const double level = std::fmod(t, 17.0) < 3 ? 30 : 9000 * (1.2 + std::sin(t / 4));
        return int(level * std::sin(2 * M_PI * (200 + 40 * c) * t) +
                   int32_t(noise >> 16) % 400 - 200);
    });
    const auto [lufs, peak] = Measured(pcm, 2, rate);
    // A frame has 4 bytes, so pieces of 3 cut through samples and frames, and the sink must carry
    // the remainder from one Write to the next. The sizes may not influence the result.
    for (size_t piece : {size_t(4096), size_t(1234567), size_t(3)}) {
        TLoudnessSink sink(SampleType::Signed16, 2, rate);
        // The last piece is usually shorter: 12348000 bytes in pieces of 1234567 make ten full
        // writes and one of 2330 bytes.
        for (size_t at = 0; at < pcm.size(); at += piece)
            sink.Write(pcm.data() + at, std::min(piece, pcm.size() - at));
        const std::optional<TrackLoudness> result = sink.Result();
        ASSERT_TRUE(result) << piece;
        // Loudness comes from floating-point sums and gets a tiny tolerance; the peak is a plain
        // maximum and must match exactly.
        EXPECT_NEAR(result->mLufs, lufs, 1e-9) << piece;
        EXPECT_EQ(result->mPeak, peak) << piece;
    }
}

// Gives each test a fresh folder with the song and an empty output folder. WavPcm supplies the
// reference audio, so expected loudness comes from what is really exported and not from the source
// song.
class LoudnessTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSong = mDir.File("song.wav");
        WriteFile(mSong, LoudnessSong());
        mOut = mDir.File("out");
        // A fatal failure in SetUp keeps the test body from running without its output folder.
        ASSERT_EQ(RunProgram({"mkdir", mOut}), 0);
    }
    // The WAV export's PCM for the same options.
    Bytes WavPcm(const std::vector<std::string>& iOptions, const std::string& iName = "song.wav")
    {
        // A folder apart from mOut keeps the reference from mixing with the files under test; -p
        // lets a test call this more than once.
        const std::string folder = mDir.File("wav");
        RunProgram({"mkdir", "-p", folder});
        std::vector<std::string> args = {"-o", folder};
        args.insert(args.end(), iOptions.begin(), iOptions.end());
        args.push_back(mDir.File(iName));
        EXPECT_EQ(Cli(args).status, 0);
        // Only the samples are returned, so differences in the WAV header or other chunks don't
        // count.
        return ChunkOf(ReadFile(folder + "/" + iName), "data");
    }
    TempDir mDir;
    std::string mSong, mOut;
};

// The expected tags are computed from the WAV export's PCM, then compared with the text in the
// file and with loudgain's own reading of the decoded audio.
TEST_F(LoudnessTags, EachFormatCarriesTheLoudnessOfItsPcm)
{
    // The same options go to the reference and to each encoder, because they change the audio and
    // with it the loudness.
    const std::vector<std::string> shape = {"-l", "2", "-f", "1.5"};
    const auto [lufs, peak] = Measured(WavPcm(shape), 2, 44100);
    // An infinite loudness would make the gains computed from it below meaningless.
    ASSERT_TRUE(std::isfinite(lufs));
    const struct {
        const char* mFormat;
        const char* mFile;
        double mLoudgainSlack; // what the lossy decoding moves loudgain's reading
    } cases[] = {
        {"flac", "song.flac", 0.005},
        {"vorbis", "song.ogg", 0.1},
        {"mp3", "song.mp3", 0.1},
        {"opus", "song.opus", 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mFormat);
        std::vector<std::string> args = {"--format", c.mFormat, "--replaygain", "-o", mOut};
        args.insert(args.end(), shape.begin(), shape.end());
        args.push_back(mSong);
        const CliRun run = Cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::map<std::string, std::string> tags = Tags(mOut + "/" + c.mFile);
        // Empty for the other formats, so it serves as the switch between the two tag styles.
        const std::string opus = c.mFormat == std::string("opus") ? "R128_TRACK_GAIN" : "";
        double gain = 0;
        if (!opus.empty()) {
            ASSERT_EQ(tags.count("R128_TRACK_GAIN"), 1u);
            // Opus gain is a whole number of 1/256 dB relative to -23 LUFS. At -11.14 LUFS that is
            // -11.86 * 256 = -3036.16, so the tag reads "-3036".
            EXPECT_EQ(tags.at("R128_TRACK_GAIN"),
                      std::to_string(std::lround((-23 - lufs) * 256)));
            // An Opus file must carry just the one style, or a player could apply both gains.
            EXPECT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN"), 0u);
            gain = std::stod(tags.at("R128_TRACK_GAIN")) / 256;
            EXPECT_NEAR(LoudgainLoudness(mOut + "/" + c.mFile), -23 - gain, c.mLoudgainSlack);
        } else {
            ASSERT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN"), 1u);
            char expected[32];
            // ReplayGain is relative to -18 LUFS and written with two decimals: -11.14 LUFS gives
            // "-6.86 dB".
            std::snprintf(expected, sizeof expected, "%.2f dB", -18 - lufs);
            EXPECT_EQ(tags.at("REPLAYGAIN_TRACK_GAIN"), expected);
            EXPECT_NEAR(std::stod(tags.at("REPLAYGAIN_TRACK_PEAK")), peak, 1e-6);
            gain = std::stod(tags.at("REPLAYGAIN_TRACK_GAIN"));
            // The gain was read back from two decimals and can be off by 0.005 dB, so that much is
            // added to the format's own slack.
            EXPECT_NEAR(LoudgainLoudness(mOut + "/" + c.mFile), -18 - gain,
                        c.mLoudgainSlack + 0.005);
        }
    }
    // The samples are not changed: the FLAC file decodes to the WAV export.
    std::string decoded = mDir.File("decoded.wav");
    // FLAC is lossless, so decoding must return the reference samples bit for bit; the gain may
    // live in the tags alone.
    ASSERT_EQ(RunProgram({"flac", "-s", "-d", "-f", "-o", decoded, mOut + "/song.flac"}), 0);
    EXPECT_EQ(ChunkOf(ReadFile(decoded), "data"), WavPcm(shape));
}

// The intro and the loop each need the gain of their own samples, not one shared by the whole
// song.
TEST_F(LoudnessTags, SplitPartsAreMeasuredEachAlone)
{
    ASSERT_EQ(Cli({"--format", "flac", "--mode", "split", "--replaygain", "-o", mOut, mSong}).status,
              0);
    const Bytes pcm = ChunkOf(ReadFile(mSong), "data");
    // One second in bytes: 44100 frames of 4 bytes are 176400. The loop then runs from once to
    // three times this length.
    const size_t intro = 44100 * 4;
    const double introLufs = Measured(Bytes(pcm.begin(), pcm.begin() + intro), 2, 44100).first;
    const double loopLufs =
        Measured(Bytes(pcm.begin() + intro, pcm.begin() + 3 * intro), 2, 44100).first;
    char introGain[32], loopGain[32];
    std::snprintf(introGain, sizeof introGain, "%.2f dB", -18 - introLufs);
    std::snprintf(loopGain, sizeof loopGain, "%.2f dB", -18 - loopLufs);
    EXPECT_EQ(Tags(mOut + "/song-intro.flac")["REPLAYGAIN_TRACK_GAIN"], introGain);
    EXPECT_EQ(Tags(mOut + "/song-loop.flac")["REPLAYGAIN_TRACK_GAIN"], loopGain);
    // Guards the test itself: were the two gains equal, one measurement of the whole song could
    // pass as well.
    EXPECT_NE(std::string(introGain), loopGain);
}

// Asking for tags that can't be given is no error: both runs must exit with 0 and say why. For
// silence the note goes to standard output, for WAV to standard error.
TEST_F(LoudnessTags, SilenceAndWavGetNoTagsAndSaySo)
{
    // 16000 zero bytes are 8000 mono frames, one second at this rate.
    WriteFile(mDir.File("quiet.wav"), Song(1, 8000, 16, Bytes(16000, 0)));
    const CliRun quiet = Cli({"--format", "vorbis", "--replaygain", "-o", mOut, mDir.File("quiet.wav")});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.out.find("no loudness tags"), std::string::npos) << quiet.out;
    EXPECT_EQ(Tags(mOut + "/quiet.ogg").count("REPLAYGAIN_TRACK_GAIN"), 0u);

    const CliRun wav = Cli({"--replaygain", "-o", mOut, mSong});
    EXPECT_EQ(wav.status, 0);
    EXPECT_EQ(wav.err, "brelvo-export: --replaygain: WAV files get no loudness tags.\n");
    // Byte for byte the plain export.
    WavPcm({});
    // The reference run had no --replaygain, so equality shows that the option leaves a WAV file
    // untouched.
    EXPECT_EQ(ReadFile(mOut + "/song.wav"), ReadFile(mDir.File("wav/song.wav")));
}

// Refused values must end with status 2 and the exact message; the well-formed options are then
// compared with a direct call of WriteWav.
TEST(ShapeOptions, MalformedValuesAreUsageErrorsThatWriteNothing)
{
    TempDir dir;
    WriteFile(dir.File("a.wav"), Song(1, 8000, 16, Pattern(40000), {{2500, 9000}}));
    // Some cases sit on an edge: 1e999 is too large for a double, 1001 is one past the limit,
    // 00020000 is still 20000 behind its zeros, and "--length=" has a value, but an empty one.
    const struct {
        std::vector<std::string> mArgs;
        const char* mError;
    } cases[] = {
        {{"--ending", "outro"}, "unknown ending 'outro' (fade or song)"},
        {{"--ending"}, "option '--ending' needs a value"},
        {{"--length", "abc"}, "option '--length' needs a number of seconds, 0 or more"},
        {{"--length", "-1"}, "option '--length' needs a number of seconds, 0 or more"},
        {{"--length", "10s"}, "option '--length' needs a number of seconds, 0 or more"},
        {{"--length", "1e999"}, "option '--length' needs a number of seconds, 0 or more"},
        {{"--length="}, "option '--length' needs a number of seconds, 0 or more"},
        {{"--length", "60", "-l", "3"}, "options '-l' and '--length' exclude each other"},
        {{"--crossfade", "1001"},
         "option '--crossfade' needs a whole number of milliseconds from 0 to 1000"},
        {{"--crossfade", "-5"},
         "option '--crossfade' needs a whole number of milliseconds from 0 to 1000"},
        {{"--crossfade", "12.5"},
         "option '--crossfade' needs a whole number of milliseconds from 0 to 1000"},
        {{"--crossfade", "00020000"},
         "option '--crossfade' needs a whole number of milliseconds from 0 to 1000"},
        {{"--replaygain=yes"}, "option '--replaygain' takes no value"},
    };
    for (const auto& c : cases) {
        // A usable song and folder come first, so the option under test is the sole reason to
        // stop.
        std::vector<std::string> args = {"-o", dir.Path(), dir.File("a.wav")};
        args.insert(args.end(), c.mArgs.begin(), c.mArgs.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 2) << c.mError;
        EXPECT_EQ(run.err,
                  "brelvo-export: " + std::string(c.mError) + ". Try 'brelvo-export --help'.\n");
    }
    // The output folder is also the song's folder, so an extra file from any of the refused runs
    // would show up here.
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"a.wav"});
    // The same options well formed: "=" and a following value alike.
    const std::string out = dir.File("out");
    ASSERT_EQ(RunProgram({"mkdir", out}), 0);
    const CliRun ok = Cli({"-o", out, "--ending=song", "--length", "2.5", "--crossfade=1000",
                           "--replaygain", dir.File("a.wav")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    TWav wav;
    wav.Load(dir.File("a.wav"), 0);
    // The shape is built by hand with the values given on the command line, so parsing and
    // exporting are checked together by comparing whole files.
    ExportShape shape = LoopsAndFade(2, 3.2);
    shape.mEnding = SongEnding::Song;
    shape.mLength = 2.5;
    shape.mCrossfadeMillis = 1000;
    WriteWav(wav, dir.File("expected.wav"), shape);
    EXPECT_EQ(ReadFile(out + "/a.wav"), ReadFile(dir.File("expected.wav")));
}

// The list's loop replaces the song's own, and its smooth field must act like a crossfade of as
// many milliseconds.
TEST(ShapeOptions, ALoopListsSmoothedSeamIsExportedAsTheCrossfade)
{
    TempDir dir;
    const std::string song = dir.File("a.wav");
    // 80000 bytes are 40000 mono frames, enough to hold the list's loop end at 20000. The song's
    // own loop, 2500 to 9000, differs from the list's, so using the wrong one would change the
    // output.
    WriteFile(song, Song(1, 8000, 16, Pattern(2 * 40000), {{2500, 9000}}));
    WriteFile(dir.File("list.loops"),
              ToBytes("a.wav\t" + song + "\t0\t3000\t20000\tsmooth=30\n"));
    const std::string out = dir.File("out");
    ASSERT_EQ(RunProgram({"mkdir", out}), 0);
    const CliRun run = Cli({"-o", out, "--loops-from", dir.File("list.loops"), song});
    ASSERT_EQ(run.status, 0) << run.err;
    TWav wav;
    wav.Load(song, 0);
    wav.SetLoop(LoopRegion{3000, 20000});
    // No shape options were passed, so the command line's defaults must equal two loops and 3.2
    // here.
    ExportShape shape = LoopsAndFade(2, 3.2);
    shape.mCrossfadeMillis = 30;
    WriteWav(wav, dir.File("expected.wav"), shape);
    EXPECT_EQ(ReadFile(out + "/a.wav"), ReadFile(dir.File("expected.wav")));
}

} // namespace
