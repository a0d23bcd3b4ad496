// The USB stream's framing functions over bytes: header numbers, body lengths, message ends.
#include <gtest/gtest.h>

#include "UsbFraming.h"

namespace {

using emulator::FrameStatus;

struct NumberCase {
  const char* name;
  // Ends without the empty line, just as NextMessage cuts a block before passing it on.
  const char* block;
  // nullopt stands both for a missing header and for one whose value is refused.
  std::optional<std::uint64_t> expected;
};

// Shares its name with the function under test, so the test body has to call that one as
// emulator::TransactionNumber.
class TransactionNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TransactionNumber, IsReadFromTheHeaderBlock) {
  EXPECT_EQ(emulator::TransactionNumber(GetParam().block), GetParam().expected);
}

// Largest and TooLarge sit on either side of the 64-bit limit, one apart. In BlanksAround the
// space and tab before the colon are skipped and the value is trimmed to 42. In LongerName the
// character after the 14 matched ones is an s, not a colon, and InTheValueOfAnother fails because
// its line starts with X.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TransactionNumber,
    ::testing::Values(NumberCase{"Last", "POST / HTTP/1.1\r\nContent-Length: 3\r\nCorvexa-TRX-ID: 17", 17},
                      NumberCase{"AnyCase", "POST / HTTP/1.1\r\ncorvexa-trx-id: 5", 5},
                      NumberCase{"BlanksAround", "POST / HTTP/1.1\r\nCorvexa-TRX-ID \t:  42 ", 42},
                      NumberCase{"Largest", "GET / HTTP/1.1\r\nCorvexa-TRX-ID: 18446744073709551615", UINT64_MAX},
                      NumberCase{"TooLarge", "GET / HTTP/1.1\r\nCorvexa-TRX-ID: 18446744073709551616", std::nullopt},
                      NumberCase{"NotDecimal", "GET / HTTP/1.1\r\nCorvexa-TRX-ID: 12a", std::nullopt},
                      NumberCase{"Negative", "GET / HTTP/1.1\r\nCorvexa-TRX-ID: -3", std::nullopt},
                      NumberCase{"Empty", "GET / HTTP/1.1\r\nCorvexa-TRX-ID:", std::nullopt},
                      NumberCase{"Absent", "GET / HTTP/1.1\r\nHost: p", std::nullopt},
                      // A longer name that starts with the header's is another header.
                      NumberCase{"LongerName", "GET / HTTP/1.1\r\nCorvexa-TRX-IDs: 4", std::nullopt},
                      NumberCase{"InTheValueOfAnother", "GET / HTTP/1.1\r\nX: Corvexa-TRX-ID: 4", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
  const char* name;
  const char* block;
  // A plain number, since BodyLength gives 0 when no length can be read.
  std::uint64_t expected;
};

class BodyLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BodyLength, ComesFromEitherLengthHeader) {
  EXPECT_EQ(emulator::BodyLength(GetParam().block), GetParam().expected);
}

// BothContentLengthWins puts the losing header first, which shows that the choice does not depend
// on order: the whole block is searched for Content-Length before the other name is tried.
// OwnHeader also relies on names matching from the start of a line, not in the middle of one.
INSTANTIATE_TEST_SUITE_P(Blocks, BodyLength,
                         ::testing::Values(LengthCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 120", 120},
                                           LengthCase{"OwnHeader", "HTTP/1.1 200 OK\r\nCorvexa-Content-Length: 64", 64},
                                           LengthCase{
                                               "BothContentLengthWins",
                                               "HTTP/1.1 200 OK\r\nCorvexa-Content-Length: 64\r\nContent-Length: 9", 9},
                                           LengthCase{"Neither", "GET / HTTP/1.1\r\nHost: p", 0},
                                           // Blanks before the colon are not allowed for the lengths.
                                           LengthCase{"BlankBeforeColon", "HTTP/1.1 200 OK\r\nContent-Length : 7", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NextMessage, FindsWhereEachMessageEnds) {
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCorvexa-TRX-ID: 1\r\n\r\nhello";
  const std::string second = "HTTP/1.1 200 OK\r\nCorvexa-TRX-ID: 2\r\n\r\n";
  std::size_t size = 0;
  // The second message follows directly, so the size must stop at the end of the first, at 62
  // bytes, and not at the end of the buffer.
  ASSERT_EQ(emulator::NextMessage(first + second, UINT64_MAX, size), FrameStatus::Complete);
  EXPECT_EQ(size, first.size());
  // Without a length header the body is empty, and the message ends with its empty line.
  ASSERT_EQ(emulator::NextMessage(second, UINT64_MAX, size), FrameStatus::Complete);
  EXPECT_EQ(size, second.size());
  // Cuts below 57 bytes lack the end of the header block; those from 57 to 61 have it but lack
  // part of the body. Both must ask for more bytes.
  for (std::size_t cut = 0; cut < first.size(); ++cut)
    EXPECT_EQ(emulator::NextMessage(first.substr(0, cut), UINT64_MAX, size), FrameStatus::Incomplete) << cut;
  // The message is all there, but its body of 5 is over the limit of 4.
  EXPECT_EQ(emulator::NextMessage(first, 4, size), FrameStatus::TooLarge);
}

TEST(InsertHeader, GoesAtTheEndOfTheHeaderBlock) {
  EXPECT_EQ(emulator::InsertHeader("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "Corvexa-TRX-ID", "8"),
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nCorvexa-TRX-ID: 8\r\n\r\nok");
  // With no empty line there is no place to insert at, and the text comes back unchanged.
  EXPECT_EQ(emulator::InsertHeader("no header end", "Corvexa-TRX-ID", "8"), "no header end");
}

}  // namespace
