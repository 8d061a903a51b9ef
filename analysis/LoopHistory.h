#pragma once
// The undo and redo of a song's loop edits. A state is the song's edited
// loop, or nullopt for the file's own loop (or none).
#include <cstdint>
#include <optional>
#include <vector>

#include "common/LoopRegion.h"

class TLoopHistory {
public:
    using State = std::optional<LoopRegion>;

    // Forgets every step, as when another song is loaded.
    void Clear();
    // One edit from iBefore to iAfter; nothing for an edit that changed
    // nothing. Steps of one gesture (a drag: the same iGesture, not 0) make
    // one step. A new step drops what could be redone.
    void Record(const State& iBefore, const State& iAfter, uint64_t iGesture = 0);
    bool CanUndo() const { return mDone > 0; }
    bool CanRedo() const { return mDone < mSteps.size(); }
    // The state to go back or forward to; nullopt when there is no step.
    std::optional<State> Undo();
    std::optional<State> Redo();

private:
    struct Step {
        State mBefore;
        State mAfter;
        uint64_t mGesture = 0;
    };
    std::vector<Step> mSteps;
    // Steps [0, mDone) are done; the rest were undone.
    size_t mDone = 0;
};
