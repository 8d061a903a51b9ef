/*
 * Turns command-line arguments into an Options value, gathers the songs of the named files and
 * then lists them, searches or refines their loops, or exports them. RunExportCli wraps RunExport,
 * which parses, checks the folder, installs the decoders, collects the songs, puts any loop from
 * --loop or --loops-from into each song's mEditedLoop and picks the work. The status is 2 for a
 * usage error, 1 when an archive, a song or the standard output failed, and 0 otherwise.
 * InstallExportSignalHandlers stands apart and makes a stop signal remove pending temporaries
 * before the process ends.
 */
#include "cli/ExportCli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/OvkScan.h"
#include "common/FileIo.h"
#include "common/LoopList.h"
#include "common/StopHold.h"
#include "common/Version.h"
#include "common/Numbers.h"
#include "common/ShownText.h"
#include "common/SongFiles.h"
#include "common/SongOrder.h"
#include "common/SplitPath.h"
#include "common/StopHold.h"
#include "common/Trace.h"
#include "decode/CodedSong.h"
#include "export/ExportSong.h"
#include "export/SongExport.h"
#include "synth/SynthSong.h"
#include "analysis/LoopFinder.h"
#include "riff/RiffFile.h"
#include "song/TWav.h"
#include "riff/WavException.h"

namespace {

// The ranges and defaults here are plain text, while ParseArgs and the initial values in Options
// hold the ones that count. A change to either has to be made in both places.
const char* const kUsage =
    "usage: brelvo-export [-l LOOPS | --length SECONDS] [-f SECONDS] [--ending fade|song]\n"
    "                     [--crossfade MS] [-o DIR] [-j JOBS] [--use-found-loop]\n"
    "                     [--format FORMAT] [--mode MODE] [--quality Q] [--replaygain]\n"
    "                     [--loop START:END | --loops-from LIST]\n"
    "                     [--list | --find-loop | --refine-loop] FILE...\n"
    "\n"
    "Exports songs (WAV files, the WAVE entries of .ovk archives, FLAC, Ogg Vorbis, Opus\n"
    "and MP3 files with LOOPSTART tags, tracker modules and game music files) to plain\n"
    "WAV files\n"
    "with the smpl loop written out LOOPS times and a linear fade-out of SECONDS, or to\n"
    "FLAC, Opus, Ogg Vorbis or MP3, or with the loop kept as tags or split in two files.\n"
    "\n"
    "  -l, --loops LOOPS    loop repeats, 0 to 9 (default 2)\n"
    "  -f, --fade SECONDS   fade-out length, 0 to 9.9 (default 3.2)\n"
    "      --ending ENDING  what follows the last loop (default fade):\n"
    "                       fade   the fade-out over the loop\n"
    "                       song   the song's own ending, the frames after the loop, no\n"
    "                              fade (a song with less than 0.5 s after its loop is\n"
    "                              faded, and its lines say so)\n"
    "      --length SECONDS in place of -l: the fewest loops that make the output at least\n"
    "                       SECONDS long, the fade or ending included (no limit of 9; a\n"
    "                       WAV output beyond 4 GiB fails its song)\n"
    "      --crossfade MS   smooth the seam: the loop's last MS milliseconds (0 to 1000,\n"
    "                       default 0) crossfaded into the audio before the loop's start,\n"
    "                       no longer than the intro; every loop written carries it, in\n"
    "                       every mode\n"
    "      --replaygain     loudness tags of each output (EBU R128): REPLAYGAIN_TRACK_GAIN\n"
    "                       and _PEAK (reference -18 LUFS) in flac, vorbis and mp3 (ID3\n"
    "                       TXXX), R128_TRACK_GAIN (-23 LUFS) in opus; samples unchanged;\n"
    "                       wav outputs get no tags\n"
    "  -o, --out DIR        output folder, which must exist (default: the current folder)\n"
    "  -j, --jobs JOBS      songs written at once, 1 to 1024 (default: the number of cores);\n"
    "                       the lines come in song order whatever the number\n"
    "      --loop START:END the loop of every song, in place of its smpl loop: frames\n"
    "                       START (the first of the body) to END (the frame after it)\n"
    "      --loops-from LIST the loops of a loop list (the program's, or --find-loop's\n"
    "                       listing): one row per song, name, file, offset, start, end\n"
    "                       (tab-separated); a song not in it keeps its own loop\n"
    "      --format FORMAT  wav, flac, opus, vorbis or mp3 (default wav); the output name\n"
    "                       is the song's with the format's extension (.flac, .opus, .ogg,\n"
    "                       .mp3; wav keeps the name)\n"
    "      --mode MODE      what is written of a looping song (default out):\n"
    "                       out    intro, the loop LOOPS times, the fade\n"
    "                       tags   intro and one loop, with the loop as LOOPSTART and\n"
    "                              LOOPLENGTH tags (a smpl loop for wav; not for mp3)\n"
    "                       split  NAME-intro and NAME-loop files\n"
    "      --quality Q      flac: compression level 0 to 8 (default 5)\n"
    "                       opus: bit rate in kbit/s, 6 to 512 (default 160)\n"
    "                       vorbis: quality -1 to 10 (default 6)\n"
    "                       mp3: VBR quality 0 (best) to 9.999 (default 0)\n"
    "                       wav: none (ignored)\n"
    "      --rate HZ        the rate modules and game music render at, 8000 to 192000\n"
    "                       (default 44100)\n"
    "      --decode-bits B  their samples, and those of decoded Ogg Vorbis, Opus and MP3\n"
    "                       songs: 16, 24 or 32f (float) (default 16); FLAC keeps its own\n"
    "      --default-length SECONDS\n"
    "                       the length of a game music track that gives none (default 150)\n"
    "      --list           write nothing; print one line per song:\n"
    "                       name, file, offset, waveSize, loopNum, start, end (tab-separated);\n"
    "                       a loop rounded from milliseconds adds \"loop rounded from ms\"\n"
    "      --find-loop      write nothing; look for loops in the audio and print one line per\n"
    "                       candidate, best first: name, file, offset, start, end, score, seam\n"
    "                       (tab-separated), or name, file, offset, none\n"
    "      --refine-loop    write nothing; for each song with a loop, move its end by up to\n"
    "                       300 ms to the frame with the best seam and print the loop as\n"
    "                       --find-loop does, or name, file, offset, none\n"
    "      --use-found-loop export a song without a loop with the best loop found in it\n"

