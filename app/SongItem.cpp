/*
 * Builds list rows that own their songs, and keeps a row's text in step with its loop.
 */
#include "app/SongItem.h"

#include <QCoreApplication>

#include "app/QtText.h"
#include "common/ShownText.h"

// The base class is initialised before mSong, so the name is read before iSong is moved away.
TSongItem::TSongItem(SongData iSong)
    // The name as stored; the list shows its control characters as pictures.
    : QListWidgetItem(ToQt(ControlPictures(iSong.mName)), nullptr, kType),
      mSong(std::make_unique<SongData>(std::move(iSong)))
{
}

SongData* ItemSong(const QListWidgetItem* iItem)
{
    // The type check is what makes the static_cast valid.
    if (!iItem || iItem->type() != TSongItem::kType)
        return nullptr;
    return static_cast<const TSongItem*>(iItem)->Song();
}

void TSongItem::SetEditedLoop(const std::optional<LoopRegion>& iLoop)
{
    if (!mSong)
        return;
    mSong->mEditedLoop = iLoop;
    // Rebuilt from the stored name, so repeated edits don't pile up marks.
    setText(ToQt(ControlPictures(mSong->mName)) + (iLoop ? QStringLiteral(" *") : QString()));
    setToolTip(iLoop ? QCoreApplication::translate("TSongItem", "ループ編集済み") : QString());
}
