/*
 * Works out the settings file's path afresh on each call: an override wins, then the file beside
 * the program if it can be written, then the user's configuration folder.
 */
#include "ui/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

#include "common/TIniFile.h"

namespace {

std::string gOverride;

} // namespace

std::string SettingsFilePath()
{
    if (!gOverride.empty())
        return gOverride;
    const std::string beside =
        IniPathFor(QCoreApplication::applicationFilePath().toStdString());
    const QFileInfo info(QString::fromStdString(beside));
    // A file that does not exist yet is judged by its folder, where it would have to be created.
    const bool writable = info.exists()
                              ? ::access(beside.c_str(), W_OK) == 0
                              : ::access(info.absolutePath().toStdString().c_str(), W_OK) == 0;
    if (writable)
        return beside;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return beside;
    return (folder + "/" + info.fileName()).toStdString();
}

void SetSettingsFilePath(const std::string& iPath) { gOverride = iPath; }
