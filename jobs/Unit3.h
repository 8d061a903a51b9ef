#pragma once
// Contract between the progress dialog and the main window; the dialog's
// owner fills in the rest of the class.
#include <QDialog>
#include <cstdint>
#include <string>

class QListWidget;
class TFileThread;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* iParent = nullptr);
    ~TForm3() override;

    // Both return when the dialog has closed.
    void StartExport(const std::string& iFolder, QListWidget* iSongList, int32_t iLoopNum,
                     double iFadeTime);
    void StartScan(const std::string& iFileName);

    void SetStatus(const std::string& iText);
    void AddStatus(const std::string& iText);

    TFileThread* mFileThread = nullptr;
};

extern TForm3* Form3;