    "  -h, --help           show this help\n"
    "      --version        show the version\n";

const char* const kHint = "Try 'brelvo-export --help'.";

// Everything ParseArgs learns from the command line. The initial values are what holds when an
// option is absent; an empty optional or an empty text means it was not given.
struct Options {
    ExportShape mShape;
    std::string mOutFolder;
    std::optional<LoopRegion> mLoop;
    std::string mLoopsFrom;
    // Tells an explicit -l from the default loop number, which mShape.mLoopNum alone can't show.
    // Only the check against --length reads it.
    bool mLoopsGiven = false;
    bool mList = false;
    bool mFindLoop = false;
    bool mRefineLoop = false;
    bool mUseFoundLoop = false;
    bool mHelp = false;
    bool mVersion = false;
    OutputChoice mOutput;
    unsigned mJobs = 0; // 0: the number of cores
    SynthSettings mRendering;
    // Set by --decode-bits together with the sample type in mRendering: this one goes to
    // InstallCodedSongs, the other to the songs that are rendered.
    SampleType mDecodeType = SampleType::Signed16;
    std::vector<std::string> mFiles;
};

// Status texts carry CR LF line breaks; a terminal wants LF.
void PrintLine(std::ostream& iOut, const std::string& iText)
{
    std::string text;
    text.reserve(iText.size());
    for (size_t i = 0; i < iText.size(); ++i) {
        // Only a CR directly before LF is dropped: "a\r\nb" prints as two lines, and a lone CR
        // stays in the text.
        if (iText[i] == '\r' && i + 1 < iText.size() && iText[i + 1] == '\n')
            continue;
        text += iText[i];
    }
    iOut << text << '\n';
}

// Has to name the same options as the branches of ParseOutputOption. A name listed here without a
// branch there would come back with an empty error and be silently ignored.
bool IsOutputOption(const std::string& iName)
{
    return iName == "--format" || iName == "--mode" || iName == "--quality";
}

// The value of --format, --mode or --quality; returns the usage error, or an
// empty text when the value is good.
std::string ParseOutputOption(const std::string& iName, const std::string& iValue,
                              Options& oOptions)
{
    std::string error;
    OutputChoice& output = oOptions.mOutput;
    if (iName == "--format") {
        std::optional<OutputFormat> format = ParseFormat(iValue);
        if (!format)
            error = "unknown format '" + iValue + "' (wav, flac, opus, vorbis or mp3)";
        else
            output.mFormat = *format;
    } else if (iName == "--mode") {
        std::optional<OutputMode> mode = ParseMode(iValue);
        if (!mode)
            error = "unknown mode '" + iValue + "' (out, tags or split)";
        else
            output.mMode = *mode;
    } else if (iName == "--quality") {
        // The number must take up the whole text, so "5x" is refused. Its range can't be judged
        // yet, because --format may still follow on the command line; CheckQuality does that at
        // the end.
        if (iValue.empty() || LeadingRealLength(iValue) != iValue.size())
            error = "option '--quality' needs a number";
        else
            output.mQuality = ReadLeadingReal(iValue);
    }
    return error;
}

// The quality against the format, once both are known.
std::string CheckQuality(const Options& iOptions)
{
    const OutputChoice& output = iOptions.mOutput;
    // No --quality given: nothing to check, and mQuality stays empty for the export.
    if (!output.mQuality)
        return "";
    return QualityRefusal(output.mFormat, *output.mQuality);
}

// A whole number in decimal digits from iMin to iMax.
bool ParseWholeNumber(const std::string& iText, uint32_t iMin, uint32_t iMax, uint32_t& oValue)
{
    // Digits only, so a sign, a blank or a decimal point is refused as well as an empty text.
    if (iText.empty() || iText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Leading zeros mean nothing: 00001 is 1.
    const size_t first = std::min(iText.find_first_not_of('0'), iText.size() - 1);
    // Nine digits at most, so the value stays below 1,000,000,000: stoul can't overflow and the
    // cast to uint32_t loses nothing. For "000" no other digit is found, and the minimum above
    // picks the last position, leaving "0".
    if (iText.size() - first > 9)
        return false;
    const unsigned long value = std::stoul(iText.substr(first));
    if (value < iMin || value > iMax)
        return false;
    // Written only on success; after a refusal the caller's value is as it was.
    oValue = uint32_t(value);
    return true;
}

// START:END in decimal frames, START before END; nullopt for anything else.
std::optional<LoopRegion> ReadLoopRegion(const std::string& iText)
{
    const size_t colon = iText.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // Reads one side of the colon. The empty range is tested first, so that the first character is
    // never read where there is none.
    const auto number = [](const char* iFirst, const char* iLast) -> std::optional<uint32_t> {
        uint32_t value = 0;
        if (iFirst == iLast || *iFirst < '0' || *iFirst > '9')
            return std::nullopt;
        const auto [end, error] = std::from_chars(iFirst, iLast, value);
        // A number too large for 32 bits, such as 4294967296, comes back as an error instead of
        // wrapping, and a leftover character as in "12x" leaves end short of iLast.
        if (error != std::errc() || end != iLast)
            return std::nullopt;
        return value;
    };
    const char* text = iText.data();
    // The split is at the first colon: "100:200" gives 100 and 200, while in "100:200:3" the
    // second part is "200:3", which stops at its colon and is refused.
    const auto start = number(text, text + colon);
    const auto end = number(text + colon + 1, text + iText.size());
    // END is the frame after the body, so equal numbers would make an empty loop.
    if (!start || !end || *start >= *end)
        return std::nullopt;
    return LoopRegion{*start, *end};
}

// Returns an empty text on success, else the usage error.
std::string ParseArgs(const std::vector<std::string>& iArgs, Options& oOptions)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < iArgs.size(); ++i) {
        const std::string& arg = iArgs[i];
        // A lone "-" and an empty argument count as file names, and after "--" so does everything
        // else, which lets a file whose name starts with a dash be given. Files and options may be
        // mixed in any order.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            oOptions.mFiles.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // "--loop=10:20" splits into "--loop" and "10:20". With "--format=" the value is empty but
        // hasValue is true, so the next argument is not taken in its place.
        if (arg.rfind("--", 0) == 0) {
            size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) {
            // A short option carries its value right behind the letter: "-l3" becomes "-l" and
            // "3".
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasValue = true;
        }
        // Gives the attached value or, failing that, the next argument, and moves i past it so
        // that the loop doesn't read it again. The next argument is taken whatever it looks like,
        // so in "-l -o" the text "-o" is the value of -l.
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= iArgs.size())
                return false;
            value = iArgs[++i];
            return true;
        };
        // Parsing goes on after this, so a faulty option later on the line still ends in a usage
        // error instead of the help.
        if (name == "-h" || name == "--help") {
            oOptions.mHelp = true;
        } else if (name == "--version") {
            if (hasValue)
                return "option '--version' takes no value";
            oOptions.mVersion = true;
        } else if (name == "--list") {
            if (hasValue)
                return "option '--list' takes no value";
            oOptions.mList = true;
        } else if (name == "--find-loop" || name == "--use-found-loop" || name == "--refine-loop") {
            if (hasValue)
                return "option '" + name + "' takes no value";
            (name == "--find-loop"     ? oOptions.mFindLoop
             : name == "--refine-loop" ? oOptions.mRefineLoop
                                       : oOptions.mUseFoundLoop) = true;
        } else if (name == "-l" || name == "--loops") {
            if (!takeValue())
                return "option '" + name + "' needs a value";
            // The value passes through a clamp and has no error branch, unlike --jobs and --rate,
            // which refuse what is out of range. -f works the same way.
            oOptions.mShape.mLoopNum = ClampLoopNum(ReadLeadingInt(value));
            oOptions.mLoopsGiven = true;
        } else if (name == "--ending") {
            if (!takeValue())
                return "option '--ending' needs a value";
            const std::optional<SongEnding> ending = ParseEnding(value);
            if (!ending)
                return "unknown ending '" + value + "' (fade or song)";
            oOptions.mShape.mEnding = *ending;
        } else if (name == "--length") {
            if (!takeValue())
                return "option '--length' needs a value";
            // -1 marks a text that is not a number from end to end, so that the range check below
            // refuses it together with real negative values.
            const double seconds = value.empty() || LeadingRealLength(value) != value.size()
                                       ? -1
                                       : ReadLeadingReal(value);
            // Put as a negated comparison so that a NaN, which compares false with everything, is
            // refused too.
            if (!(seconds >= 0 && std::isfinite(seconds)))
                return "option '--length' needs a number of seconds, 0 or more";
            oOptions.mShape.mLength = seconds;
        } else if (name == "--crossfade") {
            if (!takeValue())
                return "option '--crossfade' needs a value";
            // Four characters are enough for 1000 and keep stoul from throwing. Any other text
            // becomes one more than the maximum, so a single comparison refuses both: "1000"
            // passes, while "1001" and "5ms" do not.
            const bool digits = !value.empty() && value.size() <= 4 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const unsigned long millis = digits ? std::stoul(value) : kMaxCrossfadeMillis + 1;
            if (millis > kMaxCrossfadeMillis)
                return "option '--crossfade' needs a whole number of milliseconds from 0 to 1000";
            oOptions.mShape.mCrossfadeMillis = uint32_t(millis);
        } else if (name == "--replaygain") {
            if (hasValue)
                return "option '--replaygain' takes no value";
            oOptions.mOutput.mReplayGain = true;
        } else if (name == "-f" || name == "--fade") {
            if (!takeValue())
                return "option '" + name + "' needs a value";
            oOptions.mShape.mFadeTime = ClampFadeTime(ReadLeadingReal(value));
        } else if (name == "-j" || name == "--jobs") {
            if (!takeValue())
                return "option '" + name + "' needs a value";
            // The lowest accepted value is 1, so 0 in mJobs can only mean that the option was not
            // given.
            if (!ParseWholeNumber(value, 1, 1024, oOptions.mJobs))
                return "option '" + name + "' needs a whole number from 1 to 1024";
        } else if (name == "--rate") {
            if (!takeValue())
                return "option '--rate' needs a value";
            if (!ParseWholeNumber(value, kMinSynthRate, kMaxSynthRate,
                                  oOptions.mRendering.mFormat.mRate))
                return "option '--rate' needs a whole number from 8000 to 192000";
        } else if (name == "--decode-bits") {
            if (!takeValue())
                return "option '--decode-bits' needs a value";
            // An unknown text becomes Other, which stands for "refuse" here: the error below
            // depends on IsMadeSampleType turning it down.
            const SampleType type = value == "16"    ? SampleType::Signed16
                                    : value == "24"  ? SampleType::Signed24
                                    : value == "32f" ? SampleType::Float32
                                                     : SampleType::Other;
            if (!IsMadeSampleType(type))
                return "option '--decode-bits' needs 16, 24 or 32f";
            oOptions.mRendering.mFormat.mSample = type;
            oOptions.mDecodeType = type;
        } else if (name == "--default-length") {
            if (!takeValue())
                return "option '--default-length' needs a value";
            // 0 marks a text that is not a number; it lies below the smallest accepted length of 1
            // second, so the check below catches it.
            const double seconds = value.empty() || LeadingRealLength(value) != value.size()
                                       ? 0
                                       : ReadLeadingReal(value);
            if (!(seconds >= 1 && seconds <= 3600))
                return "option '--default-length' needs seconds from 1 to 3600";
            oOptions.mRendering.mOptions.mDefaultSeconds = seconds;
        } else if (name == "--loop") {
            if (!takeValue())
                return "option '--loop' needs a value";
            oOptions.mLoop = ReadLoopRegion(value);
            if (!oOptions.mLoop)
                return "invalid loop '" + value + "': START:END in frames, START below END";
        } else if (name == "--loops-from") {
            // takeValue has to run first, as it fills value. An empty name is refused because an
            // empty mLoopsFrom means that the option was not given, and the list would be ignored
            // without a word.
            if (!takeValue() || value.empty())
                return "option '--loops-from' needs a value";
            oOptions.mLoopsFrom = value;
        } else if (name == "-o" || name == "--out") {
            if (!takeValue())
                return "option '" + name + "' needs a value";
            oOptions.mOutFolder = value;
        } else if (IsOutputOption(name)) {
            if (!takeValue())
                return "option '" + name + "' needs a value";
            std::string error = ParseOutputOption(name, value, oOptions);
            if (!error.empty())
                return error;
        } else {
            // Shows the argument as it was typed, with any attached value, and not just the part
            // split off as its name.
            return "unknown option '" + arg + "'";
        }
    }
    // The conflicts are looked for after the loop, so the order of the options makes no
    // difference. Giving the same option twice is no conflict, since each counts once.
    if (int(oOptions.mList) + int(oOptions.mFindLoop) + int(oOptions.mRefineLoop) > 1)
        return "options '--list', '--find-loop' and '--refine-loop' exclude each other";
    if (oOptions.mLoop && !oOptions.mLoopsFrom.empty())
        return "options '--loop' and '--loops-from' exclude each other";
    if (oOptions.mLoopsGiven && oOptions.mShape.mLength)
        return "options '-l' and '--length' exclude each other";
    // Last, because only now is the format final: "--quality 7 --format flac" has to be judged
    // against flac and not against the default wav.
    return CheckQuality(oOptions);
}

