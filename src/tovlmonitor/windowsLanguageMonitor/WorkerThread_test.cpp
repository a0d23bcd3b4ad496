/*
 * Tests the start, wake, pause and stop paths of the worker thread base on manual clocks, so no
 * test sleeps in real time. Two small workers report their progress through atomics; each test
 * spins until the procedure reaches a known point, then signals, stops or moves the clock. The
 * first fixture's clock advances by itself and lets Stop use up its steps, while the second stands
 * still and shows that events alone end the waits.
 */
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32/FakeClock.h"

namespace {

class WorkerThreadTest : public ::testing::Test {
 protected:
  // Must stay above use_: members are destroyed in reverse order, so the scope that uses the clock
  // ends before the clock does.
  win32::ManualClock clock_{win32::ManualClock::Mode::AutoAdvance};
  win32::ScopedClock use_{clock_};
};

// A worker whose procedure counts its wake-ups and can be held busy inside a round.
struct CountingWorker : CWorkerThread {
  std::atomic<int> rounds{0};
  std::atomic<bool> hold{false};
  std::atomic<bool> inRound{false};
  std::atomic<bool> finishedRound{false};
  static DWORD Procedure(CWorkerThread* worker) {
    auto* self = static_cast<CountingWorker*>(worker);
    self->SetRunning();
    // Stop clears running before it wakes the thread, so the wake that Stop causes fails the
    // second test and is not counted as a round.
    while (self->WaitForWork() && self->IsRunning()) {
      self->inRound = true;
      while (self->hold) std::this_thread::yield();
      ++self->rounds;
      self->finishedRound = true;
      self->inRound = false;
    }
    self->SetExited();
    return 0;
  }
};

TEST_F(WorkerThreadTest, StopOnANeverStartedWorkerReturnsAtOnce) {
  CountingWorker worker;
  const ULONGLONG before = GetTickCount64();
  worker.Stop();
  EXPECT_EQ(GetTickCount64(), before) << "no step of waiting";
  EXPECT_FALSE(worker.WaitUntilRunning());
}

TEST_F(WorkerThreadTest, StopWaitsUntilTheBusyProcedureHasExited) {
  CountingWorker worker;
  ASSERT_TRUE(worker.Start(&CountingWorker::Procedure));
  ASSERT_TRUE(worker.WaitUntilRunning());
  // Set before the signal, otherwise the round could finish before Stop is called and nothing
  // would be left to wait for.
  worker.hold = true;
  worker.SignalWork();
  while (!worker.inRound) std::this_thread::yield();
  // Stop blocks the test's own thread, so a second thread has to end the round. It does so at 3000
  // ms, which is three one-second steps of Stop.
  std::thread release([&] {
    while (clock_.TickCount64() < 3000) std::this_thread::yield();  // Stop has waited three steps
    worker.hold = false;
  });
  worker.Stop();
  release.join();
  EXPECT_TRUE(worker.finishedRound) << "Stop returned only after the round";
  EXPECT_TRUE(worker.HasExited());
  EXPECT_GE(clock_.TickCount64(), 3000u);
}

// The first signal starts round 1, which is held. The next two both fall on an auto-reset event
// that nobody waits on yet, so they leave one wake: 1 + 1 = 2 rounds, not 3.
TEST_F(WorkerThreadTest, SeveralSignalsBeforeTheWaitWakeOnce) {
  CountingWorker worker;
  worker.hold = true;
  ASSERT_TRUE(worker.Start(&CountingWorker::Procedure));
  ASSERT_TRUE(worker.WaitUntilRunning());
  worker.SignalWork();
  while (!worker.inRound) std::this_thread::yield();
  worker.SignalWork();
  worker.SignalWork();  // both before the next wait
  worker.hold = false;
  while (worker.rounds < 2) std::this_thread::yield();
  // Once Stop returns the procedure has exited, so the count compared below can no longer change.
  worker.Stop();
  EXPECT_EQ(worker.rounds, 2) << "the two signals given during a round woke the thread once";
}

TEST_F(WorkerThreadTest, WaitUntilRunningIsFalseAfterAFailedStartAndStartWorksAgainAfterStop) {
  CountingWorker worker;
  EXPECT_FALSE(worker.Start(nullptr));
  EXPECT_FALSE(worker.WaitUntilRunning());
  worker.Stop();
  ASSERT_TRUE(worker.Start(&CountingWorker::Procedure));
  EXPECT_TRUE(worker.WaitUntilRunning());
  worker.Stop();
  EXPECT_TRUE(worker.HasExited());
}

// On a clock that moves only when told, every wait below would block for good if it waited out a
// step: each one ends on its event.
class WorkerThreadEventTest : public ::testing::Test {
 protected:
  win32::ManualClock clock_{win32::ManualClock::Mode::Blocking};
  win32::ScopedClock use_{clock_};
};

// A worker whose procedure sets running only when let go, and pauses a minute per round.
struct PausingWorker : CWorkerThread {
  // Holds the procedure back before SetRunning, so a test decides when WaitUntilRunning may
  // succeed.
  std::atomic<bool> letGo{false};
  std::atomic<int> pauses{0};
  std::atomic<bool> pausedInFull{false};
  static DWORD Procedure(CWorkerThread* worker) {
    auto* self = static_cast<PausingWorker*>(worker);
    while (!self->letGo) std::this_thread::yield();
    self->SetRunning();
    while (self->WaitForWork() && self->IsRunning()) {
      ++self->pauses;
      if (self->PauseUnlessStopping(60000)) self->pausedInFull = true;
    }
    self->SetExited();
    return 0;
  }
};

TEST_F(WorkerThreadEventTest, WaitUntilRunningWakesWhenTheProcedureSetsRunning) {
  const ULONGLONG before = GetTickCount64();
  PausingWorker worker;
  ASSERT_TRUE(worker.Start(&PausingWorker::Procedure));
  // The flag may be set before or after the main thread begins to wait; WaitUntilRunning has to
  // return true in both orders.
  std::thread release([&] { worker.letGo = true; });
  EXPECT_TRUE(worker.WaitUntilRunning());
  release.join();
  worker.Stop();
  EXPECT_TRUE(worker.HasExited());
  EXPECT_EQ(GetTickCount64(), before) << "no step of waiting";
}

TEST_F(WorkerThreadEventTest, StopEndsThePauseOfTheProcedureAndLaterPausesAtOnce) {
  const ULONGLONG before = GetTickCount64();
  PausingWorker worker;
  worker.letGo = true;
  ASSERT_TRUE(worker.Start(&PausingWorker::Procedure));
  ASSERT_TRUE(worker.WaitUntilRunning());
  worker.SignalWork();
  while (worker.pauses == 0) std::this_thread::yield();
  worker.Stop();
  EXPECT_TRUE(worker.HasExited());
  EXPECT_FALSE(worker.pausedInFull) << "the pause ended on the stop";
  EXPECT_EQ(GetTickCount64(), before) << "no step of waiting";
  // The stop event is manual-reset and stays set after Stop, so even a call from the test's thread
  // returns false without waiting.
  EXPECT_FALSE(worker.PauseUnlessStopping(60000)) << "after a stop a pause ends at once";

  // A new start waits again.
  ASSERT_TRUE(worker.Start(&PausingWorker::Procedure));
  ASSERT_TRUE(worker.WaitUntilRunning());
  // The pause count runs on across starts: the first run left it at 1, so 2 means the new run has
  // entered its pause.
  worker.SignalWork();
  while (worker.pauses < 2) std::this_thread::yield();
  // The clock may move only after the pause is waiting on it. If it advanced earlier, the pause
  // would begin at the later time and never see its 60000 ms pass.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(60000);
  while (!worker.pausedInFull) std::this_thread::yield();
  worker.Stop();
}

}  // namespace
