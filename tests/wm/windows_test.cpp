// The two windows under a real X server with a window manager that frames
// them (tools/with-wm.sh): outer and inner sizes through the settings file,
// the anchored controls, the dialog's title-bar buttons and the song list
// driven by input events.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <functional>
#include <set>

#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "common/TIniFile.h"
#include "gui/WindowTest.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/SpinButton.h"
#include "ui/PlayerWindow.h"
#include "ui/WaveView.h"
#include "playback/WaveOut.h"

extern "C" const char* __lsan_default_suppressions()
{
    // Fontconfig, Xlib, the X connection and D-Bus keep what they set up until the process
    // ends.
    return "leak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\nleak:libQt6XcbQpa.so\n"
           "leak:libdbus-1.so\n";
}

namespace {

// The window manager's view of the windows, read by a connection of our own.
class XView {
public:
    XView() : mDisplay(XOpenDisplay(nullptr)) {}
    ~XView()
    {
        if (mDisplay)
            XCloseDisplay(mDisplay);
    }
    bool Open() const { return mDisplay != nullptr; }

    Atom Intern(const char* iName) const { return XInternAtom(mDisplay, iName, False); }

    std::vector<long> Longs(Window iWindow, const char* iProperty, Atom iType,
                            long iMaxCount = 64) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(mDisplay, iWindow, Intern(iProperty), 0, iMaxCount, False, iType,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32)
            values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data)
            XFree(data);
        return values;
    }

    std::set<std::string> AtomNames(Window iWindow, const char* iProperty) const
    {
        std::set<std::string> names;
        for (long atom : Longs(iWindow, iProperty, XA_ATOM)) {
            char* name = XGetAtomName(mDisplay, Atom(atom));
            names.insert(name);
            XFree(name);
        }
        return names;
    }

    QSize Inner(Window iWindow) const
    {
        XWindowAttributes attributes{};
        XGetWindowAttributes(mDisplay, iWindow, &attributes);
        return QSize(attributes.width, attributes.height);
    }

    // Left, right, top, bottom, as the window manager announces them.
    QSize Frame(Window iWindow) const
    {
        const std::vector<long> extents = Longs(iWindow, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (extents.size() != 4)
            return QSize(-1, -1);
        return QSize(int(extents[0] + extents[1]), int(extents[2] + extents[3]));
    }

    QSize Outer(Window iWindow) const { return Inner(iWindow) + Frame(iWindow); }

    // 1 normal, 3 iconic; 0 when the window manager has not said.
    long WmState(Window iWindow) const
    {
        const std::vector<long> state = Longs(iWindow, "WM_STATE", Intern("WM_STATE"));
        return state.empty() ? 0 : state[0];
    }

    // A request to the window manager, as a pager or a task bar sends it.
    void Ask(Window iWindow, const char* iType, std::vector<long> iData) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = iWindow;
        event.xclient.message_type = Intern(iType);
        event.xclient.format = 32;
        iData.resize(5);
        for (size_t i = 0; i < 5; ++i)
            event.xclient.data.l[i] = iData[i];
        XSendEvent(mDisplay, DefaultRootWindow(mDisplay), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(mDisplay);
    }

    void Iconify(Window iWindow) const
    {
        XIconifyWindow(mDisplay, iWindow, DefaultScreen(mDisplay));
        XFlush(mDisplay);
    }

private:
    Display* mDisplay;
};

bool WaitFor(const std::function<bool()>& iDone, int iMilliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone() && timer.elapsed() < iMilliseconds)
        QTest::qWait(10);
    return iDone();
}

Window XWindow(const QWidget* iWindow)
{
    return Window(iWindow->winId());
}

std::string Text(const QSize& iSize)
{
    return std::to_string(iSize.width()) + "x" + std::to_string(iSize.height());
}

// A real click (or iCount quick clicks) of the pointer at a point of the
// screen, through the X server and the window manager.
void ClickOnScreen(QPoint iAt, int iCount = 1)
{
    QProcess::execute("xdotool",
                      {"mousemove", "--sync", QString::number(iAt.x()), QString::number(iAt.y()),
                       "click", "--repeat", QString::number(iCount), "--delay", "60", "1"});
}

struct Place {
    const char* mName;
    QRect mRect;
};