// The folder used when -o is absent. When getcwd fails, also for a path that does not fit the
// buffer with its ending null, "." still names the same folder.
std::string CurrentFolder()
{
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return ".";
    // Cuts the buffer at the null that getcwd wrote; without this the path would carry the rest of
    // the 4,096 characters as nulls.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The songs of the files, in the order given, and the lines that adding them
// prints. Returns 1 when an archive could not be scanned to its end, else 0.
int CollectSongs(const Options& iOptions, std::ostream& iOut, std::vector<SongData>& oSongs)
{
    int status = 0;
    OvkScanCalls scanCalls;
    // Both kinds of status text are printed as new lines. Names go through CEscaped, so that a
    // name with control characters can't break up the output.
    scanCalls.SetStatus = [&](const std::string& iText) { PrintLine(iOut, iText); };
    scanCalls.AddStatus = scanCalls.SetStatus;
    scanCalls.ShownName = CEscaped;
    scanCalls.AddSong = [&](const std::string& iFileName, const std::string& iName,
                            int32_t iOffset) {
        oSongs.push_back({iFileName, iName, iOffset});
    };
    for (const std::string& path : iOptions.mFiles) {
        // An unusable path costs only its own file: it is reported, the status becomes 1 and the
        // loop goes on to the next one.
        if (const std::string error = PathLimitError(path); !error.empty()) {
            PrintLine(iOut, "\r\nerror!\r\n" + CEscaped(error));
            status = 1;
            continue;
        }
        switch (KindOfSongFile(path)) {
        case SongFileKind::Wave: oSongs.push_back(WaveFileSong(path)); break;
        case SongFileKind::Module:
        case SongFileKind::Emulated:
            // One module or game music file may add several songs. The options are passed along
            // already here, as they hold the length for tracks that give none.
            for (SongData& song :
                 SynthFileSongs(path, KindOfSongFile(path), iOptions.mRendering.mOptions))
                oSongs.push_back(std::move(song));
            break;
        case SongFileKind::Coded: oSongs.push_back(CodedFileSong(path)); break;
        case SongFileKind::Archive:
            try {
                // Songs the scan had already reported stay in oSongs when it ends early, so they
                // are still listed or exported, and the status of 1 tells of the rest.
                if (ScanOvk(path, scanCalls) != OvkScanEnd::Completed)
                    status = 1;
            } catch (const std::exception& e) {
                // Not the archive's own failure (out of memory, no text converter).
                PrintLine(iOut, "\r\nerror!\r\n" + CEscaped(e.what()));
                status = 1;
            }
            break;
        // A file of another kind is named and passed over without touching the status, so a run
        // over a mixed folder can still end with 0.
        case SongFileKind::Other: PrintLine(iOut, " skip " + CEscaped(path)); break;
        }
    }
    return status;
}

// The usage error for the first song that --loop does not fit, or an empty
// text. A song that cannot be loaded is left to fail in the export.
std::string CheckLoopFits(const std::vector<SongData>& iSongs, const LoopRegion& iLoop,
                          const SynthSettings& iRendering)
{
    TWav wav;
    // Has to be set before loading, since the number of frames in a rendered song depends on the
    // rate.
    wav.SetRendering(iRendering);
    TSongFiles files;
    for (const SongData& song : iSongs) {
        try {
            // Loads every song before the first one is written, so a loop that does not fit ends
            // the run with no output made. The price is that each song is loaded again for the
            // work itself.
            wav.LoadForExport(song.mFileName, song.mOffset, &files);
        } catch (const std::exception&) {
            continue;
        }
        // The first song that does not fit ends the check; later ones are not named.
        if (!LoopFits(iLoop, wav.Frames()))
            return "loop " + std::to_string(iLoop.mStart) + ":" + std::to_string(iLoop.mEnd) +
                   " does not fit " + song.mName + " (" + std::to_string(wav.Frames()) + " frames)";
    }
    return "";
}

// Writes name, file and offset before the load, so a song that fails keeps its row, with the error
// text in place of the remaining columns. The next song follows all the same and the status
// becomes 1.
int ListSongs(const std::vector<SongData>& iSongs, const SynthSettings& iRendering,
              std::ostream& iOut, std::ostream& iErr)
{
    int status = 0;
    TWav wav;
    wav.SetRendering(iRendering);
    TSongFiles files;
    for (const SongData& song : iSongs) {
        // One row per song, whatever its name holds.
        iOut << CEscaped(song.mName) << '\t' << CEscaped(song.mFileName) << '\t' << song.mOffset
             << '\t';
        try {
            wav.LoadForExport(song.mFileName, song.mOffset, &files);
            // A loop from --loop or --loops-from replaces the song's own before the row is made,
            // so the listing shows the loop an export would use.
            if (song.mEditedLoop)
                wav.SetLoop(song.mEditedLoop);
            // These stay 0 for a song without a loop, which keeps the number of columns the same.
            // Only the first loop is listed, while loopNum gives the count.
            uint32_t start = 0, end = 0;
            if (wav.IsLoop()) {
                start = wav.GetLoop(0).dwStart;
                end = wav.GetLoop(0).dwEnd;
            }
            iOut << wav.DataBytes() << '\t' << wav.GetLoopNum() << '\t' << start << '\t' << end
                 << (wav.IsLoop() && wav.LoopRounded() ? "\tloop rounded from ms" : "") << '\n';
            // Beside the rows, which stay one per song.
            if (!wav.LoopNote().empty())
                PrintLine(iErr, CEscaped(song.mName) + ": no loop: " + CEscaped(wav.LoopNote()) + ".");
        } catch (const std::exception& e) {
            iOut << CEscaped(e.what()) << '\n';
            status = 1;
        }
    }
    return status;
}

// A loop's row after the song's head: start, end, score, seam.
std::string LoopRow(const LoopCandidate& iLoop)
{
    char score[32];
    // Three decimals, so a score of 0.98765 is printed as 0.988.
    std::snprintf(score, sizeof score, "%.3f", iLoop.mScore);
    return std::to_string(iLoop.mStart) + '\t' + std::to_string(iLoop.mEnd) + '\t' + score + '\t' +
           SeamText(iLoop.mSeam);
}

// Loads each song from its file and writes its rows, each after the song's
// name, file and offset; a failure is the song's one row and makes the
// status 1. iRows writes the rest of each row and its line ends.
int WriteSongRows(const std::vector<SongData>& iSongs, const SynthSettings& iRendering,
                  std::ostream& iOut,
                  const std::function<void(TWav&, const SongData&, const std::string&)>& iRows)
{
    int status = 0;
    TWav wav;
    wav.SetRendering(iRendering);
    TSongFiles files;
    for (const SongData& song : iSongs) {
        // Built before the try block, so that the failure row can start with the same three
        // columns as the good ones.
        const std::string head = CEscaped(song.mName) + '\t' + CEscaped(song.mFileName) + '\t' +
                                 std::to_string(song.mOffset) + '\t';
        try {
            wav.LoadForExport(song.mFileName, song.mOffset, &files);
            // What iRows throws is caught here too and becomes a row of its own. A callback should
            // therefore finish the steps that can fail before it writes, or the error would follow
            // rows already printed for that song.
            iRows(wav, song, head);
        } catch (const std::exception& e) {
            iOut << head << CEscaped(e.what()) << '\n';
            status = 1;
        }
    }
    // Empties wav while files still exists; files is declared later and so is destroyed first.
    wav.Clear();
    return status;
}

// One line per loop found in each song, best first; "none" when nothing
// repeats, or why the song is not searched. The PCM is read from the file.
int FindSongLoops(const std::vector<SongData>& iSongs, const SynthSettings& iRendering,
                  std::ostream& iOut)
{
    return WriteSongRows(iSongs, iRendering, iOut,
                         [&iOut](TWav& ioWav, const SongData&, const std::string& iHead) {
                             // A format that can't be searched puts its reason in the row and
                             // leaves the status alone, as it is an answer and not a failure.
                             const std::string refusal = LoopSearchRefusal(ioWav.SampleFormat());
                             if (!refusal.empty()) {
                                 iOut << iHead << refusal << '\n';
                                 return;
                             }
                             const std::vector<LoopCandidate> loops = FindLoops(ioWav);
                             // Stands between the search and the first row: if the check throws,
                             // none of the candidates is printed and the song gets only its
                             // failure row.
                             ioWav.CheckSourceUnchanged();
                             if (loops.empty())
                                 iOut << iHead << "none\n";
                             for (const LoopCandidate& loop : loops)
                                 iOut << iHead << LoopRow(loop) << '\n';
                         });
}

// One line per song with a loop (its own, or --loop): the loop with its end
// moved to the best seam nearby; "none" for a song without one.
int RefineSongLoops(const std::vector<SongData>& iSongs, const SynthSettings& iRendering,
                    std::ostream& iOut)
{
    return WriteSongRows(
        iSongs, iRendering, iOut,
        [&iOut](TWav& ioWav, const SongData& iSong, const std::string& iHead) {
            // Must precede the IsLoop test, so that a song without a loop of its own can be
            // refined from the one given on the command line.
            if (iSong.mEditedLoop)
                ioWav.SetLoop(iSong.mEditedLoop);
            if (!ioWav.IsLoop()) {
                iOut << iHead << "none\n";
                return;
            }
            const SampleLoop& record = ioWav.GetLoop(0);
            const LoopRegion loop{record.dwStart, record.dwEnd};
            // Only the end line may move; the start stays where the song or the command line put
            // it.
            const std::optional<LoopCandidate> moved = SearchSeam(ioWav, loop, LoopLine::End);
            // Comes before the result is looked at, so a source that changed is reported as such
            // and not as a search that found nothing.
            ioWav.CheckSourceUnchanged();
            // No result is thrown as an error, so WriteSongRows prints it in the song's row and
            // sets the status to 1. "none" is kept for songs without a loop.
            if (!moved)
                throw WavException(ErrorKind::NoSeamSearch,
                                   {std::to_string(loop.mStart), std::to_string(loop.mEnd)});
            iOut << iHead << LoopRow(*moved) << '\n';
        });
}

// A song without a loop takes the best one found in it, if any; its PCM is
// read from its file.
void UseFoundLoop(TWav& ioWav)
{
    // A loop already present wins, whether it is the song's own or one set before this call; the
    // search is only for songs with none.
    if (ioWav.IsLoop())
        return;
    const std::string refusal = LoopSearchRefusal(ioWav.SampleFormat());
    if (!refusal.empty()) {
        // The reason goes to the trace alone, and the song is then exported without a loop instead
        // of failing.
        Trace("%s\n", refusal.c_str());
        return;
    }
    const std::vector<LoopCandidate> loops = FindLoops(ioWav);
    // The candidates come best first, so the front one is taken. With none found the song is left
    // as it was loaded.
    if (!loops.empty())
        ioWav.SetLoop(loops.front().Region());
}

int WriteSongs(const std::vector<SongData>& iSongs, const Options& iOptions, std::ostream& iOut,
               std::ostream& iErr)
{
    // Captured by reference in calls.Failed, so it holds the outcome once ExportSongs has
    // returned.
    int status = 0;
    SongExportCalls calls;
    calls.SetStatus = [&](const std::string& iText) { PrintLine(iOut, iText); };
    calls.AddStatus = calls.SetStatus;
    calls.ShownName = CEscaped;
    // A failing song never stops the others.
    calls.Failed = [&](const std::exception& iError) {
        // Sends out the lines printed so far before the error is written, so that the two streams
        // keep their order when both go to the same terminal or file.
        iOut.flush();
        PrintLine(iErr, "error!");
        PrintLine(iErr, CEscaped(iError.what()));
        iErr.flush();
        status = 1;
        return AfterSongFailure::NextSong;
    };
    // Without --use-found-loop the hook stays unset and no search takes place.
    if (iOptions.mUseFoundLoop)
        calls.Loaded = UseFoundLoop;
    // Said once, before the first song, and no error: the export goes on and the status is
    // unaffected.
    if (iOptions.mOutput.mReplayGain && iOptions.mOutput.mFormat == OutputFormat::Wav)
        iErr << "brelvo-export: --replaygain: WAV files get no loudness tags.\n";
    // Here the 0 that stands for "not given" is replaced by the number of cores, so ExportSongs
    // gets a real job count.
    SongExportSettings settings{iOptions.mOutFolder, iOptions.mShape, iOptions.mOutput,
                                iOptions.mJobs > 0 ? iOptions.mJobs : AvailableCores()};
    settings.mRendering = iOptions.mRendering;
    ExportSongs(iSongs, settings, calls);
    return status;
}

} // namespace

