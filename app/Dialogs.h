#pragma once
// The modal windows the main window opens, each reached through a function
// object that tests replace, so that no test waits for a user.
#include <functional>
#include <string>
#include <vector>

class QWidget;

// A message box owned by iOwner with an OK button.
using MessageBoxFunction =
    std::function<void(QWidget* iOwner, const std::string& iText, const std::string& iTitle)>;

// The add button's file-open dialog, started in iInitialFolder. Returns false
// when the user cancelled; else oFiles holds the chosen files' full paths in
// the dialog's order and oFolder the folder they were chosen from.
using ChooseFilesFunction =
    std::function<bool(QWidget* iOwner, const std::string& iInitialFolder,
                       std::vector<std::string>& oFiles, std::string& oFolder)>;

// The folder chooser: the full path of the folder the user confirmed, or the
// empty text after a cancel.
using BrowseFolderFunction = std::function<std::string(QWidget* iOwner, const std::string& iTitle,
                                                       const std::string& iInitialFolder)>;

// A file-save dialog for iTitle that starts at iInitialPath and asks before
// replacing a file: the path chosen, or the empty text after a cancel.
using ChooseSaveFileFunction = std::function<std::string(QWidget* iOwner, const std::string& iTitle,
                                                         const std::string& iInitialPath)>;

extern MessageBoxFunction ShowMessage;
extern ChooseFilesFunction ChooseFiles;
extern BrowseFolderFunction BrowseFolder;
extern ChooseSaveFileFunction ChooseSaveFile;

// The real windows, which the function objects above start as.
void QtShowMessage(QWidget* iOwner, const std::string& iText, const std::string& iTitle);
bool QtChooseFiles(QWidget* iOwner, const std::string& iInitialFolder,
                   std::vector<std::string>& oFiles, std::string& oFolder);
std::string QtBrowseFolder(QWidget* iOwner, const std::string& iTitle,
                           const std::string& iInitialFolder);
std::string QtChooseSaveFile(QWidget* iOwner, const std::string& iTitle,
                             const std::string& iInitialPath);

// The file-open dialog's choices, each description as the user sees it
// (translated in the "Dialogs" context) followed by the patterns that it
// matches (in any letter case).
struct FileFilter {
    const char* mDescription;
    const char* mPatterns;
};
extern const std::vector<FileFilter> kAddFilters;
