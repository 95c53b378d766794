#include "run/RunOutcome.h"
#include "run/RunContext.h"

#include <gtest/gtest.h>

#include <string>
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

// What a watcher (the front ends, the log) sees of a run: going on while the scope lives, the
// wait it is in, and whether every byte was acknowledged, also when the worker is stopped.
TEST(RunState, ScopeWaitsAndCompletionReachTheObserver) {
    struct Recorder final : CRunObserver {
        std::vector<std::string> events;
        void OnWaitBegins(RunWait wait, DWORD totalMs) override {
            events.push_back("begins " + std::to_string(static_cast<int>(wait)) + " " +
                             std::to_string(totalMs));
        }
        void OnWaitEnds(RunWait wait) override {
            events.push_back("ends " + std::to_string(static_cast<int>(wait)));
        }
        void OnRunEnds(bool complete) override { events.push_back(complete ? "complete" : "incomplete"); }
    } recorder;
    CRunContext run;
    run.SetRunObserver(&recorder);
    {
        CRunScope scope(run);
        EXPECT_TRUE(run.RunInProgress());
        run.NoteWaitBegins(RunWait::AfterReboot, 5000);
        EXPECT_EQ(run.CurrentWait().wait, RunWait::AfterReboot);
        EXPECT_EQ(run.CurrentWait().totalMs, 5000u);
        run.NoteWaitEnds();
        EXPECT_EQ(run.CurrentWait().wait, RunWait::None);
        // A second end without a wait tells nobody.
        run.NoteWaitEnds();
    } // stopped: the scope still ends the run, incomplete
    EXPECT_FALSE(run.RunInProgress());
    EXPECT_FALSE(run.RunCompleted());
    {
        CRunScope scope(run);
        run.NoteEveryByteAcknowledged();
        scope.End(true);
    }
    EXPECT_TRUE(run.RunCompleted());
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"begins 2 5000", "ends 2", "incomplete", "complete"}));
}

// A device that opened but refused its line settings: gone meanwhile is a lost connection; any
// other refusal means the name leads to no serial port the handset could be on.
TEST(RunOutcome, AFailedConfigureIsALostConnectionOrNoDevice) {
    EXPECT_EQ(OutcomeOfFailedConfigure(ERROR_DEVICE_NOT_CONNECTED), RunOutcome::ConnectionLost);
    for (DWORD error :
         {DWORD{ERROR_NOT_SUPPORTED}, DWORD{ERROR_INVALID_HANDLE}, DWORD{ERROR_INVALID_PARAMETER}})
        EXPECT_EQ(OutcomeOfFailedConfigure(error), RunOutcome::NoDevice) << error;
}

// Every failure's end carries a next step that fits where the handset was left: a handset that
// rebooted waits for FLASH.bin (--flash-image-only), one whose programmer runs needs a reset,
// nothing sent means run again.
TEST(RunNextStep, FitsTheOutcomeAndThePhase) {
    struct Case {
        RunOutcome outcome;
        RunPhase phase;
        bool flashImageOnlyRun;
        const char* says;
        bool goOnWithFlashImageOnly;
    };
    const Case cases[] = {
        {RunOutcome::AwaitsFlashImage, RunPhase::ProgrammerUpload, false, "--flash-image-only", true},
        {RunOutcome::ProgrammerRunning, RunPhase::ProgrammerUpload, false, "USB download mode with its keys",
         false},
        {RunOutcome::ConnectionLost, RunPhase::ProgrammerUpload, false, "check the cable", false},
        {RunOutcome::RefusedByHandset, RunPhase::PartitionTable, false, "programmer may still be running",
         false},
        {RunOutcome::HandsetSilent, RunPhase::Amss, false, "USB download mode with its keys", false},
        {RunOutcome::Cancelled, RunPhase::Reboot, false, "programmer may still be running", false},
        {RunOutcome::ConnectionLost, RunPhase::HandsetReturn, false, "--flash-image-only", true},
        {RunOutcome::ConnectionLost, RunPhase::FlashImage, false, "--flash-image-only", true},
        {RunOutcome::Interrupted, RunPhase::FlashImage, false, "waits for its flash image", true},
        {RunOutcome::BadImageSet, RunPhase::FlashImage, false, "make FLASH.bin readable", true},
        {RunOutcome::BadImageSet, RunPhase::None, false, "nothing was sent", false},
        // A file changed after the check, found as a later step began: not "nothing was sent".
        {RunOutcome::BadImageSet, RunPhase::Amss, false, "programmer may still be running", false},
        {RunOutcome::Terminated, RunPhase::FlashImage, false, "--flash-image-only", true},
        {RunOutcome::HungUp, RunPhase::PartitionTable, false, "USB download mode with its keys", false},
        {RunOutcome::NoDevice, RunPhase::None, false, "--identify", false},
        {RunOutcome::DeviceBusy, RunPhase::None, false, "holds the handset's device", false},
        {RunOutcome::DeviceBusy, RunPhase::None, false, "let that copy finish", false},
        {RunOutcome::AccessDenied, RunPhase::None, false, "dialout", false},
        {RunOutcome::NoConsent, RunPhase::None, false, "--unattended", false},
        {RunOutcome::Cancelled, RunPhase::None, false, "nothing was sent", false},
        // A run that was itself one with --flash-image-only goes on as one.
        {RunOutcome::NoDevice, RunPhase::None, true, "run again with --flash-image-only", true},
        {RunOutcome::Cancelled, RunPhase::None, true, "run again with --flash-image-only", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RunOutcomeName(c.outcome)) + " in " + RunPhaseName(c.phase));
        const NextStep next = RunNextStep(c.outcome, c.phase, c.flashImageOnlyRun);
        EXPECT_NE(next.text.find(c.says), std::string::npos) << next.text;
        EXPECT_EQ(next.flashImageOnly, c.goOnWithFlashImageOnly);
        EXPECT_EQ(next.text.find('\n'), std::string::npos);
    }
    EXPECT_TRUE(RunNextStep(RunOutcome::Success, RunPhase::FlashImage, false).text.empty());
    // Every failure of every phase has one.
    for (const RunOutcome outcome :
         {RunOutcome::Cancelled, RunOutcome::UsageError, RunOutcome::NoConsent, RunOutcome::BadImageSet,
          RunOutcome::NoDevice, RunOutcome::DeviceBusy, RunOutcome::AccessDenied,
          RunOutcome::RefusedByHandset, RunOutcome::ConnectionLost, RunOutcome::HandsetSilent,
          RunOutcome::OtherFailure, RunOutcome::AwaitsFlashImage, RunOutcome::ProgrammerRunning,
          RunOutcome::HungUp, RunOutcome::Interrupted, RunOutcome::Terminated}) {
        for (int phase = 0; phase <= static_cast<int>(RunPhase::FlashImage); ++phase)
            EXPECT_FALSE(RunNextStep(outcome, static_cast<RunPhase>(phase), false).text.empty())
                << RunOutcomeName(outcome) << " " << phase;
    }
    EXPECT_STREQ(RunOutcomeName(RunOutcome::AwaitsFlashImage), "awaits-flash-image");
    EXPECT_STREQ(RunOutcomeName(RunOutcome::ProgrammerRunning), "programmer-running");
}
