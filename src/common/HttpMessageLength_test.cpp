// The header rules of the USB transaction framing, as a table of header blocks.
#include "common/HttpMessageLength.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One header block, given without its closing empty line as CompleteMessageLength would pass it,
// and the two numbers expected from it; nullopt means that the header must count as absent.
struct HeaderCase {
  const char* name;
  std::string block;
  std::optional<std::uint64_t> length;
  std::optional<std::uint64_t> transaction;
};

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

// Comparing optionals checks presence as well as value, so a length of 0 and a missing length are
// different results.
TEST_P(HeaderRules, LengthAndTransaction) {
  const HeaderCase& c = GetParam();
  EXPECT_EQ(ParseContentLength(c.block), c.length) << c.name;
  EXPECT_EQ(ParseTransactionId(c.block), c.transaction) << c.name;
}

// Each block exercises both parsers, which differ on blanks before the colon: "Content-Length : 9"
// is passed over, while "corvexa-trx-id : 1" counts. The pair of 20-digit numbers sits on either
// side of the 64-bit limit: 18446744073709551615 is the last that fits.
INSTANTIATE_TEST_SUITE_P(
    Framing, HeaderRules,
    ::testing::Values(
        HeaderCase{"lower case names, blanks around the transaction colon",
                   "HTTP/1.1 200 OK\r\ncorvexa-trx-id : 1 \r\ncontent-length: 3", 3, 1},
        HeaderCase{"blank before the length colon: Corvexa-Content-Length counts",
                   "HTTP/1.1 200 OK\r\nContent-Length : 9\r\nCorvexa-Content-Length: 3\r\nCorvexa-TRX-ID: 2", 3, 2},
        HeaderCase{"both lengths: Content-Length wins",
                   "HTTP/1.1 200 OK\r\nCorvexa-Content-Length: 3\r\nContent-Length: 4\r\nCorvexa-TRX-ID:\t7\t", 4, 7},
        HeaderCase{"a letter in the transaction number", "HTTP/1.1 200 OK\r\nCorvexa-TRX-ID: 1a\r\nContent-Length: 0",
                   0, std::nullopt},
        HeaderCase{"tabs before the transaction colon", "HTTP/1.1 200 OK\r\nCorvexa-TRX-ID\t\t:42", std::nullopt, 42},
        HeaderCase{"names must start a line", "HTTP/1.1 200 OK\r\nX-Corvexa-TRX-ID: 5\r\nX-Content-Length: 5",
                   std::nullopt, std::nullopt},
        HeaderCase{"a line without a colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\nCorvexa-TRX-ID 5", std::nullopt,
                   std::nullopt},
        HeaderCase{"a value beyond 64 bits",
                   "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n"
                   "Corvexa-TRX-ID: 18446744073709551615",
                   std::nullopt, 18446744073709551615ull},
        HeaderCase{"an empty value", "HTTP/1.1 200 OK\r\nContent-Length:\r\nCorvexa-TRX-ID: ", std::nullopt,
                   std::nullopt},
        HeaderCase{"the header on the block's first line", "Corvexa-TRX-ID: 9", std::nullopt, 9}));

TEST(HeaderRules, FindHeaderLineGivesTheTrimmedValue) {
  // The header is on the second line and written with another case, and the two blanks on each
  // side of the value must go.
  EXPECT_EQ(FindHeaderLine("A: 1\r\nHost:  p  \r\n", "host", false), std::optional<std::string_view>("p"));
  // The same line is refused or accepted by the flag alone.
  EXPECT_EQ(FindHeaderLine("Host :p", "Host", false), std::nullopt);
  EXPECT_EQ(FindHeaderLine("Host :p", "Host", true), std::optional<std::string_view>("p"));
}

}  // namespace
