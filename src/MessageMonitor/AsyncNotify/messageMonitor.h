// The message model of the notification library: for every printer message number the texts of
// the message resource library that make up its box, for every severity the box's buttons, its
// look and what each button means to the printer. It writes the message-box request, decides the
// printer action for the user's answer and delivers it to the language monitor as a
// "\Driver.Action:Set" bidirectional request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct MessageEntry {
  bool notFound = false;
  std::int32_t messageNumber = 0;
  std::int32_t titleStringId = 0;
  std::int32_t bodyStringId = 0;
  std::int32_t severity = -1;  // until a severity row has been filled in
  std::int32_t button1StringId = 0;
  std::int32_t button2StringId = 0;
  std::int32_t buttonsStyle = 0;
  std::int32_t button1Action = 0;
  std::int32_t button2Action = 0;
};

// One row of the message table: message number, title and body string identifiers.
struct MessageStringRow {
  std::int32_t messageNumber;
  std::int32_t titleStringId;
  std::int32_t bodyStringId;
};
// One row of the severity table.
struct SeverityRow {
  std::int32_t severity;
  std::int32_t button1StringId;  // 0: no button 1
  std::int32_t button2StringId;
  std::int32_t buttonsStyle;  // MB_OK, MB_OKCANCEL, MB_RETRYCANCEL
  std::int32_t button1Action;
  std::int32_t button2Action;
  std::int32_t iconStyle;  // MB_ICONERROR, MB_ICONWARNING
};

inline constexpr std::size_t kMessageStringCount = 234;
extern const std::array<MessageStringRow, kMessageStringCount> MessageStringTable;
extern const std::array<SeverityRow, 5> SeverityTable;

bool isSeverityValid(std::int32_t severity);
// Buttons style OR icon style of the severity's row; 0 for a severity outside 1 to 5.
std::int32_t SeverityToButtonStyle(std::int32_t severity);

class CMessageMonitor {
 public:
  CMessageMonitor(const std::u16string& printerName, std::int32_t jobId, std::int32_t messageNumber,
                  std::int32_t severity, const std::u16string& portName);
  // The same identifiers, texts and severity with a map of its own; a copy needs no resource
  // library name.
  CMessageMonitor(const CMessageMonitor& other);
  CMessageMonitor& operator=(const CMessageMonitor&) = delete;
  virtual ~CMessageMonitor();

  // The request document for the message (empty for a number the table lacks).
  std::u16string BuildRequest(const std::u16string& printerName, std::int32_t messageNumber, std::int32_t severity,
                              const std::u16string& serviceCode, const std::u16string& suppliesReorderUrl,
                              const std::u16string& suppliesReorderUrlBodyText, const std::u16string& helpUrl);
  // Decides and reports the printer action for a client's answer.
  void ProcessReply(const std::u16string& answer);
  // Stores the action and delivers it.
  void ReportAction(std::int32_t action);
  // Delivers the PrinterAction document to the language monitor; false (traced) when it failed.
  bool SendPrinterAction();

  std::int32_t Action() const { return m_action; }
  const std::u16string& ResourceLibraryName() const { return m_resourceDll; }

 private:
  void LoadMessageTable();

  std::int32_t m_jobId;
  std::int32_t m_messageNumber;
  std::int32_t m_severity;
  std::int32_t m_action = 0;
  std::u16string m_portName;
  std::u16string m_printerName;
  std::map<std::int32_t, MessageEntry> m_messages;
  std::u16string m_resourceDll;
};
