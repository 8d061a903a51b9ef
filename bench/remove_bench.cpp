// Removing many songs from the list while accessibility is on (a screen
// reader or an on-screen keyboard): the time of the remove button's handler,
// the model operations it makes and the accessibility updates they send.
//   build/bench/remove_bench [SONGS] [all|alternate] [count]
// under an X server and an accessibility bus, e.g.
//   tools/with-wm.sh dbus-run-session -- sh -c '/usr/libexec/at-spi-bus-launcher
//       --launch-immediately & sleep 1; QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
//       build/bench/remove_bench 4000'
// With "count" the updates are counted instead of reaching the bridge (Qt
// hands them to one receiver only), so its time leaves the bridge out.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <cstdio>
#include <string>

#include "app/Settings.h"
#include "jobs/ProgressDialog.h"
#include "support/TestFiles.h"
#include "ui/PlayerWindow.h"

namespace {

int gUpdates = 0;

void CountUpdate(QAccessibleEvent*)
{
    ++gUpdates;
}

} // namespace

int main(int argc, char** argv)
{
    const int songs = argc > 1 ? std::stoi(argv[1]) : 4000;
    const bool alternate = argc > 2 && std::string(argv[2]) == "alternate";
    const bool count = argc > 3 && std::string(argv[3]) == "count";
    QApplication application(argc, argv);
    TempDir folder;
    SetSettingsFilePath(folder.File("BrelvoPlayer.INI"));
    if (count)
        QAccessible::installUpdateHandler(CountUpdate);
    PlayerWindow = new TPlayerWindow;
    ProgressDialog = new TProgressDialog;
    PlayerWindow->show();
    for (int i = 0; i < songs; ++i)
        PlayerWindow->AddSong(folder.File("song.wav"), "song" + std::to_string(i) + ".wav", 0);
    PlayerWindow->SongList->clearSelection();
    for (int i = 0; i < songs; ++i)
        PlayerWindow->SongList->item(i)->setSelected(!alternate || i % 2 == 0);
    QCoreApplication::processEvents();

    int operations = 0;
    QObject::connect(PlayerWindow->SongList->model(), &QAbstractItemModel::rowsRemoved,
                     [&] { ++operations; });
    gUpdates = 0;
    QElapsedTimer timer;
    timer.start();
    PlayerWindow->RemoveButtonClick();
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("songs %d, removed %d (%s), left %d: %.1f ms, %d model operations, "
                "accessibility %s, %s\n",
                songs, alternate ? (songs + 1) / 2 : songs, alternate ? "every other" : "all",
                PlayerWindow->SongList->count(), ms, operations, QAccessible::isActive() ? "on" : "off",
                count ? (std::to_string(gUpdates) + " updates counted").c_str()
                      : "updates to the bridge");
    PlayerWindow->close();
    delete ProgressDialog;
    delete PlayerWindow;
    return 0;
}
