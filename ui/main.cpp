#include <QFileInfo>
#include <QTimer>
#include <string>
#include <vector>

#include "app/Application.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "ui/PlayerWindow.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    try {
        PlayerWindow = new TPlayerWindow;
        ProgressDialog = new TProgressDialog;
        CloseOnTerminationSignals(PlayerWindow);
        PlayerWindow->show();
        // Files handed over by the desktop (the menu entry's %F) are added
        // as if chosen with the add button, once the window is up.
        QList<QUrl> urls;
        for (const QString& argument : QCoreApplication::arguments().mid(1))
            urls.push_back(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()));
        const std::vector<std::string> files = TPlayerWindow::DroppedFiles(urls);
        if (!files.empty())
            QTimer::singleShot(0, PlayerWindow, [files] { RunGuarded([&] { PlayerWindow->AddFiles(files); }); });
        application.exec();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Workers still finishing an item end before the windows go, so that no
    // output file is left half-written.
    RunGuarded(WaitForWorkers);
    delete ProgressDialog;
    ProgressDialog = nullptr;
    delete PlayerWindow;
    PlayerWindow = nullptr;
    return 0;
}
