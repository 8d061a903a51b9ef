#include <QApplication>

#include "ui/Unit1.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Form1 = new TForm1;
    Form1->show();
    int result = application.exec();
    delete Form1;
    return result;
}
