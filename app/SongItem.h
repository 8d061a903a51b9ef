#pragma once
// A row of the song list, which owns its song: removing, clearing or moving
// rows takes the songs along, so none is freed twice or left behind.
#include <QListWidgetItem>
#include <memory>
#include <optional>

#include "common/SongData.h"

class TSongItem : public QListWidgetItem {
public:
    static constexpr int kType = QListWidgetItem::UserType + 1;

    // The row shows the song's name.
    explicit TSongItem(SongData iSong);

    SongData* Song() const { return mSong.get(); }
    // Gives the song an edited loop, or none (its file's loop); the row
    // shows a mark while the song has one.
    void SetEditedLoop(const std::optional<LoopRegion>& iLoop);
    // Frees the song; the row stays, without one.
    void FreeSong() { mSong.reset(); }

private:
    std::unique_ptr<SongData> mSong;
};

// The SongData a song-list item owns; nullptr for no item, an item of another
// type, or a row whose song was freed.
SongData* ItemSong(const QListWidgetItem* iItem);
