/*
 * Converts the card record between its struct and its 500 stream bytes, and renders it as a small
 * XML document. Writing and reading both handle the three text fields directly and then walk one
 * shared table of numeric fields, so each direction mirrors the other. Reading checks length first
 * and signature second, and fills the record only when both hold. The XML path is one-way: a
 * record is formatted in memory and then written to a file in a single call. The functions share
 * no state beyond the record passed in.
 */
#include "common/FilterpipelineData.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "trace/Trace.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/IoObject.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

// Little-endian stores and loads of one field at its offset; widths 1, 2 and 4.
void Put(std::uint8_t* bytes, std::size_t offset, std::uint32_t value, std::size_t width) {
  // Lowest byte first: 500 (0x1F4) at width 4 becomes F4 01 00 00. At width 1 or 2 the higher bits
  // are dropped.
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Get(const std::uint8_t* bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  // Each byte is widened to 32 unsigned bits before the shift, so a top byte of 0x80 or more does
  // not run into the sign bit of an int.
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}
void PutText(std::uint8_t* bytes, std::size_t offset, const WCHAR (&field)[kFilterpipelineTextUnits]) {
  // All 64 units are written, 128 bytes per field, including whatever follows the terminator.
  for (std::size_t i = 0; i < kFilterpipelineTextUnits; ++i) Put(bytes, offset + 2 * i, field[i], 2);
}
void GetText(const std::uint8_t* bytes, std::size_t offset, WCHAR (&field)[kFilterpipelineTextUnits]) {
  // Units are taken as they come, without forcing a terminator, so a field read from the stream
  // may have none; read it through FilterpipelineText.
  for (std::size_t i = 0; i < kFilterpipelineTextUnits; ++i)
    field[i] = static_cast<WCHAR>(Get(bytes, offset + 2 * i, 2));
}

// Every numeric field with its width on the stream, in the record's order; the writer and the
// reader both walk this one list, so they cannot disagree about a field's place or width. The
// reserved bytes are not in it: they stay zero.
template <typename Visit>
void VisitNumbers(Visit&& visit) {
  // The struct offsets serve as stream offsets, which holds only because the header's
  // static_asserts pin each of them. A new field needs an entry here as well, or it is written as
  // zero and read back as zero.
  visit(offsetof(FilterpipelineData, zipFileSize), 4, &FilterpipelineData::zipFileSize);
  visit(offsetof(FilterpipelineData, windowsJobID), 4, &FilterpipelineData::windowsJobID);
  visit(offsetof(FilterpipelineData, cardSide), 1, &FilterpipelineData::cardSide);
  visit(offsetof(FilterpipelineData, twoSidedCard), 1, &FilterpipelineData::twoSidedCard);
  // A signed field in the table: -1 travels as FF FF FF FF and the cast on reading restores it.
  visit(offsetof(FilterpipelineData, filterError), 4, &FilterpipelineData::filterError);
  visit(offsetof(FilterpipelineData, isLastZipInJob), 1, &FilterpipelineData::isLastZipInJob);
  visit(offsetof(FilterpipelineData, numberOfCopies), 4, &FilterpipelineData::numberOfCopies);
  visit(offsetof(FilterpipelineData, copyNumber), 4, &FilterpipelineData::copyNumber);
  visit(offsetof(FilterpipelineData, sharedPrinter), 1, &FilterpipelineData::sharedPrinter);
  visit(offsetof(FilterpipelineData, inputHopperNumber), 4, &FilterpipelineData::inputHopperNumber);
  visit(offsetof(FilterpipelineData, imageOrigin), 4, &FilterpipelineData::imageOrigin);
  visit(offsetof(FilterpipelineData, retransferActionPassesFront), 4, &FilterpipelineData::retransferActionPassesFront);
  visit(offsetof(FilterpipelineData, retransferActionPassesBack), 4, &FilterpipelineData::retransferActionPassesBack);
  visit(offsetof(FilterpipelineData, debowActionAfterRetransfer), 4, &FilterpipelineData::debowActionAfterRetransfer);
  visit(offsetof(FilterpipelineData, laminatorimpresserAction), 4, &FilterpipelineData::laminatorimpresserAction);
  visit(offsetof(FilterpipelineData, impresserAction), 4, &FilterpipelineData::impresserAction);
  visit(offsetof(FilterpipelineData, impresserLocation1), 4, &FilterpipelineData::impresserLocation1);
  visit(offsetof(FilterpipelineData, impresserLocation2), 4, &FilterpipelineData::impresserLocation2);
  visit(offsetof(FilterpipelineData, impresserLocation3), 4, &FilterpipelineData::impresserLocation3);
  visit(offsetof(FilterpipelineData, station1Action), 4, &FilterpipelineData::station1Action);
  visit(offsetof(FilterpipelineData, station2Action), 4, &FilterpipelineData::station2Action);
  visit(offsetof(FilterpipelineData, station1Setting), 4, &FilterpipelineData::station1Setting);
  visit(offsetof(FilterpipelineData, station2Setting), 4, &FilterpipelineData::station2Setting);
  visit(offsetof(FilterpipelineData, laminatorDebowAction), 4, &FilterpipelineData::laminatorDebowAction);
  visit(offsetof(FilterpipelineData, obscureBlackPanel), 4, &FilterpipelineData::obscureBlackPanel);
  visit(offsetof(FilterpipelineData, cardEjectSide), 4, &FilterpipelineData::cardEjectSide);
  visit(offsetof(FilterpipelineData, colorMode), 4, &FilterpipelineData::colorMode);
  visit(offsetof(FilterpipelineData, kPanelMasked), 1, &FilterpipelineData::kPanelMasked);
  // This is byte 497; the reserved bytes 498 and 499 complete the 500.
  visit(offsetof(FilterpipelineData, imageOriginPageSizeDTC), 1, &FilterpipelineData::imageOriginPageSizeDTC);
}

// Escapes after the conversion, byte by byte. That works because the bytes of a multi-byte UTF-8
// character are all 0x80 or above and cannot equal a markup character. "A&B" becomes "A&amp;B".
// Quotes are left alone since the text goes into element content, not attributes.
std::string EscapedUtf8(std::u16string_view text) {
  std::string out;
  for (char c : win32::Utf16ToUtf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void InitFilterpipelineData(FilterpipelineData& record) {
  // Clears the whole record first, reserved bytes included, so the assignments below must follow
  // it.
  record = FilterpipelineData{};
  SetFilterpipelineText(record.structureName, kFilterpipelineDataSignature);
  record.isLastZipInJob = 1;
  record.numberOfCopies = 1;
  record.copyNumber = 1;
  record.inputHopperNumber = 1;
  record.retransferActionPassesFront = 1;
  record.retransferActionPassesBack = 1;
  record.debowActionAfterRetransfer = 1;
}

std::u16string FilterpipelineText(const WCHAR (&field)[kFilterpipelineTextUnits]) {
  // The search stops at the end of the field, so a field without a NUL yields all 64 units and
  // nothing past them is read.
  const WCHAR* end = std::find(field, field + kFilterpipelineTextUnits, u'\0');
  return std::u16string(field, end);
}

void SetFilterpipelineText(WCHAR (&field)[kFilterpipelineTextUnits], std::u16string_view text) {
  // Longer text is cut to 63 units without notice.
  const std::size_t n = std::min(text.size(), kFilterpipelineTextUnits - 1);
  // The fill starts where the copy ended and wipes older text: the 18-unit signature is followed
  // by 46 zeros. At least one zero is written, because at most 63 units are copied.
  std::fill(std::copy_n(text.begin(), n, field), field + kFilterpipelineTextUnits, u'\0');
}

FilterpipelineDataBytes WriteFilterpipelineData(const FilterpipelineData& record) {
  // Zeroed up front, since nothing below writes the 18 reserved bytes.
  FilterpipelineDataBytes bytes{};
  std::uint8_t* out = bytes.data();
  PutText(out, offsetof(FilterpipelineData, structureName), record.structureName);
  PutText(out, offsetof(FilterpipelineData, clientComputerName), record.clientComputerName);
  PutText(out, offsetof(FilterpipelineData, serverComputerName), record.serverComputerName);
  VisitNumbers([&](std::size_t offset, std::size_t width, auto member) {
    // The generic lambda is instantiated per member type; signed values pass through as their
    // 32-bit two's complement pattern.
    Put(out, offset, static_cast<std::uint32_t>(record.*member), width);
  });
  return bytes;
}

bool HasFilterpipelineSignature(std::span<const std::uint8_t> bytes) {
  std::u16string lead;
  // Stops after 64 units (128 bytes) and ignores an odd last byte, so short or empty input is
  // handled and simply yields less text.
  for (std::size_t i = 0; i + 1 < bytes.size() && i / 2 < kFilterpipelineTextUnits; i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == u'\0') break;
    lead += unit;
  }
  // A search, not a comparison: the signature may stand anywhere in the leading text, with other
  // characters before or after it.
  return lead.find(kFilterpipelineDataSignature) != std::u16string::npos;
}

FilterpipelineDataRead ReadFilterpipelineData(std::span<const std::uint8_t> bytes) {
  FilterpipelineDataRead result;
  // Must come before the signature check, because taking the first 500 bytes of a shorter span is
  // undefined.
  if (bytes.size() < kFilterpipelineDataSize) {
    result.error = "card record too short: " + std::to_string(bytes.size()) + " of " +
                   std::to_string(kFilterpipelineDataSize) + " bytes";
    return result;
  }
  if (!HasFilterpipelineSignature(bytes.first(kFilterpipelineDataSize))) {
    result.error = "card record without the signature \"FilterpipelineData\"";
    return result;
  }
  const std::uint8_t* in = bytes.data();
  FilterpipelineData& record = result.record;
  GetText(in, offsetof(FilterpipelineData, structureName), record.structureName);
  GetText(in, offsetof(FilterpipelineData, clientComputerName), record.clientComputerName);
  GetText(in, offsetof(FilterpipelineData, serverComputerName), record.serverComputerName);
  VisitNumbers([&](std::size_t offset, std::size_t width, auto member) {
    using Field = std::remove_reference_t<decltype(record.*member)>;
    // The width in the table matches the size of the field, so this cast loses nothing.
    record.*member = static_cast<Field>(Get(in, offset, width));
  });
  return result;
}

std::string FormatFilterPrefixDocument(const FilterpipelineData& record) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FilterLanguageMonitorPrefix>\n";
  auto element = [&doc](const char* name, const std::string& value) {
    doc += "  <";
    doc += name;
    doc += '>';
    doc += value;
    doc += "</";
    doc += name;
    doc += ">\n";
  };
  // long long holds the full range of both the signed and the unsigned 32-bit fields, so a
  // filterError of -1 prints as -1.
  auto number = [&](const char* name, long long value) { element(name, std::to_string(value)); };
  auto text = [&](const char* name, const WCHAR(&field)[kFilterpipelineTextUnits]) {
    element(name, EscapedUtf8(FilterpipelineText(field)));
  };
  // The elements do not follow the record's order, and 11 numeric fields, such as imageOrigin,
  // colorMode and the impresser locations, are left out. A new record field does not appear here
  // by itself.
  number("cardSide", record.cardSide);
  text("clientComputerName", record.clientComputerName);
  number("copyNumber", record.copyNumber);
  number("debowActionAfterRetransfer", record.debowActionAfterRetransfer);
  number("filterError", record.filterError);
  number("laminatorimpresserAction", record.laminatorimpresserAction);
  number("impresserAction", record.impresserAction);
  number("inputHopperNumber", record.inputHopperNumber);
  number("isLastZipInJob", record.isLastZipInJob);
  number("laminatorDebowAction", record.laminatorDebowAction);
  number("numberOfCopies", record.numberOfCopies);
  number("retransferActionPassesFront", record.retransferActionPassesFront);
  number("retransferActionPassesBack", record.retransferActionPassesBack);
  text("serverComputerName", record.serverComputerName);
  number("sharedPrinter", record.sharedPrinter);
  number("station1Action", record.station1Action);
  number("station2Action", record.station2Action);
  text("structureName", record.structureName);
  number("twoSidedCard", record.twoSidedCard);
  number("windowsJobID", record.windowsJobID);
  number("zipFileSize", record.zipFileSize);
  doc += "</FilterLanguageMonitorPrefix>\n";
  return doc;
}

bool WriteFilterPrefixDocument(const FilterpipelineData& record, const std::u16string& path) {
  const std::string text = FormatFilterPrefixDocument(record);
  // CREATE_ALWAYS empties an existing file at once, so its old content is gone even if the write
  // below fails. While the handle is open, others may open the file for writing but not for
  // reading.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    TRACE_ERROR("WriteFilterPrefixDocument: cannot create %s (error %lu)", win32::Utf16ToUtf8(path).c_str(),
                static_cast<unsigned long>(GetLastError()));
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // Saved before CloseHandle, which may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  // A short write counts as a failure even when WriteFile reports success; the trace then shows
  // error 0. The incomplete file stays on disk.
  if (!ok || written != text.size()) {
    TRACE_ERROR("WriteFilterPrefixDocument: %s: %zu bytes asked for, %lu written (error %lu)",
                win32::Utf16ToUtf8(path).c_str(), text.size(), static_cast<unsigned long>(written),
                static_cast<unsigned long>(ok ? 0 : error));
    return false;
  }
  return true;
}
