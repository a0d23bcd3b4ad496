/*
 * Checks the request readers and parsers with literal documents, and the time-out with real values
 * written under the user's registry key. Most cases sit in tables that a loop runs through one
 * reader signature. Outputs start with a marker value, so a reader that leaves them alone on
 * failure is noticed. The keys are not removed afterwards; the tests stay apart by using different
 * queue names, and "No Key Queue" must never be given a key, because its tests expect the default
 * of 5.
 */
#include "SmartCardRequests.h"

#include <gtest/gtest.h>

#include "win32/Registry.h"
#include "win32/WinError.h"

namespace {

// Writes the user's MaxSeconds value of the printer: a REG_DWORD, or a text to test other types.
void SetMaxSeconds(const std::u16string& printer, const DWORD* value, const char16_t* text = nullptr) {
  // The ASSERT macros return from the function they stand in, which therefore has to be void. A
  // failure here ends this helper but not the test that called it.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Mirelda\\Orvanta\\" + printer).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // With both pointers null, the key is created and left without the value.
  if (value) {
    ASSERT_EQ(RegSetValueExW(key, u"MaxSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof *value),
              ERROR_SUCCESS);
  } else if (text) {
    const std::u16string s(text);
    // The size is in bytes and includes the terminator: "30" gives (2 + 1) * 2 = 6.
    ASSERT_EQ(RegSetValueExW(key, u"MaxSeconds", 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                             static_cast<DWORD>((s.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

TEST(SmartCardRequests, MaxSecondsComesFromTheUsersPrinterKeyElseFive) {
  std::uint32_t seconds = 0;
  // A null out pointer is the one case that returns false; a missing key still counts as success.
  EXPECT_FALSE(ReadSmartCardMaxSeconds(u"Card Queue A", nullptr));

  // No key at all: 5, and reading creates no key.
  ASSERT_TRUE(ReadSmartCardMaxSeconds(u"Card Queue A", &seconds));
  EXPECT_EQ(seconds, 5u);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Mirelda\\Orvanta\\Card Queue A", 0, KEY_READ, &key),
            ERROR_SUCCESS);

  const DWORD thirty = 30;
  const DWORD zero = 0;
  SetMaxSeconds(u"Card Queue B", &thirty);
  SetMaxSeconds(u"Card Queue C", &zero);
  // The text "30" must not be taken as the number 30, so 5 is expected.
  SetMaxSeconds(u"Card Queue D", nullptr, u"30");
  SetMaxSeconds(u"Card Queue E", nullptr);  // the key without the value
  const struct {
    const char16_t* printer;
    std::uint32_t expected;
  } cases[] = {{u"Card Queue B", 30}, {u"Card Queue C", 5}, {u"Card Queue D", 5}, {u"Card Queue E", 5}};
  for (const auto& c : cases) {
    // Zero is never a valid result, so a value left unwritten cannot pass for the default.
    seconds = 0;
    ASSERT_TRUE(ReadSmartCardMaxSeconds(c.printer, &seconds));
    // Copying the units one by one into a narrow string works because the queue names are ASCII.
    EXPECT_EQ(seconds, c.expected) << std::string(c.printer, c.printer + std::char_traits<char16_t>::length(c.printer));
  }
}

TEST(SmartCardRequests, TextRequestsNeedTheirElementWithText) {
  const DWORD thirty = 30;
  // Thirty differs from the default, so the loop below can tell that the registry was read, even
  // for refused documents.
  SetMaxSeconds(u"Text Queue", &thirty);
  using Reader = bool (*)(const std::u16string&, const std::u16string&, std::string&, std::uint32_t&);
  // The refused documents cover an empty element, a wrong root, a missing child, an unclosed tag,
  // empty text and a child name in the wrong case.
  const struct {
    Reader read;
    const char16_t* document;
    bool ok;
    const char* value;
  } cases[] = {
      {ReadGetAttribRequest, u"<SmartcardGetAttrib><Attr>0x00090303</Attr></SmartcardGetAttrib>", true, "0x00090303"},
      {ReadGetAttribRequest, u"<SmartcardGetAttrib><Attr></Attr></SmartcardGetAttrib>", false, ""},
      {ReadGetAttribRequest, u"<SmartcardConnect><Attr>1</Attr></SmartcardConnect>", false, ""},
      {ReadConnectRequest, u"<SmartcardConnect><PreferredProtocol>T1</PreferredProtocol></SmartcardConnect>", true,
       "T1"},
      {ReadConnectRequest, u"<SmartcardConnect/>", false, ""},
      {ReadConnectRequest, u"<SmartcardConnect><PreferredProtocol>T1</SmartcardConnect>", false, ""},
      {ReadConnectRequest, u"", false, ""},
      {ReadDisconnectRequest, u"<SmartcardDisconnect><Disposition>Unpower</Disposition></SmartcardDisconnect>", true,
       "Unpower"},
      // Non-ASCII text goes on in the ANSI code page (UTF-8 here).
      {ReadDisconnectRequest, u"<SmartcardDisconnect><Disposition>\u00e9ject</Disposition></SmartcardDisconnect>", true,
       "\xc3\xa9ject"},
      {ReadDisconnectRequest, u"<SmartcardDisconnect><disposition>Unpower</disposition></SmartcardDisconnect>", false,
       ""},
  };
  for (const auto& c : cases) {
    // Refused documents expect "", so this marker shows that the output is overwritten and not
    // just left alone.
    std::string value = "stale";
    std::uint32_t seconds = 0;
    const std::u16string document(c.document);
    EXPECT_EQ(c.read(document, u"Text Queue", value, seconds), c.ok) << std::string(document.begin(), document.end());
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(seconds, 30u);
  }
}

TEST(SmartCardRequests, ReconnectNeedsProtocolAndInitialization) {
  std::string protocol;
  std::string initialization;
  std::uint32_t seconds = 0;
  EXPECT_TRUE(
      ReadReconnectRequest(u"<SmartcardReconnect><PreferredProtocol>T0</PreferredProtocol>"
                           u"<Initialization>Reset</Initialization></SmartcardReconnect>",
                           u"No Key Queue", protocol, initialization, seconds));
  EXPECT_EQ(protocol, "T0");
  EXPECT_EQ(initialization, "Reset");
  EXPECT_EQ(seconds, 5u);

  // The strings still hold "T0" and "Reset" from the first call, so the empty initialization below
  // proves that it was replaced.
  EXPECT_FALSE(
      ReadReconnectRequest(u"<SmartcardReconnect><PreferredProtocol>T0</PreferredProtocol>"
                           u"</SmartcardReconnect>",
                           u"No Key Queue", protocol, initialization, seconds));
  // The protocol was read before the missing element ended the reading, so it is handed out
  // although the call returns false.
  EXPECT_EQ(protocol, "T0");
  EXPECT_EQ(initialization, "");
  // A missing protocol ends the reading: the initialization after it is not taken either.
  EXPECT_FALSE(
      ReadReconnectRequest(u"<SmartcardReconnect><Initialization>Reset</Initialization>"
                           u"</SmartcardReconnect>",
                           u"No Key Queue", protocol, initialization, seconds));
  EXPECT_EQ(protocol, "");
  EXPECT_EQ(initialization, "");
}

TEST(SmartCardRequests, BuffersAreDecodedBase64IgnoringPaddingAndLineBreaks) {
  using Reader = bool (*)(const std::u16string&, const std::u16string&, std::uint32_t&, std::vector<BYTE>&);
  // In Base64 this is "AKQEAA": A, K, Q, E are 0, 10, 16, 4, which join to the 24 bits 0x00A404,
  // and the last "AA" holds the final zero byte.
  const std::vector<BYTE> select = {0x00, 0xA4, 0x04, 0x00};
  // The "/w" case is the shortest that gives a byte: 63 and 48 are the bits 111111 110000, whose
  // first eight make 0xFF.
  const struct {
    Reader read;
    const char16_t* document;
    std::vector<BYTE> bytes;  // empty: refused
  } cases[] = {
      {ReadTransmitRequest, u"<SmartcardTransmit><SendBuffer>AKQEAA==</SendBuffer></SmartcardTransmit>", select},
      {ReadTransmitRequest, u"<SmartcardTransmit><SendBuffer>AKQE\r\n AA</SendBuffer></SmartcardTransmit>", select},
      {ReadTransmitRequest,
       u"<SmartcardTransmit><SendBuffer>\r\n  AK QE\r\nAA = =\r\n</SendBuffer></SmartcardTransmit>", select},
      {ReadTransmitRequest, u"<SmartcardTransmit><SendBuffer>====</SendBuffer></SmartcardTransmit>", {}},
      {ReadTransmitRequest, u"<SmartcardTransmit><SendBuffer>   </SendBuffer></SmartcardTransmit>", {}},
      // A single character left over gives no byte.
      {ReadTransmitRequest, u"<SmartcardTransmit><SendBuffer>A</SendBuffer></SmartcardTransmit>", {}},
      {ReadTransmitRequest, u"<SmartcardTransmit><InBuffer>AKQEAA==</InBuffer></SmartcardTransmit>", {}},
      {ReadTransmitRequest, u"<SmartcardTransmit><SendBuffer>AKQEAA==</SendBuffer>", {}},
      {ReadControlRequest, u"<SmartcardControl><InBuffer>AKQEAA==</InBuffer></SmartcardControl>", select},
      {ReadControlRequest, u"<SmartcardControl><InBuffer>/w</InBuffer></SmartcardControl>", {0xFF}},
      {ReadControlRequest, u"<SmartcardControl><SendBuffer>AKQEAA==</SendBuffer></SmartcardControl>", {}},
  };
  for (const auto& c : cases) {
    // A leftover byte that must be gone afterwards, both when the buffer is replaced and when the
    // document is refused.
    std::vector<BYTE> bytes = {0x55};
    std::uint32_t seconds = 0;
    const std::u16string document(c.document);
    // The expected result follows from the bytes: an empty list in the table means false.
    EXPECT_EQ(c.read(document, u"No Key Queue", seconds, bytes), !c.bytes.empty())
        << std::string(document.begin(), document.end());
    EXPECT_EQ(bytes, c.bytes) << std::string(document.begin(), document.end());
    EXPECT_EQ(seconds, 5u);
  }

  // A long buffer decodes whole.
  std::vector<BYTE> many(3000);
  // Since 7 is odd, the low byte of i * 7 takes all 256 values before it repeats.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<BYTE>(i * 7);
  std::u16string text;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The size 3000 is a multiple of 3, so i + 2 stays in range and no padding is needed.
  for (std::size_t i = 0; i < many.size(); i += 3) {
    const unsigned v = many[i] << 16 | many[i + 1] << 8 | many[i + 2];
    // Takes the 24 bits as four groups of six, highest first; a group's value is its character's
    // index in the alphabet.
    for (int s = 18; s >= 0; s -= 6) text += static_cast<char16_t>(kAlphabet[(v >> s) & 63]);
    // Here i goes up in threes, so this is true for every 19th group and breaks the text after 19
    // * 4 = 76 characters.
    if (i % 57 == 54) text += u"\r\n";
  }
  std::vector<BYTE> bytes;
  std::uint32_t seconds = 0;
  EXPECT_TRUE(ReadTransmitRequest(u"<SmartcardTransmit><SendBuffer>" + text + u"</SendBuffer></SmartcardTransmit>",
                                  u"No Key Queue", seconds, bytes));
  // The 4000 characters and 52 line breaks make 4104 units, so ReadBuffer sets aside 3081 bytes,
  // enough for these 3000.
  EXPECT_EQ(bytes, many);
}

TEST(SmartCardRequests, ParsersFillTheRecordUpToTheFirstMissingElement) {
  SmartCardRequest request;
  ParseSmartcardReconnect(request,
                          u"<SmartcardReconnect><PreferredProtocol>T1</PreferredProtocol>"
                          u"<Initialization>Leave</Initialization></SmartcardReconnect>");
  EXPECT_EQ(request.preferredProtocol, u"T1");
  EXPECT_EQ(request.initialization, u"Leave");

  SmartCardRequest control;
  // A, Q, I, D are 0, 16, 8, 3, which join to 0x010203.
  ParseSmartcardControl(control, u"<SmartcardControl><InBuffer>AQID</InBuffer></SmartcardControl>");
  EXPECT_EQ(control.bufferText, u"AQID");
  EXPECT_EQ(control.bytes, (std::vector<BYTE>{1, 2, 3}));

  SmartCardRequest broken;
  // The Attr element is complete, but the root is never closed, and so nothing is taken from the
  // document.
  ParseSmartcardGetAttrib(broken, u"<SmartcardGetAttrib><Attr>x</Attr>");
  EXPECT_EQ(broken.attribute, u"");
}

}  // namespace
