// The main window without a mouse, under a real X server, window manager
// and accessibility bus (tools/with-wm.sh, tools/with-accessibility.sh): the
// Tab order, the song list's keys, a loop edited by keys and typed bounds and
// undone, an export, all by real key presses; and what a screen reader reads
// of it through the accessibility tree (AT-SPI, read by pyatspi).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include "ui/SpinButton.h"
#include <map>

#include "app/SongItem.h"
#include "common/TIniFile.h"
#include "gui/WindowTest.h"
#include "ui/PlayerWindow.h"
#include "ui/SplitHandle.h"
#include "ui/WaveView.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libX11.so\nleak:libxcb.so\nleak:libQt6XcbQpa.so\n"
           "leak:libdbus-1.so\n";
}

namespace {

template <typename Condition> bool WaitFor(Condition iDone, int iMillis = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!iDone() && timer.elapsed() < iMillis)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return iDone();
}

// Real key presses to the window that has the focus.
void Keys(const QString& iKeys)
{
    QProcess::execute("xdotool", {"key", "--clearmodifiers", "--delay", "30", iKeys});
    QCoreApplication::processEvents();
}
void Type(const QString& iText)
{
    QProcess::execute("xdotool", {"type", "--delay", "30", iText});
    QCoreApplication::processEvents();
}

// The accessibility tree of this process as the bus gives it to a screen
// reader: one line per object, "depth<TAB>role<TAB>name<TAB>showing".
const char* const kTreeScript = R"(
import sys, pyatspi
pid = int(sys.argv[1])
def walk(node, depth):
    state = node.getState()
    print('%d\t%s\t%s\t%d' % (depth, node.getRoleName(), node.name.replace('\n', ' '),
                              state.contains(pyatspi.STATE_SHOWING)))
    if depth < 14:
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        walk(app, 0)
)";

struct Node {
    int mDepth = 0;
    QString mRole;
    QString mName;
    bool mShowing = false;
};

