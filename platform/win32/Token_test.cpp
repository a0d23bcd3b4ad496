/*
 * Checks that impersonation belongs to one thread, survives a refused change and is logged in
 * order. Tokens are compared by identity, the object's address, rather than by handle. Each test
 * ends by reverting the thread, because the token would otherwise carry over to the next test run
 * on it.
 */
#include "win32/Token.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Thread.h"
#include "win32/WinError.h"

TEST(Token, ThreadRunsUnderTheGivenTokenUntilReverted) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), nullptr);
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), win32::TokenIdentity(token));
  // Other threads keep their own state.
  const void* seenElsewhere = reinterpret_cast<const void*>(1);
  // The variable starts as a non-null dummy, so the null seen afterwards must have been written by
  // the other thread.
  std::thread([&] { seenElsewhere = win32::CurrentThreadTokenIdentity(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), nullptr);
  CloseHandle(token);
}

TEST(Token, HandleThatIsNoTokenIsRefusedAndChangesNothing) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  // A valid handle of the wrong kind; the made-up value 0x4321 further down covers a handle that
  // names no object. Both must give the same error.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetThreadToken(nullptr, event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetThreadToken(nullptr, reinterpret_cast<HANDLE>(0x4321)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Both refusals came while a token was set, so this shows that the earlier token is still in
  // force.
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), win32::TokenIdentity(token));
  EXPECT_EQ(win32::TokenIdentity(event), nullptr);
  // Reverts before the handles are closed, so that no later test starts under this token.
  SetThreadToken(nullptr, nullptr);
  CloseHandle(event);
  CloseHandle(token);
}

TEST(Token, RecordHoldsEverySetRevertAndUseInOrder) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
  // The log is shared by the whole process, so entries left by earlier tests must go before the
  // count is checked.
  win32::ClearThreadTokenEvents();
  win32::NoteThreadTokenUse("before");
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  win32::NoteThreadTokenUse("during");
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
  // The process pseudo handle names no token, so the call fails before anything is logged.
  EXPECT_FALSE(SetThreadToken(nullptr, GetCurrentProcess()));  // refused: not recorded
  using Kind = win32::ThreadTokenEvent::Kind;
  const auto events = win32::ThreadTokenEvents();
  // Use, Set, Use and Revert: the refused call adds no fifth entry.
  ASSERT_EQ(events.size(), 4u);
  const void* identity = win32::TokenIdentity(token);
  // Noted before any token was set, so the use is logged with a null identity.
  EXPECT_TRUE(events[0].kind == Kind::Use && events[0].token == nullptr && std::string(events[0].what) == "before");
  EXPECT_TRUE(events[1].kind == Kind::Set && events[1].token == identity);
  EXPECT_TRUE(events[2].kind == Kind::Use && events[2].token == identity && std::string(events[2].what) == "during");
  EXPECT_TRUE(events[3].kind == Kind::Revert && events[3].token == nullptr);
  for (const auto& event : events) EXPECT_EQ(event.threadId, GetCurrentThreadId());
  win32::ClearThreadTokenEvents();
  EXPECT_TRUE(win32::ThreadTokenEvents().empty());
  CloseHandle(token);
}
