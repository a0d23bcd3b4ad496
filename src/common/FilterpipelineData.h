// The card record: the fixed 500-byte header that precedes every card archive on the print
// pipeline's byte stream. The renderer writes it and the language monitor reads it, through this
// one definition. Little-endian; the bytes are written and read field by field, so the in-memory
// layout of the struct never reaches the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "win32/WinTypes.h"

// The record's size on the stream.
inline constexpr std::size_t kFilterpipelineDataSize = 500;
// Units of each text field (63 characters and the terminator).
inline constexpr std::size_t kFilterpipelineTextUnits = 64;
// The signature in structureName.
inline constexpr std::u16string_view kFilterpipelineDataSignature = u"FilterpipelineData";

// Field names are the renderer's; where the language monitor knows a field by another name or
// meaning, the comment says so.
struct FilterpipelineData {
  WCHAR structureName[kFilterpipelineTextUnits];       // "FilterpipelineData"
  WCHAR clientComputerName[kFilterpipelineTextUnits];  // the computer whose user gets the card's messages
  WCHAR serverComputerName[kFilterpipelineTextUnits];  // the server part of the printer path
  std::uint32_t zipFileSize;   // byte count of the archive that follows the record (monitor: zip size)
  std::uint32_t windowsJobID;  // print job id (the monitor takes its job id from StartDocPort instead)
  std::uint8_t cardSide;       // 1 for the back of a two-sided card, else 0 (monitor: 0 front, 1 back)
  std::uint8_t twoSidedCard;   // 1 for a side of a two-sided card
  std::uint8_t reserved18A[2];
  std::int32_t filterError;     // the renderer's error for the card; non-zero is raised as that user message
  std::uint8_t isLastZipInJob;  // 1 on the record of the archive that completes the card
  std::uint8_t reserved191[3];
  std::uint32_t numberOfCopies;
  std::uint32_t copyNumber;  // counted from 1
  std::uint8_t sharedPrinter;
  std::uint8_t reserved19D[3];
  std::int32_t inputHopperNumber;
  std::int32_t imageOrigin;  // monitor: "send image origin", a flag that is set exactly when the value is 1
  std::uint32_t retransferActionPassesFront;
  std::uint32_t retransferActionPassesBack;
  std::uint32_t debowActionAfterRetransfer;
  std::uint32_t laminatorimpresserAction;
  std::uint32_t impresserAction;     // monitor: the impress side
  std::uint8_t reserved1BC[8];       // monitor: two further impress values, carried unread
  std::uint32_t impresserLocation1;  // monitor: impress positions 1 to 3
  std::uint32_t impresserLocation2;
  std::uint32_t impresserLocation3;
  std::uint32_t station1Action;   // monitor: lamination L1
  std::uint32_t station2Action;   // monitor: lamination L2
  std::uint32_t station1Setting;  // monitor: station value 1
  std::uint32_t station2Setting;  // monitor: station value 2
  std::uint32_t laminatorDebowAction;
  std::uint32_t obscureBlackPanel;      // monitor: the secure printing value
  std::uint32_t cardEjectSide;          // 0 "Default", 1 "Front", 2 "Back" (monitor: the eject page value)
  std::uint32_t colorMode;              // monitor: the colour mode value
  std::uint8_t kPanelMasked;            // monitor: text-only monochrome
  std::uint8_t imageOriginPageSizeDTC;  // monitor: default image origin
  std::uint8_t reserved1F2[2];
};

