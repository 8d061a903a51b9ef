/*
 * Creates the main window's song list and reads back the song pointer kept in a list item.
 */
#include "ui/Unit1.h"

#include <QListWidget>

TForm1* Form1 = nullptr;

SongData* ItemSong(const QListWidgetItem* iItem)
{
    // A null item, or one without a stored pointer, gives null.
    return iItem ? static_cast<SongData*>(iItem->data(Qt::UserRole).value<void*>()) : nullptr;
}

TForm1::TForm1(QWidget* iParent) : QWidget(iParent) { SongList = new QListWidget(this); }

TForm1::~TForm1() = default;

void TForm1::SetStatus(const std::string&) {}
void TForm1::AddStatus(const std::string&) {}
void TForm1::AddSong(const std::string&, const std::string&, int32_t) {}
