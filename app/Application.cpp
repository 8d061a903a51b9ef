/*
 * Turns exceptions and termination signals into ordinary Qt work. Event delivery passes through
 * notify and RunGuarded, and what is thrown there ends in ShowException's message box. A signal
 * travels as a byte through a pipe to a notifier, whose slot closes the window from the event
 * loop.
 */
#include "app/Application.h"

#include <QIcon>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "app/Dialogs.h"
#include "app/Translation.h"

namespace {

// The signal handler only writes a byte; the event loop reads it.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    // A signal handler may call write but not Qt, which is not async-signal-safe.
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

} // namespace

TApplication::TApplication(int& ioArgc, char** ioArgv) : QApplication(ioArgc, ioArgv)
{
    // Task bars and Wayland compositors match the windows to the menu entry
    // by this name, and show the entry's icon for them.
    setDesktopFileName(QStringLiteral("brelvoplayer"));
    setWindowIcon(QIcon(QStringLiteral(":/brelvoplayer.svg")));
    UseLanguage(LanguageOfEnvironment());
}

bool TApplication::notify(QObject* iReceiver, QEvent* iEvent)
{
    // Stays false when the handler throws, so the caller sees the event as not handled.
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(iReceiver, iEvent); });
    return handled;
}

void ShowException(const std::exception& iError)
{
    ShowMessage(QApplication::activeWindow(), WindowMessage(iError.what()), "BrelvoPlayer");
}

void RunGuarded(const std::function<void()>& iHandler)
{
    try {
        iHandler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown exception."));
    }
}

void CloseOnTerminationSignals(QWidget* iWindow)
{
    // A descriptor of 0 or more means an earlier call made the pipe, so a second call changes
    // nothing.
    if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, iWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, iWindow, [iWindow] {
        // Empties the pipe, so several waiting signals cause one close; the non-blocking read ends
        // the loop.
        char bytes[16];
        while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        iWindow->close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}
