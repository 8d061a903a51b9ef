#pragma once
// What a job reports to the dialog that shows it: the calls the dialog hands
// the job when it starts it, all run on the main thread. The job knows no
// more of the dialog, as it knows no more of the main window than TMainWindow.
#include <cstdint>
#include <functional>
#include <string>

class TFileJob;

struct TJobReport {
    // The dialog's status pane, in the windows' language.
    std::function<void(const std::string& iText)> SetStatus;
    std::function<void(const std::string& iText)> AddStatus;
    // iDone items of iTotal, from the job's latest status line.
    std::function<void(int32_t iDone, int32_t iTotal)> ShowProgress;
    // The completion call of iJob, a job that ended without a stop request;
    // it ends once it is told to stop (Terminate).
    std::function<void(TFileJob& iJob)> JobFinished;
};
