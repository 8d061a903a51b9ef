#pragma once
// Contract between the main window and the background jobs; the window's
// owner fills in the rest of the class.
#include <QWidget>
#include <cstdint>
#include <string>

class QListWidget;
class QListWidgetItem;

// One song: the file that holds it, its name in the list (and as output
// file), the offset of its RIFF data in the file.
class SongData {
public:
    SongData() = default;
    SongData(std::string iFileName, std::string iName, int32_t iOffset)
        : mFileName(std::move(iFileName)), mName(std::move(iName)), mOffset(iOffset)
    {
    }
    virtual ~SongData() = default;

    std::string mFileName;
    std::string mName;
    int32_t mOffset = 0;
};

// The SongData a song-list item owns (held in the item's Qt::UserRole).
SongData* ItemSong(const QListWidgetItem* iItem);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* iParent = nullptr);
    ~TForm1() override;

    void SetStatus(const std::string& iText);
    void AddStatus(const std::string& iText);
    void AddSong(const std::string& iFileName, const std::string& iName, int32_t iOffset);

    QListWidget* SongList = nullptr;
};

extern TForm1* Form1;
