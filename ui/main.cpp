#include <QMessageBox>

#include "common/Exception.h"
#include "jobs/Unit2.h"
#include "jobs/Unit3.h"
#include "ui/Application.h"
#include "ui/Unit1.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    try {
        Form1 = new TForm1;
        Form3 = new TForm3;
        CloseOnTerminationSignals(Form1);
        Form1->show();
        application.exec();
        // Workers still finishing an item end before the windows go.
        WaitForWorkers();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    delete Form3;
    Form3 = nullptr;
    delete Form1;
    Form1 = nullptr;
    return 0;
}
