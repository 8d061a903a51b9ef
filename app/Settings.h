#pragma once
#include <string>

// The settings file: the program's path with ".INI" beside it or, when the
// program's folder cannot be written, the same name in the user's
// configuration folder.
std::string SettingsFilePath();

// The choice SettingsFilePath makes: iBeside when it can be written (the
// file, or its folder while there is no file), else the same file name in
// iConfigFolder; iBeside when there is no configuration folder either.
std::string ChooseSettingsPath(const std::string& iBeside, bool iBesideWritable,
                               const std::string& iConfigFolder);

// Points the settings at another file (tests); the empty text restores the default.
void SetSettingsFilePath(const std::string& iPath);