// Every control of the main window where the designed layout puts it, in a
// window grown by iGrown (both at least 0): the view takes two thirds of the
// width and three quarters of the height, the controls under it move down,
// the song list moves right and takes the rest of the width, the status pane
// the whole width and the rest of the height.
std::vector<std::pair<QWidget*, Place>> MainPlaces(QSize iGrown)
{
    TPlayerWindow& w = *PlayerWindow;
    const int wider = iGrown.width() * 2 / 3;
    const int dy = iGrown.height() - iGrown.height() / 4;
    const auto at = [dy](int iLeft, int iTop, int iWidth, int iHeight) {
        return QRect(iLeft, iTop + dy, iWidth, iHeight);
    };
    return {
        {w.AddButton, {"AddButton", at(184, 240, 75, 25)}},
        {w.SelectAllButton, {"SelectAllButton", at(424, 240, 75, 25)}},
        {w.RemoveButton, {"RemoveButton", at(424, 272, 75, 25)}},
        {w.PlayButton, {"PlayButton", at(224, 304, 75, 25)}},
        {w.StopButton, {"StopButton", at(312, 304, 75, 25)}},
        {w.FirstSongButton, {"FirstSongButton", at(56, 336, 75, 25)}},
        {w.PrevSongButton, {"PrevSongButton", at(144, 336, 75, 25)}},
        {w.NextSongButton, {"NextSongButton", at(224, 336, 75, 25)}},
        {w.LastSongButton, {"LastSongButton", at(312, 336, 75, 25)}},
        {w.LoopNumEdit, {"LoopNumEdit", at(24, 448, 49, 23)}},
        {w.LoopNumButton, {"LoopNumButton", at(72, 448, 20, 25)}},
        {w.FadeTimeEdit, {"FadeTimeEdit", at(128, 448, 49, 23)}},
        {w.FadeTimeButton, {"FadeTimeButton", at(176, 448, 20, 25)}},
        {w.SaveFolderEdit, {"SaveFolderEdit", at(24, 496, 265, 21)}},
        {w.SelectSaveFolderButton, {"SelectSaveFolderButton", at(296, 496, 75, 25)}},
        {w.ConvertButton, {"ConvertButton", at(424, 496, 75, 25)}},
        {w.SongList, {"SongList", {512 + wider, 24, 277 + iGrown.width() - wider, 505 + dy}}},
        {w.WaveView1, {"WaveView1", {8, 8, 496 + wider, 224 + dy}}},
        {w.Memo1, {"Memo1", at(8, 536, 781 + iGrown.width(), 130 + iGrown.height() / 4)}},
        {w.GroupBox1, {"GroupBox1", at(16, 288, 385, 81)}},
        {w.Label9, {"Label9", at(204, 424, 40, 13)}},
        {w.Label3, {"Label3", at(112, 424, 66, 13)}},
        {w.Label1, {"Label1", at(8, 480, 71, 13)}},
        {w.Label4, {"Label4", {512 + wider, 8, 43, 13}}},
    };
}

std::vector<std::pair<QWidget*, Place>> DialogPlaces(QSize iGrown)
{
    const int dx = iGrown.width(), dy = iGrown.height();
    return {
        {ProgressDialog->Memo1, {"Memo1", {8, 8, 440 + dx, 432 + dy}}},
        {ProgressDialog->StopButton, {"StopButton", {464 + dx, 415 + dy, 74, 25}}},
        {ProgressDialog->ProgressBar1, {"ProgressBar1", {456 + dx, 391 + dy, 90, 18}}},
    };
}

void ExpectPlaces(const std::vector<std::pair<QWidget*, Place>>& iPlaces, const QWidget* iWindow)
{
    for (const auto& [control, place] : iPlaces) {
        // A caption wider than its designed label widens it to the right.
        if (qobject_cast<const QLabel*>(control)) {
            EXPECT_EQ(control->pos(), place.mRect.topLeft()) << place.mName;
            EXPECT_EQ(control->height(), place.mRect.height()) << place.mName;
            EXPECT_GE(control->width(), place.mRect.width()) << place.mName;
        } else {
            EXPECT_EQ(control->geometry(), place.mRect) << place.mName;
        }
        EXPECT_TRUE(iWindow->rect().contains(control->geometry())) << place.mName << " visible";
    }
}

