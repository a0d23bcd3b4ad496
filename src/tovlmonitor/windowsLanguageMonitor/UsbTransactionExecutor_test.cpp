// The USB transaction executor over the print system's "USB Monitor" port monitor: framing,
// dispatch of the reply stream, retries, time-outs, the stream's resets and the port's reopen,
// against a scripted device on the port's socket.
#include "UsbTransactionExecutor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "UsbPort_testhelper.h"
#include "spooler/FakePortMonitor_testhelper.h"
#include "trace/TraceCapture.h"
#include "win32/Clock.h"
#include "win32/FakeClock.h"
#include "win32/WinError.h"

namespace {

using monitortest::Reply;
using monitortest::Request;
using monitortest::ScriptedUsbDevice;
using monitortest::TransactionOf;
using monitortest::UsbPort;

struct Fixture {
  ScriptedUsbDevice device;
  std::unique_ptr<UsbPort> port;
  Fixture() {
    port = std::make_unique<UsbPort>(device.Path());
    EXPECT_TRUE(port->opened);
    EXPECT_TRUE(device.Accept());
  }
  std::future<std::pair<std::uint32_t, std::string>> Start(std::string request, std::uint32_t timeout = 15000,
                                                           int attempts = 5) {
    return std::async(std::launch::async, [this, request, timeout, attempts] {
      std::string reply;
      std::uint32_t rc = port->Transact(request, reply, timeout, attempts);
      return std::make_pair(rc, reply);
    });
  }
};

// Stops the port's executor under a blocking test clock: once the executor reports that it is
// stopping (a request without a header end then fails with 6 instead of 13, writing nothing),
// the clock moves on by one read time-out and no further. Gives the clock time Stop took, or
// more than that when Stop did not return within ten seconds of real time.
ULONGLONG StopOnClock(UsbPort& port, win32::ManualClock& clock) {
  const ULONGLONG start = GetTickCount64();
  auto stopped = std::async(std::launch::async, [&] { port.Close(); });
  std::string reply;
  while (port.Transact("no header end", reply, 0, 1) != ERROR_INVALID_HANDLE) std::this_thread::yield();
  clock.Advance(1000);
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    clock.Advance(100000);
    stopped.wait();
  }
  return GetTickCount64() - start;
}

// Moves a blocking test clock through the executor's 2 s pause before it reopens the port.
void PassReopenPause(win32::ManualClock& clock) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(100);
  }
}

TEST(UsbTransactionExecutor, FramesTheRequestAndReturnsTheWholeReply) {
  Fixture f;
  auto call = f.Start("POST / HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(f.device.NextRequest(),
            "POST / HTTP/1.1\r\nHost: p\r\nContent-Length: 5\r\nCorvexa-TRX-ID: 1\r\n\r\nhello");
  const std::string reply = "HTTP/1.1 200 OK\r\ncorvexa-trx-id : 1 \r\ncontent-length: 3\r\n\r\nabc";
  f.device.Send(reply);
  auto [rc, got] = call.get();
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(got, reply);
}

