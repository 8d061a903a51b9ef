// Scan of a 10,000-entry archive (9,000 WAVE entries) through the real
// progress dialog, offscreen: every status line reaches both panes and every
// WAVE entry the song list. Goal: under 2 seconds.
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"

// Writes two archives, times the panes and the list on their own, then times both scans. The exit
// status tells only whether every song and line arrived; a missed time goal is printed and does
// not fail the run.
int main(int argc, char** argv)
{
    // Must come before QApplication is built, which picks its platform from this variable. The
    // last argument 0 keeps a value the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    constexpr int kEntries = 10000;
    TempDir folder;
    std::vector<OvkEntry> entries;
    const Bytes wave = Song(1, 8000, 8, Pattern(64));
    for (int i = 0; i < kEntries; ++i) {
        // Entries 9, 19, ... 9999 are text, so 1,000 of the 10,000 are no songs, which the 9,000
        // in the check at the end relies on.
        if (i % 10 == 9)
            entries.push_back({"notes" + std::to_string(i) + ".txt", Pattern(16)});
        else
            entries.push_back({"song" + std::to_string(i) + ".wav", wave});
    }
    const std::string archive = folder.File("big.ovk");
    WriteFile(archive, OvkArchive(entries));
    // The same entries with no WAVE entry among them: the lines without the list.
    std::vector<OvkEntry> others = entries;
    // "song0.wav" becomes "song0.wav.txt" with its bytes unchanged, so both archives hold the same
    // payload and differ only in names.
    for (OvkEntry& entry : others)
        entry.mName += ".txt";
    const std::string linesOnly = folder.File("lines.ovk");
    WriteFile(linesOnly, OvkArchive(others));

    // Keeps the program's own settings file out of the measurement.
    SetSettingsFilePath(folder.File("bench.INI"));
    PlayerWindow = new TPlayerWindow;
    PlayerWindow->show();
    ProgressDialog = new TProgressDialog;

    // Where the time goes: each pane and the list alone, on the main thread.
    {
        ProgressDialog->show();
        const auto time = [](const char* iWhat, const std::function<void(int)>& iStep) {
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kEntries; ++i)
                iStep(i);
            // Inside the timed span, so that work the steps left in the event queue counts too.
            QCoreApplication::processEvents();
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            std::printf("  %-40s %7.3f s\n", iWhat, spent);
        };
        time("main window AddStatus x10000",
             [](int i) { PlayerWindow->AddStatus(" add song" + std::to_string(i) + ".wav"); });
        time("dialog AddStatus x10000",
             [](int i) { ProgressDialog->Memo1->AddLine(" add song" + std::to_string(i) + ".wav"); });
        time("main window AddSong x10000",
             [&](int i) { PlayerWindow->AddSong(archive, "song" + std::to_string(i) + ".wav", i); });
        ProgressDialog->hide();
        // Empties the list again, since the final count must hold only what the last scan adds.
        // Deleting an item takes it out of its widget, and selectedItems returns a list of its
        // own, so the loop can delete as it goes.
        PlayerWindow->SongList->selectAll();
        for (QListWidgetItem* item : PlayerWindow->SongList->selectedItems()) {
            delete item;
        }
    }

    {
        const auto begin = std::chrono::steady_clock::now();
        ProgressDialog->StartScan(linesOnly);
        std::printf(
            "  %-40s %7.3f s\n", "scan with no WAVE entry (lines only)",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }

    const auto start = std::chrono::steady_clock::now();
    ProgressDialog->StartScan(archive);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Counted straight after StartScan, which therefore has to return only once the scan is over.
    const int songs = PlayerWindow->SongList->count();
    const int dialogLines = ProgressDialog->Memo1->document()->blockCount();
    const QPlainTextEdit* mainPane = PlayerWindow->findChild<QPlainTextEdit*>();
    // -1 for a missing pane can never equal the expected count, so the run then ends as
    // incomplete.
    const int mainLines = mainPane ? mainPane->document()->blockCount() : -1;
    std::printf("ui_scan_bench: %d entries in %.3f s, %.0f entries/s\n", kEntries, seconds,
                kEntries / seconds);
    std::printf("  songs in the list %d, lines in the dialog %d, in the main window %d\n", songs,
                dialogLines, mainLines);
    // 10000 / 10 * 9 = 9,000 songs and 10,003 lines. The earlier steps wrote lines too, so this
    // holds only if StartScan begins both panes afresh.
    const bool complete =
        songs == kEntries / 10 * 9 && dialogLines == kEntries + 3 && mainLines == kEntries + 3;
    if (!complete)
        std::printf("  INCOMPLETE: expected %d songs and %d lines in each pane\n",
                    kEntries / 10 * 9, kEntries + 3);
    std::printf("  goal under 2 s: %s\n", seconds < 2.0 ? "met" : "missed");

    WaitForWorkers();
    delete ProgressDialog;
    delete PlayerWindow;
    return complete ? 0 : 1;
}
