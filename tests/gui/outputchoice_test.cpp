// The main window's output format and mode boxes: where they are, what the
// settings file keeps of them, and what the export button makes of them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <sys/stat.h>

#include "WindowTest.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "common/TIniFile.h"
#include "jobs/ProgressDialog.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"

// LeakSanitizer asks this function for its built-in suppressions. Leaks with libfontconfig.so in
// their stack are left out of its report, so that they do not fail the test program.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// Reads the two boxes as a user sees them: the text shown, and whether an entry can be chosen.
class OutputChoiceTest : public WindowTest {
protected:
    static std::string Shown(QComboBox* iBox) { return iBox->currentText().toStdString(); }
    // Tells whether an entry can be chosen, and fails the test when its enabled and selectable
    // flags differ. iText must be one of the box's entries: otherwise findText gives -1, for which
    // the model has no item to ask.
    static bool Selectable(QComboBox* iBox, const QString& iText)
    {
        // A combo box has a QStandardItemModel unless given another; the cast gives null for any
        // other kind, and the flags of the single entries are reached through it.
        const auto* model = qobject_cast<const QStandardItemModel*>(iBox->model());
        // Enabled and selectable go together: a screen reader sees the second.
        const QStandardItem* item = model->item(iBox->findText(iText));
        EXPECT_EQ(item->isEnabled(), item->isSelectable()) << iText.toStdString();
        return item->isEnabled();
    }
};

TEST_F(OutputChoiceTest, BoxesSitInTheFreeAreaWithJapaneseCaptions)
{
    TPlayerWindow& w = Window();
    EXPECT_EQ(w.Label5->text().toStdString(), "出力形式");
    EXPECT_EQ(w.Label6->text().toStdString(), "ループ");
    std::vector<std::string> formats, modes;
    for (int i = 0; i < w.FormatBox->count(); ++i)
        formats.push_back(w.FormatBox->itemText(i).toStdString());
    for (int i = 0; i < w.ModeBox->count(); ++i)
        modes.push_back(w.ModeBox->itemText(i).toStdString());
    EXPECT_EQ(formats, (std::vector<std::string>{"WAV", "FLAC", "Opus", "Ogg Vorbis", "MP3"}));
    EXPECT_EQ(modes, (std::vector<std::string>{"書き出し", "タグ", "分割"}));
    EXPECT_EQ(w.Label5->buddy(), w.FormatBox);
    EXPECT_EQ(w.Label6->buddy(), w.ModeBox);
    // At their places after the ending's box, wider only where an item needs it.
    EXPECT_EQ(w.EndingBox->pos(), QPoint(204, 448));
    // QRect::right() is the last column inside the box, x + width - 1, so adding 9 leaves a gap of
    // 8 pixels between the two boxes.
    EXPECT_EQ(w.FormatBox->pos(), QPoint(w.EndingBox->geometry().right() + 9, 448));
    EXPECT_GE(w.FormatBox->width(), 84);
    EXPECT_EQ(w.ModeBox->y(), 448);
    EXPECT_GE(w.ModeBox->x(), 340);
    EXPECT_GE(w.ModeBox->width(), 80);
    EXPECT_EQ(w.FormatBox->height(), 23);
    EXPECT_EQ(w.ModeBox->height(), 23);
    EXPECT_EQ(w.Label6->x(), w.ModeBox->x());

    // None of the four overlaps another control or the waveform view, at the
    // designed size and at the smallest.
    const QWidget* mine[] = {w.Label5,    w.Label6,    w.FormatBox, w.ModeBox,
                             w.Label9,    w.EndingBox, w.LoopKindBox};
    // The resizing moves the anchored controls, so the whole comparison is made again at each
    // size.
    for (QSize size : {QSize(808, 705), QSize(660, 600)}) {
        w.resize(size);
        for (const QWidget* control : mine) {
            EXPECT_TRUE(w.rect().contains(control->geometry()))
                << control->metaObject()->className();
            for (const QWidget* other : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // The window is not shown here, so isVisible() would be false for its children.
                // isVisibleTo() asks whether a control would show along with the window. The
                // controls of the list are compared with the others, not with one another.
                if (other == control || !other->isVisibleTo(&w) ||
                    std::find(std::begin(mine), std::end(mine), other) != std::end(mine))
                    continue;
                EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                    << control->metaObject()->className() << " over "
                    << other->metaObject()->className() << " at " << size.width();
            }
        }
    }
}

