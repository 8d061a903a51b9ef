#include "app/Dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "app/QtText.h"

MessageBoxFunction ShowMessage = QtShowMessage;
ChooseFilesFunction ChooseFiles = QtChooseFiles;
BrowseFolderFunction BrowseFolder = QtBrowseFolder;
ChooseSaveFileFunction ChooseSaveFile = QtChooseSaveFile;

// What common/SongFiles.cpp calls modules and game music.
#define BRELVO_MODULE_PATTERNS \
    "*.[mM][pP][tT][mM] *.[mM][oO][dD] *.[sS]3[mM] *.[xX][mM] *.[iI][tT] *.669 " \
    "*.[aA][mM][fF] *.[aA][mM][sS] *.[cC]67 *.[dD][bB][mM] *.[dD][iI][gG][iI] " \
    "*.[dD][mM][fF] *.[dD][sS][mM] *.[dD][sS][yY][mM] *.[dD][tT][mM] " \
    "*.[fF][aA][rR] *.[fF][mM][tT] *.[iI][mM][fF] *.[iI][cC][eE] *.[jJ]2[bB] " \
    "*.[mM]15 *.[mM][dD][lL] *.[mM][eE][dD] *.[mM][mM][sS] *.[mM][tT]2 " \
    "*.[mM][tT][mM] *.[mM][uU][sS] *.[nN][sS][tT] *.[oO][kK][tT] " \
    "*.[pP][lL][mM] *.[pP][sS][mM] *.[pP][tT]36 *.[pP][tT][mM] *.[sS][fF][xX] " \
    "*.[sS][fF][xX]2 *.[sS][tT]26 *.[sS][tT][kK] *.[sS][tT][mM] *.[sS][tT][xX] " \
    "*.[sS][tT][pP] *.[sS][yY][mM][mM][oO][dD] *.[uU][lL][tT] *.[wW][oO][wW] " \
    "*.[gG][dD][mM] *.[mM][oO]3 *.[oO][xX][mM] *.[uU][mM][xX] *.[xX][pP][kK] " \
    "*.[pP][pP][mM] *.[mM][mM][cC][mM][pP]"
#define BRELVO_EMULATED_PATTERNS \
    "*.[aA][yY] *.[gG][bB][sS] *.[gG][yY][mM] *.[hH][eE][sS] *.[kK][sS][sS] " \
    "*.[nN][sS][fF] *.[nN][sS][fF][eE] *.[sS][aA][pP] *.[sS][pP][cC] " \
    "*.[vV][gG][mM] *.[vV][gG][zZ]"

const std::vector<FileFilter> kAddFilters = {
    // The songs of every kind, the coded ones too, under the first filter's own text.
    {QT_TRANSLATE_NOOP("Dialogs", "wave file(*.wav;*.ovk)"),
     "*.[wW][aA][vV] *.[oO][vV][kK] *.[fF][lL][aA][cC] *.[oO][gG][gG] *.[oO][gG][aA] "
     "*.[oO][pP][uU][sS] *.[mM][pP]3 " BRELVO_MODULE_PATTERNS " " BRELVO_EMULATED_PATTERNS},
    {QT_TRANSLATE_NOOP("Dialogs", "wav(*.wav)"), "*.[wW][aA][vV]"},
    {QT_TRANSLATE_NOOP("Dialogs", "ovk(*.ovk)"), "*.[oO][vV][kK]"},
    {QT_TRANSLATE_NOOP("Dialogs", "module(*.mod;*.s3m;*.xm;*.it;...)"), BRELVO_MODULE_PATTERNS},
    {QT_TRANSLATE_NOOP("Dialogs", "game music(*.vgm;*.spc;*.nsf;*.gbs;...)"),
     BRELVO_EMULATED_PATTERNS},
    {QT_TRANSLATE_NOOP("Dialogs", "all files(*.*)"), "*"},
};

