#include "run/RunOutcome.h"
#include "run/RunContext.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// The cause of a failure must survive what follows it: the reset after a failure, a closed port
// that later fails a read, a Cancel pressed at the failure box.
TEST(RunOutcome, FirstNotedKindWinsUntilForgotten) {
    CRunContext run;
    EXPECT_FALSE(run.FailureNoted());
    EXPECT_EQ(run.NotedFailure(), RunOutcome::Success);

    run.NoteFailure(RunOutcome::RefusedByHandset);
    run.NoteFailure(RunOutcome::ConnectionLost);
    run.NoteFailure(RunOutcome::Cancelled);
    EXPECT_TRUE(run.FailureNoted());
    EXPECT_EQ(run.NotedFailure(), RunOutcome::RefusedByHandset);
    EXPECT_STREQ(RunOutcomeName(run.NotedFailure()), "refused-by-handset");

    // A new attempt (Next pressed again) starts from nothing noted.
    run.ForgetNotedFailure();
    EXPECT_FALSE(run.FailureNoted());
    run.NoteFailure(RunOutcome::HandsetSilent);
    EXPECT_EQ(run.NotedFailure(), RunOutcome::HandsetSilent);
}

TEST(RunOutcome, OneWinnerAmongThreadsNotingAtOnce) {
    CRunContext run;
    std::vector<std::thread> threads;
    for (int kind : {4, 5, 6, 7, 8, 9})
        threads.emplace_back([kind, &run] { run.NoteFailure(static_cast<RunOutcome>(kind)); });
    for (auto& t : threads)
        t.join();
    const int noted = static_cast<int>(run.NotedFailure());
    EXPECT_GE(noted, 4);
    EXPECT_LE(noted, 9);
}

// Two runs in one process (two tests, two pages) keep their outcomes apart.
TEST(RunOutcome, EachRunKeepsItsOwnRecord) {
    CRunContext first;
    CRunContext second;
    first.NoteFailure(RunOutcome::NoDevice);
    EXPECT_EQ(first.NotedFailure(), RunOutcome::NoDevice);
    EXPECT_FALSE(second.FailureNoted());
}