class WindowsUnderWm : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mX.Open()) << "no X server: run under tools/with-wm.sh";
        WindowTest::SetUp();
        std::vector<OvkEntry> entries;
        for (int i = 0; i < 40; ++i)
            entries.push_back({"bgm" + std::to_string(i) + ".wav", Song(1, 8000, 8, Pattern(64))});
        mArchive = mDir.File("sound.ovk");
        WriteFile(mArchive, OvkArchive(entries));
    }

    void TearDown() override
    {
        EndRun();
        WindowTest::TearDown();
    }

    std::string Ini() const { return mIniPath; }

    // Starts the program's windows as its entry point does and waits until
    // the window manager has framed the main window at iOuter.
    void StartRun(QSize iOuter = QSize(808, 705))
    {
        Window().show();
        EXPECT_TRUE(WaitFor([&] {
            return mX.Outer(XWindow(PlayerWindow)) == iOuter && PlayerWindow->frameGeometry().size() == iOuter;
        })) << "main window outer "
            << Text(mX.Outer(XWindow(PlayerWindow))) << ", wanted " << Text(iOuter);
    }

    // Closes the main window as its close button does, then ends the program.
    void EndRun()
    {
        if (!PlayerWindow)
            return;
        PlayerWindow->close();
        CloseWindows();
    }

    // Scans the archive; iWhileOpen runs on the first status line, with the
    // dialog shown and framed (the worker waits meanwhile).
    void ScanWith(QSize iOuter, const std::function<void()>& iWhileOpen)
    {
        bool seen = false;
        const QMetaObject::Connection connection =
            QObject::connect(ProgressDialog->Memo1, &QPlainTextEdit::textChanged, [&] {
                if (seen)
                    return;
                seen = true;
                EXPECT_TRUE(WaitFor([&] {
                    return ProgressDialog->isVisible() && mX.Outer(XWindow(ProgressDialog)) == iOuter &&
                           ProgressDialog->frameGeometry().size() == iOuter;
                })) << "dialog outer "
                    << Text(mX.Outer(XWindow(ProgressDialog))) << ", wanted " << Text(iOuter);
                iWhileOpen();
            });
        ProgressDialog->StartScan(mArchive);
        QObject::disconnect(connection);
        EXPECT_TRUE(seen);
    }

    void ExpectStored(QSize iMain, QSize iDialog)
    {
        const TIniFile ini(Ini());
        EXPECT_EQ(QSize(ini.ReadInteger("MainForm", "Width", 0),
                        ini.ReadInteger("MainForm", "Height", 0)),
                  iMain);
        EXPECT_EQ(
            QSize(ini.ReadInteger("Form3", "Width", 0), ini.ReadInteger("Form3", "Height", 0)),
            iDialog);
    }

    XView mX;
    std::string mArchive;
};

TEST_F(WindowsUnderWm, TwoRunsWithOneSettingsFileKeepTheOuterSizes)
{
    Bytes firstFile;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        StartRun();
        const QSize mainFrame = mX.Frame(XWindow(PlayerWindow));
        EXPECT_GT(mainFrame.height(), 0) << "the window manager draws a title bar";
        EXPECT_EQ(mX.Inner(XWindow(PlayerWindow)), QSize(808, 705) - mainFrame);
        EXPECT_EQ(PlayerWindow->size(), QSize(808, 705) - mainFrame);
        ExpectPlaces(MainPlaces(QSize(0, 0)), PlayerWindow);
        ScanWith(QSize(555, 472), [&] {
            EXPECT_EQ(mX.Inner(XWindow(ProgressDialog)), QSize(555, 472) - mX.Frame(XWindow(ProgressDialog)));
            ExpectPlaces(DialogPlaces(QSize(0, 0)), ProgressDialog);
        });
        EndRun();
        ExpectStored(QSize(808, 705), QSize(555, 472));
        if (run == 0)
            firstFile = ReadFile(Ini());
        else
            EXPECT_EQ(ReadFile(Ini()), firstFile) << "the second run changed the settings file";
    }
}

