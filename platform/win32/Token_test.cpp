#include "win32/Token.h"

#include <gtest/gtest.h>

#include <thread>

#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/WinError.h"

TEST(Token, ThreadRunsUnderTheGivenTokenUntilReverted) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), nullptr);
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), win32::TokenIdentity(token));
  // Other threads keep their own state.
  const void* seenElsewhere = reinterpret_cast<const void*>(1);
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
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetThreadToken(nullptr, event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetThreadToken(nullptr, reinterpret_cast<HANDLE>(0x4321)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), win32::TokenIdentity(token));
  EXPECT_EQ(win32::TokenIdentity(event), nullptr);
  SetThreadToken(nullptr, nullptr);
  CloseHandle(event);
  CloseHandle(token);
}
