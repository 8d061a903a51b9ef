#pragma once
#include <string>

// The settings file: the program's path with ".INI" beside it or, when the
// program's folder cannot be written, the same name in the user's
// configuration folder.
std::string SettingsFilePath();

// Points the settings at another file (tests); the empty text restores the default.
void SetSettingsFilePath(const std::string& iPath);
