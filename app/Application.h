#pragma once
#include <QApplication>
#include <exception>
#include <functional>

// The application object. It shows the windows in the user's language
// (Translation.h). Its notify is the program's default exception handler:
// what escapes the handling of an event is shown in a message box titled
// "BrelvoPlayer" and the program carries on.
class TApplication : public QApplication {
public:
    TApplication(int& ioArgc, char** ioArgv);
    bool notify(QObject* iReceiver, QEvent* iEvent) override;
};

// Shows an exception in the default handler's message box.
void ShowException(const std::exception& iError);

// Runs iHandler and hands whatever it throws to the default handler, so that
// no exception unwinds through Qt's own code. Every handler of the windows
// is connected through this.
void RunGuarded(const std::function<void()>& iHandler);

class QWidget;

// A termination request (SIGTERM, SIGINT, SIGHUP) closes iWindow as its
// close button would, so that the settings are written on the way out.
void CloseOnTerminationSignals(QWidget* iWindow);
