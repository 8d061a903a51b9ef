/*
 * Drives the main window through its controls, handlers and key events and compares the outcome
 * with the status pane, the song list, the cursor, the settings file and the exported files. The
 * fixture writes five small songs whose sizes and loops follow from their number, so that the
 * pane's text for each can be computed. Window() gives the one window, made on first use; a test
 * that needs a second start deletes it and clears PlayerWindow first. The tests also read what the
 * base fixture records: the playbacks started and the messages shown. Stored settings have to be
 * written before the window is made, as it reads them then.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QComboBox>
#include <alsa/asoundlib.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WindowTest.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/SongItem.h"
#include "common/TIniFile.h"
#include "jobs/ProgressDialog.h"
#include "ui/SplitHandle.h"
#include "ui/WaveView.h"
#include "support/GameMusicFiles.h"
#include "support/OvkFiles.h"
#include "support/Process.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/SpinButton.h"
#include "ui/PlayerWindow.h"
#include "playback/WaveOut.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// The pane's text as UTF-8 with a single \n for each line break, whichever break the program has
// added.
std::string Text(QPlainTextEdit* iPane)
{
    return iPane->toPlainText().toStdString();
}
std::string Text(QLineEdit* iEdit)
{
    return iEdit->text().toStdString();
}

class MainWindowTest : public WindowTest {
protected:
    // Song i: 100 * (i + 1) frames of 16-bit mono; all but song 4 loop from
    // frame 10 + i to frame 50 + i.
    std::string SongFile(int iIndex)
    {
        // Song 4 keeps this empty, so that the tests have one song without a loop.
        std::vector<std::pair<uint32_t, uint32_t>> loops;
        if (iIndex != 4)
            loops = {{10 + iIndex, 50 + iIndex}};
        const std::string path = mDir.File("song" + std::to_string(iIndex) + ".wav");
        WriteFile(path, Song(1, 8000, 16, Pattern(size_t(200 * (iIndex + 1))), loops));
        return path;
    }

    // The pane's text after song iIndex was loaded. For song 1 that is "song1.wav",
    // "waveSize:400", "loopNum:1", "start:11", "end:51" and an empty line. waveSize counts bytes,
    // two for each frame.
    static std::string Facts(int iIndex)
    {
        std::string text = "song" + std::to_string(iIndex) +
                           ".wav\nwaveSize:" + std::to_string(200 * (iIndex + 1)) + "\nloopNum:";
        // Without a loop there are no bounds to report, and the empty line that ends their report
        // is missing as well.
        if (iIndex == 4)
            return text + "0\n";
        return text + "1\nstart:" + std::to_string(10 + iIndex) +
               "\nend:" + std::to_string(50 + iIndex) + "\n\n";
    }

    // Adding a song selects it, so afterwards all five are selected; a test that needs another
    // selection calls Select next.
    void AddFiveSongs()
    {
        for (int i = 0; i < 5; ++i)
            Window().AddSong(SongFile(i), "song" + std::to_string(i) + ".wav", 0);
    }

    // Makes exactly the rows in iRows selected and deselects the others. Row numbers beyond the
    // list are ignored.
    void Select(const std::set<int>& iRows)
    {
        // Keeps the list's signals back until the function returns, so the window does not react
        // to the changes and neither the pane nor the cursor moves while a test is being prepared.
        const QSignalBlocker blocker(Window().SongList);
        for (int i = 0; i < Window().SongList->count(); ++i)
            Window().SongList->item(i)->setSelected(iRows.count(i) > 0);
    }

    // The songs' names in the order of the rows, read from the songs and not from the text shown,
    // which can carry a mark. Each row must have a song.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (int i = 0; i < Window().SongList->count(); ++i)
            names.push_back(ItemSong(Window().SongList->item(i))->mName);
        return names;
    }
};

TEST_F(MainWindowTest, FirstStartAndLayout)
{
    TPlayerWindow& w = Window();
    EXPECT_EQ(w.windowTitle().toStdString(), "BrelvoPlayer");
    // The designed size is an outer one. The checks further down, after the window is shown, hold
    // it to the same number once a frame is drawn around it.
    EXPECT_EQ(w.frameGeometry().size(), QSize(808, 705));
    EXPECT_EQ(w.minimumSize(), QSize(660, 600));
    EXPECT_EQ(Text(w.Memo1), "ステータス");
    EXPECT_EQ(w.SongList->count(), 0);
    EXPECT_EQ(Text(w.LoopNumEdit), "2");
    EXPECT_EQ(Text(w.FadeTimeEdit), "3.2");
    EXPECT_EQ(Text(w.SaveFolderEdit), QDir::currentPath().toStdString());
    EXPECT_EQ(w.mLoadFolder, QDir::currentPath().toStdString());
    EXPECT_EQ(w.SongList->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(w.Memo1->isReadOnly());
    EXPECT_EQ(QFontInfo(w.AddButton->font()).family(), "IPAPGothic");
    EXPECT_EQ(QFontInfo(w.AddButton->font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(w.LoopNumEdit->font()).pixelSize(), 15);
    // The tag is the step of one click, here one loop; the other button names the edit that gets
    // the focus when it is pressed.
    EXPECT_EQ(w.LoopNumButton->Tag, 1);
    EXPECT_EQ(w.FadeTimeButton->FocusControl, w.FadeTimeEdit);

    // One control with its designed caption and rectangle. The caption is empty for controls that
    // have none.
    struct Place {
        QWidget* mControl;
        const char* mText;
        QRect mRect;
    };
    const Place places[] = {
        {w.AddButton, "曲追加...", {184, 240, 75, 25}},
        {w.SelectAllButton, "全選択", {424, 240, 75, 25}},
        {w.RemoveButton, "選択除去", {424, 272, 75, 25}},
        {w.PlayButton, "play", {224, 304, 75, 25}},
        {w.StopButton, "stop", {312, 304, 75, 25}},
        {w.FirstSongButton, "|<", {56, 336, 75, 25}},
        {w.PrevSongButton, "<", {144, 336, 75, 25}},
        {w.NextSongButton, ">", {224, 336, 75, 25}},
        {w.LastSongButton, ">|", {312, 336, 75, 25}},
        {w.LoopNumEdit, "", {24, 448, 49, 23}},
        {w.LoopNumButton, "", {72, 448, 20, 25}},
        {w.FadeTimeEdit, "", {128, 448, 49, 23}},
        {w.FadeTimeButton, "", {176, 448, 20, 25}},
        {w.SaveFolderEdit, "", {24, 496, 265, 21}},
        {w.SelectSaveFolderButton, "参照...", {296, 496, 75, 25}},
        {w.ConvertButton, "wav出力", {424, 496, 75, 25}},
        {w.SongList, "", {512, 24, 277, 505}},
        {w.Memo1, "", {8, 536, 781, 130}},
        {w.GroupBox1, "テスト再生", {16, 288, 385, 81}},
        {w.Label9, "終わり", {204, 424, 40, 13}},
        {w.Label3, "フェード秒数", {112, 424, 66, 13}},
        {w.Label1, "出力フォルダ", {8, 480, 71, 13}},
        {w.Label4, "曲リスト", {512, 8, 43, 13}},
    };
    for (const Place& place : places) {
        // Several controls share a class, so the caption is added to tell them apart in a failure.
        const std::string name =
            place.mControl->metaObject()->className() + std::string(" ") + place.mText;
        // A caption wider than its designed label widens it to the right.
        if (qobject_cast<QLabel*>(place.mControl)) {
            EXPECT_EQ(place.mControl->pos(), place.mRect.topLeft()) << name;
            EXPECT_EQ(place.mControl->height(), place.mRect.height()) << name;
            EXPECT_GE(place.mControl->width(), place.mRect.width()) << name;
        } else {
            EXPECT_EQ(place.mControl->geometry(), place.mRect) << name;
        }
        // Stays empty for controls that are no button, label or group box, which matches the empty
        // captions in the table.
        QString text;
        if (auto* button = qobject_cast<QPushButton*>(place.mControl))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(place.mControl))
            text = label->text();
        else if (auto* group = qobject_cast<QGroupBox*>(place.mControl))
            text = group->title();
        EXPECT_EQ(text.toStdString(), place.mText) << name;
    }

    // Tab order: the layout's, from the view and its buttons down the left
    // column row by row, then the song list, the bar and the status pane.
    std::vector<QWidget*> order = {w.WaveView1};
    // The view's own buttons come right after the view and before the controls under it.
    for (QPushButton* button : w.WaveView1->Buttons())
        order.push_back(button);
    order.insert(order.end(),
                 {w.AddButton,         w.SelectAllButton, w.RemoveButton,   w.PlayButton,
                  w.StopButton,        w.SmoothSeamButton, w.FirstSongButton, w.PrevSongButton,
                  w.NextSongButton,    w.LastSongButton,  w.SmoothMillisBox, w.LoopStartEdit,
                  w.LoopEndEdit,       w.CandidateList,
                  w.UseCandidateButton, w.LoopKindBox,    w.LoopNumEdit,    w.LengthEdit,
                  w.LoopNumButton,     w.FadeTimeEdit,    w.FadeTimeButton, w.EndingBox,
                  w.FormatBox,         w.ModeBox,         w.SaveFolderEdit,
                  w.SelectSaveFolderButton, w.ConvertButton, w.SongList,   w.Splitter1,
                  w.Memo1});
    std::vector<QWidget*> chain;
    // The focus chain is a ring, so the walk ends by the number collected. With a control missing
    // it would go round again and collect one twice, which fails the comparison instead of looping
    // without end. Controls that Tab does not stop at are passed over.
    for (QWidget* next = w.WaveView1; chain.size() < order.size(); next = next->nextInFocusChain())
        // A spin box's own edit passes its focus on to the box.
        if (next->focusPolicy() & Qt::TabFocus &&
            !qobject_cast<QAbstractSpinBox*>(next->parentWidget()))
            chain.push_back(next);
    EXPECT_EQ(chain, order);
    // Every control that takes the focus has a name a screen reader can say.
    for (QWidget* control : order) {
        // A push button without a name of its own is announced by its caption, so that counts as
        // its name; the other controls need an accessible name.
        const QString name = control->accessibleName().isEmpty() && qobject_cast<QPushButton*>(control)
                                 ? static_cast<QPushButton*>(control)->text()
                                 : control->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << control->metaObject()->className();
    }
    // These are not in the tab order list above but are announced as well: the parts of the
    // progress dialog and the scroll bars.
    for (QWidget* control : std::initializer_list<QWidget*>{
             ProgressDialog->Memo1, ProgressDialog->ProgressBar1,
             ProgressDialog->Memo1->verticalScrollBar(), w.Memo1->verticalScrollBar(),
             w.SongList->verticalScrollBar()})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();

    // Shown with a frame (the offscreen platform draws one too), the outer
    // size stays the designed one and so do the anchored rectangles.
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.frameGeometry().size(), QSize(808, 705));
    EXPECT_EQ(w.SongList->geometry(), QRect(512, 24, 277, 505));
    EXPECT_EQ(w.Memo1->geometry(), QRect(8, 536, 781, 130));
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 496, 224));
    // 200 wider and 100 higher: the view takes two thirds of the width and
    // three quarters of the height, the controls under it move down, the
    // song list right; the status pane spans the width. Sizes are outer ones.
    const QSize frame = w.frameGeometry().size() - w.size();
    EXPECT_EQ(w.minimumSize(), QSize(660, 600) - frame);
    w.resize(QSize(1008, 805) - frame);
    // Of the 200 pixels added to the width the view gets 133 and the song list 67: 496 + 133 = 629
    // and 277 + 67 = 344. Of the 100 added to the height the view gets 75, 224 + 75 = 299, and the
    // status pane 25.
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 629, 299));
    EXPECT_EQ(w.SongList->geometry(), QRect(645, 24, 344, 580));
    EXPECT_EQ(w.Label4->pos(), QPoint(645, 8));
    EXPECT_EQ(w.Memo1->geometry(), QRect(8, 611, 981, 155));
    // The controls under the view keep their size and move down by what it gains: 496 + 75 = 571.
    EXPECT_EQ(w.ConvertButton->geometry(), QRect(424, 571, 75, 25));
    EXPECT_EQ(w.GroupBox1->geometry(), QRect(16, 363, 385, 81));
    // Smaller than designed: the song list and the status pane give way.
    w.resize(QSize(660, 600) - frame);
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 496, 224));
    // The width lost, 808 - 660 = 148, comes wholly from the song list: 277 - 148 = 129. The view
    // and the controls stay as designed.
    EXPECT_EQ(w.SongList->geometry(), QRect(512, 24, 129, 505));
    // Taking the 105 pixels of lost height from the pane would leave 130 - 105 = 25, so it stops
    // at its minimum of 33.
    EXPECT_EQ(w.Memo1->geometry(), QRect(8, 536, 633, 33));
}

// The bar between the controls and the status pane gives the status pane the
// height the user drags it to; the view takes what is left and the window's
// further growth, and the next start has the same height.
TEST_F(MainWindowTest, TheBarSharesTheHeightAndItsPlaceIsStored)
{
    TPlayerWindow& w = Window();
    w.show();
    QCoreApplication::processEvents();
    const QSize frame = w.frameGeometry().size() - w.size();
    EXPECT_EQ(w.Splitter1->geometry(), QRect(8, 530, 781, 5));
    EXPECT_FALSE(w.Splitter1->accessibleName().isEmpty());
    // The bar moves under the pointer: the drag goes by the screen's places.
    const QPoint grip = w.Splitter1->mapToGlobal(w.Splitter1->rect().center());
    // Sends one mouse event iUp pixels above the grip. The place within the bar is worked out anew
    // for each event, as the bar has moved since the last one. A move has no button as its cause,
    // but the one held down is in iButtons.
    const auto send = [&](QEvent::Type iType, int iUp, Qt::MouseButtons iButtons) {
        const QPoint at = grip - QPoint(0, iUp);
        QMouseEvent event(iType, QPointF(w.Splitter1->mapFromGlobal(at)), QPointF(at),
                          iType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, iButtons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(w.Splitter1, &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    send(QEvent::MouseMove, 30, Qt::LeftButton);
    // Both moves count from the press, so the bar ends 60 pixels up and not 90.
    send(QEvent::MouseMove, 60, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 60, Qt::NoButton);
    // The pane grows by the 60 pixels, 130 to 190, and its lower edge stays. The view gives them
    // up, 224 - 60 = 164, and what lies between moves up by as much.
    EXPECT_EQ(w.Memo1->geometry(), QRect(8, 476, 781, 190));
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 496, 164));
    EXPECT_EQ(w.ConvertButton->geometry(), QRect(424, 436, 75, 25));
    EXPECT_EQ(w.SongList->geometry(), QRect(512, 24, 277, 445));

    // The view keeps a height of its own; the status pane at least its minimum.
    w.Splitter1->setFocus();
    // More presses than are needed, so that the limit is reached whatever one press moves: the
    // view stops at 160.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(w.Splitter1, Qt::Key_PageUp);
    EXPECT_EQ(w.WaveView1->height(), 160);
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(w.Splitter1, Qt::Key_PageDown);
    EXPECT_EQ(w.Memo1->height(), 33);
    // The lower edge is where it was after the drag, 476 + 190 - 1 = 665, so the keys move just
    // the pane's upper edge.
    EXPECT_EQ(w.Memo1->geometry().bottom(), 665);
    QTest::keyClick(w.Splitter1, Qt::Key_Up);
    // One press of an arrow key is 8 pixels, 33 to 41.
    EXPECT_EQ(w.Memo1->height(), 41);

    // A larger window gives all it adds to the view.
    w.resize(QSize(808, 905) - frame);
    EXPECT_EQ(w.Memo1->geometry(), QRect(8, 825, 781, 41));
    // Before the resize the pane's top was at 666 - 41 = 625, which is 89 below the designed 536,
    // so the view had 224 + 89 = 313. The 200 pixels added make 513. A window whose bar was never
    // moved gives the pane a quarter instead.
    EXPECT_EQ(w.WaveView1->geometry(), QRect(8, 8, 496, 513));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(TIniFile(mIniPath).ReadInteger("MainForm", "StatusHeight", 0), 41);
    // Both windows are deleted and their pointers cleared, so that the next Window() makes them
    // again from the settings file, as a new start does.
    delete PlayerWindow;
    PlayerWindow = nullptr;
    delete ProgressDialog;
    ProgressDialog = nullptr;

    TPlayerWindow& again = Window();
    again.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(again.Memo1->height(), 41);
}

// Without a mouse: in the song list Return plays, Space plays and stops and
// Delete removes; Space does the same where no control takes it (the view);
// Ctrl+O adds songs and Ctrl+E exports wherever the focus is.
TEST_F(MainWindowTest, KeysOfTheSongListAndTheWindow)
{
    TPlayerWindow& w = Window();
    w.show();
    w.activateWindow();
    // Focus and shortcuts work only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    AddFiveSongs();
    Select({1, 3});
    w.SongList->setFocus();
    // Moves the list's focus to row 1 without touching the selection; calling the click handler
    // then takes the window's cursor there, as a click would.
    w.SongList->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    w.SongListClick();
    QTest::keyClick(w.SongList, Qt::Key_Return);
    EXPECT_EQ(mPlays, 1);
    EXPECT_EQ(Text(w.Memo1), Facts(1));
    EXPECT_TRUE(w.WaveView1->Following());
    QTest::keyClick(w.SongList, Qt::Key_Space);
    EXPECT_FALSE(w.WaveView1->Following()) << "Space stops";
    QTest::keyClick(w.SongList, Qt::Key_Space);
    EXPECT_EQ(mPlays, 2);
    EXPECT_TRUE(w.WaveView1->Following()) << "and plays again";
    // Songs 1 and 3 have to stay selected through both presses, as the Delete further down removes
    // just these two.
    EXPECT_EQ(w.SongList->selectedItems().size(), 2) << "Space keeps the selection";

    w.WaveView1->setFocus();
    QTest::keyClick(w.WaveView1, Qt::Key_Space);
    EXPECT_FALSE(w.WaveView1->Following());
    QTest::keyClick(w.WaveView1, Qt::Key_Space);
    EXPECT_EQ(mPlays, 3);

    w.SongList->setFocus();
    QTest::keyClick(w.SongList, Qt::Key_Delete);
    EXPECT_EQ(Names(), (std::vector<std::string>{"song0.wav", "song2.wav", "song4.wav"}));

    int chosen = 0;
    // Stands in for the file dialog and counts its calls. Returning false means that the user
    // cancelled, so no song is added.
    ChooseFiles = [&](QWidget*, const std::string&, std::vector<std::string>&, std::string&) {
        ++chosen;
        return false;
    };
    w.SaveFolderEdit->setFocus();
    // The focus is in an edit here, so the shortcut has to work from a control that takes keys
    // itself.
    QTest::keyClick(w.SaveFolderEdit, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(chosen, 1);
    QTest::keyClick(w.SaveFolderEdit, Qt::Key_Space);
    EXPECT_TRUE(w.SaveFolderEdit->text().endsWith(' ')) << "an edit takes its Space";
    QTest::keyClick(w.SongList, Qt::Key_E, Qt::ControlModifier);
    // The selected songs were deleted above, so the export finds nothing selected and says so. The
    // folder field is not empty, or the message about the folder would come instead.
    EXPECT_EQ(mMessages, (std::vector<std::string>{"Notice: 曲を選択して下さい"}));
}

TEST_F(MainWindowTest, StatusPane)
{
    TPlayerWindow& w = Window();
    w.AddStatus("one");
    w.AddStatus("two\r\nthree");
    // The pane held a text without a line break at its end, so each addition begins on a new line
    // and leaves none behind it. A \r\n inside an addition is one line break.
    EXPECT_EQ(Text(w.Memo1), "ステータス\none\ntwo\nthree");
    w.SetStatus("name\r\nwaveSize:4\r\n");
    w.AddStatus("start:1\r\nend:2\r\n");
    w.AddStatus("after");
    // SetStatus replaces the text. When that ends in a line break, an addition goes straight onto
    // the empty last line and is followed by a break of its own. So "end:2" with its break and the
    // added one leave an empty line, which "after" follows.
    EXPECT_EQ(Text(w.Memo1), "name\nwaveSize:4\nstart:1\nend:2\n\nafter\n");
    EXPECT_EQ(w.Memo1->textCursor().position(), w.Memo1->toPlainText().size())
        << "the caret ends at the end of the text";
}

// Five songs, 1 and 3 selected, the cursor at its start value.
TEST_F(MainWindowTest, NavigationOverTwoSelectedSongs)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    Select({1, 3});
    // One call of a handler and the state it must leave: the cursor, the pane's text, the song
    // loaded and the playbacks started so far.
    struct Step {
        const char* mName;
        void (TPlayerWindow::*mHandler)();
        int32_t mCursor;
        std::string mStatus;
        int mLoaded;
        int mPlays;
    };
    // The steps build on each other, as each begins where the one before has left the cursor. With
    // rows 1 and 3 selected, Next from 3 wraps to 1 and Previous from 1 wraps to 3.
    const Step steps[] = {
        {"play", &TPlayerWindow::PlayButtonClick, 1, Facts(1), 1, 1},
        {"next", &TPlayerWindow::NextSongButtonClick, 3, Facts(3), 3, 2},
        {"next wraps", &TPlayerWindow::NextSongButtonClick, 1, Facts(1), 1, 3},
        {"prev wraps", &TPlayerWindow::PrevSongButtonClick, 3, Facts(3), 3, 4},
        {"first", &TPlayerWindow::FirstSongButtonClick, 1, Facts(1), 1, 5},
        {"last", &TPlayerWindow::LastSongButtonClick, 3, Facts(3), 3, 6},
        {"double click", &TPlayerWindow::SongListDblClick, 3, Facts(3), 3, 7},
    };
    for (const Step& step : steps) {
        (w.*step.mHandler)();
        EXPECT_EQ(w.mCurrentIndex, step.mCursor) << step.mName;
        EXPECT_EQ(Text(w.Memo1), step.mStatus) << step.mName;
        EXPECT_EQ(w.mCurrentSong->mName, "song" + std::to_string(step.mLoaded) + ".wav")
            << step.mName;
        // Shows that the song's data was loaded and not just its name taken over: song 3 has 200 *
        // 4 = 800 bytes.
        EXPECT_EQ(w.mWav.DataBytes(), uint32_t(200 * (step.mLoaded + 1))) << step.mName;
        EXPECT_EQ(mPlays, step.mPlays) << step.mName;
    }

    // Play on the loaded song plays it again without loading or reporting.
    w.SetStatus("untouched");
    w.PlayButtonClick();
    EXPECT_EQ(Text(w.Memo1), "untouched");
    EXPECT_EQ(w.mCurrentIndex, 3);
    EXPECT_EQ(mPlays, 8);

    // Only song 3 selected, loaded and under the cursor: Next shows its name only.
    Select({3});
    // The one selected song is already loaded, so there is no load to report, but it is played
    // again.
    w.NextSongButtonClick();
    EXPECT_EQ(Text(w.Memo1), "song3.wav");
    EXPECT_EQ(w.mCurrentIndex, 3);
    EXPECT_EQ(mPlays, 9);

    // A click moves the cursor to the focused song, selected or not, and plays nothing.
    w.SongList->setCurrentRow(2, QItemSelectionModel::NoUpdate);
    w.SongListClick();
    EXPECT_EQ(w.mCurrentIndex, 2);
    EXPECT_EQ(Text(w.Memo1), "song2.wav");
    EXPECT_EQ(mPlays, 9);
    w.PlayButtonClick();
    // The cursor is on row 2, which is not selected, so Play goes on from there to the next
    // selected row, 3.
    EXPECT_EQ(w.mCurrentIndex, 3) << "the search starts at the clicked song";
}

TEST_F(MainWindowTest, NavigationWithNothingSelected)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    Select({});
    struct Step {
        const char* mName;
        void (TPlayerWindow::*mHandler)();
        int32_t mCursor;
    };
    // First and Last leave the cursor outside the list on either side, at -1 and at 5, the number
    // of rows. Next and Previous leave it where it was.
    const Step steps[] = {
        {"next", &TPlayerWindow::NextSongButtonClick, 0},
        {"prev", &TPlayerWindow::PrevSongButtonClick, 0},
        {"first", &TPlayerWindow::FirstSongButtonClick, -1},
        {"last", &TPlayerWindow::LastSongButtonClick, 5},
    };
    for (const Step& step : steps) {
        w.SetStatus("before");
        // Set before each step, so the cursors in the table do not depend on the order of the
        // steps.
        w.mCurrentIndex = 0;
        (w.*step.mHandler)();
        EXPECT_EQ(Text(w.Memo1), "no songs.") << step.mName;
        EXPECT_EQ(w.mCurrentIndex, step.mCursor) << step.mName;
    }
    w.SetStatus("before");
    w.mCurrentIndex = 0;
    w.PlayButtonClick();
    w.SongListDblClick();
    EXPECT_EQ(Text(w.Memo1), "before");
    // Set to 0 before the two calls, the cursor ends two lower, and unlike the four buttons above
    // these handlers report nothing.
    EXPECT_EQ(w.mCurrentIndex, -2);
    EXPECT_EQ(mPlays, 0);
}

TEST_F(MainWindowTest, RemoveKeepsTheCursorOnItsSong)
{
    struct Case {
        const char* mName;
        std::set<int> mSelected;
        int32_t mCursorBefore;
        int32_t mCursorAfter;
        std::vector<std::string> mLeft;
    };
    // The cursor goes down by the number of removed rows at or before it. With rows 1 and 3
    // removed and the cursor on 3 that is 3 - 2 = 1; removing row 0 under the cursor gives -1,
    // before the first row.
    const Case cases[] = {
        {"songs before and at the cursor", {1, 3}, 3, 1, {"song0.wav", "song2.wav", "song4.wav"}},
        {"a song after the cursor",
         {4},
         2,
         2,
         {"song0.wav", "song1.wav", "song2.wav", "song3.wav"}},
        {"the cursor's own first song",
         {0},
         0,
         -1,
         {"song1.wav", "song2.wav", "song3.wav", "song4.wav"}},
        {"nothing selected",
         {},
         2,
         2,
         {"song0.wav", "song1.wav", "song2.wav", "song3.wav", "song4.wav"}},
    };
    for (const Case& c : cases) {
        TPlayerWindow& w = Window();
        AddFiveSongs();
        Select(c.mSelected);
        w.mCurrentIndex = c.mCursorBefore;
        w.SetStatus("before");
        w.RemoveButton->click();
        EXPECT_EQ(w.mCurrentIndex, c.mCursorAfter) << c.mName;
        EXPECT_EQ(Names(), c.mLeft) << c.mName;
        EXPECT_EQ(Text(w.Memo1), "before") << c.mName << ": no selection-change handling";
        // The next case starts with an empty list in a new window.
        delete PlayerWindow;
        PlayerWindow = nullptr;
    }
}

TEST_F(MainWindowTest, RemovingRunsOfSongsIsOneListOperationEach)
{
    TPlayerWindow& w = Window();
    // One file serves all 3000 rows, as just the list is tested here and no song is played.
    const std::string song = SongFile(0);
    for (int i = 0; i < 3000; ++i)
        w.AddSong(song, "song" + std::to_string(i) + ".wav", 0);
    int operations = 0;
    // The model sends this signal once for each block of neighbouring rows it removes, so counting
    // it tells removal by blocks from removal row by row, which would send it 2000 times in the
    // first case.
    QObject::connect(w.SongList->model(), &QAbstractItemModel::rowsRemoved, &w,
                     [&] { ++operations; });
    struct Case {
        const char* mName;
        std::set<int> mSelected;
        int32_t mCursor;
        int mOperations;
        int mLeft;
        int32_t mCursorAfter;
    };
    std::set<int> runs; // 100..1099 and 2000..2999, around a kept block
    for (int i = 100; i < 1100; ++i)
        runs.insert(i);
    for (int i = 2000; i < 3000; ++i)
        runs.insert(i);
    // The rows that the first case leaves behind: the cases run one after the other on the same
    // list, so their order matters.
    std::set<int> all;
    for (int i = 0; i < 1000; ++i)
        all.insert(i);
    // In the first case the 1000 rows removed before the cursor take it from 1500 to 500. In the
    // second the cursor's own row goes too: 999 - 1000 = -1.
    const std::vector<Case> cases = {
        {"two runs, cursor between them", runs, 1500, 2, 1000, 500},
        {"every song", all, 999, 1, 0, -1},
    };
    for (const Case& c : cases) {
        operations = 0;
        Select(c.mSelected);
        w.mCurrentIndex = c.mCursor;
        w.RemoveButtonClick();
        EXPECT_EQ(operations, c.mOperations) << c.mName;
        EXPECT_EQ(w.SongList->count(), c.mLeft) << c.mName;
        EXPECT_EQ(w.mCurrentIndex, c.mCursorAfter) << c.mName;
    }
}

TEST_F(MainWindowTest, RemoveAllThenAddAgainPlaysTheLastSong)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    w.PlayButtonClick();
    ASSERT_EQ(w.mCurrentSong->mName, "song0.wav");
    // The songs are still selected from being added, so this removes the whole list.
    w.RemoveButtonClick();
    EXPECT_EQ(w.SongList->count(), 0);
    EXPECT_EQ(w.mCurrentIndex, -1);
    // The loaded song must not depend on the list's row, which is gone by now.
    EXPECT_EQ(w.mCurrentSong->mName, "song0.wav") << "the loaded song stays";
    AddFiveSongs();
    w.PlayButtonClick();
    // The removal left the cursor at -1, one before the first row. Playing from there comes to the
    // last song, not the first.
    EXPECT_EQ(w.mCurrentIndex, 4);
    EXPECT_EQ(Text(w.Memo1), Facts(4)) << "a song without a loop shows three lines";
    w.FirstSongButtonClick();
    EXPECT_EQ(w.mCurrentIndex, 0);
}

TEST_F(MainWindowTest, ARowCarriesItsSongWhereverItGoes)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    // The address is kept to show below that the moved row has the very same song and not an equal
    // copy.
    const SongData* moved = ItemSong(w.SongList->item(3));
    // A reorder: the row goes elsewhere, and its song with it.
    w.SongList->insertItem(0, w.SongList->takeItem(3));
    EXPECT_EQ(ItemSong(w.SongList->item(0)), moved);
    EXPECT_EQ(Names(), (std::vector<std::string>{"song3.wav", "song0.wav", "song1.wav", "song2.wav",
                                                 "song4.wav"}));
    // A row of another kind has no song; nor has a copy, which owns none.
    w.SongList->addItem(QStringLiteral("plain"));
    EXPECT_EQ(ItemSong(w.SongList->item(5)), nullptr);
    // If the copy had the song as well, two rows would own one song.
    std::unique_ptr<QListWidgetItem> copy(w.SongList->item(0)->clone());
    EXPECT_EQ(ItemSong(copy.get()), nullptr);
    EXPECT_EQ(ItemSong(nullptr), nullptr);
    // Clearing the list frees every song with its row (a leak shows under the sanitizer).
    w.SongList->clear();
    EXPECT_EQ(w.SongList->count(), 0);
}

TEST_F(MainWindowTest, AddSongAndSelectAllKeepSelectionAndCursor)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    Select({1});
    w.mCurrentIndex = 3;
    w.SetStatus("before");
    // The file does not exist, which does no harm, since a song is not opened when it is added.
    // Path and offset are stored as given.
    w.AddSong("/x/extra.wav", "extra.wav", 7);
    EXPECT_TRUE(w.SongList->item(1)->isSelected());
    EXPECT_TRUE(w.SongList->item(5)->isSelected());
    // The new row joins the selection and does not replace it.
    EXPECT_EQ(w.SongList->selectedItems().size(), 2);
    const SongData* song = ItemSong(w.SongList->item(5));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->mFileName, "/x/extra.wav");
    EXPECT_EQ(song->mOffset, 7);
    EXPECT_EQ(w.SongList->item(5)->text().toStdString(), "extra.wav");
    w.SelectAllButton->click();
    EXPECT_EQ(w.SongList->selectedItems().size(), 6);
    // Neither adding nor selecting all may move the cursor or write to the pane.
    EXPECT_EQ(w.mCurrentIndex, 3);
    EXPECT_EQ(Text(w.Memo1), "before");
}

// A long scan keeps the event loop from ever being idle, and the list only
// lays out its new rows by itself when it is. A repaint right after songs
// were added must still show them.
TEST_F(MainWindowTest, ARepaintShowsSongsJustAdded)
{
    TPlayerWindow& w = Window();
    w.show();
    QCoreApplication::processEvents();
    AddFiveSongs();
    // Sent directly, with no pass of the event loop between adding the songs and painting, since
    // such a pass would let the list lay out its rows by itself and hide the case tested.
    QEvent updateRequest(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&w, &updateRequest);
    QImage image(w.SongList->viewport()->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    w.SongList->viewport()->render(&image);
    const QColor highlight = w.SongList->palette().color(QPalette::Active, QPalette::Highlight);
    int highlighted = 0;
    // Samples one column near the right edge, clear of the short names, over five rows counted as
    // 13 pixels each, 65 in all. More than 52 of them must have the colour of the selection, which
    // four rows could not give.
    for (int y = 0; y < 5 * 13; ++y)
        highlighted += QColor(image.pixel(w.SongList->viewport()->width() - 3, y)) == highlight;
    EXPECT_GT(highlighted, 4 * 13) << "the five selected rows are drawn";
    w.hide();
}

TEST_F(MainWindowTest, SameSongMeansSameFileAndOffset)
{
    TPlayerWindow& w = Window();
    const std::vector<OvkEntry> entries = {{"a.wav", Song(1, 8000, 8, Pattern(40))},
                                           {"b.wav", Song(1, 8000, 8, Pattern(30))}};
    const std::string archive = mDir.File("pack.ovk");
    WriteFile(archive, OvkArchive(entries));
    // Both songs lie in the same archive file, so the offset alone tells them apart.
    const int32_t first = int32_t(OvkDataOffset(entries, 0));
    const int32_t second = int32_t(OvkDataOffset(entries, 1));
    struct Step {
        const char* mName;
        std::string mFile;
        int32_t mOffset;
        bool mLoads;
    };
    // A song counts as loaded when file and offset equal those of the last one loaded. So "a
    // again" loads, as b came between, while "a renamed" does not. Paths are compared as text, so
    // another spelling of the same file loads anew.
    const Step steps[] = {
        {"a.wav", archive, first, true},
        {"b.wav", archive, second, true},
        {"a again", archive, first, true},
        {"a renamed", archive, first, false},
        {"a by another spelling of its path", mDir.Path() + "/./pack.ovk", first, true},
    };
    for (const Step& step : steps) {
        w.AddSong(step.mFile, step.mName, step.mOffset);
        // Just the song added last is selected, so Play comes to it wherever the cursor is.
        Select({w.SongList->count() - 1});
        w.SetStatus("before");
        w.PlayButtonClick();
        const std::string status = Text(w.Memo1);
        // The text set before is still there exactly when nothing was loaded.
        EXPECT_EQ(status != "before", step.mLoads) << step.mName << ": " << status;
        if (step.mLoads) {
            EXPECT_EQ(status.substr(0, status.find('\n')), step.mName);
        }
    }
    EXPECT_EQ(w.mCurrentSong->mName, "a by another spelling of its path");
}

TEST_F(MainWindowTest, FailingLoadIsShownOnce)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    const std::string missing = mDir.File("gone.wav");
    w.AddSong(missing, "gone.wav", 0);
    Select({5});
    w.PlayButtonClick();
    // Named as a song that loads is, so the pane says whose failure it is.
    EXPECT_EQ(Text(w.Memo1), "gone.wav\nCan't open wav file(" + missing + ").");
    EXPECT_EQ(mPlays, 0) << "an empty song does not open the device";
    // A second Play on the failed song must leave this text alone, so a failed song still counts
    // as the loaded one.
    w.SetStatus("later");
    w.PlayButtonClick();
    EXPECT_EQ(Text(w.Memo1), "later") << "the same song is not tried again";
    EXPECT_TRUE(mMessages.empty());
}

TEST_F(MainWindowTest, FailingDeviceReachesTheDefaultHandler)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    Select({2});
    // The error for opening the device is given as ALSA does, as a negative errno; the message
    // shows it without the sign, as result(2).
    mDeviceError = -ENOENT;
    w.PlayButton->click();
    EXPECT_EQ(mMessages,
              std::vector<std::string>{"BrelvoPlayer: Failed to open outHandle. result(2)"});
    EXPECT_EQ(Text(w.Memo1), Facts(2) + "サウンドデバイス \"default\": そのデバイスはありません "
                                        "(ファイルもディレクトリもありません)。\n")
        << "the load's report stays, and the pane says what failed";
    // Song 2 is the only one selected, so Next tries the same song again and fails again, which
    // gives the second message.
    w.NextSongButton->click();
    EXPECT_EQ(mMessages.size(), 2u) << "the program carries on";
}

TEST_F(MainWindowTest, DeviceFailuresAreNamedInThePane)
{
    TPlayerWindow& w = Window();
    AddFiveSongs();
    // A sample width the device has no format for.
    const std::string odd = mDir.File("odd.wav");
    // 12 bits is a width without a device format, so this song fails with no device error set.
    WriteFile(odd, Song(1, 8000, 12, Pattern(400)));
    w.AddSong(odd, "odd.wav", 0);
    struct Case {
        int mRow;
        int mError;
        std::string mMessage;
        std::string mLine;
    };
    // The first two cases fail in opening the device, with different errors. The third sets none
    // and is refused for its format, so its line has to name the width, the channels, the rate and
    // the format tag.
    const std::vector<Case> cases = {
        {2, -EBUSY, "result(16)",
         "サウンドデバイス \"default\": ほかのプログラムが使っています (デバイスまたはリソースが使用中です)。"},
        {3, -EACCES, "result(13)",
         "サウンドデバイス \"default\": 使う権限がありません (許可がありません)。"},
        {5, 0, "result(22)",
         "サウンドデバイス \"nowhere\": この形式を受け付けません (12ビット, 1チャンネル, 8000 Hz, "
         "形式タグ1) (引数が不正です)。"},
    };
    for (const Case& c : cases) {
        mMessages.clear();
        mDeviceError = c.mError;
        Select({c.mRow});
        // Puts the cursor on the row, so that Play takes this song.
        w.mCurrentIndex = c.mRow;
        w.PlayButton->click();
        EXPECT_EQ(mMessages,
                  std::vector<std::string>{"BrelvoPlayer: Failed to open outHandle. " + c.mMessage})
            << c.mLine;
        const std::string text = Text(w.Memo1);
        // Compares the end of the pane with the line and its line break, as the load's report
        // stands before it. The min() keeps the start from falling below zero when the text is
        // shorter than expected.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.mLine.size() + 1)),
                  c.mLine + "\n");
    }
    // A device that opens again leaves no failure behind.
    mDeviceError = 0;
    Select({0});
    w.mCurrentIndex = 0;
    w.PlayButton->click();
    // The reason kept from the failures above has to be cleared by the next success, or it would
    // be shown for a song that plays.
    EXPECT_TRUE(w.mPlayer.DeviceFailure().empty());
    w.StopButtonClick();
}

TEST_F(MainWindowTest, LoopAndFadeClamps)
{
    TPlayerWindow& w = Window();
    struct LoopCase {
        const char* mText;
        int32_t mDelta;
        const char* mShown;
    };
    // The leading digits are read and the step is added, then the result is limited to 0 to 9:
    // "3x" gives 3, " 8" less one gives 7, "12" gives 9. A text without a number counts as 0.
    const LoopCase loops[] = {
        {"9", 1, "9"},  {"0", -1, "0"}, {"-5", 0, "0"}, {"x", 0, "0"}, {"3x", 0, "3"},
        {"07", 0, "7"}, {"", 0, "0"},   {"12", 0, "9"}, {"4", 1, "5"}, {" 8", -1, "7"},
    };
    for (const LoopCase& c : loops) {
        w.LoopNumEdit->setText(c.mText);
        w.UpdateLoopNum(c.mDelta);
        EXPECT_EQ(Text(w.LoopNumEdit), c.mShown) << "'" << c.mText << "' " << c.mDelta;
        // The number kept for playing and exporting has to agree with the text shown.
        EXPECT_EQ(std::to_string(w.mLoopNum), c.mShown) << "'" << c.mText << "' " << c.mDelta;
    }
    struct FadeCase {
        const char* mText;
        double mDelta;
        const char* mShown;
    };
    // The range is 0 to 9.9, so 9.2 + 1 is cut to 9.9 and 0.5 - 1 to 0. The value is written back
    // in its shortest form, "4.0" as "4". Hexadecimal and "nan" are not taken as numbers.
    const FadeCase fades[] = {
        {"3.2", 1.0, "4.2"}, {"9.2", 1.0, "9.9"}, {"0.5", -1.0, "0"},  {"", 0, "0"},
        {"12.5", 0, "9.9"},  {"4.0", 0, "4"},     {"1e-7", 0, "1E-7"}, {"abc", 0, "0"},
        {"0x10", 0, "0"},    {"nan", 0, "0"},
    };
    for (const FadeCase& c : fades) {
        w.FadeTimeEdit->setText(c.mText);
        w.UpdateFadeTime(c.mDelta);
        EXPECT_EQ(Text(w.FadeTimeEdit), c.mShown) << "'" << c.mText << "' " << c.mDelta;
    }
}

TEST_F(MainWindowTest, SpinButtonsStepByTheirTag)
{
    TPlayerWindow& w = Window();
    w.show();
    // focusWidget() below is null unless one of the program's windows is active.
    QApplication::setActiveWindow(&w);
    w.LoopNumEdit->setText("8");
    w.LoopNumButton->UpArrow->click();
    // The second click has no effect: 8 goes to 9 with the first, and 9 is the limit.
    w.LoopNumButton->UpArrow->click();
    EXPECT_EQ(Text(w.LoopNumEdit), "9");
    w.LoopNumButton->DownArrow->click();
    EXPECT_EQ(Text(w.LoopNumEdit), "8");
    w.FadeTimeEdit->setText("3.2");
    w.FadeTimeButton->UpArrow->click();
    EXPECT_EQ(Text(w.FadeTimeEdit), "4.2");
    // From 4.2 the first five clicks reach 9.2, and the sixth would give 10.2 and is cut to 9.9.
    for (int i = 0; i < 6; ++i)
        w.FadeTimeButton->UpArrow->click();
    EXPECT_EQ(Text(w.FadeTimeEdit), "9.9");
    w.FadeTimeEdit->setText("0.5");
    w.FadeTimeButton->DownArrow->click();
    EXPECT_EQ(Text(w.FadeTimeEdit), "0");
    EXPECT_EQ(QApplication::focusWidget(), w.FadeTimeEdit) << "a press focuses the edit";
    EXPECT_TRUE(w.LoopNumButton->UpArrow->autoRepeat());
    // Held down, an arrow begins to repeat after 400 ms and then steps every 100 ms.
    EXPECT_EQ(w.LoopNumButton->UpArrow->autoRepeatDelay(), 400);
    EXPECT_EQ(w.LoopNumButton->DownArrow->autoRepeatInterval(), 100);
}

TEST_F(MainWindowTest, TypingIsLimitedButProgramTextsAreNot)
{
    TIniFile(mIniPath).WriteString("Data", "FadeTime", "3.14159");
    TPlayerWindow& w = Window();
    // The stored text is longer than what may be typed but is shown whole. A maximum length set on
    // the line edit itself would cut it.
    EXPECT_EQ(Text(w.FadeTimeEdit), "3.14159");
    w.LoopNumEdit->clear();
    QTest::keyClicks(w.LoopNumEdit, "123");
    // The third key is refused, as the count takes two characters.
    EXPECT_EQ(Text(w.LoopNumEdit), "12");
    // Position 7 is the end of "3.14159", so Backspace removes the 9. The result is still long,
    // and an edit that refuses long texts altogether would never let the user shorten it.
    w.FadeTimeEdit->setCursorPosition(7);
    QTest::keyClick(w.FadeTimeEdit, Qt::Key_Backspace);
    EXPECT_EQ(Text(w.FadeTimeEdit), "3.1415") << "a long text can still be shortened";
}

TEST_F(MainWindowTest, SettingsRoundTrip)
{
    WriteFile(mIniPath, Bytes{});
    // The same object is used again after the close and must then see what the window has written.
    TIniFile ini(mIniPath);
    // Keys and sections that the window does not know have to survive its writing.
    ini.WriteString("Foreign", "Key", "kept");
    ini.WriteInteger("MainForm", "Width", 100);
    ini.WriteInteger("MainForm", "Height", 900);
    ini.WriteString("Data", "LoadFolder", "/load/here");
    ini.WriteString("Data", "SaveFolder", "/save/here");
    ini.WriteString("Data", "LoopNum", "0x5");
    ini.WriteString("Data", "FadeTime", "20");
    ini.WriteString("Data", "Extra", "also kept");
    ini.WriteInteger("Form3", "Width", 600);

    TPlayerWindow& w = Window();
    // A stored height is limited to the screen (800 high offscreen).
    const int screenHeight = w.screen()->availableGeometry().height();
    // The stored width of 100 is raised to the minimum of 660. The height of 900 is first cut to
    // the screen's and then held to at least 600.
    EXPECT_EQ(w.frameGeometry().size(), QSize(660, std::max(600, std::min(900, screenHeight))));
    EXPECT_EQ(w.mLoadFolder, "/load/here");
    EXPECT_EQ(Text(w.SaveFolderEdit), "/save/here");
    // The stored count may be hexadecimal, "0x5" giving 5.
    EXPECT_EQ(Text(w.LoopNumEdit), "5");
    EXPECT_EQ(Text(w.FadeTimeEdit), "20") << "not clamped until used";

    // Typed but never used: the stored folder stays; the edits are stored clamped.
    w.SaveFolderEdit->setText("/typed/only");
    w.LoopNumEdit->setText("7");
    // The window is never shown in this test and so has no frame; the size set here is the one
    // that is stored.
    w.resize(700, 650);
    EXPECT_TRUE(w.close());
    EXPECT_EQ(ini.ReadInteger("MainForm", "Width", 0), 700);
    EXPECT_EQ(ini.ReadInteger("MainForm", "Height", 0), 650);
    EXPECT_EQ(ini.ReadString("Data", "LoadFolder", ""), "/load/here");
    // Typing alone does not change the folder: it is taken over when the export or the folder
    // dialog is used.
    EXPECT_EQ(ini.ReadString("Data", "SaveFolder", ""), "/save/here");
    EXPECT_EQ(ini.ReadString("Data", "LoopNum", ""), "7");
    // The fade time of 20 was shown as stored, and the close limits it to 9.9 before writing.
    EXPECT_EQ(ini.ReadString("Data", "FadeTime", ""), "9.9");
    EXPECT_EQ(ini.ReadString("Foreign", "Key", ""), "kept");
    EXPECT_EQ(ini.ReadString("Data", "Extra", ""), "also kept");
    EXPECT_EQ(ini.ReadInteger("Form3", "Width", 0), 600);
}

// Stored sizes beyond the screen (up to the largest integer) give windows
// of the screen's size, and that size is what the next close writes.
TEST_F(MainWindowTest, StoredSizesAreLimitedToTheScreen)
{
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    for (int32_t stored : {65535, 40000, 2147483647}) {
        TIniFile ini(mIniPath);
        // The sections of the main window and of the progress dialog, which is made along with it.
        for (const char* section : {"MainForm", "Form3"}) {
            ini.WriteInteger(section, "Width", stored);
            ini.WriteInteger(section, "Height", stored);
        }
        TPlayerWindow& w = Window();
        // The minimum comes last and wins, so a screen smaller than 660 x 600 gives a window
        // larger than the screen.
        const QSize expected(std::max(660, screen.width()), std::max(600, screen.height()));
        EXPECT_EQ(w.frameGeometry().size(), expected) << stored;
        EXPECT_EQ(ProgressDialog->size(),
                  QSize(std::max(500, screen.width()), std::max(400, screen.height())))
            << stored;
        EXPECT_TRUE(w.close());
        EXPECT_EQ(ini.ReadInteger("MainForm", "Width", 0), expected.width()) << stored;
        EXPECT_EQ(ini.ReadInteger("MainForm", "Height", 0), expected.height()) << stored;
        // Without this the next round would get the same windows again and never read the sizes it
        // has stored.
        delete PlayerWindow;
        PlayerWindow = nullptr;
        delete ProgressDialog;
        ProgressDialog = nullptr;
    }
}

// The file beside the program cannot be written: it is still read, writes go
// to the configuration folder, whose keys are read from then on, and the
// file beside is never replaced.
TEST_F(MainWindowTest, ReadOnlySettingsBesideTheProgram)
{
    const std::string text =
        "[MainForm]\nWidth=700\nHeight=650\n[Data]\nLoopNum=4\nSaveFolder=/kept\n";
    WriteFile(mIniPath, Bytes(text.begin(), text.end()));
    TempDir config;
    const std::string fallback = config.File("sub/BrelvoPlayer.INI");
    SetSettingsFilePath(mIniPath, config.File("sub"));
    // The folder itself is open to everyone, so it is the file's mode alone that forbids writing.
    // Deleting the file and putting a new one in its place would work here, which is exactly what
    // must not happen.
    ASSERT_EQ(::chmod(mDir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(config.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(mIniPath.c_str(), 0444), 0);
    // As root nothing is read-only, so the window runs in a child as nobody.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is given up before the user, since without root the process could no longer
        // change its group. The exit code 100 tells a failure here from the count below, which is
        // at most 7.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        // Failed checks are counted and returned as the exit code, because a gtest failure
        // recorded in the child is lost to the parent, whose memory is separate.
        int failures = 0;
        TPlayerWindow& w = Window();
        failures += w.frameGeometry().size() != QSize(700, 650);
        failures += Text(w.LoopNumEdit) != "4";
        w.LoopNumEdit->setText("6");
        failures += !w.close();
        // The new count has to be in the fallback file, while the file beside the program still
        // has its 4.
        failures += TIniFile(fallback).ReadInteger("Data", "LoopNum", 0) != 6;
        failures += TIniFile(mIniPath).ReadInteger("Data", "LoopNum", 0) != 4;
        delete PlayerWindow;
        PlayerWindow = nullptr;
        // The next start reads the written keys from the fallback, the rest beside.
        TPlayerWindow& next = Window();
        // The written 6 must win over the 4 beside the program. The folder comes out as /kept
        // whichever file holds it.
        failures += Text(next.LoopNumEdit) != "6";
        failures += Text(next.SaveFolderEdit) != "/kept";
        // Flushed by hand, as _exit() does not do it. A normal exit would also run the program's
        // cleanup in the child while the parent goes on with the same folders.
        std::fflush(stdout);
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal, as after a crash, has no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Compared byte by byte, so even a rewrite that keeps the values but changes the layout is
    // noticed.
    EXPECT_EQ(ReadFile(mIniPath), Bytes(text.begin(), text.end()));

    // Nowhere to write (no configuration folder): the message, nothing replaced.
    SetSettingsFilePath(mIniPath, "");
    const pid_t second = ::fork();
    if (second == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        TPlayerWindow& w = Window();
        // With nowhere to write, the close must be refused and the one message must name the file
        // beside the program. The child turns both into its exit code.
        const bool closed = w.close();
        ::_exit(!closed && mMessages == std::vector<std::string>{"BrelvoPlayer: " + mIniPath +
                                                                 " に書き込めません"}
                    ? 0
                    : 1);
    }
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(mIniPath), Bytes(text.begin(), text.end()));
}

// A folder with a line break cannot be stored: the pane says so and the file
// keeps the folder it had.
TEST_F(MainWindowTest, FolderWithALineBreakIsNotStored)
{
    TIniFile ini(mIniPath);
    ini.WriteString("Data", "SaveFolder", "/before");
    TPlayerWindow& w = Window();
    // Stands in for the folder dialog with a name that Linux allows but a line of a settings file
    // cannot hold.
    BrowseFolder = [](QWidget*, const std::string&, const std::string&) {
        return std::string("/tmp/two\nlines");
    };
    w.SelectSaveFolderButtonClick();
    // The three bytes are the UTF-8 form of U+240A, the visible symbol for a line feed, so that
    // the folder stays on one line of the pane.
    EXPECT_NE(Text(w.Memo1).find("設定ファイルに保存できません: /tmp/two\xE2\x90\x8Alines"),
              std::string::npos)
        << Text(w.Memo1);
    EXPECT_TRUE(w.close());
    // The close succeeds and keeps the old folder, as a name cut at the line break would point to
    // another folder.
    EXPECT_EQ(ini.ReadString("Data", "SaveFolder", ""), "/before");
    EXPECT_EQ(ini.ReadString("Data", "LoopNum", ""), "2") << "the other keys are written";
}

TEST_F(MainWindowTest, UnreadableValuesGiveDefaults)
{
    // A value that is no number and one that is empty are treated alike: the number fields fall
    // back to 2 and 3.2.
    const char* const values[] = {"abc", ""};
    for (const char* value : values) {
        TIniFile ini(mIniPath);
        ini.WriteString("Data", "LoopNum", value);
        ini.WriteString("Data", "FadeTime", value);
        ini.WriteString("Data", "SaveFolder", "");
        TPlayerWindow& w = Window();
        EXPECT_EQ(Text(w.LoopNumEdit), "2") << "'" << value << "'";
        EXPECT_EQ(Text(w.FadeTimeEdit), "3.2") << "'" << value << "'";
        // Only a missing key gives the current folder, as on the first start. An empty folder is a
        // value and is shown as it is.
        EXPECT_EQ(Text(w.SaveFolderEdit), "") << "an empty text is not absent";
        delete PlayerWindow;
        PlayerWindow = nullptr;
    }
}

TEST_F(MainWindowTest, CloseWritesSettingsThenFreesSongs)
{
    TPlayerWindow& w = Window();
    w.show();
    for (int i = 0; i < 3; ++i)
        w.AddSong(SongFile(i), "song" + std::to_string(i) + ".wav", 0);
    // Kept as bare addresses, since they are printed and compared after the songs themselves are
    // freed.
    std::vector<const void*> songs;
    for (int i = 0; i < 3; ++i)
        songs.push_back(ItemSong(w.SongList->item(i)));

    // Unwritable settings: the message, and the window stays open with its songs.
    SetSettingsFilePath(mDir.File("missing/folder/BrelvoPlayer.INI"));
    // Each song freed leaves a line on stderr, so an empty capture shows that the refused close
    // has freed nothing.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.close());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mMessages, std::vector<std::string>{
                             "BrelvoPlayer: " + mDir.File("missing/folder/BrelvoPlayer.INI") +
                             " に書き込めません"});
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(ItemSong(w.SongList->item(2)), songs[2]);

    SetSettingsFilePath(mIniPath);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(w.close());
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        char line[64];
        // The expected line has the row and the song's address, so the output also proves that the
        // songs are freed in the list's order, each once.
        std::snprintf(line, sizeof line, " delete %d(%p)\n", i, songs[size_t(i)]);
        expected += line;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_TRUE(FileExists(mIniPath));
    EXPECT_EQ(w.SongList->count(), 3) << "the items stay, without their songs";
    // The rows must not keep the address of a freed song.
    EXPECT_EQ(ItemSong(w.SongList->item(0)), nullptr);
}

TEST_F(MainWindowTest, ExportChecks)
{
    TPlayerWindow& w = Window();
    // Empty folder and nothing selected: only the folder message.
    w.SaveFolderEdit->setText("");
    // Both conditions fail here, yet a single message comes: the folder is tested first and ends
    // the attempt.
    w.ConvertButton->click();
    EXPECT_EQ(mMessages, std::vector<std::string>{"Error: 出力フォルダを入力して下さい"});

    mMessages.clear();
    const std::string out = mDir.File("out");
    w.SaveFolderEdit->setText(QString::fromStdString(out));
    w.ConvertButton->click();
    EXPECT_EQ(mMessages, std::vector<std::string>{"Notice: 曲を選択して下さい"});
    EXPECT_EQ(w.mSaveFolder, out) << "the folder is taken over before the selection test";

    AddFiveSongs();
    // Before this the list was empty; now it has songs but none selected, and the notice has to be
    // the same.
    Select({});
    mMessages.clear();
    w.ConvertButton->click();
    EXPECT_EQ(mMessages, std::vector<std::string>{"Notice: 曲を選択して下さい"});

    // A loop count of 12 is exported as 9.
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    Select({4});
    w.LoopNumEdit->setText("12");
    w.FadeTimeEdit->setText("0");
    mMessages.clear();
    w.ConvertButton->click();
    EXPECT_TRUE(mMessages.empty());
    // The edit is corrected as well, so the user sees the count that was really used.
    EXPECT_EQ(Text(w.LoopNumEdit), "9");
    EXPECT_EQ(w.mLoopNum, 9);
    EXPECT_EQ(ListFolder(out), std::vector<std::string>{"song4.wav"});
    EXPECT_NE(Text(w.Memo1).find("wav出力完了."), std::string::npos) << Text(w.Memo1);
}

TEST_F(MainWindowTest, SaveFolderChooser)
{
    TPlayerWindow& w = Window();
    std::vector<std::string> asked;
    std::string answer;
    BrowseFolder = [&](QWidget* iOwner, const std::string& iTitle, const std::string& iFolder) {
        EXPECT_EQ(iOwner, &w);
        asked.push_back(iTitle + "|" + iFolder);
        return answer;
    };
    w.SaveFolderEdit->setText("/typed");
    w.SelectSaveFolderButton->click();
    // The dialog opens at the text in the edit, not at the folder stored last.
    EXPECT_EQ(asked, std::vector<std::string>{"wavを出力するフォルダを選択してください|/typed"});
    EXPECT_EQ(Text(w.SaveFolderEdit), "/typed") << "cancel";
    // The typed folder is taken over even though the dialog was cancelled.
    EXPECT_EQ(w.mSaveFolder, "/typed");
    answer = "/chosen";
    w.SelectSaveFolderButton->click();
    EXPECT_EQ(Text(w.SaveFolderEdit), "/chosen");
    EXPECT_EQ(w.mSaveFolder, "/chosen");
}

TEST_F(MainWindowTest, AddButtonAddsWavFilesAndScansArchives)
{
    TPlayerWindow& w = Window();
    const std::string folder = mDir.Path();
    const std::string archive = mDir.File("pack.OVK");
    // The text file between the two songs has to be skipped, without shifting the offset of the
    // song after it.
    const std::vector<OvkEntry> entries = {{"first.wav", Song(1, 8000, 8, Pattern(40))},
                                           {"readme.txt", Bytes(8, 'x')},
                                           {"second.WAV", Song(1, 8000, 8, Pattern(30))}};
    WriteFile(archive, OvkArchive(entries));
    const std::string wav = SongFile(0);
    const std::string upper = mDir.File("LOUD.WAV");
    WriteFile(upper, ReadFile(wav));

    bool cancel = true;
    std::vector<std::string> initialFolders;
    ChooseFiles = [&](QWidget*, const std::string& iInitial, std::vector<std::string>& oFiles,
                      std::string& oFolder) {
        initialFolders.push_back(iInitial);
        if (cancel)
            return false;
        // Three kinds at once: songs, an archive and a file of another kind, which is passed over.
        // The same song given twice is added twice.
        oFiles = {upper, mDir.File("notes.txt"), archive, wav, wav};
        oFolder = folder;
        return true;
    };
    const std::string before = w.mLoadFolder;
    w.AddButton->click();
    EXPECT_EQ(w.SongList->count(), 0);
    EXPECT_EQ(w.mLoadFolder, before) << "cancel";

    cancel = false;
    w.AddButton->click();
    // Both dialogs began at the same folder, so cancelling the first one has not changed it.
    EXPECT_EQ(initialFolders, (std::vector<std::string>{before, before}));
    // A file's extension is written in lower case, LOUD.WAV as LOUD.wav, while a name from inside
    // an archive stays as it is. The rows follow the order of the files given.
    EXPECT_EQ(Names(), (std::vector<std::string>{"LOUD.wav", "first.wav", "second.WAV", "song0.wav",
                                                 "song0.wav"}));
    EXPECT_EQ(ItemSong(w.SongList->item(1))->mFileName, archive);
    EXPECT_EQ(ItemSong(w.SongList->item(1))->mOffset, int32_t(OvkDataOffset(entries, 0)));
    // The second song shown is the archive's third entry, hence the index 2. The offset is where
    // its data begin in the archive; a plain file has 0.
    EXPECT_EQ(ItemSong(w.SongList->item(2))->mOffset, int32_t(OvkDataOffset(entries, 2)));
    EXPECT_EQ(ItemSong(w.SongList->item(3))->mOffset, 0);
    EXPECT_EQ(w.mLoadFolder, folder);
    EXPECT_TRUE(mMessages.empty());
}

TEST_F(MainWindowTest, LongPathsAreAddedOrReportedWithTheReason)
{
    TPlayerWindow& w = Window();
    // 284 bytes: past the 260 of old, inside what Linux opens; nothing is
    // read at adding, so the file need not exist.
    std::string folder = "/music";
    // Two folder names of 45 characters, 135 bytes each in UTF-8, are within the 255 bytes allowed
    // for a name, while the path as a whole passes 260.
    for (int i = 0; i < 90; ++i)
        folder += i % 45 == 0 ? "/曲" : "曲";
    const std::string longSong = folder + "/表表表.WAV";
    ASSERT_GE(longSong.size(), 284u);
    // The path has 4107 bytes, above the limit of 4095. Its folder name is too long as well, but
    // the path's length is the reason reported.
    const std::string tooLong = "/" + std::string(4100, 'd') + "/x.wav";
    // The opposite case: the whole path has just 311 bytes, but the file's own name has 304, above
    // 255.
    const std::string longName = "/music/" + std::string(300, 'n') + ".wav";
    w.SetStatus("ステータス");
    w.AddFiles({longSong, tooLong, longName, mDir.File("notes.txt")});
    EXPECT_EQ(Names(), (std::vector<std::string>{"表表表.wav"}));
    EXPECT_EQ(ItemSong(w.SongList->item(0))->mFileName, longSong);
    EXPECT_EQ(Text(w.Memo1), "ステータス\nファイル(" + tooLong +
                                 ")を追加できません: パスが4095バイトより長いです.\nファイル(" +
                                 longName + ")を追加できません: 名前が255バイトより長いです.")
        << "a file of another kind is still passed over in silence";
    EXPECT_TRUE(mMessages.empty());
}

// Coded songs are added as WAV songs are, named as their WAV output, and
// play with the loop of their tags; a bad tag is named in the pane.
TEST_F(MainWindowTest, CodedSongsAreAddedAndPlayed)
{
    TPlayerWindow& w = Window();
    const std::string wav = mDir.File("source.wav");
    // Stereo at 16 bits: 4 bytes for each of the 16000 frames, which gives the 64000 bytes shown
    // for both songs.
    WriteFile(wav, Song(2, 8000, 16, Pattern(4 * 16000)));
    const std::string ogg = mDir.File("Tune.OGG"), flac = mDir.File("bad.flac");
    // The tags hold a start and a length, so the loop shown below ends at 3000 + 9000 = 12000. The
    // encoder is run as a program and has to be installed.
    ASSERT_EQ(RunProgram({"oggenc", "-Q", "-c", "LOOPSTART=3000", "-c", "LOOPLENGTH=9000", wav,
                          "-o", ogg}),
              0);
    // A loop start of 20000 lies beyond the 16000 frames, which makes this the bad tag.
    ASSERT_EQ(RunProgram({"flac", "-s", "-f", "-T", "LOOPSTART=20000", wav, "-o", flac}), 0);
    w.AddFiles({ogg, flac});
    EXPECT_EQ(Names(), (std::vector<std::string>{"Tune.wav", "bad.wav"}));
    Select({0});
    w.PlayButtonClick();
    EXPECT_EQ(Text(w.Memo1), "Tune.wav\nwaveSize:64000\nloopNum:1\nstart:3000\nend:12000\n\n");
    EXPECT_TRUE(w.mWav.IsLoop());
    EXPECT_NE(w.mWav.PcmInMemory(), nullptr) << "played and viewed from memory";
    Select({1});
    w.PlayButtonClick();
    EXPECT_EQ(Text(w.Memo1), "bad.wav\nwaveSize:64000\nloopNum:0\n ループなし: LOOPSTART(20000)は"
                             "曲の外です (16000フレーム).\n");
    // FLAC is lossless, so the decoded samples must equal the source byte for byte. The Ogg song
    // can be checked by its size and loop alone.
    EXPECT_EQ(Bytes(w.mWav.PcmInMemory(), w.mWav.PcmInMemory() + 64000),
              Bytes(Pattern(4 * 16000)));
}

// A module gives a song per subsong, a game music file one per track; the
// song played shows its rendered length and the loop the module's restart gives.
TEST_F(MainWindowTest, ModulesAndGameMusicAddASongEach)
{
    TPlayerWindow& w = Window();
    // Describes one pattern of the module. 0xFF for iJumpTo means no jump; any other value puts
    // effect B, the position jump, into the last row.
    auto pattern = [](uint16_t iPeriod, uint8_t iSpeed, uint8_t iJumpTo) {
        ModulePattern p;
        p.mPeriod = iPeriod;
        p.mSpeed = iSpeed;
        if (iJumpTo != 0xFF)
            p.mLastRowEffect = {{0xB, iJumpTo}};
        return p;
    };
    const std::string module = mDir.File("Two.MOD");
    // The second pattern jumps back to position 1, so the play never gets to positions 2 and 3
    // from the start, and these form the second subsong, which repeats from position 3.
    WriteFile(module, MakeMod({0, 1, 2, 3}, {pattern(428, 2, 0xFF), pattern(381, 0, 1),
                                             pattern(339, 3, 0xFF), pattern(300, 0, 3)}));
    const std::string nsf = mDir.File("game.nsf");
    WriteFile(nsf, MakeNsf(2));
    w.AddFiles({module, nsf});
    EXPECT_EQ(Names(), (std::vector<std::string>{"Two.mod#1", "Two.mod#2", "game.nsf#1",
                                                 "game.nsf#2"}));
    // For a module the offset holds the number of the subsong, counted from 0, while the name
    // counts from 1.
    EXPECT_EQ(ItemSong(w.SongList->item(1))->mOffset, 1);
    Select({1});
    w.SongList->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    w.PlayButton->click();
    EXPECT_EQ(mPlays, 1);
    // Two patterns of 64 rows at 3 ticks of 882 frames; the loop from the
    // second, and after it the loop once more.
    EXPECT_EQ(Text(w.Memo1), "Two.mod#2\nwaveSize:2032128\nloopNum:1\nstart:169344\nend:338688\n\n");
    EXPECT_EQ(Text(w.LoopStartEdit), "169344");
    EXPECT_EQ(Text(w.LoopEndEdit), "338688");
}

// A module or game music file that no longer opens when played fails in the
// pane as a song file does, with no message box.
TEST_F(MainWindowTest, FailingSynthLoadIsShownInThePane)
{
    TPlayerWindow& w = Window();
    const std::string module = mDir.File("Gone.mod"), nsf = mDir.File("gone.nsf");
    WriteFile(module, MakeMod({0}, {ModulePattern{}}));
    WriteFile(nsf, MakeNsf(1));
    w.AddFiles({module, nsf});
    // With a single song in the file the name has no number added.
    ASSERT_EQ(Names(), (std::vector<std::string>{"Gone.mod", "gone.nsf"}));
    // Overwritten after the adding, so that the songs are in the list and fail only when they are
    // played.
    WriteFile(module, Bytes(100, 0));
    WriteFile(nsf, Bytes(100, 0));
    const std::string paths[] = {module, nsf};
    for (int row : {0, 1}) {
        Select({row});
        w.SongList->setCurrentRow(row, QItemSelectionModel::NoUpdate);
        w.PlayButton->click();
        const std::string status = Text(w.Memo1);
        // The failure starts with the song's name, as a successful load does, and then gives the
        // path in brackets.
        EXPECT_EQ(status.substr(0, status.find('\n')), Names()[size_t(row)]) << status;
        EXPECT_NE(status.find("(" + paths[row] + ")"), std::string::npos) << status;
    }
    // A song that failed to load must not open the device, nor end in a message box.
    EXPECT_EQ(mPlays, 0);
    EXPECT_TRUE(mMessages.empty());
}

TEST_F(MainWindowTest, HalfWidthInputForTheLoopCountOnly)
{
    TPlayerWindow& w = Window();
    // Asks an input method to start with Latin letters, as the count is made of digits. The other
    // two edits leave the choice to the user.
    EXPECT_TRUE(w.LoopNumEdit->inputMethodHints() & Qt::ImhPreferLatin);
    EXPECT_EQ(w.FadeTimeEdit->inputMethodHints(), Qt::ImhNone);
    EXPECT_EQ(w.SaveFolderEdit->inputMethodHints(), Qt::ImhNone);
}

TEST_F(MainWindowTest, FileDialogFilters)
{
    std::vector<std::string> shown;
    for (const FileFilter& filter : kAddFilters)
        shown.push_back(filter.mDescription);
    // The order matters, as the cases below choose a filter by its index.
    EXPECT_EQ(shown, (std::vector<std::string>{"wave file(*.wav;*.ovk)", "wav(*.wav)", "ovk(*.ovk)",
                                               "module(*.mod;*.s3m;*.xm;*.it;...)",
                                               "game music(*.vgm;*.spc;*.nsf;*.gbs;...)",
                                               "all files(*.*)"}));
    struct Case {
        size_t mFilter;
        const char* mFile;
        bool mMatches;
    };
    // The first filter takes more than its description names: coded songs, modules and game music
    // too. The last extension decides, so a.mod.wav is no module and a.nsf.txt no game music.
    const Case cases[] = {{0, "a.wav", true},  {0, "a.WaV", true}, {0, "b.OVK", true},
                          {0, "c.txt", false}, {0, "d.Ogg", true}, {0, "e.opus", true},
                          {0, "f.FLAC", true}, {0, "g.mp3", true}, {0, "h.oga", true},
                          {0, "i.mp4", false}, {0, "j.IT", true},  {0, "k.spc", true},
                          {1, "a.WAV", true},  {1, "b.ovk", false},
                          {2, "b.Ovk", true},  {3, "Tune.XM", true},  {3, "a.s3m", true},
                          {3, "a.mod.wav", false}, {4, "chip.VGZ", true}, {4, "a.nsfe", true},
                          {4, "a.nsf.txt", false}, {5, "c.txt", true}};
    for (const Case& c : cases) {
        bool matches = false;
        // The patterns are separated by blanks, and one match is enough. The expressions heed
        // upper and lower case, so a.WaV matches only because the patterns themselves allow for
        // both.
        for (const QString& pattern : QString(kAddFilters[c.mFilter].mPatterns).split(' '))
            matches |= QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                           .match(c.mFile)
                           .hasMatch();
        EXPECT_EQ(matches, c.mMatches) << kAddFilters[c.mFilter].mDescription << " " << c.mFile;
    }
}

} // namespace
