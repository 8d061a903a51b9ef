#pragma once
// What the jobs use of the main window: its status pane and its song list.
// The jobs reach the window through this, so that they do not depend on the
// window's own code, which starts them.
#include <cstdint>
#include <string>

class TMainWindow {
public:
    virtual void SetStatus(const std::string& iText) = 0;
    virtual void AddStatus(const std::string& iText) = 0;
    virtual void AddSong(const std::string& iFileName, const std::string& iName,
                         int32_t iOffset) = 0;

protected:
    TMainWindow() = default;
    ~TMainWindow() = default;
};

// The main window while there is one: it sets itself here once constructed
// and clears this when destroyed.
extern TMainWindow* MainWindow;