TEST_F(OutputChoiceTest, SettingsKeepTheChoiceAndUnknownValuesGiveTheDefaults)
{
    EXPECT_EQ(Shown(Window().FormatBox), "WAV") << "no settings file";
    EXPECT_EQ(Shown(Window().ModeBox), "書き出し");
    // The settings are read when a window is made, so the old one has to go before another stored
    // choice can be tried.
    CloseWindows();

    // The stored words are matched with their case: "flac" is known while "FLAC" is not and gives
    // WAV. An unknown or empty mode gives the first one, and a known mode is dropped when the
    // format cannot have it, as tags with mp3.
    const struct {
        const char* mFormat;
        const char* mMode;
        const char* mShownFormat;
        const char* mShownMode;
    } cases[] = {
        {"flac", "split", "FLAC", "分割"},
        {"vorbis", "tags", "Ogg Vorbis", "タグ"},
        // A choice that cannot work falls back to writing the loop out.
        {"mp3", "tags", "MP3", "書き出し"},
        {"aac", "loop", "WAV", "書き出し"},
        {"FLAC", "", "WAV", "書き出し"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mFormat);
        {
            TIniFile ini(mIniPath);
            ini.WriteString("Data", "OutputFormat", c.mFormat);
            ini.WriteString("Data", "OutputMode", c.mMode);
        }
        TPlayerWindow& w = Window();
        EXPECT_EQ(Shown(w.FormatBox), c.mShownFormat);
        EXPECT_EQ(Shown(w.ModeBox), c.mShownMode);
        CloseWindows();
    }

    TPlayerWindow& w = Window();
    // Entries are found by the text shown, while the file gets the short lower-case words, "mp3"
    // and "split". The close is what writes them.
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("MP3"));
    w.ModeBox->setCurrentIndex(w.ModeBox->findText("分割"));
    EXPECT_TRUE(w.close());
    const TIniFile ini(mIniPath);
    EXPECT_EQ(ini.ReadString("Data", "OutputFormat", ""), "mp3");
    EXPECT_EQ(ini.ReadString("Data", "OutputMode", ""), "split");
    EXPECT_EQ(ini.ReadString("Data", "LoopNum", ""), "2") << "the other keys as before";
}

TEST_F(OutputChoiceTest, TheButtonDialogAndLinesNameTheFormatAndTheFilesWritten)
{
    TPlayerWindow& w = Window();
    const std::string looped = mDir.File("looped.wav");
    // Stereo at 16 bits takes 4 bytes a frame, so this is 9000 frames with a loop inside them,
    // which leaves an intro for the split mode to write. The other song has no loop.
    WriteFile(looped, Song(2, 44100, 16, Pattern(9000 * 4), {{2500, 6000}}));
    const std::string plain = mDir.File("plain.wav");
    WriteFile(plain, Song(1, 22050, 16, Pattern(3000 * 2)));
    w.AddSong(looped, "looped.wav", 0);
    w.AddSong(plain, "plain.wav", 0);
    const std::string out = mDir.File("out");
    // Made beforehand, so that the export has a folder to write to.
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    w.SaveFolderEdit->setText(QString::fromStdString(out));
    EXPECT_EQ(w.ConvertButton->text(), "wav出力");

    // Each format is tried once. mWord is the format's name in the captions, which for WAV is
    // lower case unlike the box's entry. Splitting gives two files for the song with a loop but
    // one for the song without, as there is nothing to split at.
    const struct {
        const char* mFormat;
        const char* mMode;
        const char* mWord;
        std::vector<std::string> mLooped; // the files of looped.wav
        std::string mPlain;
    } cases[] = {
        {"FLAC", "分割", "FLAC", {"looped-intro.flac", "looped-loop.flac"}, "plain.flac"},
        {"Ogg Vorbis", "タグ", "Ogg Vorbis", {"looped.ogg"}, "plain.ogg"},
        {"MP3", "書き出し", "MP3", {"looped.mp3"}, "plain.mp3"},
        {"WAV", "分割", "wav", {"looped-intro.wav", "looped-loop.wav"}, "plain.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mFormat);
        w.FormatBox->setCurrentIndex(w.FormatBox->findText(c.mFormat));
        w.ModeBox->setCurrentIndex(w.ModeBox->findText(c.mMode));
        const std::string word = c.mWord;
        EXPECT_EQ(w.ConvertButton->text().toStdString(), word + "出力");
        // Designed at x 424 with a width of 75, the button ends at 424 + 75 - 1 = 498. A longer
        // caption must widen it to the left.
        EXPECT_EQ(w.ConvertButton->geometry().right(), 498) << "the right edge stays";
        w.ConvertButton->click();
        // The export is over when click() returns, so its title, lines and files can be checked
        // right away without an event loop.
        EXPECT_EQ(ProgressDialog->windowTitle().toStdString(), word + "出力");
        std::vector<std::string> lines = {word + "出力中...", "フォルダ:" + out,
                                          " saving looped.wav...", "  done."};
        // The files written are named after the song's "done" line, one line for each, so a split
        // song has two.
        for (const std::string& file : c.mLooped)
            lines.push_back("  書いたファイル: " + file);
        for (const std::string& line :
             {std::string(" saving plain.wav..."), std::string("  done."),
              "  書いたファイル: " + c.mPlain, word + "出力完了."})
            lines.push_back(line);
        std::string expected;
        // Puts a line break between the lines but none after the last, as the pane's text has it.
        for (const std::string& line : lines)
            expected += (expected.empty() ? "" : "\n") + line;
        EXPECT_EQ(w.Memo1->toPlainText().toStdString(), expected);
        // The files of the earlier rounds are still in the folder, but no two rounds share a file
        // name, so what is found here is this round's work.
        for (const std::string& file : c.mLooped)
            EXPECT_TRUE(FileExists(out + "/" + file)) << file;
        EXPECT_TRUE(FileExists(out + "/" + c.mPlain));
    }
    EXPECT_TRUE(mMessages.empty());

    // In a grown window the button keeps to its row, beside the browse button.
    w.resize(1000, 900);
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("Ogg Vorbis"));
    EXPECT_EQ(w.ConvertButton->y(), w.SelectSaveFolderButton->y());
    // Below its designed place at 496, so the row did move down with the larger window and the
    // check against the browse button is not met by both standing still.
    EXPECT_GT(w.ConvertButton->y(), 496);
    EXPECT_EQ(w.ConvertButton->geometry().right(), 498);
}

