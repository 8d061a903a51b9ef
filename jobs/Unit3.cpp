#include "jobs/Unit3.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/Dialogs.h"
#include "app/Settings.h"
#include "app/StatusPane.h"
#include "app/WindowFont.h"
#include "common/TIniFile.h"
#include "common/Trace.h"
#include "jobs/Unit2.h"

TForm3* Form3 = nullptr;

namespace {

constexpr int kDesignedWidth = 555;
constexpr int kDesignedHeight = 472;
// Distances of the controls from the dialog's right and bottom edges at the designed size.
constexpr int kMemoRightGap = kDesignedWidth - (8 + 440);
constexpr int kMemoBottomGap = kDesignedHeight - (8 + 432);
constexpr int kStopRightGap = kDesignedWidth - 464;
constexpr int kStopBottomGap = kDesignedHeight - 415;
// The progress bar sits in the strip under the pane, left of the button's column.
constexpr int kBarRightGap = kMemoRightGap;
constexpr int kBarBottomGap = kDesignedHeight - 446;
constexpr int kBarHeight = 18;

} // namespace

TForm3::TForm3(QWidget* iParent)
    : QDialog(iParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle("Save");
    move(191, 145);
    setMinimumSize(500, 400);
    setFont(WindowFont(12));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(8, 8, 440, 432);
    StopButton = new QPushButton(QStringLiteral("stop"), this);
    StopButton->setGeometry(464, 415, 74, 25);
    StopButton->setAutoDefault(false);
    connect(StopButton, &QPushButton::clicked, this, &TForm3::StopButtonClick);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(8, 446, 440, kBarHeight);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    SetProgress(0, 0);

    resize(kDesignedWidth, kDesignedHeight);
    mFileThread = nullptr;
    const TIniFile ini(SettingsFilePath());
    mRequestedSize = QSize(ini.ReadInteger("Form3", "Width", width()),
                           ini.ReadInteger("Form3", "Height", height()));
    resize(mRequestedSize);

    InstallWorkerDispatcher();
}

TForm3::~TForm3() = default;

void TForm3::resizeEvent(QResizeEvent* iEvent)
{
    QDialog::resizeEvent(iEvent);
    Memo1->setGeometry(8, 8, width() - 8 - kMemoRightGap, height() - 8 - kMemoBottomGap);
    StopButton->move(width() - kStopRightGap, height() - kStopBottomGap);
    ProgressBar1->setGeometry(8, height() - kBarBottomGap, width() - 8 - kBarRightGap, kBarHeight);
}

void TForm3::showEvent(QShowEvent* iEvent)
{
    QDialog::showEvent(iEvent);
    if (mShown)
        return;
    mShown = true;
    // The stored size is the outer one and resize sets the inner one; the
    // frame is known only once the window system has decorated the dialog.
    QTimer::singleShot(0, this, [this] {
        const QSize frame = frameGeometry().size() - size();
        if (!frame.isNull() && frame.width() >= 0 && frame.height() >= 0)
            resize(mRequestedSize - frame);
    });
}

void TForm3::keyPressEvent(QKeyEvent* iEvent)
{
    // The dialog has no cancel button: Escape does not close it.
    if (iEvent->key() == Qt::Key_Escape) {
        iEvent->accept();
        return;
    }
    QDialog::keyPressEvent(iEvent);
}

void TForm3::Start(TFileThread* iThread, const char* iCaption, int32_t iItems)
{
    iThread->mJobNumber = ++mJobCount;
    SetProgress(0, iItems);
    mFileThread = iThread;
    // The worker's synchronous calls wait for the modal loop below.
    iThread->Resume();
    setWindowTitle(QString::fromUtf8(iCaption));
    exec();
}

void TForm3::StartExport(const std::string& iFolder, QListWidget* iSongList, int32_t iLoopNum,
                         double iFadeTime)
{
    auto* thread = new TFileThread(iFolder, iSongList, iLoopNum, iFadeTime);
    Start(thread, "wav出力", int32_t(thread->mSongs.size()));
}

void TForm3::StartScan(const std::string& iFileName)
{
    // The entries to read are known once the worker has opened the archive.
    Start(new TFileThread(iFileName), "ovk解析", 0);
}

void TForm3::ShowProgress(const TFileThread& iThread, int32_t iDone, int32_t iTotal)
{
    if (iThread.mJobNumber == mJobCount)
        SetProgress(iDone, iTotal);
}

void TForm3::SetProgress(int32_t iDone, int32_t iTotal)
{
    // QProgressBar repaints at once when its text shows the value, which
    // would cost a job more than its status line; with updates off the bar
    // is painted with the panes when the main thread is back in its event loop.
    ProgressBar1->setUpdatesEnabled(false);
    if (iTotal > 0) {
        ProgressBar1->setFormat(QStringLiteral("%v / %m"));
        ProgressBar1->setRange(0, iTotal);
        ProgressBar1->setValue(iDone);
    } else {
        // Nothing to do: an empty bar, as an empty range would show a busy one.
        ProgressBar1->setFormat(QStringLiteral("0 / 0"));
        ProgressBar1->setRange(0, 1);
        ProgressBar1->setValue(0);
    }
    ProgressBar1->setUpdatesEnabled(true);
}

void TForm3::SetStatus(const std::string& iText)
{
    SetPaneText(Memo1, iText);
}

void TForm3::AddStatus(const std::string& iText)
{
    AddPaneLine(Memo1, iText);
}

void TForm3::StopButtonClick()
{
    if (mFileThread) {
        Trace("mFileThread->Terminate()\n");
        mFileThread->Terminate();
        mFileThread = nullptr;
    }
    done(QDialog::Accepted);
}

void TForm3::WorkerFinished(TFileThread* iThread)
{
    if (mFileThread == iThread) {
        StopButtonClick();
        return;
    }
    // A worker whose dialog was closed otherwise: it only needs its own
    // stop flag to end; the dialog may already belong to a newer job.
    iThread->Terminate();
}

void TForm3::done(int iResult)
{
    if (isVisible()) {
        try {
            FormClose();
        } catch (const std::exception& e) {
            // The dialog still closes: kept open it would block the program.
            ShowMessage(this, e.what(), "BrelvoPlayer");
        }
    }
    QDialog::done(iResult);
    // ShowModal returns at once, also when this ran inside a worker's call.
    EndCallBatch();
}

void TForm3::FormClose()
{
    TIniFile ini(SettingsFilePath());
    ini.WriteInteger("Form3", "Width", frameGeometry().width());
    ini.WriteInteger("Form3", "Height", frameGeometry().height());
}