static_assert(sizeof(FilterpipelineData) == kFilterpipelineDataSize);
static_assert(offsetof(FilterpipelineData, structureName) == 0x000);
static_assert(offsetof(FilterpipelineData, clientComputerName) == 0x080);
static_assert(offsetof(FilterpipelineData, serverComputerName) == 0x100);
static_assert(offsetof(FilterpipelineData, zipFileSize) == 0x180);
static_assert(offsetof(FilterpipelineData, windowsJobID) == 0x184);
static_assert(offsetof(FilterpipelineData, cardSide) == 0x188);
static_assert(offsetof(FilterpipelineData, twoSidedCard) == 0x189);
static_assert(offsetof(FilterpipelineData, reserved18A) == 0x18A);
static_assert(offsetof(FilterpipelineData, filterError) == 0x18C);
static_assert(offsetof(FilterpipelineData, isLastZipInJob) == 0x190);
static_assert(offsetof(FilterpipelineData, reserved191) == 0x191);
static_assert(offsetof(FilterpipelineData, numberOfCopies) == 0x194);
static_assert(offsetof(FilterpipelineData, copyNumber) == 0x198);
static_assert(offsetof(FilterpipelineData, sharedPrinter) == 0x19C);
static_assert(offsetof(FilterpipelineData, reserved19D) == 0x19D);
static_assert(offsetof(FilterpipelineData, inputHopperNumber) == 0x1A0);
static_assert(offsetof(FilterpipelineData, imageOrigin) == 0x1A4);
static_assert(offsetof(FilterpipelineData, retransferActionPassesFront) == 0x1A8);
static_assert(offsetof(FilterpipelineData, retransferActionPassesBack) == 0x1AC);
static_assert(offsetof(FilterpipelineData, debowActionAfterRetransfer) == 0x1B0);
static_assert(offsetof(FilterpipelineData, laminatorimpresserAction) == 0x1B4);
static_assert(offsetof(FilterpipelineData, impresserAction) == 0x1B8);
static_assert(offsetof(FilterpipelineData, reserved1BC) == 0x1BC);
static_assert(offsetof(FilterpipelineData, impresserLocation1) == 0x1C4);
static_assert(offsetof(FilterpipelineData, impresserLocation2) == 0x1C8);
static_assert(offsetof(FilterpipelineData, impresserLocation3) == 0x1CC);
static_assert(offsetof(FilterpipelineData, station1Action) == 0x1D0);
static_assert(offsetof(FilterpipelineData, station2Action) == 0x1D4);
static_assert(offsetof(FilterpipelineData, station1Setting) == 0x1D8);
static_assert(offsetof(FilterpipelineData, station2Setting) == 0x1DC);
static_assert(offsetof(FilterpipelineData, laminatorDebowAction) == 0x1E0);
static_assert(offsetof(FilterpipelineData, obscureBlackPanel) == 0x1E4);
static_assert(offsetof(FilterpipelineData, cardEjectSide) == 0x1E8);
static_assert(offsetof(FilterpipelineData, colorMode) == 0x1EC);
static_assert(offsetof(FilterpipelineData, kPanelMasked) == 0x1F0);
static_assert(offsetof(FilterpipelineData, imageOriginPageSizeDTC) == 0x1F1);
static_assert(offsetof(FilterpipelineData, reserved1F2) == 0x1F2);

using FilterpipelineDataBytes = std::array<std::uint8_t, kFilterpipelineDataSize>;

// The defaults: everything zero except the signature, isLastZipInJob, numberOfCopies, copyNumber,
// inputHopperNumber, both retransfer pass counts and debowActionAfterRetransfer, which are 1.
void InitFilterpipelineData(FilterpipelineData& record);

// A text field's content: its units up to the first NUL (all 64 when there is none).
std::u16string FilterpipelineText(const WCHAR (&field)[kFilterpipelineTextUnits]);
// Bounded copy into a text field: at most 63 units, then zeros to the end of the field.
void SetFilterpipelineText(WCHAR (&field)[kFilterpipelineTextUnits], std::u16string_view text);

// The record's bytes as they go onto the stream.
FilterpipelineDataBytes WriteFilterpipelineData(const FilterpipelineData& record);

// True when the leading text of the bytes (at most their first 64 UTF-16 units, up to a NUL)
// contains the signature: what tells a card record from other data on the stream.
bool HasFilterpipelineSignature(std::span<const std::uint8_t> bytes);

// The outcome of reading a record: error is empty on success, else says what is wrong.
struct FilterpipelineDataRead {
  FilterpipelineData record{};
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads one record from the first 500 bytes. Fewer bytes, or leading text without the signature,
// give an error and a zeroed record. Bytes after the record are not looked at.
FilterpipelineDataRead ReadFilterpipelineData(std::span<const std::uint8_t> bytes);

// The prefix document: the record in readable XML, root "FilterLanguageMonitorPrefix", 21 elements
// each on a line of its own indented by two blanks, every line ended by a single line feed. Texts
// are written as UTF-8, whole, with "&", "<" and ">" escaped so the document stays well formed.
std::string FormatFilterPrefixDocument(const FilterpipelineData& record);

// Writes the prefix document to a file (a Windows path), replacing an earlier one. A file that
// cannot be created or written is traced and gives false.
bool WriteFilterPrefixDocument(const FilterpipelineData& record, const std::u16string& path);
