/*
 * Runs event handlers behind a catch-all, so that an exception ends in a message box over the
 * active window instead of unwinding through Qt; an event whose handling threw is reported as not
 * handled.
 */
#include "ui/Application.h"

#include "ui/Dialogs.h"

TApplication::TApplication(int& ioArgc, char** ioArgv) : QApplication(ioArgc, ioArgv) {}

bool TApplication::notify(QObject* iReceiver, QEvent* iEvent)
{
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(iReceiver, iEvent); });
    return handled;
}

void ShowException(const std::exception& iError)
{
    ShowMessage(QApplication::activeWindow(), iError.what(), "BrelvoPlayer");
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
