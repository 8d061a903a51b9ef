#pragma once
// What a job reports to the dialog that shows it. The dialog passes itself
// in when it starts the job; the job knows no more of it, as it knows no
// more of the main window than TMainWindow.
#include <cstdint>
#include <string>

class TFileJob;

class TJobReport {
public:
    // The dialog's status pane, in the windows' language.
    virtual void SetStatus(const std::string& iText) = 0;
    virtual void AddStatus(const std::string& iText) = 0;
    // iDone items of iTotal, from a status line of iJob.
    virtual void ShowProgress(const TFileJob& iJob, int32_t iDone, int32_t iTotal) = 0;
    // The completion call of iJob, a job that ended without a stop request;
    // it ends once it is told to stop (Terminate).
    virtual void JobFinished(TFileJob& iJob) = 0;

protected:
    TJobReport() = default;
    ~TJobReport() = default;
};
