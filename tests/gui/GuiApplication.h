#pragma once
#include <QCoreApplication>

#include "app/Application.h"
#include "app/Translation.h"

// The program's application object, once per test program. The tests see
// the windows in Japanese, the language their texts are written in, whatever
// the locale they run in.
inline void EnsureTestApplication()
{
    static int argc = 1;
    static char name[] = "brelvo_gui_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    new TApplication(argc, argv);
    UseLanguage(Language::Japanese);
}
