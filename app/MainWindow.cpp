/*
 * Defines the global window pointer, null until a window sets it.
 */
#include "app/MainWindow.h"

TMainWindow* MainWindow = nullptr;
