#include <QFileInfo>
#include <QTimer>
#include <string>
#include <vector>

#include "app/Application.h"
#include "jobs/Unit2.h"
#include "jobs/Unit3.h"
#include "ui/Unit1.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    try {
        Form1 = new TForm1;
        Form3 = new TForm3;
        CloseOnTerminationSignals(Form1);
        Form1->show();
        // Files handed over by the desktop (the menu entry's %F) are added
        // as if chosen with the add button, once the window is up.
        QList<QUrl> urls;
        for (const QString& argument : QCoreApplication::arguments().mid(1))
            urls.push_back(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()));
        const std::vector<std::string> files = TForm1::DroppedFiles(urls);
        if (!files.empty())
            QTimer::singleShot(0, Form1, [files] { RunGuarded([&] { Form1->AddFiles(files); }); });
        application.exec();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    // Workers still finishing an item end before the windows go, so that no
    // output file is left half-written.
    RunGuarded(WaitForWorkers);
    delete Form3;
    Form3 = nullptr;
    delete Form1;
    Form1 = nullptr;
    return 0;
}
