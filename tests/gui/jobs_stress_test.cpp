// Many exports and archive scans, each stopped at a random moment: before the
// first item, during one, after one, from a timer, or not at all; some jobs
// still finish their item while the next one starts. No song may be lost from
// the list and every output file is either complete and correct or absent.
// Meant for the sanitizer builds as much as for the plain one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "JobsFixture.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "export/ExportSong.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"
#include "song/TWav.h"

namespace {

constexpr int kRounds = 200;
constexpr unsigned kSeed = 20261222;

const auto* sEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

struct SongRow {
    std::string mFileName;
    std::string mName;
    int32_t mOffset;
    bool operator==(const SongRow&) const = default;
};

std::vector<SongRow> ListedSongs()
{
    std::vector<SongRow> rows;
    for (int row = 0; row < PlayerWindow->SongList->count(); ++row) {
        const SongData* song = ItemSong(PlayerWindow->SongList->item(row));
        rows.push_back({song->mFileName, song->mName, song->mOffset});
    }
    return rows;
}

std::string MainPaneLastLine()
{
    return PlayerWindow->findChild<QPlainTextEdit*>()->document()->lastBlock().text().toStdString();
}

// How a round stops its job.
enum class StopKind { AtPaneChange, FromTimer, Never };

// Runs iStart (which shows the dialog modally) and presses stop as iKind says:
// at the iWhen-th change of the dialog's pane (1 is the job's first line), or
// iWhen microseconds after the start.
void RunStopped(StopKind iKind, int iWhen, const std::function<void()>& iStart)
{
    int changes = 0;
    auto press = [] {
        if (ProgressDialog->isVisible() && ProgressDialog->mJob)
            ProgressDialog->StopButton->click();
    };
    const auto connection = QObject::connect(ProgressDialog->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (iKind == StopKind::AtPaneChange && ++changes == iWhen)
            press();
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, press);
    if (iKind == StopKind::FromTimer)
        timer.start(std::chrono::milliseconds(iWhen / 1000));
    iStart();
    timer.stop();
    QObject::disconnect(connection);
}

StopKind PickStop(std::mt19937& ioRandom)
{
    switch (ioRandom() % 5) {
    case 0: return StopKind::FromTimer;
    case 1: return StopKind::Never;
    default: return StopKind::AtPaneChange;
    }
}

class JobsStressTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ClearSongs();
        // Nothing here needs pixels, and Qt's raster engine fills large areas
        // on a thread pool of its own, uninstrumented code whose locking
        // ThreadSanitizer cannot see.
        PlayerWindow->setUpdatesEnabled(false);
        ProgressDialog->setUpdatesEnabled(false);
    }
    void TearDown() override
    {
        WaitForWorkers();
        ClearSongs();
        ProgressDialog->setUpdatesEnabled(true);
        PlayerWindow->setUpdatesEnabled(true);
    }

    static void ClearSongs()
    {
        PlayerWindow->SongList->selectAll();
        for (QListWidgetItem* item : PlayerWindow->SongList->selectedItems()) {
            delete item;
        }
    }

    TempDir mSource;
    TempDir mReference;
};

TEST_F(JobsStressTest, ExportsStoppedAtRandomMoments)
{
    std::mt19937 random(kSeed);
    // Looped songs of both widths and a plain one; the reference is what
    // the engine writes for each with the round's settings.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"a.wav", Song(2, 8000, 16, Pattern(4 * 3000, 1), {{2100, 2600}})},
        {"b.wav", Song(1, 8000, 8, Pattern(5000, 2), {{2200, 4000}})},
        {"c.wav", Song(1, 4000, 16, Pattern(2 * 800, 3))},
        {"d.wav", Song(2, 8000, 8, Pattern(2 * 4500, 4), {{2500, 4400}})},
    };
    const int32_t loopNums[] = {0, 2};
    const double fadeTimes[] = {0.0, 0.25};
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        WriteFile(mSource.File(name), bytes);
        PlayerWindow->AddSong(mSource.File(name), name, 0);
        names.push_back(name);
    }
    const std::vector<SongRow> listed = ListedSongs();
    auto reference = [&](size_t iSong, int iSetting) {
        const std::string path = mReference.File(names[iSong] + "." + std::to_string(iSetting));
        if (!FileExists(path)) {
            TWav wav;
            wav.Load(mSource.File(names[iSong]), 0);
            WriteWav(wav, path, loopNums[iSetting % 2], fadeTimes[iSetting / 2]);
        }
        return ReadFile(path);
    };

    struct Round {
        std::unique_ptr<TempDir> mOutput;
        int mSetting;
        StopKind mStop;
        int mWhen;
    };
    std::vector<Round> rounds;
    int overlapped = 0;
    for (int index = 0; index < kRounds; ++index) {
        Round round{std::make_unique<TempDir>(), int(random() % 4), PickStop(random), 0};
        // Pane changes: the start line, " saving"/"  done." per song, the end line.
        round.mWhen = round.mStop == StopKind::FromTimer
                          ? int(random() % 3000)
                          : 1 + int(random() % (2 * files.size() + 2));
        PlayerWindow->SongList->selectAll();
        RunStopped(round.mStop, round.mWhen, [&] {
            ProgressDialog->StartExport(round.mOutput->Path(), PlayerWindow->SongList, loopNums[round.mSetting % 2],
                               fadeTimes[round.mSetting / 2]);
        });
        EXPECT_FALSE(ProgressDialog->isVisible()) << "round " << index;
        EXPECT_EQ(ProgressDialog->mJob, nullptr) << "round " << index;
        // Now and then the next job starts while this one finishes its song.
        if (random() % 4 == 0) {
            ++overlapped;
        } else {
            WaitForWorkers();
            const std::string last = MainPaneLastLine();
            EXPECT_TRUE(last == "wav出力中断." || last == "wav出力完了.")
                << "round " << index << ": " << last;
        }
        ASSERT_TRUE(ListedSongs() == listed) << "round " << index << " changed the song list";
        rounds.push_back(std::move(round));
    }
    WaitForWorkers();

    // Each round wrote the first n songs, whole and correct, and nothing else.
    std::vector<int> roundsWriting(names.size() + 1, 0); // by number of songs written
    for (size_t index = 0; index < rounds.size(); ++index) {
        const Round& round = rounds[index];
        const std::vector<std::string> written = ListFolder(round.mOutput->Path());
        const std::vector<std::string> expected(names.begin(),
                                                names.begin() + long(written.size()));
        EXPECT_EQ(written, expected) << "round " << index;
        for (size_t song = 0; song < written.size() && song < names.size(); ++song)
            EXPECT_EQ(ReadFile(round.mOutput->File(names[song])), reference(song, round.mSetting))
                << "round " << index << ", " << names[song];
        if (written.size() <= names.size())
            ++roundsWriting[written.size()];
        if (round.mStop == StopKind::Never) {
            EXPECT_EQ(written.size(), names.size()) << "round " << index << " was not stopped";
        }
    }
    // The rounds stopped before the first song, after each song, and not at all.
    for (size_t count = 0; count < roundsWriting.size(); ++count)
        EXPECT_GT(roundsWriting[count], 0) << "no round wrote " << count << " songs";
    EXPECT_GT(overlapped, 0);
}

