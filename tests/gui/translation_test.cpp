/*
 * Checks the language the program's windows speak: how it follows from the locale variables, and
 * what captions, messages, dialogs and job lines then read in Japanese and in English. The choice
 * of language and the rewording of engine texts are plain functions, tested with tables. The rest
 * drives real windows through a fixture, which closes them, sets the variables, selects the
 * language and asks for the windows again, in that order. Expected texts come in pairs, and many
 * tests repeat the same steps for each locale. The environment is shared by the whole process, so
 * whatever changes it also saves it and puts it back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include "WindowTest.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/Translation.h"
#include "common/ShownText.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "support/OvkFiles.h"
#include "support/TestFiles.h"
#include "support/TestPcm.h"
#include "ui/PlayerWindow.h"
#include "ui/WaveView.h"
#include "playback/WaveOut.h"

// Fontconfig keeps the configuration it parses on first use until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its C name. Each line of the text is a pattern, and a
    // leak is left out of the report when a module, file or function in its stack matches.
    return "leak:libfontconfig.so\n";
}

namespace {

using Lines = std::vector<std::string>;

// The locale variables of the process, put back as they were when it goes.
class LocaleVariables {
public:
    LocaleVariables()
    {
        for (size_t i = 0; i < kNames.size(); ++i) {
            // The value is copied into a string, because the pointer from getenv may go stale once
            // setenv changes the variable. An unset variable leaves its entry without a value,
            // which is not the same as one set to "".
            if (const char* value = std::getenv(kNames[i]))
                mSaved[i] = value;
        }
    }
    // An entry without a value reaches Set as nullptr and unsets the variable, while one saved as
    // "" is set to "" again, so both states come back as they were.
    ~LocaleVariables()
    {
        for (size_t i = 0; i < kNames.size(); ++i)
            Set(kNames[i], mSaved[i] ? mSaved[i]->c_str() : nullptr);
    }

    // nullptr unsets the variable.
    static void Set(const char* iName, const char* iValue)
    {
        // The 1 makes setenv replace a value that is already there; with 0 the old one would stay.
        if (iValue)
            setenv(iName, iValue, 1);
        else
            unsetenv(iName);
    }
    // All three are written on each call, so a nullptr clears what the user's shell or an earlier
    // step left in that variable and it can't decide the language by accident.
    static void SetAll(const char* iLcAll, const char* iLcMessages, const char* iLang)
    {
        Set("LC_ALL", iLcAll);
        Set("LC_MESSAGES", iLcMessages);
        Set("LANG", iLang);
    }

private:
    // A name's index here is also the index of its value in mSaved, so the two arrays must keep
    // the same length.
    static constexpr std::array<const char*, 3> kNames = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::array<std::optional<std::string>, 3> mSaved;
};

// Gives the comparisons a word to print on failure instead of an enum's raw value.
const char* Name(Language iLanguage)
{
    return iLanguage == Language::Japanese ? "Japanese" : "English";
}

// The order is LC_ALL, LC_MESSAGES, LANG, and the first that is neither unset nor empty decides
// alone. With LC_MESSAGES "C" and LANG "ja_JP.UTF-8" the answer is English, because "C" is a
// value; with LC_MESSAGES "" the same LANG gives Japanese.
TEST(LanguageOfLocale, TheFirstSetVariableDecides)
{
    struct Case {
        const char* mLcAll;
        const char* mLcMessages;
        const char* mLang;
        Language mLanguage;
    };
    const Language ja = Language::Japanese, en = Language::English;
    // The language part must be the whole word "ja" or "japanese", in either letter case, with an
    // optional territory, encoding or modifier after it. A shared beginning is not enough: "jam"
    // and "jv_ID.UTF-8" are English.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, en}, // the POSIX locale
        {nullptr, nullptr, "ja_JP.UTF-8", ja},
        {nullptr, nullptr, "ja", ja},
        {nullptr, nullptr, "ja_JP.eucJP", ja},
        {nullptr, nullptr, "ja_JP@cjknarrow", ja},
        {nullptr, nullptr, "JA_JP.utf8", ja},
        {nullptr, nullptr, "japanese", ja},
        {nullptr, nullptr, "en_US.UTF-8", en},
        {nullptr, nullptr, "C.UTF-8", en},
        {nullptr, nullptr, "POSIX", en},
        {nullptr, nullptr, "jv_ID.UTF-8", en},
        {nullptr, nullptr, "jam", en},
        {nullptr, nullptr, "", en},
        {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", en},
        {"ja_JP.UTF-8", "C", "en_US.UTF-8", ja},
        {"", "ja_JP.UTF-8", "en_US.UTF-8", ja},
        {nullptr, "C", "ja_JP.UTF-8", en},
        {nullptr, "", "ja_JP.UTF-8", ja},
        {"", "", "de_DE.UTF-8", en},
    };
    for (const Case& c : cases) {
        // Keeps nullptr apart from "" in the failure text, since the two are different rows of the
        // table, and avoids building a string from a null pointer.
        const auto show = [](const char* iValue) {
            return iValue ? "\"" + std::string(iValue) + "\"" : std::string("unset");
        };
        EXPECT_STREQ(Name(LanguageOfLocale(c.mLcAll, c.mLcMessages, c.mLang)), Name(c.mLanguage))
            << "LC_ALL " << show(c.mLcAll) << ", LC_MESSAGES " << show(c.mLcMessages) << ", LANG "
            << show(c.mLang);
    }
}

// The variables change between the calls within one process, so the environment has to be read
// anew each time; an answer remembered from the first call would fail the second check.
TEST(LanguageOfLocale, ReadsTheProcessEnvironment)
{
    // Declared before the first SetAll so that it saves the untouched values; its destructor puts
    // them back when the test ends.
    const LocaleVariables restore;
    LocaleVariables::SetAll(nullptr, nullptr, "ja_JP.UTF-8");
    EXPECT_STREQ(Name(LanguageOfEnvironment()), "Japanese");
    LocaleVariables::SetAll(nullptr, "en_US.UTF-8", "ja_JP.UTF-8");
    EXPECT_STREQ(Name(LanguageOfEnvironment()), "English");
    LocaleVariables::SetAll("ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8");
    EXPECT_STREQ(Name(LanguageOfEnvironment()), "Japanese");
}

// What the window shows of a control: its caption, or a pane's text.
QString Caption(const QWidget* iWidget)
{
    // The casts are tried in turn and the first that fits decides. QAbstractButton covers push
    // buttons as well as check boxes and radio buttons.
    if (const auto* button = qobject_cast<const QAbstractButton*>(iWidget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(iWidget))
        return label->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(iWidget))
        return group->title();
    if (const auto* pane = qobject_cast<const QPlainTextEdit*>(iWidget))
        return pane->toPlainText();
    // Gives the chosen item alone; ShownTexts adds the whole list of items itself.
    if (const auto* box = qobject_cast<const QComboBox*>(iWidget))
        return box->currentText();
    // This is the way the main window's own caption is read. A child widget of some other kind has
    // no window title as a rule and gives an empty text, which passes the language checks.
    return iWidget->windowTitle();
}

// One character in these ranges is enough: 0x3000 to 0x30FF holds Japanese punctuation, hiragana
// and katakana, 0x4E00 to 0x9FFF the ideographs, and 0xFF00 to 0xFFEF the full-width and
// half-width forms. The first character of "全選択" is 0x5168, so that text counts; an empty text
// does not.
bool HasJapanese(const QString& iText)
{
    for (const QChar c : iText) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) ||
            (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Every text that iWindow and its controls show, each named by its control.
std::vector<std::pair<std::string, QString>> ShownTexts(const QWidget* iWindow)
{
    // The window's title is put in by hand, because findChildren returns descendants and not the
    // window itself.
    std::vector<std::pair<std::string, QString>> texts = {{"window title", iWindow->windowTitle()}};
    for (const QWidget* widget : iWindow->findChildren<QWidget*>()) {
        // Widgets without an object name, such as those Qt makes inside its own controls, go by
        // their class name so that a failure still says where the text was found.
        const std::string name = widget->objectName().isEmpty()
                                     ? widget->metaObject()->className()
                                     : widget->objectName().toStdString();
        texts.emplace_back(name, Caption(widget));
        texts.emplace_back(name + " tool tip", widget->toolTip());
        if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
            // The items that are not chosen appear when the list drops down, so they have to be in
            // the window's language too.
            for (int i = 0; i < box->count(); ++i)
                texts.emplace_back(name + " item", box->itemText(i));
        }
    }
    return texts;
}

// A text block is one line, empty ones included: text that ends in a line break gives a last entry
// "", and an empty pane gives one "". The result therefore has at least one entry, and back() may
// be called on it.
Lines PaneLines(const QPlainTextEdit* iPane)
{
    Lines lines;
    for (QTextBlock block = iPane->document()->begin(); block.isValid(); block = block.next())
        lines.push_back(block.text().toStdString());
    return lines;
}

struct LocaleCase {
    const char* mLang;
    Language mLanguage;
};
const LocaleCase kLocales[] = {
    {"ja_JP.UTF-8", Language::Japanese},
    {"en_US.UTF-8", Language::English},
    {"C", Language::English},
};

// The program's two windows started in a locale.
class TranslationTest : public WindowTest {
protected:
    // Runs once before the suite's tests. A process can hold just one Qt application object, so an
    // existing one is kept and nothing is noted about the language it started in.
    static void SetUpTestSuite()
    {
        // The application object takes the language from the locale it
        // starts in, as the program does; the other tests start Japanese.
        if (QCoreApplication::instance())
            return;
        // Needed no longer than the constructor below, which reads the locale; the variables are
        // back as they were when this function returns.
        const LocaleVariables restore;
        LocaleVariables::SetAll(nullptr, nullptr, "en_US.UTF-8");
        // Qt keeps referring to argc and argv as long as the application object lives, so they are
        // static rather than locals of this function.
        static int argc = 1;
        static char name[] = "translation_test";
        static char* argv[] = {name, nullptr};
        // The pointer isn't kept, as the object stays reachable through
        // QCoreApplication::instance().
        new TApplication(argc, argv);
        // The Japanese text is the key of the translation. Without a matching entry translate
        // returns the key itself, so getting the English text proves that a translation was in
        // force as soon as the object was built.
        sStartedInEnglish = QCoreApplication::translate("TPlayerWindow", "全選択") == "Select all";
    }

    // As a user whose LANG is iLang (and no other locale variable set) starts it.
    TPlayerWindow& StartIn(const char* iLang)
    {
        // The windows are closed before the language changes and asked for again after it, so
        // their captions are those of the new language. References and widget pointers from an
        // earlier call must not be used after this.
        CloseWindows();
        LocaleVariables::SetAll(nullptr, nullptr, iLang);
        UseLanguage(LanguageOfEnvironment());
        return Window();
    }

    // Runs iSteps on the file dialog once its modal loop runs, then closes it.
    static void WhenOpen(std::function<void(QFileDialog*)> iSteps)
    {
        // A timer of 0 ms fires when an event loop next runs. The click that opens the dialog does
        // not return until the dialog closes, so that loop is the dialog's own, and WhenOpen has
        // to be called before the click. The steps are copied into the timer's function; what they
        // capture by reference must live until the click returns.
        QTimer::singleShot(0, [iSteps] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no file dialog open";
                return;
            }
            iSteps(dialog);
            // The steps may have closed the dialog already. One that is still open is dismissed
            // here, as otherwise its modal loop would go on and the click that opened it would not
            // return.
            if (dialog->isVisible())
                dialog->reject();
        });
    }

    // Static because SetUpTestSuite writes it before a fixture object exists.
    static inline bool sStartedInEnglish = false;
    // GoogleTest builds a fixture object for each test, so the variables are saved before the test
    // and put back after it, and StartIn can leave them changed.
    const LocaleVariables mRestore;
};

// Looks at the answer noted when the application object was built. Asking for a translation now
// would show the language of the latest StartIn instead.
TEST_F(TranslationTest, TheApplicationObjectTakesTheLanguageOfTheLocale)
{
    EXPECT_TRUE(sStartedInEnglish);
}

TEST_F(TranslationTest, EveryCaptionInBothLanguages)
{
    struct Row {
        const char* mControl;
        const QWidget* mWidget;
        const char* mJapanese;
        const char* mEnglish;
    };
    for (const LocaleCase& locale : kLocales) {
        SCOPED_TRACE(std::string("LANG=") + locale.mLang);
        const TPlayerWindow& w = StartIn(locale.mLang);
        const bool japanese = locale.mLanguage == Language::Japanese;
        // Built inside the loop because the rows point at widgets of the windows that StartIn has
        // just returned.
        const Row rows[] = {
            {"main window", &w, "BrelvoPlayer", "BrelvoPlayer"},
            {"AddButton", w.AddButton, "曲追加...", "Add files..."},
            {"SelectAllButton", w.SelectAllButton, "全選択", "Select all"},
            {"RemoveButton", w.RemoveButton, "選択除去", "Remove"},
            {"PlayButton", w.PlayButton, "play", "Play"},
            {"StopButton", w.StopButton, "stop", "Stop"},
            {"FirstSongButton", w.FirstSongButton, "|<", "|<"},
            {"PrevSongButton", w.PrevSongButton, "<", "<"},
            {"NextSongButton", w.NextSongButton, ">", ">"},
            {"LastSongButton", w.LastSongButton, ">|", ">|"},
            {"SelectSaveFolderButton", w.SelectSaveFolderButton, "参照...", "Browse..."},
            {"ConvertButton", w.ConvertButton, "wav出力", "Export wav"},
            {"GroupBox1", w.GroupBox1, "テスト再生", "Test play"},
            {"LoopKindBox", w.LoopKindBox, "ループ回数", "Loops"},
            {"Label9", w.Label9, "終わり", "Ending"},
            {"EndingBox", w.EndingBox, "フェード", "Fade"},
            {"Label3", w.Label3, "フェード秒数", "Fade (s)"},
            {"Label1", w.Label1, "出力フォルダ", "Output to"},
            {"Label4", w.Label4, "曲リスト", "Songs"},
            {"Memo1 at start", w.Memo1, "ステータス", "Status"},
            {"ProgressDialog StopButton", ProgressDialog->StopButton, "stop", "Stop"},
        };
        for (const Row& row : rows)
            EXPECT_EQ(Caption(row.mWidget).toStdString(), japanese ? row.mJapanese : row.mEnglish)
                << row.mControl;
    }
}

TEST_F(TranslationTest, MessagesAndTheWindowsOwnStatusTexts)
{
    for (const LocaleCase& locale : kLocales) {
        SCOPED_TRACE(std::string("LANG=") + locale.mLang);
        TPlayerWindow& w = StartIn(locale.mLang);
        const bool japanese = locale.mLanguage == Language::Japanese;
        // The boxes are gathered here as "title: text". Without the clearing, the comparison below
        // would also see those of the previous locale.
        mMessages.clear();

        // The folder is checked before the songs. With neither given, the first click brings the
        // folder's message alone; once a folder is entered, the second click gets as far as the
        // missing songs.
        w.SaveFolderEdit->setText("");
        w.ConvertButton->click();
        w.SaveFolderEdit->setText(QString::fromStdString(mDir.Path()));
        w.ConvertButton->click();
        const Lines expected =
            japanese
                ? Lines{"Error: 出力フォルダを入力して下さい", "Notice: 曲を選択して下さい"}
                : Lines{"Error: Please enter the output folder.", "Notice: Please select songs."};
        EXPECT_EQ(mMessages, expected);

        std::string title;
        // Takes the place of the real chooser, noting the title it is given and answering with an
        // empty path.
        BrowseFolder = [&](QWidget*, const std::string& iTitle, const std::string&) {
            title = iTitle;
            return std::string();
        };
        w.SelectSaveFolderButton->click();
        EXPECT_EQ(title, japanese ? "wavを出力するフォルダを選択してください"
                                  : "Choose the folder to write the wav files to");

        // A chosen folder whose name the settings file cannot hold.
        const std::string odd = mDir.File("two\nlines");
        BrowseFolder = [&](QWidget*, const std::string&, const std::string&) { return odd; };
        w.SelectSaveFolderButton->click();
        // The message has to stay on one line of the pane, so the line break in the folder's name
        // is shown through ControlPictures. A raw break would split the message, and back() would
        // hold just its tail.
        EXPECT_EQ(PaneLines(w.Memo1).back(),
                  (japanese ? "フォルダ名に改行が含まれるため設定ファイルに保存できません: "
                            : "The folder's name holds a line break, so the settings file can't "
                              "keep it: ") +
                      ControlPictures(odd));

        // The whole pane is compared, so this text must have replaced the messages written before
        // it.
        w.NextSongButton->click();
        EXPECT_EQ(w.Memo1->toPlainText().toStdString(), "no songs.");

        // A song's facts read the same in both languages.
        const std::string song = mDir.File("song.wav");
        // The 800 is a number of bytes: 16-bit mono makes that 400 frames, with a loop from 10 to
        // 50. The waveSize line below therefore says 800 and not 400.
        WriteFile(song, Song(1, 8000, 16, Pattern(800), {{10, 50}}));
        w.AddSong(song, "song.wav", 0);
        w.PlayButton->click();
        w.StopButton->click();
        EXPECT_EQ(PaneLines(w.Memo1),
                  (Lines{"song.wav", "waveSize:800", "loopNum:1", "start:10", "end:50", "", ""}));

        // The view's caption for a song without a loop, while its loop is
        // searched and once the search has ended.
        const std::string plain = mDir.File("plain.wav");
        WriteFile(plain, Song(1, 8000, 16, Pattern(4000)));
        w.AddSong(plain, "plain.wav", 0);
        // Item 0 is the looping song added earlier; it is deselected so that play does not take it
        // again.
        w.SongList->item(0)->setSelected(false);
        w.PlayButton->click();
        const QString noLoop = japanese ? "ループなし" : "No loop";
        // Just the beginning is compared, since the caption may go on with a word about the search
        // while that is still running.
        EXPECT_TRUE(w.WaveView1->LoopCaption().startsWith(noLoop))
            << w.WaveView1->LoopCaption().toStdString();
        // The search goes on beside the window, so the test waits for it, at most 20 seconds,
        // while events are handled. ASSERT ends the test on a timeout, as the checks below need a
        // finished search.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mLoopSearch.Running(); }, 20000));
        // One more round of events, so that a result still queued when the search ended reaches
        // the view before its caption is read.
        QCoreApplication::processEvents();
        const QString ended = w.WaveView1->LoopCaption();
        const QString nothing = japanese ? "繰り返しなし" : "no repeat found";
        const QString found = japanese ? "ループ候補 " : "loop candidates: ";
        // Both outcomes are accepted. The check is about the wording, not about whether a repeat
        // is found in these samples.
        EXPECT_TRUE(ended == noLoop + "  " + nothing || ended.startsWith(noLoop + "  " + found))
            << ended.toStdString();
        w.StopButton->click();

        // The settings file's failure, shown by the default handler when the
        // window cannot close.
        const std::string settings = mDir.File("absent/BrelvoPlayer.INI");
        // The folder "absent" is not created, so the settings can't be written there and closing
        // the window fails.
        SetSettingsFilePath(settings);
        mMessages.clear();
        w.show();
        // close() returns false when the window refuses the close event; the window stays open and
        // the reason is shown in a message.
        EXPECT_FALSE(w.close());
        const std::string cannotWrite =
            japanese ? settings + " に書き込めません" : "Can't write to " + settings + ".";
        EXPECT_EQ(mMessages, Lines{"BrelvoPlayer: " + cannotWrite});
        // Back to a folder that exists, or closing the windows for the next locale would run into
        // the same failure.
        SetSettingsFilePath(mDir.File("BrelvoPlayer.INI"));
        w.hide();
    }
}

TEST_F(TranslationTest, TheRealDialogs)
{
    for (const LocaleCase& locale : kLocales) {
        SCOPED_TRACE(std::string("LANG=") + locale.mLang);
        TPlayerWindow& w = StartIn(locale.mLang);
        const bool japanese = locale.mLanguage == Language::Japanese;
        mMessages.clear();

        // The folder chooser, with a folder name typed that does not exist.
        std::string title;
        std::string cancel;
        WhenOpen([&](QFileDialog* iDialog) {
            title = iDialog->windowTitle().toStdString();
            // The names "buttonBox", "fileNameEdit" and "fileTypeCombo" are those Qt gives the
            // parts of its own widget dialog. A dialog drawn by the platform would have no such
            // children.
            cancel = iDialog->findChild<QDialogButtonBox*>("buttonBox")
                         ->button(QDialogButtonBox::Cancel)
                         ->text()
                         .toStdString();
            // Focus goes to widgets of the active window, and under a test there may be no window
            // manager to activate the dialog.
            QApplication::setActiveWindow(iDialog);
            auto* edit = iDialog->findChild<QLineEdit*>("fileNameEdit");
            edit->setFocus();
            edit->setText(QString::fromStdString(mDir.File("no such folder")));
            auto* buttons = iDialog->findChild<QDialogButtonBox*>("buttonBox");
            buttons->button(QDialogButtonBox::Open)->click();
        });
        w.SelectSaveFolderButton->click();
        EXPECT_EQ(title, japanese ? "wavを出力するフォルダを選択してください"
                                  : "Choose the folder to write the wav files to");
        EXPECT_EQ(mMessages,
                  Lines{japanese ? "Error: 不正なフォルダです" : "Error: Invalid folder."});
        EXPECT_EQ(cancel, japanese ? "キャンセル" : "Cancel") << "Qt's own texts";

        // The file-open dialog: its title and choices read the same in both.
        Lines shown;
        WhenOpen([&](QFileDialog* iDialog) {
            shown.push_back(iDialog->windowTitle().toStdString());
            auto* types = iDialog->findChild<QComboBox*>("fileTypeCombo");
            // When the list of types isn't found the loop is skipped, and the comparison below
            // fails with the title alone instead of crashing on a null pointer.
            for (int i = 0; types && i < types->count(); ++i)
                shown.push_back(types->itemText(i).toStdString());
        });
        w.AddButton->click();
        EXPECT_EQ(shown, (Lines{"wavFile", "wave file(*.wav;*.ovk)", "wav(*.wav)", "ovk(*.ovk)",
                                "module(*.mod;*.s3m;*.xm;*.it;...)",
                                "game music(*.vgm;*.spc;*.nsf;*.gbs;...)", "all files(*.*)"}));
    }
}

TEST_F(TranslationTest, TheJobsLinesInTheWindowsLanguage)
{
    const std::string song = mDir.File("a.wav");
    WriteFile(song, Song(1, 8000, 16, Pattern(400), {{10, 300}}));
    const std::string archive = mDir.File("pack.ovk");
    WriteFile(archive,
              OvkArchive({{"a.wav", Song(1, 8000, 8, Pattern(40))}, {"b.txt", Bytes(8, 'x')}}));
    const std::string out = mDir.File("out");
    // Made once, before the loop, because mkdir fails on an existing folder. Each locale exports
    // to the same place, and the expected name stays a.wav although the file is there from the
    // round before.
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);

    for (const LocaleCase& locale : kLocales) {
        SCOPED_TRACE(std::string("LANG=") + locale.mLang);
        TPlayerWindow& w = StartIn(locale.mLang);
        const bool japanese = locale.mLanguage == Language::Japanese;

        w.AddSong(song, "a.wav", 0);
        w.SaveFolderEdit->setText(QString::fromStdString(out));
        w.ConvertButton->click();
        const Lines exported = japanese
                                   ? Lines{"wav出力中...", "フォルダ:" + out, " saving a.wav...",
                                           "  done.", "  書いたファイル: a.wav", "wav出力完了."}
                                   : Lines{"Exporting wav...", "Folder: " + out, " saving a.wav...",
                                           "  done.", "  written: a.wav", "wav export complete."};
        // The panes are compared whole, so a job has to start with them emptied: the start text
        // "Status" must be gone here, and nothing of the export may be left when the scan is
        // checked below.
        EXPECT_EQ(PaneLines(w.Memo1), exported);
        EXPECT_EQ(PaneLines(ProgressDialog->Memo1), exported);
        EXPECT_EQ(ProgressDialog->windowTitle().toStdString(), japanese ? "wav出力" : "Export wav");

        // The archive holds one wave file and one text file of 8 bytes, which is where the counts
        // of 1 added and 1 skipped come from.
        w.AddFiles({archive});
        const Lines scanned =
            japanese ? Lines{"ovk解析中...", "ファイル:" + archive, " add a.wav", " skip b.txt",
                             "ovk解析完了. add 1 file  skip 1 file"}
                     : Lines{"Analysing archive...", "File: " + archive, " add a.wav",
                             " skip b.txt", "Archive analysis complete. add 1 file  skip 1 file"};
        EXPECT_EQ(PaneLines(w.Memo1), scanned);
        EXPECT_EQ(PaneLines(ProgressDialog->Memo1), scanned);
        // The progress window is shared by both kinds of job, so its title must have changed from
        // that of the export.
        EXPECT_EQ(ProgressDialog->windowTitle().toStdString(), japanese ? "ovk解析" : "Archive analysis");
    }
}

TEST_F(TranslationTest, EngineTextsAsTheWindowsShowThem)
{
    // mEngine is the text as the engine words it, in Japanese. Japanese windows must show it
    // unchanged, so a second column is needed for English alone.
    struct Case {
        std::string mEngine;
        std::string mEnglish;
    };
    // A line is replaced when the whole of it has a known form: one more space at the start or end
    // leaves it as it is. Numbers are carried over and choose the form of the word, so 1 gives "1
    // song" and 12 gives "12 songs".
    const Case lines[] = {
        {"wav出力中...\r\nフォルダ:/out", "Exporting wav...\r\nFolder: /out"},
        {"wav出力中断.", "wav export stopped."},
        {"wav出力完了.", "wav export complete."},
        {"FLAC出力中...\r\nフォルダ:/out", "Exporting FLAC...\r\nFolder: /out"},
        {"Ogg Vorbis出力完了.", "Ogg Vorbis export complete."},
        {"MP3出力中断.", "MP3 export stopped."},
        {"  書いたファイル: a-intro.flac", "  written: a-intro.flac"},
        {"1曲を書き出せませんでした.", "1 song could not be exported."},
        {"12曲を書き出せませんでした.", "12 songs could not be exported."},
        {"ovk解析中...\r\nファイル:/a.ovk", "Analysing archive...\r\nFile: /a.ovk"},
        {"ovk解析中断.", "Archive analysis stopped."},
        {"ovk解析完了. add 0 files  skip 2 files",
         "Archive analysis complete. add 0 files  skip 2 files"},
        // What the engine fills in is shown as it is, markers included.
        {"wav出力中...\r\nフォルダ:/100%1 %2", "Exporting wav...\r\nFolder: /100%1 %2"},
        {"wav出力中...\r\nフォルダ:", "Exporting wav...\r\nFolder: "},
        // Names and messages are never taken for the fixed texts.
        {" saving wav出力完了....", " saving wav出力完了...."},
        {" add wav出力完了.", " add wav出力完了."},
        {" skip ovk解析中断.", " skip ovk解析中断."},
        {"wav出力完了. ", "wav出力完了. "},
        {" 3曲を書き出せませんでした.", " 3曲を書き出せませんでした."},
        {"\r\nerror!\r\n出力完了.", "\r\nerror!\r\n出力完了."},
        {"\r\nerror!\r\nCan't open wav file(/x/wav出力完了.).",
         "\r\nerror!\r\nCan't open wav file(/x/wav出力完了.)."},
        {"/x に書き込めません", "/x に書き込めません"},
    };
    // Messages have rules of their own. The text about a file that can't be written is translated
    // here but left alone as a status line, and "wav出力完了." is translated as a status line but left
    // alone here. Any path may stand before the fixed ending, even an empty one.
    const Case messages[] = {
        {"/home/u/BrelvoPlayer.INI に書き込めません", "Can't write to /home/u/BrelvoPlayer.INI."},
        {" に書き込めません", "Can't write to ."},
        {"Can't open wav file(/a に書き込めません).", "Can't open wav file(/a に書き込めません)."},
        {"wav出力完了.", "wav出力完了."},
        {"/home/u/BrelvoPlayer.INI に書き込めません (改行を含む値は保存できません)",
         "Can't write to /home/u/BrelvoPlayer.INI (a value with a line break can't be stored)."},
    };
    // The engine's own English beyond the original texts: Japanese in the
    // Japanese windows, as they are in the English ones.
    struct EngineCase {
        std::string mEngine;
        std::string mJapanese;
    };
    // The reason inside a text is looked up apart from the sentence around it. In the MP3 row
    // "damaged stream" is translated while "Illegal bitrate" stays; in the module row an unknown
    // reason stays in English inside a Japanese sentence.
    const EngineCase english[] = {
        {"Sound device \"default\": no such device (No such file or directory).",
         "サウンドデバイス \"default\": そのデバイスはありません (ファイルもディレクトリもありません)。"},
        {"Sound device \"hw:9\": format refused (24-bit, 6 ch, 8000 Hz, format tag 3) (Invalid "
         "argument).",
         "サウンドデバイス \"hw:9\": この形式を受け付けません (24ビット, 6チャンネル, 8000 Hz, "
         "形式タグ3) (引数が不正です)。"},
        {"  the loop starts at the first frame: no intro file, only the loop file written.",
         "  ループが最初のフレームから始まるため、イントロのファイルはなく、ループのファイルだけを"
         "書きました."},
        {"  3 samples out of range made safe: NaN as 0, infinite or above 8 in magnitude as full "
         "scale.",
         "  範囲外の3サンプルを安全な値にしました (NaNは0に、無限大と絶対値8を超える値はフルスケールに)."},
        {"\r\nerror!\r\nCan't decode FLAC file(/a/b.flac): damaged stream (lost sync).",
         "\r\nerror!\r\nFLACファイル(/a/b.flac)を復号できません: ストリームが壊れています (同期が失われま"
         "した)."},
        {"Can't open module file(x.it): it holds no song.", "モジュールファイル(x.it)を開けません: 曲がありません."},
        {"Can't render song(x.nsf#7): the file has 3 songs.",
         "曲(x.nsf#7)を作れません: ファイルには3曲しかありません."},
        {"START=abc is not a whole number", "START=abcは整数ではありません"},
        {"line 4: the offset 'x' is no whole number", "4行目: オフセット 'x' が整数ではありません"},
        {"line 2: no file", "2行目: ファイルがありません"},
        // Names and the library's own words are shown as they are.
        {"Can't open module file(no such device): a reason of its own.",
         "モジュールファイル(no such device)を開けません: a reason of its own."},
        {"Can't decode MP3 file(a.mp3): damaged stream (Illegal bitrate).",
         "MP3ファイル(a.mp3)を復号できません: ストリームが壊れています (Illegal bitrate)."},
        // The original texts stay exactly.
        {"\r\nerror!\r\nCan't find wave chunk.", "\r\nerror!\r\nCan't find wave chunk."},
        {"mmioRead failed.", "mmioRead failed."},
        {"Can't open file(/a/b.ovk)", "Can't open file(/a/b.ovk)"},
    };
    for (const Language language : {Language::Japanese, Language::English}) {
        UseLanguage(language);
        const bool japanese = language == Language::Japanese;
        // These rows must read the same as a status line and as a message, so they go through both
        // functions; the two tables above each go through their own.
        for (const EngineCase& c : english) {
            EXPECT_EQ(WindowStatusLine(c.mEngine), japanese ? c.mJapanese : c.mEngine)
                << Name(language) << ": " << c.mEngine;
            EXPECT_EQ(WindowMessage(c.mEngine), japanese ? c.mJapanese : c.mEngine)
                << Name(language) << ": " << c.mEngine;
        }
        for (const Case& c : lines)
            EXPECT_EQ(WindowStatusLine(c.mEngine), japanese ? c.mEngine : c.mEnglish)
                << Name(language) << ": " << c.mEngine;
        for (const Case& c : messages)
            EXPECT_EQ(WindowMessage(c.mEngine), japanese ? c.mEngine : c.mEnglish)
                << Name(language) << ": " << c.mEngine;
    }
}

// A text wider than its control is cut off; English words are longer than
// the Japanese the controls were sized for.
TEST_F(TranslationTest, EnglishShowsNoJapaneseAndFitsItsControls)
{
    StartIn("en_US.UTF-8");
    // Qt settles styles and layout when a window is shown, so widths are measured after that.
    PlayerWindow->show();
    for (QWidget* window : {static_cast<QWidget*>(PlayerWindow), static_cast<QWidget*>(ProgressDialog)}) {
        for (const auto& [control, text] : ShownTexts(window))
            EXPECT_FALSE(HasJapanese(text)) << control << ": " << text.toStdString();
        for (const QPushButton* button : window->findChildren<QPushButton*>()) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            // The room for the caption is what the style leaves inside the frame and margins.
            // Comparing with the button's full width would let a cut caption pass.
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room.width())
                << button->text().toStdString();
        }
        for (const QLabel* label : window->findChildren<QLabel*>())
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                      label->contentsRect().width())
                << label->text().toStdString();
    }
    PlayerWindow->hide();
}

// A word of English letters, other than a unit or a format's name.
bool HasEnglishWord(const QString& iText)
{
    // Single letters don't count, and the two allowed words are compared with their case: "24 ms"
    // has no English word, "24 ms Hz" has one because the loop goes on after "ms", and "WAV" would
    // count too.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    for (const QRegularExpressionMatch& match : word.globalMatch(iText)) {
        const QString w = match.captured();
        if (w != "ms" && w != "wav")
            return true;
    }
    return false;
}

TEST_F(TranslationTest, NoTextIsClippedAndTheViewSpeaksTheWindowsLanguage)
{
    // The song is 40000 frames, at -5000 before frame 30000 and at 5000 from there on. Its loop
    // runs from 3000 to 39000, so going back drops from 5000 to -5000, a step of 10000, which is
    // what makes the verdict "clicks".
    const std::string looped = mDir.File("looped.wav");
    // A loop whose seam clicks.
    WriteFile(looped,
              Song(1, 8000, 16,
                   Pcm16(40000, 1, [](uint32_t f, int) { return f < 30000 ? -5000 : 5000; }),
                   {{3000, 39000}}));
    // The first two entries are one locale of each language; the third would show the English
    // texts again.
    for (const LocaleCase& locale : {kLocales[0], kLocales[1]}) {
        SCOPED_TRACE(std::string("LANG=") + locale.mLang);
        const bool japanese = locale.mLanguage == Language::Japanese;
        TPlayerWindow& w = StartIn(locale.mLang);
        w.show();
        // Texts that are too wide are gathered and checked once at the end, so one run names them
        // all instead of a single one.
        std::vector<std::string> clipped;
        const auto fits = [&](const std::string& iWhat, const QFontMetrics& iMetrics,
                              const QString& iText, int iRoom) {
            // A text exactly as wide as its room still fits.
            if (iMetrics.horizontalAdvance(iText) > iRoom)
                clipped.push_back(iWhat + " \"" + iText.toStdString() + "\" in " +
                                  std::to_string(iRoom) + " px");
        };
        const auto buttonsAndLabels = [&](const QWidget* iWindow) {
            for (const QPushButton* button : iWindow->findChildren<QPushButton*>()) {
                QStyleOptionButton option;
                option.initFrom(button);
                option.text = button->text();
                fits("button", button->fontMetrics(), button->text(),
                     button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                         .width());
            }
            for (const QLabel* label : iWindow->findChildren<QLabel*>())
                fits("label", label->fontMetrics(), label->text(), label->contentsRect().width());
        };
        // The export button's caption names each format.
        for (int i = 0; i < w.FormatBox->count(); ++i) {
            w.FormatBox->setCurrentIndex(i);
            buttonsAndLabels(&w);
        }
        buttonsAndLabels(ProgressDialog);
        for (const QComboBox* box : w.findChildren<QComboBox*>()) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            // initFrom fills in what all widgets share. The frame belongs to combo boxes alone and
            // is set by hand, so that the style takes it off the room for the text.
            option.frame = true;
            const int room =
                box->style()
                    ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
                    .width();
            // Any item can become the chosen one, so all are measured and not just the one shown
            // now.
            for (int i = 0; i < box->count(); ++i)
                fits("box item", box->fontMetrics(), box->itemText(i), room);
        }

        // The view's painted texts: without a song, with a looping song and
        // a refused move, and for a song without a loop.
        WaveView& view = *w.WaveView1;
        const QFontMetrics metrics(view.font());
        std::vector<QString> painted;
        // The caption for an empty view has to be taken before a song is added and played.
        ASSERT_FALSE(view.HasSong());
        painted.push_back(view.NoSongCaption());
        fits("no song", metrics, view.NoSongCaption(), view.width());
        w.AddSong(looped, "looped.wav", 0);
        w.mCurrentIndex = 0;
        w.PlayButton->click();
        // The labels, the verdict and the inset measured below belong to a song with a loop, so
        // the test ends here without one.
        ASSERT_TRUE(view.IsLoop());
        const int labelRoom = view.WaveRect().width();
        fits("start label", metrics, view.StartLabel(), labelRoom);
        fits("end label", metrics, view.EndLabel(), labelRoom);
        fits("verdict", metrics, view.SeamVerdict(), view.TextRect(0).width());
        fits("inset caption", metrics, view.InsetCaption(), view.TextRect(1).width());
        for (const WaveView::ScaleTick& tick : view.InsetScale())
            painted.push_back(tick.mLabel);
        // A click with no line selected is refused with a reason.
        QTest::keyClick(&view, Qt::Key_Right);
        // Checked before measuring, because an empty text is 0 pixels wide and would fit anywhere.
        EXPECT_FALSE(view.Refusal().isEmpty());
        fits("refusal", metrics, view.Refusal(), view.TextRect(2).width());
        // SeamDetails is checked for its language alone; its width is not measured above.
        for (const QString& text : {view.StartLabel(), view.EndLabel(), view.SeamVerdict(),
                                    view.SeamDetails(), view.InsetCaption(), view.Refusal()})
            painted.push_back(text);
        for (const QString& text : painted) {
            if (japanese)
                EXPECT_FALSE(HasEnglishWord(text)) << text.toStdString();
            else
                EXPECT_FALSE(HasJapanese(text)) << text.toStdString();
        }
        EXPECT_EQ(view.SeamVerdict().toStdString(), japanese ? "継ぎ目: プツッと鳴ります" : "seam: clicks");
        // The function that joins the list runs when the check fails, as GoogleTest evaluates the
        // streamed text just then.
        EXPECT_TRUE(clipped.empty()) << [&] {
            std::string all;
            for (const std::string& c : clipped)
                all += c + "\n";
            return all;
        }();
        w.hide();
    }
}

} // namespace
