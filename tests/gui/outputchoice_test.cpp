// The main window's output format and mode boxes: where they are, what the
// settings file keeps of them, and what the export button makes of them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <sys/stat.h>

#include "WindowTest.h"
#include "app/Dialogs.h"
#include "app/Settings.h"
#include "common/TIniFile.h"
#include "jobs/ProgressDialog.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

class OutputChoiceTest : public WindowTest {
protected:
    static std::string Shown(QComboBox* iBox) { return iBox->currentText().toStdString(); }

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
    EXPECT_EQ(w.FormatBox->geometry(), QRect(248, 448, 84, 23));
    EXPECT_EQ(w.ModeBox->geometry(), QRect(340, 448, 80, 23));

    // None of the four overlaps another control or the waveform view, at the
    // designed size and at the smallest.
    const QWidget* mine[] = {w.Label5, w.Label6, w.FormatBox, w.ModeBox};
    for (QSize size : {QSize(808, 705), QSize(660, 600)}) {
        w.resize(size);
        for (const QWidget* control : mine) {
            EXPECT_TRUE(w.rect().contains(control->geometry()))
                << control->metaObject()->className();
            for (const QWidget* other : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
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
    CloseWindows();

    const struct {
        const char* mFormat;
        const char* mMode;
        const char* mShownFormat;
        const char* mShownMode;
    } cases[] = {
        {"flac", "split", "FLAC", "分割"},
        {"vorbis", "tags", "Ogg Vorbis", "タグ"},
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
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("MP3"));
    w.ModeBox->setCurrentIndex(w.ModeBox->findText("分割"));
    EXPECT_TRUE(w.close());
    const TIniFile ini(mIniPath);
    EXPECT_EQ(ini.ReadString("Data", "OutputFormat", ""), "mp3");
    EXPECT_EQ(ini.ReadString("Data", "OutputMode", ""), "split");
    EXPECT_EQ(ini.ReadString("Data", "LoopNum", ""), "2") << "the other keys as before";
}

TEST_F(OutputChoiceTest, ExportButtonWritesTheChosenFormatAndSkipsARefusedSongAlone)
{
    TPlayerWindow& w = Window();
    const std::string looped = mDir.File("looped.wav");
    WriteFile(looped, Song(2, 44100, 16, Pattern(9000 * 4), {{2500, 6000}}));
    const std::string plain = mDir.File("plain.wav");
    WriteFile(plain, Song(1, 22050, 16, Pattern(3000 * 2)));
    w.AddSong(looped, "looped.wav", 0);
    w.AddSong(plain, "plain.wav", 0);
    const std::string out = mDir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    w.SaveFolderEdit->setText(QString::fromStdString(out));

    w.FormatBox->setCurrentIndex(w.FormatBox->findText("FLAC"));
    w.ModeBox->setCurrentIndex(w.ModeBox->findText("分割"));
    w.ConvertButton->click();
    EXPECT_TRUE(mMessages.empty());
    EXPECT_EQ(ListFolder(out),
              (std::vector<std::string>{"looped-intro.flac", "looped-loop.flac", "plain.flac"}));

    // MP3 cannot keep the loop as tags: that song fails, the next is written.
    w.FormatBox->setCurrentIndex(w.FormatBox->findText("MP3"));
    w.ModeBox->setCurrentIndex(w.ModeBox->findText("タグ"));
    w.ConvertButton->click();
    const std::string pane = w.Memo1->toPlainText().toStdString();
    EXPECT_NE(pane.find(" saving looped.wav...\n\nerror!\nCan't write looped.wav as MP3: MP3 "
                        "can't keep a loop as tags.\n saving plain.wav...\n  done.\nwav出力完了."),
              std::string::npos)
        << pane;
    EXPECT_EQ(ListFolder(out), (std::vector<std::string>{"looped-intro.flac", "looped-loop.flac",
                                                         "plain.flac", "plain.mp3"}));
}

} // namespace
