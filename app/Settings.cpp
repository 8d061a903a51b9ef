/*
 * Picks the INI file that each settings access uses: one beside the program, or one of the same
 * name in the configuration folder. The constructor decides once whether the file beside the
 * program can be written, and later calls rely on that answer. Writes go to one chosen file, while
 * reads choose per key, so the two files act as layers. The free functions build a default
 * TSettingsFile on each call and so follow the override set at that moment.
 */
#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "app/QtText.h"
#include "common/Exception.h"
#include "common/FileIo.h"
#include "common/TIniFile.h"

namespace {

// An empty gOverride means the program's own path; gOverrideConfigFolder is then ignored.
std::string gOverride;
std::string gOverrideConfigFolder;

} // namespace

std::string ChooseSettingsPath(const std::string& iBeside, bool iBesideWritable,
                               const std::string& iConfigFolder)
{
    // With no configuration folder, iBeside is returned even when it can't be written.
    if (iBesideWritable || iConfigFolder.empty())
        return iBeside;
    return iConfigFolder + "/" + QFileInfo(ToQt(iBeside)).fileName().toStdString();
}

TSettingsFile::TSettingsFile()
    : TSettingsFile(
          gOverride.empty() ? IniPathFor(QCoreApplication::applicationFilePath().toStdString())
                            : gOverride,
          gOverride.empty()
              ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString()
              : gOverrideConfigFolder)
{
}

TSettingsFile::TSettingsFile(std::string iBeside, std::string iConfigFolder)
    : mBeside(std::move(iBeside)), mConfigFolder(std::move(iConfigFolder))
{
    // The folder test runs first, and CheckReplace is skipped when it fails. A later change of
    // permissions is seen only by a new object.
    mBesideWritable =
        SettingsBesideProgram(QFileInfo(ToQt(mBeside)).absolutePath().toStdString(),
                              unsigned(::geteuid())) &&
        CheckReplace(mBeside, TargetLink::Follow) == ReplaceRefusal::None;
}

bool SettingsBesideProgram(const std::string& iFolder, unsigned iUser)
{
    char resolved[PATH_MAX];
    // Resolving links first lets a link that leads into /usr be recognised below; a folder that
    // doesn't exist is refused here.
    if (!::realpath(iFolder.c_str(), resolved))
        return false;
    const std::string folder = resolved;
    // The slash in "/usr/" keeps a sibling such as "/usr2" from matching.
    if (folder == "/usr" || folder.rfind("/usr/", 0) == 0)
        return false;
    struct stat status {};
    // Ownership is compared, not write permission, so root is refused in another user's folder.
    return ::stat(resolved, &status) == 0 && status.st_uid == iUser;
}

std::string TSettingsFile::WritePath() const
{
    return ChooseSettingsPath(mBeside, mBesideWritable, mConfigFolder);
}

std::string TSettingsFile::ReadPath(const std::string& iSection, const std::string& iKey) const
{
    const std::string written = WritePath();
    // If the fallback file holds only "Width", "Width" comes from it and "Height" still comes from
    // the file beside the program.
    if (written != mBeside && TIniFile(written).HasKey(iSection, iKey))
        return written;
    return mBeside;
}

std::string TSettingsFile::PrepareWrite() const
{
    const std::string path = WritePath();
    // mkpath also succeeds when the folder already exists, so repeated writes pass.
    if (path != mBeside && !QDir().mkpath(ToQt(mConfigFolder)))
        throw Exception(ErrorKind::CantWriteFile, {path});
    return path;
}

std::string TSettingsFile::ReadString(const std::string& iSection, const std::string& iKey,
                                      const std::string& iDefault) const
{
    return TIniFile(ReadPath(iSection, iKey)).ReadString(iSection, iKey, iDefault);
}

int32_t TSettingsFile::ReadInteger(const std::string& iSection, const std::string& iKey,
                                   int32_t iDefault) const
{
    return TIniFile(ReadPath(iSection, iKey)).ReadInteger(iSection, iKey, iDefault);
}

double TSettingsFile::ReadFloat(const std::string& iSection, const std::string& iKey,
                                double iDefault) const
{
    return TIniFile(ReadPath(iSection, iKey)).ReadFloat(iSection, iKey, iDefault);
}

void TSettingsFile::WriteString(const std::string& iSection, const std::string& iKey,
                                const std::string& iValue)
{
    TIniFile(PrepareWrite()).WriteString(iSection, iKey, iValue);
}

void TSettingsFile::WriteInteger(const std::string& iSection, const std::string& iKey,
                                 int32_t iValue)
{
    TIniFile(PrepareWrite()).WriteInteger(iSection, iKey, iValue);
}

void TSettingsFile::WriteFloat(const std::string& iSection, const std::string& iKey, double iValue)
{
    TIniFile(PrepareWrite()).WriteFloat(iSection, iKey, iValue);
}

std::string SettingsFilePath()
{
    return TSettingsFile().WritePath();
}

std::string LoopListPath()
{
    const QFileInfo settings(ToQt(SettingsFilePath()));
    // Only the last extension is dropped: "a.b.INI" gives "a.b.loops".
    return (settings.path() + "/" + settings.completeBaseName() + ".loops").toStdString();
}

void SetSettingsFilePath(const std::string& iPath, const std::string& iConfigFolder)
{
    // Objects built earlier keep the paths they copied.
    gOverride = iPath;
    gOverrideConfigFolder = iConfigFolder;
}

QSize StoredWindowSize(const TSettingsFile& iSettings, const std::string& iSection,
                       const QWidget* iWindow, QSize iDefault)
{
    const QScreen* screen = iWindow->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize available =
        screen ? screen->availableGeometry().size() : QSize(INT32_MAX, INT32_MAX);
    const QSize minimum = iWindow->minimumSize();
    // No window is this wide: it stands for a missing key.
    constexpr int32_t kMissing = INT32_MIN;
    auto limit = [](int32_t iStored, int iUnstored, int iAvailable, int iMinimum) {
        if (iStored == kMissing)
            return std::max(iUnstored, iMinimum);
        // The minimum is applied last, so it wins: with 1920 available and a minimum of 400, 65535
        // gives 1920 and 100 gives 400. The default above isn't limited to the screen.
        return std::max(iMinimum, std::min(int(iStored), iAvailable));
    };
    return QSize(limit(iSettings.ReadInteger(iSection, "Width", kMissing), iDefault.width(),
                       available.width(), minimum.width()),
                 limit(iSettings.ReadInteger(iSection, "Height", kMissing), iDefault.height(),
                       available.height(), minimum.height()));
}