TEST_F(JobsStressTest, ScansStoppedAtRandomMoments)
{
    std::mt19937 random(kSeed + 1);
    const Bytes wave = Song(1, 8000, 8, Pattern(300, 5));
    std::vector<OvkEntry> entries;
    for (int i = 1; i <= 8; ++i)
        entries.push_back({"e" + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".wav"),
                           i % 3 == 0 ? Pattern(20) : wave});
    const std::string archive = mSource.File("stress.ovk");
    WriteFile(archive, OvkArchive(entries));
    std::vector<SongRow> waves;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].mName.ends_with(".wav"))
            waves.push_back({archive, entries[i].mName, int32_t(OvkDataOffset(entries, i))});

    // Songs already in the list stay, in front of what a scan adds.
    const std::string plain = mSource.File("plain.wav");
    WriteFile(plain, Song(1, 8000, 8, Pattern(100)));
    PlayerWindow->AddSong(plain, "plain.wav", 0);
    PlayerWindow->AddSong(archive, "earlier.wav", 4096);
    const std::vector<SongRow> before = ListedSongs();

    std::vector<int> roundsAdding(waves.size() + 1, 0); // by number of songs added
    for (int index = 0; index < kRounds; ++index) {
        const StopKind stop = PickStop(random);
        // Pane changes: the start line, one per entry, the summary.
        const int when = stop == StopKind::FromTimer ? int(random() % 2000)
                                                     : 1 + int(random() % (entries.size() + 2));
        RunStopped(stop, when, [&] { ProgressDialog->StartScan(archive); });
        EXPECT_FALSE(ProgressDialog->isVisible()) << "round " << index;
        EXPECT_EQ(ProgressDialog->mJob, nullptr) << "round " << index;
        WaitForWorkers();

        // The list holds what it held, then the first n wave entries in order.
        const std::vector<SongRow> after = ListedSongs();
        ASSERT_GE(after.size(), before.size()) << "round " << index << " lost songs";
        ASSERT_LE(after.size(), before.size() + waves.size()) << "round " << index;
        const size_t added = after.size() - before.size();
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "round " << index;
        EXPECT_TRUE(std::equal(waves.begin(), waves.begin() + long(added),
                               after.begin() + long(before.size())))
            << "round " << index;
        ++roundsAdding[std::min(added, waves.size())];
        const std::string last = MainPaneLastLine();
        if (last != "ovk解析中断.") {
            EXPECT_EQ(last, "ovk解析完了. add 6 files  skip 2 files") << "round " << index;
            EXPECT_EQ(added, waves.size()) << "round " << index;
        }
        if (stop == StopKind::Never) {
            EXPECT_EQ(added, waves.size()) << "round " << index << " was not stopped";
        }

        // Back to the songs that were there before.
        for (int row = PlayerWindow->SongList->count() - 1; row >= int(before.size()); --row) {
            QListWidgetItem* item = PlayerWindow->SongList->takeItem(row);
            delete item;
        }
    }
    for (size_t count = 0; count < roundsAdding.size(); ++count)
        EXPECT_GT(roundsAdding[count], 0) << "no round added " << count << " songs";
}

} // namespace
