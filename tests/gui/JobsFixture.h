#pragma once
// What the job tests share: the application with the program's two windows,
// pane readers, a watch on the dialog's pane and the fixture with song files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "export/ExportSong.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "jobs/WorkerDispatch.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"
#include "song/TWav.h"

// Register once per test program:
//   ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);
using Lines = std::vector<std::string>;

// One application and the program's two windows for the whole test program.
class WindowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        mApplication = new QApplication(sArgc, sArgv);
        SetSettingsFilePath(SettingsFile());
        PlayerWindow = new TPlayerWindow;
        ProgressDialog = new TProgressDialog;
    }
    void TearDown() override
    {
        WaitForWorkers();
        delete ProgressDialog;
        ProgressDialog = nullptr;
        delete PlayerWindow;
        PlayerWindow = nullptr;
        SetSettingsFilePath("");
        delete mApplication;
    }

    static std::string SettingsFile() { return sSettings.File("BrelvoPlayer.INI"); }

private:
    static inline int sArgc = 1;
    static inline char sProgram[] = "brelvo_jobs_test";
    static inline char* sArgv[] = {sProgram, nullptr};
    static inline TempDir sSettings;
    QApplication* mApplication = nullptr;
};

inline QPlainTextEdit* MainPane()
{
    return PlayerWindow->findChild<QPlainTextEdit*>();
}

inline Lines PaneLines(const QPlainTextEdit* iPane)
{
    Lines lines;
    for (QTextBlock block = iPane->document()->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text().toStdString());
    return lines;
}

inline std::string LastLine(const QPlainTextEdit* iPane)
{
    return iPane->document()->lastBlock().text().toStdString();
}

inline std::string Join(const Lines& iLines)
{
    std::string text;
    for (const std::string& line : iLines)
        text += "[" + line + "]\n";
    return text;
}

// Watches the dialog's pane while a job runs: checks that the main window's
// pane was updated first and lets a test act on a line.
class PaneWatch {
public:
    explicit PaneWatch(std::function<void(const std::string& iLastLine)> iOnLine = nullptr)
    {
        mConnection = QObject::connect(ProgressDialog->Memo1, &QPlainTextEdit::textChanged, [this, iOnLine] {
            const QString dialogText = ProgressDialog->Memo1->toPlainText();
            if (!MainPane()->toPlainText().startsWith(dialogText))
                mDialogFirst.push_back(dialogText.toStdString());
            mCaptions.push_back(ProgressDialog->windowTitle().toStdString());
            if (mCaptions.size() == 1)
                mShownAtFirstLine = ProgressDialog->isVisible();
            if (iOnLine)
                iOnLine(LastLine(ProgressDialog->Memo1));
        });
    }
    ~PaneWatch() { QObject::disconnect(mConnection); }

    std::vector<std::string> mDialogFirst;
    std::vector<std::string> mCaptions;
    bool mShownAtFirstLine = false;

private:
    QMetaObject::Connection mConnection;
};

class JobsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ClearSongs();
        PlayerWindow->SetStatus("ステータス");
    }
    void TearDown() override
    {
        // A stopped job may still be finishing its item.
        WaitForWorkers();
        ClearSongs();
    }

    static void ClearSongs()
    {
        PlayerWindow->SongList->selectAll();
        for (QListWidgetItem* item : PlayerWindow->SongList->selectedItems()) {
            delete item;
        }
    }

    // Both panes must show iExpected; the dialog's pane never ran ahead.
    static void ExpectPanes(const Lines& iExpected, const PaneWatch& iWatch)
    {
        EXPECT_EQ(Join(PaneLines(MainPane())), Join(iExpected)) << "main window's pane";
        EXPECT_EQ(Join(PaneLines(ProgressDialog->Memo1)), Join(iExpected)) << "dialog's pane";
        // Even a job with almost nothing to do shows its lines in the open dialog.
        EXPECT_TRUE(iWatch.mShownAtFirstLine) << "the first line came before the dialog was shown";
        EXPECT_TRUE(iWatch.mDialogFirst.empty())
            << "the dialog showed a line before the main window: " << iWatch.mDialogFirst.front();
    }

    static void ExpectClosed()
    {
        EXPECT_FALSE(ProgressDialog->isVisible());
        EXPECT_EQ(ProgressDialog->mJob, nullptr);
    }

    // Adds a looped 16-bit song file and returns its path.
    std::string AddWavSong(const std::string& iName, uint32_t iSeed)
    {
        const std::string path = mSource.File(iName);
        WriteFile(path, Song(2, 22050, 16, Pattern(8000, iSeed), {{300, 1500}}));
        PlayerWindow->AddSong(path, iName, 0);
        return path;
    }

    // What the engine writes for a song with the given settings.
    std::string Reference(const std::string& iFileName, int32_t iOffset, int32_t iLoopNum,
                          double iFadeTime)
    {
        const std::string path = mReference.File("reference" + std::to_string(mReferences++));
        TWav wav;
        wav.Load(iFileName, iOffset);
        WriteWav(wav, path, iLoopNum, iFadeTime);
        return path;
    }

    static void SelectOnly(const std::vector<int>& iRows)
    {
        PlayerWindow->SongList->clearSelection();
        for (int row : iRows)
            PlayerWindow->SongList->item(row)->setSelected(true);
    }

    TempDir mSource;
    TempDir mOutput;
    TempDir mReference;
    int mReferences = 0;
};