// Requests that are refused before anything is written; each one still uses up its number.
TEST(UsbTransactionExecutor, RefusedRequestsWriteNothing) {
  Fixture f;
  std::vector<unsigned char> response;
  EXPECT_EQ(f.port->executor->Transact(nullptr, 10, &response, 1000, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(f.port->executor->Transact(reinterpret_cast<const unsigned char*>("x"), 0, &response, 1000, 1),
            ERROR_INVALID_PARAMETER);
  const struct {
    const char* name;
    std::string request;
  } refused[] = {
      {"no header end", "GET / HTTP/1.1\r\nHost: p\r\n"},
      {"transaction header present", "GET / HTTP/1.1\r\nCorvexa-TRX-ID: 9\r\n\r\n"},
      {"in lower case, blank before the colon", "GET / HTTP/1.1\r\ncorvexa-trx-id : 9\r\n\r\n"},
  };
  for (const auto& r : refused) {
    std::string reply = "untouched";
    EXPECT_EQ(f.port->Transact(r.request, reply, 1000, 1), ERROR_INVALID_DATA) << r.name;
  }
  // Three numbers are used up: the next request is the fourth.
  auto call = f.Start(Request("next"));
  std::string request = f.device.NextRequest();
  EXPECT_EQ(TransactionOf(request), 4u);
  f.device.Send(Reply(4, "ok"));
  EXPECT_EQ(call.get().first, 0u);
}

// Eight threads of fifty calls each; the device answers whatever is outstanding in a shuffled
// order, two replies at once in one write, and one reply split over three writes.
TEST(UsbTransactionExecutor, EveryCallerGetsItsOwnReply) {
  Fixture f;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string body = "caller " + std::to_string(t) + " call " + std::to_string(i);
        std::string reply;
        if (f.port->Transact(Request(body), reply) != 0 || reply.substr(reply.find("\r\n\r\n") + 4) != body) ++wrong;
      }
    });
  std::mt19937 random(7);
  int answered = 0, round = 0;
  while (answered < 400) {
    std::vector<std::string> outstanding;
    std::string request = f.device.NextRequest(5000);
    ASSERT_FALSE(request.empty()) << "after " << answered;
    outstanding.push_back(request);
    while (outstanding.size() < 8) {
      request = f.device.NextRequest(20);
      if (request.empty()) break;
      outstanding.push_back(request);
    }
    std::shuffle(outstanding.begin(), outstanding.end(), random);
    std::string stream;
    for (const auto& r : outstanding) stream += Reply(TransactionOf(r), r.substr(r.find("\r\n\r\n") + 4));
    if (++round % 3 == 0 && stream.size() > 40) {
      f.device.Send(stream.substr(0, 10));
      f.device.Send(stream.substr(10, 20));
      f.device.Send(stream.substr(30));
    } else {
      f.device.Send(stream);
    }
    answered += static_cast<int>(outstanding.size());
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, 0);
}

// A reply that comes after its attempt timed out completes the call; the second reply with the
// same number finds nothing pending and is dropped, as are replies without a usable number.
TEST(UsbTransactionExecutor, LateReplyCompletesAndDuplicatesAreDropped) {
  trace::TraceCapture traces;
  Fixture f;
  auto call = f.Start(Request("late"), 200, 5);
  const std::string first = f.device.NextRequest();
  const std::string retry = f.device.NextRequest();
  EXPECT_EQ(first, retry);  // the same bytes with the same number
  const std::uint64_t n = TransactionOf(first);
  f.device.Send("HTTP/1.1 200 OK\r\nCorvexa-TRX-ID: 1a\r\nContent-Length: 0\r\n\r\n");
  f.device.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  f.device.Send(Reply(n, "first"));
  f.device.Send(Reply(n, "second"));
  auto [rc, reply] = call.get();
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(reply, Reply(n, "first"));
  // The stream goes on: the next call works.
  auto next = f.Start(Request("next"));
  std::string request = f.device.NextRequest();
  f.device.Send(Reply(TransactionOf(request), "n"));
  EXPECT_EQ(next.get().first, 0u);
  EXPECT_TRUE(traces.Contains("for no pending request"));
  EXPECT_TRUE(traces.Contains("without a usable transaction number"));
}

// Every attempt times out on the test clock: 1460, and one write per attempt (at least one).
TEST(UsbTransactionExecutor, AllAttemptsTimeOut) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  Fixture f;
  for (auto [attempts, writes] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{5, 5}}) {
    const ULONGLONG before = GetTickCount64();
    std::string reply = "untouched";
    EXPECT_EQ(f.port->Transact(Request("nobody answers"), reply, 15000, attempts), ERROR_TIMEOUT);
    EXPECT_EQ(reply, "");
    EXPECT_GE(GetTickCount64() - before, 15000ull * writes);
    std::string first = f.device.NextRequest(2000);
    for (int i = 1; i < writes; ++i) EXPECT_EQ(f.device.NextRequest(2000), first) << attempts;
    EXPECT_EQ(f.device.NextRequest(50), "") << attempts << " attempts";
  }
  // The reader's read ends only when the clock moves on.
  auto stopped = std::async(std::launch::async, [&] { f.port->Close(); });
  while (stopped.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) clock.Advance(1000);
}

