/*
 * Tests pipes through the public handle calls: unlimited buffering, the waiting read, the end of
 * the data and the refusals. PipePair owns both handles for the length of a test and can close
 * either one early, which is how the tests bring about a broken pipe.
 */
#include "win32/Pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "win32/Handle.h"
#include "win32/WinError.h"

namespace {

struct PipePair {
  HANDLE read = nullptr, write = nullptr;
  PipePair() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0)); }
  ~PipePair() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
  }
  // The handle is set to null after closing so that the destructor does not close it again.
  void CloseWriter() { CloseHandle(write), write = nullptr; }
  void CloseReader() { CloseHandle(read), read = nullptr; }
};

DWORD Available(HANDLE h) {
  // Starts at a count no test expects, so a call that stored nothing could not pass for an empty
  // pipe.
  DWORD total = 12345;
  PeekNamedPipe(h, nullptr, 0, nullptr, &total, nullptr);
  return total;
}

}  // namespace

TEST(Pipe, HoldsMoreThanAKernelPipeWithoutBlockingTheWriter) {
  PipePair p;
  // 1048576 bytes are written before anything is read on the same thread, so a write that waited
  // for space would hang here.
  std::string big(1 << 20, 'z');
  // Marks the last of the 8 bytes that the peek copies.
  big[7] = 'q';
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(p.write, big.data(), DWORD(big.size()), &written, nullptr));
  EXPECT_EQ(written, big.size());
  EXPECT_EQ(Available(p.read), big.size());

  char head[8] = {};
  DWORD copied = 0, total = 0;
  ASSERT_TRUE(PeekNamedPipe(p.read, head, sizeof head, &copied, &total, nullptr));
  EXPECT_EQ(copied, 8u);
  EXPECT_EQ(head[7], 'q');
  EXPECT_EQ(total, big.size());  // a peek takes nothing

  // Ten bytes more than were written: the read must return with what is there instead of waiting
  // for the full count.
  std::string back(big.size() + 10, '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(p.read, back.data(), DWORD(back.size()), &read, nullptr));
  EXPECT_EQ(read, big.size());  // a read takes what is there, up to the count
  back.resize(read);
  EXPECT_EQ(back, big);
  EXPECT_EQ(Available(p.read), 0u);
}

TEST(Pipe, ReadWaitsForTheWriterAndEndsWhenItCloses) {
  PipePair p;
  std::thread writer([&] {
    DWORD n = 0;
    WriteFile(p.write, "abc", 3, &n, nullptr);
  });
  char buffer[3] = {};
  DWORD read = 0;
  // May start before the writer thread does, in which case it blocks until bytes arrive.
  ASSERT_TRUE(ReadFile(p.read, buffer, 3, &read, nullptr));
  writer.join();
  EXPECT_GE(read, 1u);

  p.CloseWriter();
  DWORD rest = 0;
  // Closing the writer keeps unread bytes, so a short first read can be completed. After a full
  // one the pipe is drained, and another read would fail.
  if (read < 3) EXPECT_TRUE(ReadFile(p.read, buffer + read, 3 - read, &rest, nullptr));
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Drained and the writer gone: broken, for the read and for a peek.
  EXPECT_FALSE(ReadFile(p.read, buffer, 3, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(PeekNamedPipe(p.read, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST(Pipe, EachEndRefusesTheOtherDirectionAndAWriteWithoutReaderFails) {
  PipePair p;
  DWORD n = 0;
  char c = 'x';
  EXPECT_FALSE(WriteFile(p.read, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(p.write, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(PeekNamedPipe(p.write, nullptr, 0, nullptr, nullptr, nullptr));
  // The write handle stays open, so the next write fails because of the missing reader and not
  // because of its own handle.
  p.CloseReader();
  EXPECT_FALSE(WriteFile(p.write, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_FALSE(CreatePipe(nullptr, nullptr, nullptr, 0));
}