TEST_F(WindowsUnderWm, ResizedWindowsStoreAndReopenTheirOuterSize)
{
    StartRun();
    const QSize frame = mX.Frame(XWindow(PlayerWindow));
    PlayerWindow->resize(QSize(1008, 805) - frame);
    // The server knows the new size before Qt has delivered it to the window.
    ASSERT_TRUE(WaitFor([&] {
        return mX.Outer(XWindow(PlayerWindow)) == QSize(1008, 805) &&
               PlayerWindow->size() == QSize(1008, 805) - frame;
    }));
    ExpectPlaces(MainPlaces(QSize(200, 100)), PlayerWindow);
    // The dialog, resized while it runs, keeps its lower right controls in the corner.
    ScanWith(QSize(555, 472), [&] {
        const QSize dialogFrame = mX.Frame(XWindow(ProgressDialog));
        ProgressDialog->resize(QSize(655, 522) - dialogFrame);
        EXPECT_TRUE(WaitFor([&] {
            return mX.Outer(XWindow(ProgressDialog)) == QSize(655, 522) &&
                   ProgressDialog->size() == QSize(655, 522) - dialogFrame;
        }));
        ExpectPlaces(DialogPlaces(QSize(100, 50)), ProgressDialog);
    });
    EndRun();
    ExpectStored(QSize(1008, 805), QSize(655, 522));
    const Bytes stored = ReadFile(Ini());

    StartRun(QSize(1008, 805));
    ExpectPlaces(MainPlaces(QSize(200, 100)), PlayerWindow);
    ScanWith(QSize(655, 522), [&] { ExpectPlaces(DialogPlaces(QSize(100, 50)), ProgressDialog); });
    EndRun();
    EXPECT_EQ(ReadFile(Ini()), stored);
}

TEST_F(WindowsUnderWm, MinimumSizesAreOuterSizes)
{
    {
        TIniFile ini(Ini());
        ini.WriteInteger("MainForm", "Width", 100);
        ini.WriteInteger("MainForm", "Height", 100);
        ini.WriteInteger("Form3", "Width", 100);
        ini.WriteInteger("Form3", "Height", 100);
    }
    StartRun(QSize(660, 600));
    ScanWith(QSize(500, 400), [] {});
    // A resize below the minimum stops at it.
    PlayerWindow->resize(100, 100);
    QTest::qWait(200);
    EXPECT_EQ(mX.Outer(XWindow(PlayerWindow)), QSize(660, 600));
    EndRun();
    ExpectStored(QSize(660, 600), QSize(500, 400));
}