namespace {

// Runs as a signal handler, so it ends the process with _exit, which runs no destructors or exit
// handlers. The status is 128 plus the signal number: 130 for SIGINT, which is 2.
extern "C" void StopExport(int iSignal)
{
    // Raised again once a split's files are both in place.
    if (StopHeld(iSignal))
        return;
    // Has to be done by hand before _exit, as no destructor will get the chance to remove the
    // temporary files.
    RemovePendingTemporaries();
    ::_exit(128 + iSignal);
}

} // namespace

// Sets StopExport for interrupt, terminate and hang-up. It acts on the whole process, so it is
// kept apart from RunExportCli, which can be called without changing any signal.
void InstallExportSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = StopExport;
    sigemptyset(&action.sa_mask);
    // All three signals are blocked while the handler runs, so a second one of another kind can't
    // interrupt the removal of the temporaries.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal ignored at start (nohup, a background job) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

namespace {

// Does the whole run and returns its exit status. Everything that can be refused as a usage error
// is checked before WriteSongs makes the first output.
int RunExport(const std::vector<std::string>& iArgs, std::ostream& iOut, std::ostream& iErr)
{
    Options options;
    std::string error = ParseArgs(iArgs, options);
    if (!error.empty()) {
        iErr << "brelvo-export: " << error << ". " << kHint << '\n';
        return 2;
    }
    // Help comes before the version and both before the check for files, so either works with no
    // FILE on the line.
    if (options.mHelp) {
        iOut << kUsage;
        return 0;
    }
    if (options.mVersion) {
        iOut << "brelvo-export " BRELVO_VERSION "\n";
        return 0;
    }
    if (options.mFiles.empty()) {
        iErr << "brelvo-export: no FILE given. " << kHint << '\n';
        return 2;
    }
    if (options.mOutFolder.empty()) {
        // Only an export writes files, so the listing and loop-search modes ignore -o and don't
        // fail on a folder that is missing.
        options.mOutFolder = CurrentFolder();
    } else if (!options.mList && !options.mFindLoop && !options.mRefineLoop) {
        struct stat status {};
        if (::stat(options.mOutFolder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            iErr << "brelvo-export: output folder '" << options.mOutFolder
                 << "' does not exist or is not a folder.\n";
            return 2;
        }
    }

    // Done before any song is collected or loaded, so that the sample type from --decode-bits is
    // in place for all of them.
    InstallCodedSongs(options.mDecodeType);
    std::vector<SongData> songs;
    const int collectStatus = CollectSongs(options, iOut, songs);
    if (options.mLoop) {
        // A misfit counts as a usage error with status 2, even if collecting the songs had already
        // gone wrong.
        error = CheckLoopFits(songs, *options.mLoop, options.mRendering);
        if (!error.empty()) {
            iErr << "brelvo-export: " << error << ". " << kHint << '\n';
            return 2;
        }
        for (SongData& song : songs)
            song.mEditedLoop = options.mLoop;
    }
    if (!options.mLoopsFrom.empty()) {
        std::vector<LoopListRow> rows;
        try {
            // Named on the command line, so it must be there.
            if (!StampOf(options.mLoopsFrom))
                throw Exception(ErrorKind::CantReadLoopList, {options.mLoopsFrom});
            rows = ReadLoopList(options.mLoopsFrom);
        } catch (const Exception& e) {
            // The message may or may not end in a full stop, so one is added only where it lacks
            // it, before the hint.
            const std::string message = CEscaped(e.Message);
            iErr << "brelvo-export: " << message << (message.ends_with('.') ? " " : ". ") << kHint
                 << '\n';
            return 2;
        }
        // A row is matched by file and offset, not by the song's name, so entries of one archive
        // are told apart by where they lie. A song without a row keeps an empty mEditedLoop and
        // thus its own loop.
        for (SongData& song : songs)
            if (const LoopListRow* row = FindLoopRow(rows, song.mFileName, song.mOffset)) {
                song.mEditedLoop = row->mLoop;
                // The seam the loop editor smoothed, as --crossfade would.
                song.mSeamSmoothMillis = row->mSmoothMillis;
            }
    }
    const SynthSettings& rendering = options.mRendering;
    // ParseArgs lets at most one of the three flags through, so the order of the tests does not
    // matter, and with none set the songs are exported.
    const int songStatus = options.mList         ? ListSongs(songs, rendering, iOut, iErr)
                           : options.mFindLoop   ? FindSongLoops(songs, rendering, iOut)
                           : options.mRefineLoop ? RefineSongLoops(songs, rendering, iOut)
                                                 : WriteSongs(songs, options, iOut, iErr);
    // The larger value wins, so an archive that failed to scan still gives 1 when every song found
    // went well.
    return std::max(collectStatus, songStatus);
}

} // namespace

// The outer entry. It adds one thing to RunExport: a check that the output really left the stream,
// since a buffered write can fail long after the row was made.
int RunExportCli(const std::vector<std::string>& iArgs, std::ostream& iOut, std::ostream& iErr)
{
    const int status = RunExport(iArgs, iOut, iErr);
    // Rows that never reached the standard output (a full disk) are a failure.
    errno = 0;
    // The errno set to 0 just above makes a value seen afterwards belong to this flush. If the
    // stream had already failed earlier, it may stay 0, and the message then names no cause.
    iOut.flush();
    if (iOut)
        return status;
    // Copied at once, because writing to iErr may change errno.
    const int cause = errno;
    iErr << "brelvo-export: can't write the standard output"
         << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << ".\n";
    // A status of 0 becomes 1, while a usage error keeps its 2.
    return std::max(status, 1);
}
