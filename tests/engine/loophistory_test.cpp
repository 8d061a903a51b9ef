#include <gtest/gtest.h>

#include "analysis/LoopHistory.h"

namespace {

using State = TLoopHistory::State;

const State kFile = std::nullopt;
const State kA = LoopRegion{100, 900};
const State kB = LoopRegion{150, 900};
const State kC = LoopRegion{150, 800};

// What Undo and Redo give for a step back or forward to iState.
std::optional<State> To(const State& iState)
{
    return iState;
}

TEST(LoopHistory, UndoAndRedoWalkTheSteps)
{
    TLoopHistory history;
    EXPECT_FALSE(history.Undo());
    EXPECT_FALSE(history.Redo());
    history.Record(kFile, kA);
    history.Record(kA, kB);
    history.Record(kB, kB); // changed nothing: no step
    history.Record(kB, kC);
    EXPECT_EQ(history.Undo(), To(kB));
    EXPECT_EQ(history.Undo(), To(kA));
    EXPECT_EQ(history.Redo(), To(kB));
    EXPECT_EQ(history.Undo(), To(kA));
    EXPECT_EQ(history.Undo(), To(kFile));
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.Undo());
    EXPECT_EQ(history.Redo(), To(kA));
    EXPECT_EQ(history.Redo(), To(kB));
    EXPECT_EQ(history.Redo(), To(kC));
    EXPECT_FALSE(history.Redo());

    // A new step after an undo drops what could be redone.
    EXPECT_EQ(history.Undo(), To(kB));
    history.Record(kB, kFile);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_EQ(history.Undo(), To(kB));
    EXPECT_EQ(history.Undo(), To(kA));

    history.Clear();
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
}

TEST(LoopHistory, AGestureIsOneStep)
{
    TLoopHistory history;
    history.Record(kFile, kA);
    // A drag through three places, then another drag.
    history.Record(kA, LoopRegion{110, 900}, 7);
    history.Record(LoopRegion{110, 900}, LoopRegion{120, 900}, 7);
    history.Record(LoopRegion{120, 900}, kB, 7);
    history.Record(kB, kC, 8);
    EXPECT_EQ(history.Undo(), To(kB));
    EXPECT_EQ(history.Undo(), To(kA));
    EXPECT_EQ(history.Undo(), To(kFile));

    // A drag that comes back to where it began leaves no step.
    history.Clear();
    history.Record(kA, kB, 9);
    history.Record(kB, kA, 9);
    EXPECT_FALSE(history.CanUndo());

    // After an undo the same gesture starts a new step rather than changing
    // the undone one.
    history.Record(kA, kB, 10);
    EXPECT_EQ(history.Undo(), To(kA));
    history.Record(kA, kC, 10);
    EXPECT_EQ(history.Undo(), To(kA));
    EXPECT_EQ(history.Redo(), To(kC));
}

} // namespace
