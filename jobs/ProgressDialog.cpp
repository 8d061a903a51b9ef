#include "jobs/ProgressDialog.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cstdlib>
#include <xcb/xcb.h>

#include "app/Dialogs.h"
#include "app/OuterSize.h"
#include "app/Settings.h"
#include "app/StatusPane.h"
#include "app/Translation.h"
#include "app/WindowFont.h"
#include "common/TIniFile.h"
#include "common/Trace.h"
#include "jobs/FileJob.h"
#include "jobs/WorkerDispatch.h"

TProgressDialog* ProgressDialog = nullptr;

namespace {

constexpr int kDesignedWidth = 555;
constexpr int kDesignedHeight = 472;
constexpr int kMinimumWidth = 500;
constexpr int kMinimumHeight = 400;
// The controls at the designed size; the pane grows with the dialog, the
// button and the bar above it keep to the lower right corner.
constexpr QRect kMemoRect(8, 8, 440, 432);
constexpr QRect kStopRect(464, 415, 74, 25);
// In the column right of the pane, above the button: under a window manager
// the designed size leaves no room below the pane.
constexpr QRect kBarRect(456, 391, 90, 18);

} // namespace

// Clicks on a window that the modal dialog blocks never reach Qt's widgets,
// and when such a window gets the focus (a click, a task bar) Qt only asks
// the window manager to activate the dialog, which a manager may refuse for
// a minimised one. So both are seen where they arrive: focus changes and
// button presses, core or XInput 2 (which Qt selects), on our windows.
class TProgressDialog::TBlockedClicks : public QAbstractNativeEventFilter {
public:
    explicit TBlockedClicks(TProgressDialog* iDialog) : mDialog(iDialog)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return;
        xcb_connection_t* connection = x11->connection();
        const char name[] = "XInputExtension";
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
        if (reply && reply->present)
            mInputOpcode = reply->major_opcode;
        std::free(reply);
    }
    ~TBlockedClicks() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& iType, void* iMessage, qintptr*) override
    {
        if (iType != "xcb_generic_event_t")
            return false;
        const xcb_window_t window =
            ReachedWindow(static_cast<const xcb_generic_event_t*>(iMessage));
        const QWidget* widget = window ? QWidget::find(WId(window)) : nullptr;
        if (widget && mDialog->Blocks(widget->window()))
            QTimer::singleShot(0, mDialog, &TProgressDialog::BringToFront);
        return false;
    }

private:
    // An XInput 2 device event, as far as its event window:
    //   offset 0  response type, extension opcode, sequence, length (8 bytes)
    //   offset 8  event type (XI_ButtonPress is 4), device (2 + 2 bytes)
    //   offset 12 time, detail, root window, event window (4 bytes each)
    struct InputDeviceEvent {
        uint8_t mResponseType;
        uint8_t mExtension;
        uint16_t mSequence;
        uint32_t mLength;
        uint16_t mEventType;
        uint16_t mDevice;
        uint32_t mTime;
        uint32_t mDetail;
        uint32_t mRoot;
        uint32_t mEvent;
    };
    static constexpr uint16_t kInputButtonPress = 4;

    // The window a button was pressed on or the focus went to; 0 for any
    // other event.
    xcb_window_t ReachedWindow(const xcb_generic_event_t* iEvent) const
    {
        const uint8_t type = iEvent->response_type & 0x7F;
        if (type == XCB_FOCUS_IN)
            return reinterpret_cast<const xcb_focus_in_event_t*>(iEvent)->event;
        if (type == XCB_BUTTON_PRESS)
            return reinterpret_cast<const xcb_button_press_event_t*>(iEvent)->event;
        if (type != XCB_GE_GENERIC || mInputOpcode == 0)
            return 0;
        const auto* event = reinterpret_cast<const InputDeviceEvent*>(iEvent);
        if (event->mExtension != mInputOpcode || event->mEventType != kInputButtonPress)
            return 0;
        return event->mEvent;
    }

    TProgressDialog* mDialog;
    uint8_t mInputOpcode = 0;
};

TProgressDialog::TProgressDialog(QWidget* iParent)
    : QDialog(iParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(tr("Save"));
    move(191, 145);
    setFont(WindowFont(12));

    Memo1 = new TStatusPane(this);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(kMemoRect);
    StopButton = new QPushButton(tr("stop"), this);
    StopButton->setGeometry(kStopRect);
    StopButton->setAutoDefault(false);
    connect(StopButton, &QPushButton::clicked, this, &TProgressDialog::StopButtonClick);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(kBarRect);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    // "60000 / 60000" within the narrow column.
    ProgressBar1->setFont(WindowFont(10));
    SetProgress(0, 0);
    // Names for screen readers; the stop button has its caption.
    Memo1->setAccessibleName(tr("ステータス"));
    Memo1->verticalScrollBar()->setAccessibleName(tr("ステータス") + " " + tr("縦スクロール"));
    Memo1->horizontalScrollBar()->setAccessibleName(tr("ステータス") + " " + tr("横スクロール"));
    ProgressBar1->setAccessibleName(tr("進み具合"));

    mOuterSize = new TOuterSize(this, QSize(kDesignedWidth, kDesignedHeight),
                                QSize(kMinimumWidth, kMinimumHeight), [this] { LayOutAnchored(); });
    mJob = nullptr;
    mOuterSize->Request(StoredWindowSize(TSettingsFile(), "Form3", this, mOuterSize->Outer()));

    qApp->installEventFilter(this);
    mBlockedClicks = new TBlockedClicks(this);
    InstallWorkerDispatcher();
}

