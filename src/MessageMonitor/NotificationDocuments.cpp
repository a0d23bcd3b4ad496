/*
 * Builds and reads the texts that carry printer messages between the sender, the client and the
 * language monitor. A message-box request is XML followed by plain tags, and ReadRequestTags takes
 * such a text apart from its end, so the order in which the writers append tags and the order in
 * which the reader cuts them must match. Answers are small XML texts whose value stands directly
 * before its end tag, which is where the Extract functions look. The functions share no state.
 */
#include "MessageMonitor/NotificationDocuments.h"

#include <vector>

namespace {

// Digits and the minus sign are ASCII, so widening each char gives the right UTF-16 unit. The
// 64-bit parameter takes 32-bit values unchanged: -1 becomes "-1".
std::u16string Decimal(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string Quoted(std::u16string_view text) { return u"\"" + EscapeXmlAttribute(text) + u"\""; }

// Cuts the tag at its last occurrence: its value is everything after it, and the text ends before
// the character that precedes it (the blank).
bool CutTag(std::u16string& text, std::u16string_view tag, std::u16string& value) {
  const std::size_t at = text.rfind(tag);
  if (at == std::u16string::npos) return false;
  value = text.substr(at + tag.size());
  // Cutting one character more than the tag drops the blank before it: "<d/> buttonStyle=21"
  // leaves "<d/>" and the value "21". At position 0 there is no such character, and at - 1 would
  // wrap round.
  text.resize(at == 0 ? 0 : at - 1);
  return true;
}

std::int32_t DigitBefore(std::u16string_view answer, std::u16string_view tag) {
  const std::size_t at = answer.find(tag);
  if (at == std::u16string_view::npos) return -1;
  if (at == 0) return 0;
  const char16_t c = answer[at - 1];
  return c >= u'0' && c <= u'9' ? c - u'0' : 0;
}

}  // namespace

std::u16string EscapeXmlAttribute(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped a second
  // time.
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string FormatRequestXml(const MessageBoxContent& c) {
  const std::u16string dll = Quoted(c.resourceDll);
  std::u16string xml = u"<?xml version=\"1.0\" ?><asyncPrintUIRequest xmlns=\"";
  xml += kAsyncUiRequestNamespace;
  xml += u"\"><v1><requestOpen><messageBoxUI>";
  // The uneven blanks inside these tags are part of the expected text: the tests compare the
  // document byte for byte.
  xml += u"<title stringID =\"" + Decimal(c.titleStringId) + u"\"  resourceDll=" + dll + u" />";
  xml += u"<body stringID=\"" + Decimal(c.bodyStringId) + u"\"  resourceDll=" + dll + u" />";
  xml += u"<ServiceCode code=" + Quoted(c.serviceCode) + u"  />";
  xml += u"<SuppliesReorderURL code=" + Quoted(c.suppliesReorderUrl) + u"  />";
  xml += u"<SuppliesReorderURLBodyText code=" + Quoted(c.suppliesReorderUrlBodyText) + u"  />";
  xml += u"<helpURL URL=" + Quoted(c.helpUrl) + u"  />";
  xml += u"<buttons>";
  const std::int32_t buttons[2] = {c.button1StringId, c.button2StringId};
  for (int i = 0; i < 2; ++i) {
    // The buttonID follows the position and not the number of buttons written: with identifiers 0
    // and 36 the one button gets buttonID 2.
    if (buttons[i] == 0) continue;
    xml += u"<button stringID=\"" + Decimal(buttons[i]) + u"\"  resourceDll=" + dll + u" buttonID=\"" + Decimal(i + 1) +
           u"\"/>";
  }
  xml += u"</buttons></messageBoxUI></requestOpen></v1></asyncPrintUIRequest>";
  return xml;
}

std::u16string MessageBoxRequest(std::u16string_view document, std::int32_t buttonStyle, std::u16string_view printer,
                                 std::u16string_view clientComputer) {
  std::u16string text(document);
  text += u" buttonStyle=" + Decimal(buttonStyle);
  text += u" printerNameTag=";
  text += printer;
  text += u" clientComputerNameTag=";
  text += clientComputer;
  return text;
}

std::u16string DismissNotificationRequest(std::u16string_view printer, std::u16string_view clientComputer,
                                          bool displayedQuery) {
  std::u16string text = u"DismissNotification ";
  if (displayedQuery) text += u" isErrorMessageDisplayedTag=1";
  text += u" printerNameTag=";
  text += printer;
  text += u" clientComputerNameTag=";
  text += clientComputer;
  return text;
}

namespace {
std::u16string Reply(std::u16string_view element, std::int32_t value) {
  std::u16string xml = u"<?xml version=\"1.0\" ?><asyncPrintUIResponse xmlns=\"";
  xml += kAsyncUiResponseNamespace;
  // The value is written without a blank before the end tag; DigitBefore reads just that one
  // character, so only values of one digit come back whole.
  xml += u"\"><v1><requestClose><messageBoxUI><";
  xml += element;
  xml += u">" + Decimal(value) + u"</";
  xml += element;
  xml += u"></messageBoxUI></requestClose></v1></asyncPrintUIResponse>";
  return xml;
}
}  // namespace

std::u16string ButtonReply(std::int32_t buttonId) { return Reply(u"buttonID", buttonId); }
std::u16string StatusReply(std::int32_t status) { return Reply(u"Status", status); }

std::u16string PrinterActionDocument(std::int32_t action, std::int32_t printerJobId, std::int32_t errorCode,
                                     std::u16string_view portName) {
  // The port name is escaped: a name holding "&" or "<" would otherwise make the document
  // unreadable for the monitor, and the action would be lost.
  return u"<?xml version=\"1.0\"?><!--printer command xml--><PrinterAction><Action>" + Decimal(action) +
         u"</Action><PrinterJobID>" + Decimal(printerJobId) + u"</PrinterJobID><ErrorCode>" + Decimal(errorCode) +
         u"</ErrorCode><PortName>" + EscapeXmlAttribute(portName) + u"</PortName></PrinterAction>";
}

RequestTags ReadRequestTags(std::u16string_view request) {
  RequestTags tags;
  std::u16string rest(request);
  // The client tag is written last and so is cut first. Each cut takes the rest of the text with
  // it: for "<d/> buttonStyle=21 printerNameTag=Q buttonStyle=7 x" the printer cut removes the
  // second style text, and the style read afterwards is 21.
  tags.hasClientComputer = CutTag(rest, u"clientComputerNameTag=", tags.clientComputerName);
  tags.hasPrinter = CutTag(rest, u"printerNameTag=", tags.printerName);
  // Searched after both names are cut away, so a printer or computer whose name holds this word
  // does not turn a request into a dismissal.
  if (rest.find(u"DismissNotification") != std::u16string::npos) {
    tags.dismissal = true;
    tags.displayedQuery = rest.find(u"isErrorMessageDisplayedTag") != std::u16string::npos;
    return tags;
  }
  std::u16string style;
  tags.hasButtonStyle = CutTag(rest, u"buttonStyle=", style);
  std::int64_t value = 0;
  for (std::size_t i = 0; i < style.size() && style[i] >= u'0' && style[i] <= u'9'; ++i) {
    value = value * 10 + (style[i] - u'0');
    // Checked after each digit, so value is at most INT32_MAX before the next multiplication and
    // the 64-bit product cannot overflow.
    if (value > INT32_MAX) {
      value = INT32_MAX;  // a style that big means nothing; it stays in range
      break;
    }
  }
  tags.buttonStyle = static_cast<std::int32_t>(value);
  tags.document = std::move(rest);
  return tags;
}

std::int32_t ExtractStatusValue(std::u16string_view answer) { return DigitBefore(answer, u"</Status>"); }
std::int32_t ExtractButtonIdValue(std::u16string_view answer) { return DigitBefore(answer, u"</buttonID>"); }

std::u16string PayloadText(const BYTE* data, std::size_t size) {
  if (!data || size == 0) return {};
  // Three bytes give (3 + 1) / 2 + 1 = 3 units: two for the bytes, the last half filled, and one
  // that stays zero and ends the string.
  std::vector<char16_t> buffer((size + 1) / 2 + 1, u'\0');
  for (std::size_t i = 0; i < size; ++i)
    buffer[i / 2] = static_cast<char16_t>(buffer[i / 2] | (static_cast<char16_t>(data[i]) << (8 * (i % 2))));
  return std::u16string(buffer.data());
}
