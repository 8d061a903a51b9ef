#include "app/SongItem.h"

#include "app/QtText.h"

TSongItem::TSongItem(SongData iSong)
    : QListWidgetItem(ToQt(iSong.mName), nullptr, kType),
      mSong(std::make_unique<SongData>(std::move(iSong)))
{
}

SongData* ItemSong(const QListWidgetItem* iItem)
{
    if (!iItem || iItem->type() != TSongItem::kType)
        return nullptr;
    return static_cast<const TSongItem*>(iItem)->Song();
}