TEST_F(OutputChoiceTest, TagsCannotBeChosenForMp3AndTheTooltipSaysWhy)
{
    TPlayerWindow& w = Window();
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("FLAC"));
    w.ModeBox->setCurrentIndex(w.ModeBox->findText("タグ"));
    // First the case where tags work, so that the disabled entry below is shown to come from
    // choosing MP3.
    EXPECT_TRUE(Selectable(w.ModeBox, "タグ"));
    EXPECT_TRUE(w.ModeBox->toolTip().isEmpty());

    // Tags chosen, then MP3: the mode falls back to writing the loop out.
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("MP3"));
    EXPECT_EQ(Shown(w.ModeBox), "書き出し");
    EXPECT_FALSE(Selectable(w.ModeBox, "タグ"));
    EXPECT_TRUE(Selectable(w.ModeBox, "分割"));
    const QString why = "MP3はループをタグとして保存できません.";
    // The reason is kept on the entry twice, as tooltip for the mouse and as description for a
    // screen reader. The box itself shows it with the entry's name in front.
    EXPECT_EQ(w.ModeBox->itemData(w.ModeBox->findText("タグ"), Qt::ToolTipRole).toString(), why);
    EXPECT_EQ(w.ModeBox->itemData(w.ModeBox->findText("タグ"), Qt::AccessibleDescriptionRole)
                  .toString(),
              why);
    EXPECT_EQ(w.ModeBox->toolTip(), "タグ: " + why);

    // The keys pass over it.
    w.ModeBox->setCurrentIndex(w.ModeBox->findText("分割"));
    // The entries are in the order write out, tags, split. One key press has to go from the third
    // to the first and back, past the disabled one between them.
    QTest::keyClick(w.ModeBox, Qt::Key_Up);
    EXPECT_EQ(Shown(w.ModeBox), "書き出し");
    QTest::keyClick(w.ModeBox, Qt::Key_Down);
    EXPECT_EQ(Shown(w.ModeBox), "分割");

    // Another format makes it selectable again.
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("Opus"));
    EXPECT_TRUE(Selectable(w.ModeBox, "タグ"));
    EXPECT_TRUE(w.ModeBox->toolTip().isEmpty());
    // The mode chosen under MP3 stays; the earlier choice of tags does not return by itself when
    // it becomes possible again.
    EXPECT_EQ(Shown(w.ModeBox), "分割");
}

} // namespace
