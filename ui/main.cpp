#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Application.h"
#include "common/Version.h"
#include "jobs/FileJob.h"
#include "jobs/ProgressDialog.h"
#include "ui/PlayerWindow.h"

int main(int argc, char** argv)
{
    // Before the application object, which would need a display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("BrelvoPlayer " BRELVO_VERSION "\n");
            return 0;
        }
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
