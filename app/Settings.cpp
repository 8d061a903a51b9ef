#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <unistd.h>

#include "app/QtText.h"
#include "common/TIniFile.h"

namespace {

std::string gOverride;

} // namespace

std::string ChooseSettingsPath(const std::string& iBeside, bool iBesideWritable,
                               const std::string& iConfigFolder)
{
    if (iBesideWritable || iConfigFolder.empty())
        return iBeside;
    return iConfigFolder + "/" + QFileInfo(ToQt(iBeside)).fileName().toStdString();
}

std::string SettingsFilePath()
{
    if (!gOverride.empty())
        return gOverride;
    const std::string beside = IniPathFor(QCoreApplication::applicationFilePath().toStdString());
    const QFileInfo info(ToQt(beside));
    const bool writable = info.exists()
                              ? ::access(beside.c_str(), W_OK) == 0
                              : ::access(info.absolutePath().toStdString().c_str(), W_OK) == 0;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const std::string chosen = ChooseSettingsPath(beside, writable, folder.toStdString());
    if (chosen != beside && !QDir().mkpath(folder))
        return beside;
    return chosen;
}

void SetSettingsFilePath(const std::string& iPath)
{
    gOverride = iPath;
}
