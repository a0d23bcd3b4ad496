// The printer status page, first page of the device sheet: the printer's state with its icon, its
// connection, the list of its options as the language monitor reports them, and five buttons
// (sample card, magnetic-stripe test card, update, the printer's web page, the activity log).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status/PrinterInfo.h"
#include "common/status/PrinterInfo3.h"
#include "ui/StatusPropertyPage.h"

inline constexpr WORD kPrinterStatusTemplate = 107;
inline constexpr WORD kPrinterStatusTitle = 135;

inline constexpr int kStatusSampleCardButton = 1106;
inline constexpr int kStatusMagstripeCardButton = 1107;
inline constexpr int kStatusStatusText = 1108;
inline constexpr int kStatusConfigureButton = 1109;
inline constexpr int kStatusDownloadLogButton = 1110;
inline constexpr int kStatusPortText = 1111;
inline constexpr int kStatusIcon = 1122;
inline constexpr int kStatusInformationList = 1123;

struct PrinterStatusEntry {
  UINT stringId;
  int icon;
};

struct StatusDisplay {
  std::u16string text;
  int icon;
};

struct ButtonState {
  int showCommand;
  bool enabled;
};

// Message numbers the printer may report whose texts the message library holds.
bool IsKnownPrinterMessage(int messageNumber);

class CPrinterStatusData {
 public:
  CPrinterStatusData();
  virtual ~CPrinterStatusData() = default;
  CPrinterStatusData(const CPrinterStatusData&) = delete;
  CPrinterStatusData& operator=(const CPrinterStatusData&) = delete;

  virtual std::map<int, ButtonState> GetDisabledButtonStates(bool updateEnabled);
  virtual std::map<int, ButtonState> GetButtonStates();
  virtual StatusDisplay GetStatusRecord(int code);
  virtual StatusDisplay GetStatus();
  virtual std::u16string GetPortTypeText();
  virtual std::vector<std::u16string> GetInformationLines();
  virtual std::u16string GetLastUpdateText();

  CPrinterInfo Info;
  CPrinterInfo3 Info3;

 protected:
  std::map<int, PrinterStatusEntry> _statusTable;
};

class CRemotePrinterStatusData : public CPrinterStatusData {
 public:
  std::map<int, ButtonState> GetButtonStates() override;
};

class CPrinterMessageStatusData : public CPrinterStatusData {
 public:
  explicit CPrinterMessageStatusData(bool printerConnection);
  ~CPrinterMessageStatusData() override;
  std::map<int, ButtonState> GetButtonStates() override;
  StatusDisplay GetStatus() override;

 private:
  HMODULE _messages = nullptr;
  bool _printerConnection;
};

class CPooledPrinterStatusData : public CPrinterStatusData {
 public:
  std::map<int, ButtonState> GetButtonStates() override;
  StatusDisplay GetStatus() override;
  std::u16string GetPortTypeText() override;
  std::vector<std::u16string> GetInformationLines() override;
  std::u16string GetLastUpdateText() override;
};

class CUnavailablePrinterStatusData : public CPrinterStatusData {
 public:
  std::map<int, ButtonState> GetButtonStates() override;
  StatusDisplay GetStatus() override;
  std::u16string GetPortTypeText() override;
  std::vector<std::u16string> GetInformationLines() override;
  std::u16string GetLastUpdateText() override;
};

// Asks the printer and builds the data of the kind its answer calls for; never null.
std::unique_ptr<CPrinterStatusData> CreatePrinterStatusData(HANDLE printer, const std::u16string& printerName);

class CPrinterStatusPage : public CStatusPropertyPage {
 public:
  CPrinterStatusPage(HANDLE printer, std::u16string printerName);
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT Refresh() override;
  HRESULT UpdateDisplay() override;

  // The data of the last refresh (null before the first).
  CPrinterStatusData* Data() const { return _data.get(); }
  // The printer name the sheet's parameter block names (the page's own without one).
  std::u16string SheetPrinterName() const;

 private:
  std::unique_ptr<CPrinterStatusData> _data;
};

// Hands a sample or test card of the mode to the card printer of this process; true when the
// card was submitted.
bool SubmitSampleCard(const std::u16string& printerName, int mode, int printEngineType);