TProgressDialog::~TProgressDialog()
{
    // Jobs report here until they end; the program waits for them before it
    // deletes the windows (WaitForWorkers), this is for any other owner.
    if (mJob)
        mJob->Terminate();
    mJob = nullptr;
    if (QCoreApplication::instance())
        ServeUntilWorkersEnd();
    delete mBlockedClicks;
}

void TProgressDialog::resizeEvent(QResizeEvent* iEvent)
{
    QDialog::resizeEvent(iEvent);
    LayOutAnchored();
}

void TProgressDialog::LayOutAnchored()
{
    if (!mOuterSize)
        return;
    // At the designed outer size every control has its designed rectangle, whatever the frame.
    const QSize grown = size() - mOuterSize->DesignedInner();
    Memo1->setGeometry(kMemoRect.adjusted(0, 0, grown.width(), grown.height()));
    StopButton->move(kStopRect.topLeft() + QPoint(grown.width(), grown.height()));
    ProgressBar1->move(kBarRect.topLeft() + QPoint(grown.width(), grown.height()));
}

bool TProgressDialog::Blocks(const QWidget* iWindow) const
{
    return iWindow && iWindow != this && iWindow->isWindow() && isVisible() &&
           QApplication::activeModalWidget() == this;
}

bool TProgressDialog::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    // A window manager may offer a minimise button whatever the dialog asks
    // for; a minimised modal dialog would leave the program without a window
    // that takes input. Activating a window it blocks brings it back.
    if (iEvent->type() == QEvent::WindowActivate && iWatched->isWidgetType() &&
        Blocks(static_cast<QWidget*>(iWatched)))
        QTimer::singleShot(0, this, &TProgressDialog::BringToFront);
    return QDialog::eventFilter(iWatched, iEvent);
}

void TProgressDialog::BringToFront()
{
    if (!isVisible())
        return;
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TProgressDialog::keyPressEvent(QKeyEvent* iEvent)
{
    // The dialog has no cancel button: Escape does not close it.
    if (iEvent->key() == Qt::Key_Escape) {
        iEvent->accept();
        return;
    }
    QDialog::keyPressEvent(iEvent);
}

void TProgressDialog::Start(TFileJob* iJob, const QString& iCaption, int32_t iItems)
{
    SetProgress(0, iItems);
    mJob = iJob;
    // The worker's synchronous calls wait for the modal loop below.
    iJob->Resume();
    setWindowTitle(iCaption);
    // Closed while minimised, the dialog would come back minimised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    exec();
}

void TProgressDialog::StartExport(const std::string& iFolder, QListWidget* iSongList,
                                  const ExportShape& iShape, const OutputChoice& iOutput)
{
    auto* job = new TExportJob(NextJobReport(), iFolder, iSongList, iShape, iOutput);
    Start(job, tr("%1出力").arg(QString::fromStdString(FormatWord(iOutput.mFormat))),
          int32_t(job->mSongs.size()));
}

void TProgressDialog::StartScan(const std::string& iFileName)
{
    // The entries to read are known once the worker has opened the archive.
    Start(new TScanJob(NextJobReport(), iFileName), tr("ovk解析"), 0);
}

TJobReport TProgressDialog::NextJobReport()
{
    const uint32_t number = ++mJobCount;
    TJobReport report;
    report.SetStatus = [this](const std::string& iText) { Memo1->SetText(iText); };
    report.AddStatus = [this](const std::string& iText) { Memo1->AddLine(iText); };
    report.ShowProgress = [this, number](int32_t iDone, int32_t iTotal) {
        if (number == mJobCount)
            SetProgress(iDone, iTotal);
    };
    report.JobFinished = [this](TFileJob& iJob) { EndJob(iJob); };
    return report;
}

void TProgressDialog::SetProgress(int32_t iDone, int32_t iTotal)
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

void TProgressDialog::StopButtonClick()
{
    if (mJob) {
        Trace("job->Terminate()\n");
        mJob->Terminate();
        mJob = nullptr;
    }
    done(QDialog::Accepted);
}

void TProgressDialog::EndJob(TFileJob& iJob)
{
    if (mJob == &iJob) {
        StopButtonClick();
        return;
    }
    // A worker whose dialog was closed otherwise: it only needs its own
    // stop flag to end; the dialog may already belong to a newer job.
    iJob.Terminate();
}

void TProgressDialog::done(int iResult)
{
    if (isVisible()) {
        try {
            FormClose();
        } catch (const std::exception& e) {
            // The dialog still closes: kept open it would block the program.
            ShowMessage(this, WindowMessage(e.what()), "BrelvoPlayer");
        }
    }
    QDialog::done(iResult);
    // ShowModal returns at once, also when this ran inside a worker's call.
    EndCallBatch();
}

void TProgressDialog::FormClose()
{
    TSettingsFile ini;
    const QSize outer = mOuterSize->Outer();
    ini.WriteInteger("Form3", "Width", outer.width());
    ini.WriteInteger("Form3", "Height", outer.height());
}

void WaitForWorkers()
{
    if (ProgressDialog && ProgressDialog->mJob)
        ProgressDialog->StopButtonClick();
    ServeUntilWorkersEnd();
}
