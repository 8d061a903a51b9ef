#pragma once
#include <QCoreApplication>

#include "app/Application.h"

// The program's application object, once per test program.
inline void EnsureTestApplication()
{
    static int argc = 1;
    static char name[] = "brelvo_gui_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new TApplication(argc, argv);
}
