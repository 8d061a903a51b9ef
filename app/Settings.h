#pragma once
#include <QSize>

#include <cstdint>
#include <string>

class QWidget;

// The settings file: the program's path with ".INI" beside it. It is read
// whenever it exists. Writes go to it when it can be written (CheckReplace
// of common/FileIo.h) in a folder of the user's own (SettingsBesideProgram);
// else to the same file name in the user's
// configuration folder (the fallback), whose keys then also take precedence
// when reading. A write that can go nowhere raises "PATH に書き込めません" and
// replaces nothing.
class TSettingsFile {
public:
    // The program's settings (or those SetSettingsFilePath points at).
    TSettingsFile();
    TSettingsFile(std::string iBeside, std::string iConfigFolder);

    std::string ReadString(const std::string& iSection, const std::string& iKey,
                           const std::string& iDefault) const;
    int32_t ReadInteger(const std::string& iSection, const std::string& iKey,
                        int32_t iDefault) const;
    double ReadFloat(const std::string& iSection, const std::string& iKey, double iDefault) const;

    void WriteString(const std::string& iSection, const std::string& iKey,
                     const std::string& iValue);
    void WriteInteger(const std::string& iSection, const std::string& iKey, int32_t iValue);
    void WriteFloat(const std::string& iSection, const std::string& iKey, double iValue);

    // Where writes go now.
    std::string WritePath() const;

private:
    // The file a read of the key goes to.
    std::string ReadPath(const std::string& iSection, const std::string& iKey) const;
    // The file a write goes to; creates the configuration folder for it.
    std::string PrepareWrite() const;

    std::string mBeside;
    std::string mConfigFolder;
    bool mBesideWritable = false;
};

// Whether the settings may be written beside a program in iFolder: a folder
// that iUser owns, outside /usr (an installed program's settings go to the
// user's configuration folder, whoever runs it, root too).
bool SettingsBesideProgram(const std::string& iFolder, unsigned iUser);

// Where the program's settings are written now (TSettingsFile().WritePath()).
std::string SettingsFilePath();
// The list of the loops the user edited (common/LoopList.h), beside the
// settings file: its name with ".loops" for its extension.
std::string LoopListPath();

// The choice of the file writes go to: iBeside when it can be written (the
// file, or its folder while there is no file), else the same file name in
// iConfigFolder; iBeside when there is no configuration folder either.
std::string ChooseSettingsPath(const std::string& iBeside, bool iBesideWritable,
                               const std::string& iConfigFolder);

// Points the settings at another file (tests), with an optional
// configuration folder for the fallback; the empty text restores the default.
void SetSettingsFilePath(const std::string& iPath, const std::string& iConfigFolder = "");

// A window's outer size from "Width" and "Height" of iSection, as it is used
// and then written back: a stored value is limited to the available area of
// the window's screen and to the window's minimum size, which wins over a
// smaller screen (a size of 65535 would otherwise ask for gigabytes of
// window buffer at every start). A missing value is iDefault's.
QSize StoredWindowSize(const TSettingsFile& iSettings, const std::string& iSection,
                       const QWidget* iWindow, QSize iDefault);