TEST_F(WindowsUnderWm, WhatTheDialogsTitleBarStillOffersIsHarmless)
{
    StartRun();
    std::set<std::string> allowed;
    QSize before;
    ScanWith(QSize(555, 472), [&] {
        const ::Window dialog = XWindow(ProgressDialog);
        before = mX.Outer(dialog);
        // What the dialog asks for: move and resize, no close, minimise or maximise.
        const std::vector<long> hints =
            mX.Longs(dialog, "_MOTIF_WM_HINTS", mX.Intern("_MOTIF_WM_HINTS"));
        ASSERT_GE(hints.size(), 2u);
        EXPECT_TRUE(hints[0] & 1) << "the functions field is given";
        EXPECT_EQ(hints[1] & (0x08 | 0x10 | 0x20), 0) << "no minimise, maximise or close";
        EXPECT_FALSE(ProgressDialog->windowFlags() & Qt::WindowSystemMenuHint);
        EXPECT_FALSE(ProgressDialog->windowFlags() & Qt::WindowMinMaxButtonsHint);
        EXPECT_FALSE(ProgressDialog->windowFlags() & Qt::WindowCloseButtonHint);

        // What the window manager grants all the same: each must be harmless.
        allowed = mX.AtomNames(dialog, "_NET_WM_ALLOWED_ACTIONS");
        std::string list;
        for (const std::string& action : allowed)
            list += action + " ";
        RecordProperty("allowed_actions", list);

        if (allowed.count("_NET_WM_ACTION_MINIMIZE")) {
            // The window manager may give the focus to the main window as the
            // dialog goes, which brings it straight back; count the minimising.
            int minimised = 0;
            const QMetaObject::Connection watch = QObject::connect(
                ProgressDialog->windowHandle(), &QWindow::windowStateChanged,
                [&](Qt::WindowState iState) { minimised += iState == Qt::WindowMinimized; });
            // Asked again until it happens: the window manager may still be
            // busy mapping the dialog when the first request comes.
            auto minimise = [&](int iTimes) {
                for (int attempt = 0; attempt < 20 && minimised < iTimes; ++attempt) {
                    mX.Iconify(dialog);
                    WaitFor([&] { return minimised == iTimes; }, 250);
                }
                return minimised == iTimes;
            };
            // A click on the main window brings the minimised dialog back.
            ASSERT_TRUE(minimise(1));
            const QRect main = PlayerWindow->frameGeometry();
            const QRect covered = ProgressDialog->frameGeometry();
            QPoint spot = main.bottomRight() - QPoint(40, 40);
            ASSERT_FALSE(covered.contains(spot));
            ClickOnScreen(spot);
            EXPECT_TRUE(WaitFor([&] {
                return mX.WmState(dialog) == NormalState && !ProgressDialog->isMinimized();
            })) << "clicking the blocked main window left the dialog minimised";

            // So does activating the main window, as a task bar does.
            ASSERT_TRUE(minimise(2));
            mX.Ask(XWindow(PlayerWindow), "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
            EXPECT_TRUE(WaitFor([&] {
                return mX.WmState(dialog) == NormalState && !ProgressDialog->isMinimized();
            })) << "activating the blocked main window left the dialog minimised";
            QObject::disconnect(watch);
        }

        if (allowed.count("_NET_WM_ACTION_MAXIMIZE_HORZ")) {
            const long add = 1, remove = 0;
            const long horizontal = long(mX.Intern("_NET_WM_STATE_MAXIMIZED_HORZ"));
            const long vertical = long(mX.Intern("_NET_WM_STATE_MAXIMIZED_VERT"));
            mX.Ask(dialog, "_NET_WM_STATE", {add, horizontal, vertical, 2});
            EXPECT_TRUE(WaitFor([&] { return mX.Outer(dialog) != before; }));
            mX.Ask(dialog, "_NET_WM_STATE", {remove, horizontal, vertical, 2});
            EXPECT_TRUE(WaitFor([&] {
                return mX.Outer(dialog) == before && ProgressDialog->frameGeometry().size() == before;
            })) << "restored to "
                << Text(mX.Outer(dialog));
        }

        if (allowed.count("_NET_WM_ACTION_CLOSE")) {
            // Closed in another way: the dialog goes, the worker goes on.
            mX.Ask(dialog, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
            EXPECT_TRUE(WaitFor([&] { return !ProgressDialog->isVisible(); }));
            EXPECT_NE(ProgressDialog->mJob, nullptr);
        }
    });
    // The worker's completion call finds the closed dialog and ends it.
    EXPECT_TRUE(WaitFor([&] { return ProgressDialog->mJob == nullptr; }));
    EXPECT_EQ(PlayerWindow->SongList->count(), 40) << "the scan ran to its end";
    const TIniFile ini(Ini());
    EXPECT_EQ(QSize(ini.ReadInteger("Form3", "Width", 0), ini.ReadInteger("Form3", "Height", 0)),
              before);
    EXPECT_TRUE(mMessages.empty());
}

TEST_F(WindowsUnderWm, SongListFollowsMouseAndKeys)
{
    StartRun();
    TPlayerWindow& w = *PlayerWindow;
    for (int i = 0; i < 5; ++i) {
        const std::string path = mDir.File("song" + std::to_string(i) + ".wav");
        WriteFile(path, Song(1, 8000, 16, Pattern(size_t(200 * (i + 1))), {{10, 50}}));
        w.AddSong(path, "song" + std::to_string(i) + ".wav", 0);
    }
    w.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return w.isActiveWindow(); }));
    QWidget* view = w.SongList->viewport();
    auto at = [&](int iRow) { return w.SongList->visualItemRect(w.SongList->item(iRow)).center(); };
    auto selected = [&] {
        std::set<int> rows;
        for (int i = 0; i < w.SongList->count(); ++i)
            if (w.SongList->item(i)->isSelected())
                rows.insert(i);
        return rows;
    };
    auto status = [&] { return w.Memo1->toPlainText().toStdString(); };

    // A real click through the X server and the window manager.
    ClickOnScreen(view->mapToGlobal(at(2)));
    ASSERT_TRUE(WaitFor([&] { return selected() == std::set<int>{2}; }));
    EXPECT_EQ(w.mCurrentIndex, 2);
    EXPECT_EQ(status(), "song2.wav");

    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, at(4));
    EXPECT_EQ(selected(), (std::set<int>{2, 4}));
    EXPECT_EQ(w.mCurrentIndex, 4);
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at(0));
    EXPECT_EQ(selected(), (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(w.mCurrentIndex, 0);
    QTest::keyClick(w.SongList, Qt::Key_Down);
    EXPECT_EQ(selected(), (std::set<int>{1}));
    EXPECT_EQ(w.mCurrentIndex, 1);
    EXPECT_EQ(status(), "song1.wav");
    // Clicking the whole selection again still moves nothing but the cursor.
    w.mCurrentIndex = 3;
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at(1));
    EXPECT_EQ(w.mCurrentIndex, 1);

    // A real double click, apart from the clicks before so that only its two count.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    ClickOnScreen(view->mapToGlobal(at(3)), 2);
    ASSERT_TRUE(WaitFor([&] { return mPlays == 1; }));
    EXPECT_EQ(selected(), (std::set<int>{3}));
    EXPECT_EQ(mPlays, 1) << "a double click plays the song";
    EXPECT_EQ(status().substr(0, 10), "song3.wav\n");
    w.StopButtonClick();
    EXPECT_TRUE(mMessages.empty());
}