namespace {

// A folder chooser that answers an invalid typed folder with a message of
// its own and stays open. Qt's dialog would instead disable its accept
// button for such a name, so the button is kept enabled and the name is
// checked when it is pressed.
class TFolderDialog : public QFileDialog {
public:
    TFolderDialog(QWidget* iOwner, const QString& iTitle) : QFileDialog(iOwner, iTitle)
    {
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
        // Qt's own dialog: the native ones have no typable field everywhere.
        setOption(QFileDialog::DontUseNativeDialog);
        if (auto* buttons = findChild<QDialogButtonBox*>()) {
            mAcceptButton = buttons->button(QDialogButtonBox::Open);
            if (!mAcceptButton)
                mAcceptButton = buttons->button(QDialogButtonBox::Save);
        }
        if (mAcceptButton)
            mAcceptButton->installEventFilter(this);
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.isEmpty() || !QFileInfo(files.first()).isDir()) {
            ShowMessage(this,
                        QCoreApplication::translate("Dialogs", "不正なフォルダです").toStdString(),
                        QCoreApplication::translate("Dialogs", "Error").toStdString());
            return;
        }
        QFileDialog::accept();
    }

protected:
    bool eventFilter(QObject* iObject, QEvent* iEvent) override
    {
        if (iObject == mAcceptButton && iEvent->type() == QEvent::EnabledChange &&
            !mAcceptButton->isEnabled())
            mAcceptButton->setEnabled(true);
        return QFileDialog::eventFilter(iObject, iEvent);
    }

private:
    QAbstractButton* mAcceptButton = nullptr;
};

} // namespace

void QtShowMessage(QWidget* iOwner, const std::string& iText, const std::string& iTitle)
{
    QMessageBox box(QMessageBox::NoIcon, ToQt(iTitle), ToQt(iText), QMessageBox::Ok, iOwner);
    box.exec();
}

bool QtChooseFiles(QWidget* iOwner, const std::string& iInitialFolder,
                   std::vector<std::string>& oFiles, std::string& oFolder)
{
    QFileDialog dialog(iOwner, QCoreApplication::translate("Dialogs", "wavFile"),
                       ToQt(iInitialFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    // Qt reads a choice's patterns from its last parentheses and shows what
    // comes before them, so each description keeps its own text.
    QStringList filters;
    for (const FileFilter& filter : kAddFilters)
        filters << QCoreApplication::translate("Dialogs", filter.mDescription) + " (" +
                       filter.mPatterns + ")";
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    oFiles.clear();
    const QStringList chosen = dialog.selectedFiles();
    for (const QString& file : chosen)
        oFiles.push_back(file.toStdString());
    // A whole path typed into the name field leaves the dialog's own folder
    // where it was; the next dialog starts where the files were chosen.
    oFolder = chosen.isEmpty() ? dialog.directory().absolutePath().toStdString()
                               : QFileInfo(chosen.first()).absolutePath().toStdString();
    return true;
}

std::string QtBrowseFolder(QWidget* iOwner, const std::string& iTitle,
                           const std::string& iInitialFolder)
{
    TFolderDialog dialog(iOwner, ToQt(iTitle));
    const QFileInfo initial(ToQt(iInitialFolder));
    if (!iInitialFolder.empty() && initial.isDir()) {
        // Open in the parent with the folder itself selected.
        dialog.setDirectory(initial.absolutePath());
        dialog.selectFile(initial.absoluteFilePath());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return "";
    return dialog.selectedFiles().first().toStdString();
}

std::string QtChooseSaveFile(QWidget* iOwner, const std::string& iTitle,
                             const std::string& iInitialPath)
{
    QFileDialog dialog(iOwner, ToQt(iTitle));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    dialog.setNameFilters({QStringLiteral("wav (*.[wW][aA][vV])"), QStringLiteral("* (*)")});
    dialog.selectFile(ToQt(iInitialPath));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return "";
    return dialog.selectedFiles().first().toStdString();
}
