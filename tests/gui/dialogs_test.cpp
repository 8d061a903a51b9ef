/*
 * Drives the real Qt file dialogs from inside their modal loops and checks what the choosers
 * return, then checks how exceptions thrown in event handlers are reported and how a termination
 * signal closes a window. Each dialog test queues its steps with WhenOpen before it calls the
 * blocking chooser, which returns only after those steps have closed the dialog. ShowMessage is
 * replaced for each test by a recorder, so messages are compared as "title: text" and no box
 * opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <sys/stat.h>

#include "GuiApplication.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "support/TestFiles.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its C name, so it has to stay outside the anonymous
    // namespace below.
    return "leak:libfontconfig.so\n";
}

namespace {

// The real file dialogs, driven from inside their modal loops.
class DialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureTestApplication(); }

    void SetUp() override
    {
        ShowMessage = [this](QWidget* iOwner, const std::string& iText, const std::string& iTitle) {
            mMessages.push_back(iTitle + ": " + iText);
            mMessageOwner = iOwner;
        };
    }
    // The recorder captures this fixture, so it must be replaced before the fixture is destroyed.
    void TearDown() override { ShowMessage = QtShowMessage; }

    // Runs iSteps on the dialog once its modal loop runs.
    static void WhenOpen(std::function<void(QFileDialog*)> iSteps)
    {
        // The timer fires only when an event loop runs, here the chooser's own. Steps that capture
        // a test's locals by reference rely on the chooser blocking until they are done.
        QTimer::singleShot(0, [iSteps] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no file dialog open";
                return;
            }
            iSteps(dialog);
            // A dialog the steps left open would keep the modal call from ever returning.
            if (dialog->isVisible())
                dialog->reject();
        });
    }

    // As the user types: into the focused name field.
    static void Type(QFileDialog* iDialog, const std::string& iText)
    {
        // Qt gives a widget keyboard focus only in the active window.
        QApplication::setActiveWindow(iDialog);
        // This object name belongs to Qt's own widget dialog; a native platform dialog has no such
        // child.
        auto* edit = iDialog->findChild<QLineEdit*>("fileNameEdit");
        edit->setFocus();
        edit->setText(QString::fromStdString(iText));
    }

    static void Accept(QFileDialog* iDialog)
    {
        auto* buttons = iDialog->findChild<QDialogButtonBox*>("buttonBox");
        QPushButton* accept = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(accept, nullptr);
        accept->click();
    }

    TempDir mDir;
    std::vector<std::string> mMessages;
    QWidget* mMessageOwner = nullptr;
};

TEST_F(DialogsTest, FolderChooserRefusesAnInvalidFolderAndStaysOpen)
{
    const std::string initial = mDir.File("current");
    const std::string target = mDir.File("target");
    ASSERT_EQ(mkdir(initial.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    QFileDialog* seen = nullptr;
    WhenOpen([&](QFileDialog* iDialog) {
        seen = iDialog;
        EXPECT_EQ(iDialog->windowTitle().toStdString(), "wavを出力するフォルダを選択してください");
        EXPECT_EQ(iDialog->selectedFiles().value(0).toStdString(), initial)
            << "the current folder is preselected";
        Type(iDialog, mDir.File("no such folder"));
        Accept(iDialog);
        // The click runs its handlers before it returns, so the message is already recorded here.
        EXPECT_EQ(mMessages, std::vector<std::string>{"Error: 不正なフォルダです"});
        EXPECT_EQ(mMessageOwner, iDialog) << "the message is shown over the chooser";
        EXPECT_TRUE(iDialog->isVisible()) << "the chooser stays open";
        Type(iDialog, target);
        Accept(iDialog);
    });
    EXPECT_EQ(QtBrowseFolder(nullptr, "wavを出力するフォルダを選択してください", initial), target);
    // Stays null if the chooser returned without running its loop, in which case none of the
    // checks above ran.
    EXPECT_NE(seen, nullptr);
}

TEST_F(DialogsTest, FolderChooserCancelGivesTheEmptyText)
{
    WhenOpen([](QFileDialog* iDialog) { iDialog->reject(); });
    EXPECT_EQ(QtBrowseFolder(nullptr, "title", mDir.Path()), "");
    EXPECT_TRUE(mMessages.empty());
}

TEST_F(DialogsTest, FileDialogTakesSeveralFilesAndAddsTheDefaultExtension)
{
    WriteFile(mDir.File("a.WAV"), Bytes{});
    WriteFile(mDir.File("b.wav"), Bytes{});
    std::vector<std::string> files;
    std::string folder;
    WhenOpen([&](QFileDialog* iDialog) {
        EXPECT_EQ(iDialog->windowTitle().toStdString(), "wavFile");
        EXPECT_EQ(iDialog->directory().absolutePath().toStdString(), mDir.Path());
        std::vector<std::string> choices;
        auto* types = iDialog->findChild<QComboBox*>("fileTypeCombo");
        // Without the combo box the list stays empty and the comparison below fails instead of
        // crashing.
        for (int i = 0; types && i < types->count(); ++i)
            choices.push_back(types->itemText(i).toStdString());
        EXPECT_EQ(choices, (std::vector<std::string>{
                               "wave file(*.wav;*.ovk)", "wav(*.wav)", "ovk(*.ovk)",
                               "module(*.mod;*.s3m;*.xm;*.it;...)",
                               "game music(*.vgm;*.spc;*.nsf;*.gbs;...)", "all files(*.*)"}));
        // Quotes separate several names. The second has no extension and comes back as b.wav,
        // while a.WAV keeps its own.
        Type(iDialog, "\"a.WAV\" \"b\"");
        Accept(iDialog);
    });
    ASSERT_TRUE(QtChooseFiles(nullptr, mDir.Path(), files, folder));
    EXPECT_EQ(files, (std::vector<std::string>{mDir.File("a.WAV"), mDir.File("b.wav")}));
    EXPECT_EQ(folder, mDir.Path());

    WhenOpen([](QFileDialog* iDialog) { iDialog->reject(); });
    EXPECT_FALSE(QtChooseFiles(nullptr, mDir.Path(), files, folder));
}

TEST_F(DialogsTest, FileDialogFolderIsWhereTheChosenFilesAre)
{
    // Two different folders, so the result shows whether the start folder or the chosen file's
    // folder is returned.
    const std::string start = mDir.File("start");
    const std::string other = mDir.File("other");
    ASSERT_EQ(mkdir(start.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    WriteFile(other + "/song.wav", Bytes{});
    std::vector<std::string> files;
    std::string folder;
    // A whole path typed into the name field, as from a file manager's copy.
    WhenOpen([&](QFileDialog* iDialog) {
        Type(iDialog, other + "/song.wav");
        Accept(iDialog);
    });
    ASSERT_TRUE(QtChooseFiles(nullptr, start, files, folder));
    EXPECT_EQ(files, std::vector<std::string>{other + "/song.wav"});
    EXPECT_EQ(folder, other) << "the next dialog starts where this choice was made";
}

// An object whose event handling throws, as a handler would.
class TThrowing : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("thrown in a handler"); }
};

TEST_F(DialogsTest, DefaultHandlerShowsWhatEscapesAnEvent)
{
    TThrowing object;
    QEvent event(QEvent::User);
    // Sent through the application, since calling event() directly would bypass its handling and
    // let the exception reach the test.
    EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
    EXPECT_EQ(mMessages, std::vector<std::string>{"BrelvoPlayer: thrown in a handler"});
    RunGuarded([] { throw std::logic_error("second"); });
    EXPECT_EQ(mMessages.back(), "BrelvoPlayer: second");
}

TEST_F(DialogsTest, TerminationSignalClosesTheWindow)
{
    QWidget window;
    window.show();
    // Must come before the raise: the default action of SIGTERM ends the process.
    CloseOnTerminationSignals(&window);
    ASSERT_EQ(raise(SIGTERM), 0);
    // The window may close only once events are processed after the signal; waiting for more
    // events sleeps between them instead of spinning.
    while (window.isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
