/*
 * Keeps loop edits as before/after pairs in one row, split by a count of done steps: undo and redo
 * only move that count, while a new step first cuts off the undone tail.
 */
#include "analysis/LoopHistory.h"

void TLoopHistory::Clear()
{
    mSteps.clear();
    mDone = 0;
}

void TLoopHistory::Record(const State& iBefore, const State& iAfter, uint64_t iGesture)
{
    // A drag goes on where its last step ended, and only while nothing was
    // undone since.
    if (iGesture != 0 && mDone > 0 && mDone == mSteps.size() &&
        mSteps[mDone - 1].mGesture == iGesture) {
        mSteps[mDone - 1].mAfter = iAfter;
        // A drag back to where it began leaves no step; if it then moves on, a new one starts.
        if (mSteps[mDone - 1].mBefore == iAfter) {
            mSteps.pop_back();
            --mDone;
        }
        return;
    }
    if (iBefore == iAfter)
        return;
    mSteps.resize(mDone);
    mSteps.push_back(Step{iBefore, iAfter, iGesture});
    mDone = mSteps.size();
}

std::optional<TLoopHistory::State> TLoopHistory::Undo()
{
    if (!CanUndo())
        return std::nullopt;
    --mDone;
    return mSteps[mDone].mBefore;
}

std::optional<TLoopHistory::State> TLoopHistory::Redo()
{
    if (!CanRedo())
        return std::nullopt;
    ++mDone;
    return mSteps[mDone - 1].mAfter;
}
