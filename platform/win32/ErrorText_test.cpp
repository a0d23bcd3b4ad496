/*
 * Checks the texts, the error codes and the buffer handling of FormatMessage against known
 * messages.
 */
#include "win32/ErrorText.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/LocalMemory.h"
#include "win32/WinError.h"

namespace {

std::u16string SystemText(DWORD code, DWORD flags = 0) {
  WCHAR buffer[1024];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | flags, nullptr, code, 0,
                                 buffer, 1024, nullptr);
  return n ? std::u16string(buffer, n) : u"<none>";
}

}  // namespace

// The HRESULT cases reach their texts by two routes: E_INVALIDARG is 0x80070057, whose lower half
// 0x57 is ERROR_INVALID_PARAMETER, while E_FAIL is found whole in the table of HRESULTs.
TEST(ErrorText, SystemMessages) {
  const struct {
    DWORD code;
    const char16_t* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
      {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n"},
      {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
      {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), u"Access is denied.\r\n"},
      {static_cast<DWORD>(E_FAIL), u"Unspecified error\r\n"},
      {static_cast<DWORD>(E_INVALIDARG), u"The parameter is incorrect.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemText(c.code), c.text) << c.code;
  EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, FORMAT_MESSAGE_MAX_WIDTH_MASK), u"Access is denied.");
}

TEST(ErrorText, UnknownCodesHaveNoText) {
  WCHAR buffer[64] = {u'x'};
  // Cleared so that the error read below must come from this call.
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0x12345678, 0, buffer,
                           64, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(SystemText(99999), u"<none>");
}

TEST(ErrorText, BufferRules) {
  WCHAR small[8];
  // The text needs 20 characters with its line end and terminator, so 8 are too few.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 8, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  LPWSTR allocated = nullptr;
  // Size 0 sets no minimum, so the block is as large as the text needs; the pointer's own address
  // is passed in place of a buffer.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated, n), u"The system cannot find the file specified.\r\n");
  // LocalFree returns null on success.
  EXPECT_EQ(LocalFree(allocated), nullptr);

  char narrow[128];
  const DWORD m = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PATH_NOT_FOUND, 0, narrow, 128, nullptr);
  EXPECT_EQ(std::string(narrow, m), "The system cannot find the path specified.\r\n");

  // Only system messages are offered.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, small, 8, nullptr), 0u);
  // The flag is refused before the buffer is looked at, so its 8 characters play no part.
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}
