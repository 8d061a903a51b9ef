#pragma once
// The export of a list of songs with its status lines, shared by the export
// job and the command-line exporter: "wav出力中...\r\nフォルダ:" + folder, per
// song " saving " + name + "..." and "  done.", then "wav出力完了." (or
// "wav出力中断." when stopped).
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "common/SongData.h"
#include "export/ExportSong.h"
#include "synth/SynthSong.h"

class TWav;

// How an export goes on after a song failed.
enum class AfterSongFailure {
    NextSong,  // with the next song
    EndExport, // skipping the remaining songs; the closing line still follows
    PassOut,   // not at all: the failure leaves ExportSongs, no further line
};

// What an export reports to, and asks of, whoever runs it.
struct SongExportCalls {
    std::function<void(const std::string& iText)> SetStatus;
    std::function<void(const std::string& iText)> AddStatus;
    // Told each song once it is loaded (its PCM left in its file), before it
    // is written; it may give the song a loop. With mJobs above 1 it is called
    // on the threads that write the songs, several at a time. May be empty.
    std::function<void(TWav& ioWav)> Loaded;
    // Asked before every song; empty for an export that is never stopped.
    std::function<bool()> Terminated;
    // Songs written so far out of songs to write, told right before each
    // song's "  done." line; may be empty.
    std::function<void(int32_t iDone, int32_t iTotal)> Progress;
    // The paths a song wrote, told right after its "  done." line; may be empty.
    std::function<void(const std::vector<std::string>& iPaths)> Written;
    // A song failed to load or to be written (no output is left of it);
    // reports iError and says how the export goes on. Empty: PassOut.
    std::function<AfterSongFailure(const std::exception& iError)> Failed;
    // How a name appears in the " saving " lines, and the folder in the
    // first line (both may hold control characters); empty shows it as it is.
    std::function<std::string(const std::string& iName)> ShownName;
};

// What every song of one export is written with.
struct SongExportSettings {
    std::string mFolder; // a song goes to OutputPath(mFolder, its name)
    // The loop count, fade, ending, length and smoothed seam.
    ExportShape mShape{};
    // The format and mode the songs are written in.
    OutputChoice mOutput{};
    // Songs written side by side, as the caller says. Above 1 the calls still
    // come in song order on the calling thread, each song's lines as one song
    // after another would give them, but later songs may already be written
    // when a failure ends the export or a stop is seen.
    unsigned mJobs = 1;
    // How modules and game music files render.
    SynthSettings mRendering{};
    // What the heading, stop and closing lines call the export.
    std::string mFormatWord = "wav";
};

enum class SongExportEnd {
    Completed, // every song tried
    Ended,     // a failure ended it (EndExport) before the last song
    Stopped,   // Terminated() said so; "wav出力中断." was the last line
};

// Loads each song in turn into one TWav and writes it by ExportSong, with its
// edited loop where it has one, its PCM streamed from the song's file (each
// file opened once per export). An output that would replace the source
// file of any song of the list is refused ("Can't create wav file(PATH)." to
// Failed) and the export goes on with the next song.
// Only std::exception reaches Failed; anything else passes out.
SongExportEnd ExportSongs(const std::vector<SongData>& iSongs, const SongExportSettings& iSettings,
                          const SongExportCalls& iCalls);