std::vector<Node> AccessibilityTree()
{
    // The bridge answers on this thread: the event loop runs while the reader reads.
    QProcess reader;
    reader.start("/usr/bin/python3",
                 {"-c", kTreeScript, QString::number(QCoreApplication::applicationPid())});
    EXPECT_TRUE(WaitFor([&] { return reader.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    std::vector<Node> nodes;
    for (const QString& line : QString::fromUtf8(reader.readAllStandardOutput()).split('\n')) {
        const QStringList fields = line.split('\t');
        if (fields.size() == 4)
            nodes.push_back({fields[0].toInt(), fields[1], fields[2], fields[3] == "1"});
    }
    return nodes;
}

// The children of the node named iName with role iRole.
std::vector<Node> ChildrenOf(const std::vector<Node>& iTree, const QString& iRole,
                             const QString& iName)
{
    std::vector<Node> children;
    for (size_t i = 0; i < iTree.size(); ++i) {
        if (iTree[i].mRole != iRole || iTree[i].mName != iName)
            continue;
        for (size_t j = i + 1; j < iTree.size() && iTree[j].mDepth > iTree[i].mDepth; ++j)
            if (iTree[j].mDepth == iTree[i].mDepth + 1)
                children.push_back(iTree[j]);
        break;
    }
    return children;
}

bool HasChild(const std::vector<Node>& iChildren, const QString& iRole, const QString& iName)
{
    for (const Node& node : iChildren)
        if (node.mRole == iRole && node.mName == iName)
            return true;
    return false;
}

class KeyboardTest : public WindowTest {
protected:
    QWidget* Focus() const { return QApplication::focusWidget(); }
    // Tab until iWidget has the focus; false after a whole round without it.
    bool TabTo(QWidget* iWidget)
    {
        for (int i = 0; i < 40 && Focus() != iWidget; ++i)
            Keys("Tab");
        return Focus() == iWidget;
    }
};

TEST_F(KeyboardTest, AWholeLoopEditAndExportWithTheKeysAloneAndWhatAScreenReaderReads)
{
    // A sine of 80 frames whose loop ends 20 frames short of a whole number
    // of periods: the seam clicks until the end is on frame 12000.
    const std::string path = mDir.File("wrong.wav");
    WriteFile(path, Song(1, 8000, 16,
                         Sine80Pcm(16000),
                         {{4000, 11980}}));
    const TempDir out;
    TIniFile(mIniPath).WriteString("Data", "SaveFolder", out.Path());
    ChooseFiles = [&](QWidget*, const std::string&, std::vector<std::string>& oFiles,
                      std::string& oFolder) {
        oFiles = {path};
        oFolder = mDir.Path();
        return true;
    };
    TPlayerWindow& w = Window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return w.isActiveWindow(); }));

    Keys("ctrl+o");
    ASSERT_TRUE(WaitFor([&] { return w.SongList->count() == 1; }));
    ASSERT_TRUE(TabTo(w.SongList));
    Keys("Return");
    ASSERT_TRUE(WaitFor([&] { return w.WaveView1->HasSong() && w.WaveView1->Following(); }));
    EXPECT_EQ(mPlays, 1);
    Keys("space");
    EXPECT_TRUE(WaitFor([&] { return !w.WaveView1->Following(); })) << "Space stops";

    // One round of Tab from the song list: the layout's order, the view's
    // buttons included now that the song has a loop.
    std::vector<QWidget*> expected = {w.Splitter1, w.Memo1, w.WaveView1};
    for (QPushButton* button : w.WaveView1->Buttons())
        expected.push_back(button);
    expected.insert(expected.end(),
                    {w.AddButton, w.SelectAllButton, w.RemoveButton, w.PlayButton, w.StopButton,
                     w.SmoothSeamButton, w.FirstSongButton, w.PrevSongButton, w.NextSongButton,
                     w.LastSongButton, w.SmoothMillisBox, w.LoopStartEdit, w.LoopEndEdit, w.CandidateList, w.LoopKindBox,
                     w.LoopNumEdit, w.LoopNumButton, w.FadeTimeEdit, w.FadeTimeButton,
                     w.EndingBox, w.FormatBox, w.ModeBox,
                     w.SaveFolderEdit, w.SelectSaveFolderButton, w.ConvertButton, w.SongList});
    std::vector<QWidget*> round;
    for (size_t i = 0; i < expected.size(); ++i) {
        Keys("Tab");
        round.push_back(Focus());
    }
    EXPECT_EQ(round, expected);

    // The end line chosen and moved to the next zero crossing by keys, undone, redone.
    WaveView& view = *w.WaveView1;
    ASSERT_TRUE(TabTo(&view));
    Keys("Down");
    Keys("Down");
    EXPECT_EQ(view.SelectedLine(), LoopLine::End);
    const QString clicking = view.SeamVerdict();
    Keys("ctrl+Right");
    ASSERT_TRUE(WaitFor([&] { return view.Loop() == LoopRegion{4000, 12000}; }))
        << view.Loop().mEnd;
    const QString smooth = view.SeamVerdict();
    EXPECT_NE(smooth, clicking);
    Keys("ctrl+z");
    EXPECT_TRUE(WaitFor([&] { return view.Loop() == LoopRegion{4000, 11980}; }));
    Keys("ctrl+shift+z");
    EXPECT_TRUE(WaitFor([&] { return view.Loop() == LoopRegion{4000, 12000}; }));

    // The start typed as a time, undone and redone from the field.
    ASSERT_TRUE(TabTo(w.LoopStartEdit));
    Keys("ctrl+a");
    Type("0:00.625");
    Keys("Return");
    ASSERT_TRUE(WaitFor([&] { return view.Loop() == LoopRegion{5000, 12000}; }))
        << view.Loop().mStart;
    EXPECT_EQ(w.LoopStartEdit->text(), "5000");
    Keys("ctrl+z");
    EXPECT_TRUE(WaitFor([&] { return view.Loop() == LoopRegion{4000, 12000}; }));
    Keys("ctrl+shift+z");
    EXPECT_TRUE(WaitFor([&] { return view.Loop() == LoopRegion{5000, 12000}; }));
    EXPECT_EQ(ItemSong(w.SongList->item(0))->mEditedLoop, (LoopRegion{5000, 12000}));

    // What a screen reader gets: every control named, the view's texts.
    ASSERT_TRUE(TabTo(&view));
    const std::vector<Node> tree = AccessibilityTree();
    ASSERT_FALSE(tree.empty());
    for (const Node& node : tree) {
        static const QStringList kControls = {"push button", "text",   "list",     "tree",
                                              "combo box",   "canvas", "split pane", "scroll bar"};
        if (node.mShowing && kControls.contains(node.mRole)) {
            EXPECT_FALSE(node.mName.isEmpty()) << node.mRole.toStdString();
        }
    }
    const std::vector<Node> texts = ChildrenOf(tree, "canvas", view.accessibleName());
    EXPECT_TRUE(HasChild(texts, "label", view.StartLabel())) << view.StartLabel().toStdString();
    // The end, which the arrow keys move, is said to be the chosen line.
    EXPECT_TRUE(HasChild(texts, "label", view.EndLabel() + " (選択中)"));
    EXPECT_TRUE(HasChild(texts, "label", smooth)) << smooth.toStdString();
    EXPECT_TRUE(HasChild(texts, "push button", w.WaveView1->SeamPreviewButton->text()));

    // A refusal is read out, and the context menu opened by its key is a
    // menu in the tree while it is open.
    ASSERT_TRUE(TabTo(w.LoopEndEdit));
    Keys("ctrl+a");
    Type("99999");
    Keys("Return");
    ASSERT_TRUE(WaitFor([&] { return !view.Refusal().isEmpty(); }));
    EXPECT_EQ(view.Loop(), (LoopRegion{5000, 12000}));
    ASSERT_TRUE(TabTo(&view));
    Keys("Menu");
    ASSERT_TRUE(WaitFor([&] { return view.OpenMenu() && view.OpenMenu()->isVisible(); }));
    const std::vector<Node> withMenu =
        ChildrenOf(AccessibilityTree(), "canvas", view.accessibleName());
    EXPECT_TRUE(HasChild(withMenu, "label", view.Refusal())) << view.Refusal().toStdString();
    EXPECT_TRUE(HasChild(withMenu, "popup menu", view.OpenMenu()->accessibleName()));
    Keys("Escape");
    EXPECT_TRUE(WaitFor([&] { return view.OpenMenu() == nullptr; }));

    // Ctrl+E exports the selected song with its edited loop, also from an
    // edit, which would take the key for the end of its line.
    ASSERT_TRUE(TabTo(w.SaveFolderEdit));
    Keys("ctrl+e");
    const std::string written = out.File("wrong.wav");
    ASSERT_TRUE(WaitFor([&] { return !ProgressDialog->isVisible() && FileExists(written); },
                        20000));
    EXPECT_GT(ReadFile(written).size(), 44u);
    EXPECT_TRUE(mMessages.empty());
}

} // namespace
