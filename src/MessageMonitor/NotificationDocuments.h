// The texts of printer messages: the message-box request and the dismissal request (notification
// library to notification client, over a spooler notification channel of the type
// MessageBoxNotificationType), the client's answers (back when it closes the channel) and the
// PrinterAction document (notification library to the language monitor, as the input of a
// "\Driver.Action:Set" bidirectional request). Texts are UTF-16; nothing is written with line
// breaks or indentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/Unknwn.h"

// The notification type of every request and answer, the same in the sender and the client.
inline constexpr GUID MessageBoxNotificationType = {
    0xF6853F92, 0xEB31, 0x4E23, {0xB6, 0xE7, 0xFD, 0x69, 0x05, 0x61, 0x53, 0xF0}};
// The type of the data object with which the sender closes a channel on which the peer sent a
// notification of its own.
inline constexpr GUID ChannelCloseNotificationType = {
    0x0B20806A, 0x328A, 0x4E1C, {0x93, 0x1C, 0x02, 0x50, 0x30, 0x85, 0x74, 0xC7}};

// The namespaces of the asynchronous print UI schema, version 1.
inline constexpr char16_t kAsyncUiRequestNamespace[] = u"http://schemas.microsoft.com/2003/print/asyncui/v1/request";
inline constexpr char16_t kAsyncUiResponseNamespace[] = u"http://schemas.microsoft.com/2003/print/asyncui/v1/response";

// The printer actions the language monitor receives.
inline constexpr std::int32_t kActionCancel = 100;   // Cancel, the single OK, or an answer without meaning
inline constexpr std::int32_t kActionResume = 101;   // OK of a box with OK and Cancel
inline constexpr std::int32_t kActionRetry = 102;    // Retry of a box with Retry and Cancel
inline constexpr std::int32_t kActionDisplayed = 5;  // the box asked about is displayed
inline constexpr std::int32_t kActionNotShown = 6;   // the box asked about is not displayed

// "&", "<", ">" and the double quote as entity references, for a text inside an attribute value
// in double quotes.
std::u16string EscapeXmlAttribute(std::u16string_view text);

// What the request document shows: the string identifiers live in the message resource library
// `resourceDll`; a button whose string identifier is 0 is left out.
struct MessageBoxContent {
  std::int32_t titleStringId = 0;
  std::int32_t bodyStringId = 0;
  std::u16string resourceDll;
  std::u16string serviceCode;
  std::u16string suppliesReorderUrl;
  std::u16string suppliesReorderUrlBodyText;
  std::u16string helpUrl;
  std::int32_t button1StringId = 0;  // buttonID 1
  std::int32_t button2StringId = 0;  // buttonID 2
};

// The request document (without the tags that follow it).
std::u16string FormatRequestXml(const MessageBoxContent& content);
// The request: the document (possibly empty) followed by " buttonStyle=", " printerNameTag=" and
// " clientComputerNameTag=" with their values.
std::u16string MessageBoxRequest(std::u16string_view document, std::int32_t buttonStyle, std::u16string_view printer,
                                 std::u16string_view clientComputer);
// "DismissNotification " and the tags; with `displayedQuery` the question whether the box is
// still displayed.
std::u16string DismissNotificationRequest(std::u16string_view printer, std::u16string_view clientComputer,
                                          bool displayedQuery);

// The client's answers: the pressed button (1 or 2) or the status (5 or 6).
std::u16string ButtonReply(std::int32_t buttonId);
std::u16string StatusReply(std::int32_t status);

// The document of a printer action for the language monitor.
std::u16string PrinterActionDocument(std::int32_t action, std::int32_t printerJobId, std::int32_t errorCode,
                                     std::u16string_view portName);

// A request as the client reads it: the tags are cut from the end, each at its last occurrence,
// so a printer name that holds a tag's text is read whole.
struct RequestTags {
  bool hasClientComputer = false;
  std::u16string clientComputerName;
  bool hasPrinter = false;
  std::u16string printerName;
  bool dismissal = false;       // a DismissNotification request
  bool displayedQuery = false;  // a dismissal that asks whether the box is displayed
  bool hasButtonStyle = false;
  std::int32_t buttonStyle = 0;  // the leading decimal digits after "buttonStyle="
  std::u16string document;       // what remains: the request document
};
RequestTags ReadRequestTags(std::u16string_view request);

// The single digit before the first "</Status>" (or "</buttonID>") of an answer: −1 without the
// tag, 0 when the character before it is not a digit (or there is none). "12" gives 2.
std::int32_t ExtractStatusValue(std::u16string_view answer);
std::int32_t ExtractButtonIdValue(std::u16string_view answer);

// A channel payload as text: the bytes copied into a zero-filled buffer of whole UTF-16 units
// plus one, read up to the first NUL. An odd size or garbage gives some text, never more than
// the payload holds.
std::u16string PayloadText(const BYTE* data, std::size_t size);
