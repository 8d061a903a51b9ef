#pragma once
// The fixture of the window tests: the program's two windows, made on first
// use, over a settings file of the test's own; message boxes are collected,
// sound goes to a null device (counted), and every hook a test may replace
// is put back afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GuiApplication.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "jobs/ProgressDialog.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/PlayerWindow.h"
#include "playback/WaveOut.h"

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureTestApplication(); }

    void SetUp() override
    {
        SetSettingsFilePath(mIniPath);
        ShowMessage = [this](QWidget*, const std::string& iText, const std::string& iTitle) {
            mMessages.push_back(iTitle + ": " + iText);
        };
        waveOutSetPcmOpener([this](snd_pcm_t** oPcm) {
            ++mPlays;
            return mDeviceError ? mDeviceError : OpenNullPcm(oPcm);
        });
    }

    void TearDown() override
    {
        CloseWindows();
        waveOutSetPcmOpener(nullptr);
        ShowMessage = QtShowMessage;
        ChooseFiles = QtChooseFiles;
        ChooseSaveFile = QtChooseSaveFile;
        BrowseFolder = QtBrowseFolder;
        SetSettingsFilePath("");
        UseLanguage(Language::Japanese);
    }

    // The main window, made with the progress dialog when there is none.
    static TPlayerWindow& Window()
    {
        if (!PlayerWindow) {
            PlayerWindow = new TPlayerWindow;
            ProgressDialog = new TProgressDialog;
        }
        return *PlayerWindow;
    }

    // Ends the program's windows as its entry point does, without writing the settings.
    static void CloseWindows()
    {
        WaitForWorkers();
        delete ProgressDialog;
        ProgressDialog = nullptr;
        delete PlayerWindow;
        PlayerWindow = nullptr;
    }

    TempDir mDir;
    std::string mIniPath = mDir.File("BrelvoPlayer.INI");
    std::vector<std::string> mMessages;
    // Playbacks opened, and the error the device gives when not 0.
    int mPlays = 0;
    int mDeviceError = 0;
};