// A short write fails that call and every other pending one with 29; the port is reopened and
// the next call succeeds.
TEST(UsbTransactionExecutor, ShortWriteFailsEveryPendingCall) {
  spooler::FakePortMonitor fake;
  auto state = std::make_shared<UsbPortState>();
  state->table = fake.Table();
  state->monitor = fake.Handle();
  state->portName = u"USB002";
  fake.Table()->pfnOpenPort(fake.Handle(), state->portName.data(), &state->port);
  auto channel = std::make_shared<CPortChannel>(state);
  channel->SetTimeouts(1000, 30000);
  EXPECT_EQ(fake.Timeouts().ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(fake.Timeouts().ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(fake.Timeouts().WriteTotalTimeoutConstant, 30000u);
  CUsbTransactionExecutor executor(channel, u"USB002");
  auto transact = [&](const std::string& r, std::uint32_t timeout) {
    std::vector<unsigned char> response;
    return executor.Transact(reinterpret_cast<const unsigned char*>(r.data()), r.size(), &response, timeout, 1);
  };
  auto waiting = std::async(std::launch::async, [&] { return transact(Request("waits"), 60000); });
  while (fake.Written().find("waits") == std::string::npos) std::this_thread::yield();
  fake.ShortWrites(10);
  EXPECT_EQ(transact(Request("cut short"), 60000), ERROR_WRITE_FAULT);
  EXPECT_EQ(waiting.get(), ERROR_WRITE_FAULT);
  fake.ShortWrites(0);
  // Reopened after the pause: the old handle closed, a new one open.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((fake.Opens() < 2 || fake.OpenHandles() != 1) && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_EQ(fake.Opens(), 2);
  EXPECT_EQ(fake.OpenHandles(), 1);
  auto after = std::async(std::launch::async, [&] { return transact(Request("after"), 60000); });
  while (fake.Written().find("after") == std::string::npos) std::this_thread::yield();
  fake.QueueReply(Reply(3, "ok"));
  EXPECT_EQ(after.get(), 0u);
  executor.Stop();
  EXPECT_EQ(transact(Request("stopped"), 60000), ERROR_INVALID_HANDLE);
  if (HANDLE h = state->TakePort()) fake.Table()->pfnClosePort(h);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// Streams the executor cannot read on: the calls waiting fail with 122, the port is reopened,
// and the next call succeeds.
TEST(UsbTransactionExecutor, ResetsAnUnreadableStreamAndGoesOn) {
  const struct {
    const char* name;
    std::string bytes;
  } streams[] = {
      {"no status line", "JUNK 200 OK\r\n\r\n"},
      {"header block without its end within 64 KiB", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'a')},
      {"body length above 16 MiB", "HTTP/1.1 200 OK\r\nCorvexa-TRX-ID: 1\r\nContent-Length: 16777217\r\n\r\n"},
  };
  for (const auto& s : streams) {
    win32::ManualClock clock;
    win32::ScopedClock use(clock);
    Fixture f;
    auto call = f.Start(Request("pending"), 60000, 1);
    ASSERT_FALSE(f.device.NextRequest().empty());
    f.device.Send(s.bytes);
    EXPECT_EQ(call.get().first, ERROR_INSUFFICIENT_BUFFER) << s.name;
    PassReopenPause(clock);
    ASSERT_TRUE(f.device.Accept()) << s.name;
    auto next = f.Start(Request("next"), 60000, 1);
    std::string request = f.device.NextRequest();
    f.device.Send(Reply(TransactionOf(request), "fine"));
    EXPECT_EQ(next.get().first, 0u) << s.name;
    EXPECT_LE(StopOnClock(*f.port, clock), 1000u) << s.name;
  }
}

// Moves a blocking test clock on in the executor's pause steps until the port's reopen reaches
// the device; false when it does not within 20 s of clock time.
bool ReopenOnClock(monitortest::ScriptedUsbDevice& device, win32::ManualClock& clock) {
  for (int step = 0; step < 200; ++step) {
    if (device.Accept(20)) return true;
    clock.Advance(100);
  }
  return false;
}

// A call waits while `breakStream` spoils the port's connection: the call fails with `code`, and
// the reader then waits in its pause before it reopens the port.
void BreakWhileACallWaits(Fixture& f, win32::ManualClock& clock, const std::function<void()>& breakStream,
                          std::uint32_t code) {
  auto pending = f.Start(Request("pending"), 60000, 1);
  ASSERT_FALSE(f.device.NextRequest().empty());
  breakStream();
  EXPECT_EQ(pending.get().first, code);
  ASSERT_TRUE(clock.WaitForWaiters(1));
}

// The future's result within ten seconds of real time; otherwise a failure, and the clock moves
// on until the call gives up, so that the test ends.
std::pair<std::uint32_t, std::string> ResultOnClock(std::future<std::pair<std::uint32_t, std::string>>& call,
                                                    win32::ManualClock& clock, const char* what) {
  if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": the call did not end";
    while (call.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) clock.Advance(1000);
  }
  return call.get();
}

// The device goes away and a request written while the executor waits to reopen the port fails
// on the dead connection. That failure belongs to the old connection: once the port is open
// again, the request written on the new connection is answered, and the port is not reset once
// more under it (which would leave that reply unread and its request to be run a second time).
TEST(UsbTransactionExecutor, AWriteFailedBeforeTheReopenLeavesTheNewConnectionAlone) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  Fixture f;
  BreakWhileACallWaits(
      f, clock, [&] { f.device.Disconnect(); }, ERROR_DEVICE_NOT_CONNECTED);
  if (HasFatalFailure()) return;
  std::string reply;
  EXPECT_EQ(f.port->Transact(Request("during the pause"), reply, 60000, 1), ERROR_DEVICE_NOT_CONNECTED);
  ASSERT_TRUE(ReopenOnClock(f.device, clock));
  auto next = f.Start(Request("after the reopen"), 60000, 1);
  const std::string request = f.device.NextRequest();
  ASSERT_NE(request.find("after the reopen"), std::string::npos);
  f.device.Send(Reply(TransactionOf(request), "answered"));
  auto [rc, got] = ResultOnClock(next, clock, "the request after the reopen");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(got, Reply(TransactionOf(request), "answered"));
  EXPECT_LE(StopOnClock(*f.port, clock), 1000u);
}

