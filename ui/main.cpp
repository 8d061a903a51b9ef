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