TEST_F(WindowsUnderWm, WindowsCarryTheMenuEntrysNameAndIcon)
{
    StartRun();
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "brelvoplayer");
    EXPECT_FALSE(PlayerWindow->windowIcon().isNull());
    EXPECT_FALSE(PlayerWindow->windowIcon().pixmap(QSize(32, 32)).isNull()) << "the icon is drawn";
    // What a task bar reads: the icon's pixels, width and height first.
    const std::vector<long> icon = mX.Longs(XWindow(PlayerWindow), "_NET_WM_ICON", XA_CARDINAL, 1L << 20);
    ASSERT_GE(icon.size(), 2u);
    EXPECT_GT(icon[0] * icon[1], 0);
    EXPECT_GE(icon.size(), size_t(2 + icon[0] * icon[1]));
}

TEST_F(WindowsUnderWm, LoopMarkersFollowRealDragsAndKeys)
{
    StartRun();
    TPlayerWindow& w = *PlayerWindow;
    // A sine of 80 frames whose loop ends 20 frames short of a whole number
    // of periods: the seam clicks until the end is on frame 12000.
    const std::string path = mDir.File("wrong.wav");
    WriteFile(path, Song(1, 8000, 16,
                         Sine80Pcm(16000),
                         {{4000, 11980}}));
    w.AddSong(path, "wrong.wav", 0);
    w.mCurrentIndex = 0;
    w.PlayButtonClick();
    w.StopButtonClick();
    WaveView& view = *w.WaveView1;
    ASSERT_EQ(view.SeamVerdict(), "継ぎ目: プツッと鳴ります");
    w.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return w.isActiveWindow(); }));
    const int y = view.WaveRect().center().y();
    const auto screen = [&](int iX) { return view.mapToGlobal(QPoint(iX, y)); };
    const auto xdotool = [](const QStringList& iArgs) { QProcess::execute("xdotool", iArgs); };

    // The end line dragged by the real pointer to column 372, frame 12000.
    ASSERT_EQ(view.FrameAt(372), 12000u);
    const QPoint from = screen(view.FrameX(11980)), to = screen(372);
    xdotool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y()),
             "mousedown", "1"});
    xdotool({"mousemove", "--sync", QString::number(to.x() + 6), QString::number(to.y())});
    xdotool(
        {"mousemove", "--sync", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
    ASSERT_TRUE(WaitFor([&] {
        return view.Loop() == LoopRegion{4000, 12000};
    })) << view.Loop().mStart
        << ":" << view.Loop().mEnd;
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    EXPECT_EQ(ItemSong(w.SongList->item(0))->mEditedLoop, (LoopRegion{4000, 12000}));
    EXPECT_TRUE(view.hasFocus()) << "the click gave the view the keys";

    // Real key presses on the selected end line: 10 ms on, one frame back,
    // then to the zero crossings around it.
    const struct {
        const char* mKeys;
        uint32_t mEnd;
    } presses[] = {{"shift+Right", 12080},
                   {"Left", 12079},
                   {"ctrl+Left", 12040},
                   {"ctrl+Right", 12080},
                   {"shift+Left", 12000}};
    for (const auto& p : presses) {
        xdotool({"key", "--clearmodifiers", p.mKeys});
        EXPECT_TRUE(WaitFor([&] { return view.Loop().mEnd == p.mEnd; }))
            << p.mKeys << " gave " << view.Loop().mEnd;
    }
    EXPECT_EQ(view.SeamVerdict(), "継ぎ目: なめらか");
    EXPECT_TRUE(mMessages.empty());
}

} // namespace
