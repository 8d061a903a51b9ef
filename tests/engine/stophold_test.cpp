// A stop by signal held back over a step that must not be cut. Each case
// runs in a child process whose handler ends it as the exporter's does.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/StopHold.h"

namespace {

int gMarks = -1; // the child's end of a pipe: what it got to

extern "C" void EndAsTheExporterDoes(int iSignal)
{
    if (StopHeld(iSignal))
        return;
    ::_exit(128 + iSignal);
}

void Mark(char iWhat)
{
    if (::write(gMarks, &iWhat, 1) != 1)
        ::_exit(99);
}

struct ChildEnd {
    int mStatus;
    std::string mMarks;
};

// Runs iBody in a child with the handler installed; 98 when iBody returns.
template <typename Body> ChildEnd RunChild(Body iBody)
{
    int marks[2];
    EXPECT_EQ(::pipe(marks), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(marks[0]);
        gMarks = marks[1];
        struct sigaction action {};
        action.sa_handler = EndAsTheExporterDoes;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        iBody();
        ::_exit(98);
    }
    ::close(marks[1]);
    ChildEnd end{};
    char buffer[64];
    ssize_t got;
    while ((got = ::read(marks[0], buffer, sizeof buffer)) > 0)
        end.mMarks.append(buffer, size_t(got));
    ::close(marks[0]);
    ::waitpid(child, &end.mStatus, 0);
    return end;
}

int ExitCode(int iStatus)
{
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
}

// The signal goes to the process, so any thread not holding may take it.
void StopFromAnotherThread(int iSignal)
{
    std::thread([iSignal] { ::kill(::getpid(), iSignal); }).join();
}

TEST(StopHold, AStopDuringAHoldEndsTheProgramWhenTheHoldEnds)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const ChildEnd end = RunChild([signal] {
            {
                const TStopHold hold;
                Mark('a');
                StopFromAnotherThread(signal);
                ::usleep(20000);
                Mark('b'); // the step goes on to its end
            }
            Mark('c');
        });
        EXPECT_EQ(ExitCode(end.mStatus), 128 + signal);
        EXPECT_EQ(end.mMarks, "ab");
    }
}

TEST(StopHold, NestedAndSideBySideHoldsEndTheProgramAfterTheLast)
{
    const ChildEnd end = RunChild([] {
        std::thread other;
        {
            const TStopHold outer;
            other = std::thread([] {
                const TStopHold beside;
                ::usleep(300000);
                Mark('o'); // the other thread's hold outlasts this one
            });
            ::usleep(10000);
            {
                const TStopHold inner;
                StopFromAnotherThread(SIGTERM);
                Mark('i');
            }
            Mark('m');
        }
        other.join();
        Mark('x');
    });
    EXPECT_EQ(ExitCode(end.mStatus), 128 + SIGTERM);
    EXPECT_EQ(end.mMarks, "imo");
}

TEST(StopHold, WithoutAHoldAStopEndsTheProgramAtOnce)
{
    const ChildEnd end = RunChild([] {
        Mark('a');
        StopFromAnotherThread(SIGHUP);
        ::usleep(200000);
        Mark('b');
    });
    EXPECT_EQ(ExitCode(end.mStatus), 128 + SIGHUP);
    EXPECT_EQ(end.mMarks, "a");
}

TEST(StopHold, NoHoldBeginsOnceAStopIsEndingTheProgram)
{
    const ChildEnd end = RunChild([] {
        // A handler on another thread has seen no hold and is ending the program.
        if (StopHeld(SIGTERM))
            Mark('!');
        std::thread([] {
            const TStopHold hold;
            Mark('h');
        }).detach();
        ::usleep(100000);
        ::_exit(128 + SIGTERM);
    });
    EXPECT_EQ(ExitCode(end.mStatus), 128 + SIGTERM);
    EXPECT_EQ(end.mMarks, "");
}

} // namespace
