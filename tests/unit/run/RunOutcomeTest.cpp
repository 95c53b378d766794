#include "run/RunOutcome.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// The cause of a failure must survive what follows it: the reset after a failure, a closed port
// that later fails a read, a Cancel pressed at the failure box.
TEST(RunOutcome, FirstNotedKindWinsUntilReset) {
    ResetNotedFailure();
    EXPECT_FALSE(FailureNoted());
    EXPECT_EQ(NotedFailure(), RunOutcome::Success);

    NoteFailure(RunOutcome::RefusedByHandset);
    NoteFailure(RunOutcome::ConnectionLost);
    NoteFailure(RunOutcome::Cancelled);
    EXPECT_TRUE(FailureNoted());
    EXPECT_EQ(NotedFailure(), RunOutcome::RefusedByHandset);
    EXPECT_STREQ(RunOutcomeName(NotedFailure()), "refused-by-handset");

    ResetNotedFailure();
    NoteFailure(RunOutcome::HandsetSilent);
    EXPECT_EQ(NotedFailure(), RunOutcome::HandsetSilent);
    ResetNotedFailure();
}

TEST(RunOutcome, OneWinnerAmongThreadsNotingAtOnce) {
    ResetNotedFailure();
    std::vector<std::thread> threads;
    for (int kind : {4, 5, 6, 7, 8, 9})
        threads.emplace_back([kind] { NoteFailure(static_cast<RunOutcome>(kind)); });
    for (auto& t : threads)
        t.join();
    const int noted = static_cast<int>(NotedFailure());
    EXPECT_GE(noted, 4);
    EXPECT_LE(noted, 9);
    ResetNotedFailure();
}
