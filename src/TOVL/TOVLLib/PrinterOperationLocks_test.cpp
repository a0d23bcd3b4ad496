/*
 * Checks that PrinterOperationLocks gives one lock for each exact address text: the same pointer
 * on every repeat and through Instance() again, another for other text, and a usable one for "".
 */
#include "PrinterOperationLocks.h"

#include <gtest/gtest.h>

TEST(PrinterOperationLocks, OneLockPerAddressTextExactly) {
  PrinterOperationLocks& locks = PrinterOperationLocks::Instance();
  const auto first = locks.get("127.0.0.2");
  EXPECT_EQ(first, locks.get("127.0.0.2"));
  EXPECT_EQ(first, PrinterOperationLocks::Instance().get("127.0.0.2"));
  EXPECT_NE(first, locks.get("127.0.0.3"));
  // The same printer named differently is another key.
  EXPECT_NE(first, locks.get("127.000.0.2"));
  const auto empty = locks.get("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty, locks.get(""));
  EXPECT_NE(empty, first);
}