// A request written while the executor waits to reopen the port goes to the connection that the
// reopen closes: it fails then, and it is never written again on the new connection, where the
// printer would run it a second time.
TEST(UsbTransactionExecutor, ARequestWrittenInTheReopenPauseFailsWhenItsConnectionCloses) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  Fixture f;
  BreakWhileACallWaits(
      f, clock, [&] { f.device.Send("JUNK\r\n\r\n"); }, ERROR_INSUFFICIENT_BUFFER);
  if (HasFatalFailure()) return;
  auto during = f.Start(Request("during the pause"), 60000, 5);
  EXPECT_NE(f.device.NextRequest().find("during the pause"), std::string::npos);
  ASSERT_TRUE(ReopenOnClock(f.device, clock));
  EXPECT_EQ(ResultOnClock(during, clock, "the request of the pause").first, ERROR_INVALID_HANDLE);
  EXPECT_EQ(f.device.NextRequest(200), "") << "written again on the new connection";
  EXPECT_LE(StopOnClock(*f.port, clock), 1000u);
}

// The executor goes away within one read time-out while its reader waits in a read, and at once
// while it waits to reopen the port; both on the test clock.
TEST(UsbTransactionExecutor, StopsWithinOneReadTimeout) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  {
    Fixture f;
    EXPECT_LE(StopOnClock(*f.port, clock), 1000u);
  }
  {
    Fixture f;
    auto call = f.Start(Request("pending"), 60000, 1);
    ASSERT_FALSE(f.device.NextRequest().empty());
    f.device.Send("JUNK\r\n\r\n");
    EXPECT_EQ(call.get().first, ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(clock.WaitForWaiters(1));  // in the pause
    const ULONGLONG before = GetTickCount64();
    f.port->executor.reset();
    EXPECT_LE(GetTickCount64() - before, 100u);
  }
}

}  // namespace
