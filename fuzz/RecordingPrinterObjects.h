// Recording stand-ins of the protocol library's print job object and printer object, for fuzz
// targets that drive the language monitor up to the printer: every call is recorded by name, and
// its result and the data it hands back (stripe and barcode reads, smart-card responses, the
// activity log's path) come from a script of bytes that the input gives. Release and Disconnect
// do nothing: the target owns the objects and they outlive the monitor's parts that hold them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "IPrintJob.h"
#include "IPrinter.h"

namespace fuzz {

// The answers of the printer objects: results and texts taken in turn from the script bytes,
// the script read again from its start when it is used up.
class PrinterScript {
 public:
  // Starts a new script and forgets the recorded calls. The bytes are viewed in place, not copied,
  // so the caller must keep them alive while the printer objects can still be called.
  void Reset(std::string_view bytes) {
    bytes_ = bytes;
    at_ = 0;
    calls.clear();
  }

  // A result: mostly success, else one of the codes the monitor tells apart.
  std::uint32_t Result() {
    // A byte picks by remainder over the 23 entries: byte 27 gives index 4, the code 1. Zero is
    // listed four times to weight it, and an empty script yields index 0 and so success every
    // time.
    static const std::uint32_t kCodes[] = {0,   0,   0,   0,   1,   2,   29,  99,  101, 250,  500,  506,
                                           600, 601, 603, 604, 605, 606, 607, 608, 700, 5000, 10009};
    return kCodes[Next() % std::size(kCodes)];
  }
  // A text of up to 63 bytes, or (rarely) a long one.
  std::string Text() {
    const std::uint8_t head = Next();
    std::string text;
    // A head below 0xF8 gives its remainder by 64, so 0x45 (69) means 5 bytes. The eight heads
    // from 0xF8 up give 1 to 10501 bytes in steps of 1500: 0xFA means 2 * 1500 + 1 = 3001.
    const std::size_t length = head < 0xF8 ? head % 64 : static_cast<std::size_t>(head & 7) * 1500 + 1;
    // A length beyond the script's end repeats the script, and the text may hold NUL bytes. With
    // an empty script the head reads as 0, so the text is empty.
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(Next());
    return text;
  }
  // A byte below 0xF0 is the number itself. A higher one is dropped and the next four bytes form
  // the number, lowest byte first: F0 10 27 00 00 gives 10000.
  std::uint32_t Number() {
    const std::uint8_t b = Next();
    if (b < 0xF0) return b;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{Next()} << (8 * i);
    return value;
  }

  // The name is recorded before the result is drawn, and the result takes one script byte. Adding
  // or removing a call therefore shifts every later answer of the same input.
  std::uint32_t Call(const char* name) {
    calls.emplace_back(name);
    return Result();
  }

  // Names in call order, from every object that shares this script. The list grows until the next
  // Reset.
  std::vector<std::string> calls;

 private:
  std::uint8_t Next() {
    // Also keeps the remainder below from dividing by zero.
    if (bytes_.empty()) return 0;
    // The position keeps counting up and the remainder wraps it: with 3 bytes, position 4 reads
    // byte 1.
    const auto b = static_cast<std::uint8_t>(bytes_[at_ % bytes_.size()]);
    ++at_;
    return b;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Copies a scripted text into a caller's buffer of `capacity` bytes; the size it reports is the
// text's own, which may be more than the buffer holds.
inline void FillBuffer(PrinterScript& script, void* buffer, std::uint32_t capacity, std::uint32_t* dataSize) {
  // Drawn before the pointers are looked at, so a null buffer uses up the same text bytes as a
  // real one.
  const std::string text = script.Text();
  // Copies what fits and adds no terminating NUL.
  if (buffer && capacity) std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), capacity));
  // A first number divisible by 4 makes the second number the reported size, unrelated to the
  // text: 8 then 200 reports 200 even for a 5-byte text. Otherwise the text's full length is
  // reported, even when the copy was cut short.
  if (dataSize) *dataSize = script.Number() % 4 == 0 ? script.Number() : static_cast<std::uint32_t>(text.size());
}

// Keeps a reference to the script, which must outlive it. Sharing one script with the printer
// object puts both objects' calls in one list and makes them draw answers from one sequence.
// Arguments are checked before the call is recorded, so a broken rule aborts first.
class RecordingPrintJob final : public IPrintJob {
 public:
  explicit RecordingPrintJob(PrinterScript& script) : s_(script) {}

  std::uint32_t StartJob(std::uint32_t printerJobId, std::int32_t, const char*, bool, bool, bool, bool,
                         const char* inputHopper, bool, bool, bool, std::int32_t, std::int32_t, std::int32_t, bool,
                         std::int32_t) override {
    FUZZ_CHECK(inputHopper != nullptr);
    FUZZ_CHECK(printerJobId >= 1000 && printerJobId <= 9999);
    return s_.Call("StartJob");
  }
  std::uint32_t ClearNotifyOnComplete(std::uint32_t, std::int32_t, bool, bool, bool, std::int32_t,
                                      std::int32_t) override {
    return s_.Call("ClearNotifyOnComplete");
  }
  std::uint32_t SetPrinterJobId(std::uint32_t, std::int32_t, bool, bool, bool, std::int32_t, std::int32_t) override {
    return s_.Call("SetPrinterJobId");
  }
  std::uint32_t EndJob() override { return s_.Call("EndJob"); }
  std::uint32_t Wake() override { return s_.Call("Wake"); }
  std::uint32_t Sleep() override { return s_.Call("Sleep"); }
  std::uint32_t PrintCardSide(CardSideJob) override { return s_.Call("PrintCardSide"); }
  std::uint32_t MagStripeEncode(const char* data, std::int32_t size, std::int32_t, bool) override {
    // Null data is accepted for a size of zero alone.
    FUZZ_CHECK(size >= 0 && (size == 0 || data != nullptr));
    return s_.Call("MagStripeEncode");
  }
  std::uint32_t SubmitSettings(const char* data, std::int32_t size) override {
    FUZZ_CHECK(size >= 0 && (size == 0 || data != nullptr));
    return s_.Call("SubmitSettings");
  }
  std::uint32_t RetrieveLog(std::u16string* path) override {
    // The result is drawn first and the path is filled whatever it says, so a caller also meets a
    // failure that comes with data.
    const std::uint32_t result = s_.Call("RetrieveLog");
    if (path) {
      const std::string text = s_.Text();
      // Widens byte by byte without decoding UTF-8. Where char is signed, 0xE9 becomes the unit
      // 0xFFE9.
      path->assign(text.begin(), text.end());
    }
    return result;
  }
  std::uint32_t Emboss(const char*, int, int) override { return s_.Call("Emboss"); }
  std::uint32_t GetActionId() override {
    // The return value is an id, not a result code, so the name is recorded directly and no result
    // byte is drawn.
    s_.calls.emplace_back("GetActionId");
    return s_.Number();
  }
  std::uint32_t ParkCard(int, int) override { return s_.Call("ParkCard"); }
  std::uint32_t MagStripeRead(void* buffer, std::uint32_t bufferSize, std::uint32_t* dataSize, int, bool) override {
    FUZZ_CHECK(buffer != nullptr && dataSize != nullptr);
    const std::uint32_t result = s_.Call("MagStripeRead");
    // Filled after a failing result too; the script order is result, text, then size.
    FillBuffer(s_, buffer, bufferSize, dataSize);
    return result;
  }
  std::uint32_t CleanPrinter(bool, bool, bool) override { return s_.Call("CleanPrinter"); }
  std::uint32_t CleanLaminator() override { return s_.Call("CleanLaminator"); }
  std::uint32_t ResetCardCounts(std::uint32_t, bool, bool) override { return s_.Call("ResetCardCounts"); }
  std::uint32_t SetColorAdjust(std::vector<unsigned char>, std::vector<unsigned char>,
                               std::vector<unsigned char>) override {
    return s_.Call("SetColorAdjust");
  }
  std::uint32_t EnableBarcodeRead() override { return s_.Call("EnableBarcodeRead"); }
  std::uint32_t EnableBarcodeVerify() override { return s_.Call("EnableBarcodeVerify"); }
  void ReleaseResponses() override {}
  void Disconnect() override {}

  std::uint32_t SCardConnect(int, std::uint32_t, std::string, std::string* response) override {
    return SmartCard("SCardConnect", response);
  }
  std::uint32_t SCardDisconnect(int, std::uint32_t, std::string, std::string* response) override {
    return SmartCard("SCardDisconnect", response);
  }
  std::uint32_t SCardGetAttrib(int, std::uint32_t, std::string, std::string* response) override {
    return SmartCard("SCardGetAttrib", response);
  }
  std::uint32_t SCardReconnect(int, std::uint32_t, std::string, std::string, std::string* response) override {
    return SmartCard("SCardReconnect", response);
  }
  std::uint32_t SCardStatus(int, std::uint32_t, std::string* response) override {
    return SmartCard("SCardStatus", response);
  }
  std::uint32_t SCardTransmit(int, std::uint32_t, std::vector<unsigned char>, std::string* response) override {
    return SmartCard("SCardTransmit", response);
  }
  std::uint32_t SCardControl(int, std::uint32_t, std::vector<unsigned char>, std::string* response) override {
    return SmartCard("SCardControl", response);
  }

  std::uint32_t ChangeLockPassword(bool, const char* const*, const char* const*) override {
    return s_.Call("ChangeLockPassword");
  }
  std::uint32_t SetLockState(bool, const char* const*) override { return s_.Call("SetLockState"); }
  std::uint32_t SetJobQueueState(std::int32_t state) override {
    // The three states 0, 1 and 2 are accepted.
    FUZZ_CHECK(state >= 0 && state <= 2);
    return s_.Call("SetJobQueueState");
  }
  void Release() override {}

 private:
  // Shared by the SCard methods: the response is replaced with scripted text whether or not the
  // result is success, and the other arguments are ignored.
  std::uint32_t SmartCard(const char* name, std::string* response) {
    FUZZ_CHECK(response != nullptr);
    const std::uint32_t result = s_.Call(name);
    *response = s_.Text();
    return result;
  }
  PrinterScript& s_;
};

// Answers from the script like the print job object. The status, information and order-address
// calls leave the caller's structures and buffers untouched even when they return 0, so the caller
// sees what it put there itself.
class RecordingPrinter final : public IPrinter {
 public:
  explicit RecordingPrinter(PrinterScript& script) : s_(script) {}

  std::uint32_t GetPrinterInfo(PrinterDiscoveryData*) override { return s_.Call("GetPrinterInfo"); }
  std::uint32_t GetPrinterStatus(std::uint32_t, PrinterStatusData*, int) override {
    return s_.Call("GetPrinterStatus");
  }
  std::uint32_t GetJobConditions(std::uint32_t, PrinterStatusData*) override { return s_.Call("GetJobConditions"); }
  std::uint32_t GetSupplyOrderUrl(char* buffer, std::size_t capacity) override {
    FUZZ_CHECK(buffer != nullptr && capacity > 0);
    return s_.Call("GetSupplyOrderUrl");
  }
  std::uint32_t ReadLaminatorBarocde(std::uint32_t, std::uint32_t, void* buffer, std::uint32_t bufferSize,
                                     std::uint32_t* dataSize) override {
    FUZZ_CHECK(buffer != nullptr && dataSize != nullptr);
    // The recorded name is spelled differently from the method, so a search of the calls must use
    // this spelling.
    const std::uint32_t result = s_.Call("ReadLaminatorBarcode");
    FillBuffer(s_, buffer, bufferSize, dataSize);
    return result;
  }
  std::uint32_t GetServiceCode(std::uint32_t, char* text, const char*, std::uint32_t) override {
    FUZZ_CHECK(text != nullptr);
    const std::uint32_t result = s_.Call("GetServiceCode");
    const std::string scripted = s_.Text();
    // At most 259 bytes plus the NUL are written, so the caller's buffer must hold 260. A
    // 3001-byte text is cut to 259, with the NUL at index 259.
    const std::size_t n = std::min<std::size_t>(scripted.size(), 259);
    std::memcpy(text, scripted.data(), n);
    text[n] = '\0';
    return result;
  }
  std::uint32_t CancelAllJobs() override { return s_.Call("CancelAllJobs"); }
  std::uint32_t CancelJob(std::uint32_t, const char* clientId) override {
    FUZZ_CHECK(clientId != nullptr);
    return s_.Call("CancelJob");
  }
  std::uint32_t ResumeJob(int, const char* clientId) override {
    FUZZ_CHECK(clientId != nullptr);
    return s_.Call("ResumeJob");
  }
  std::uint32_t RestartJob(std::uint32_t, const char* clientId) override {
    FUZZ_CHECK(clientId != nullptr);
    return s_.Call("RestartJob");
  }
  std::uint32_t PowerControl(std::uint32_t powerState) override {
    // The parameter is unsigned, so the upper bound alone limits it to 0 through 4.
    FUZZ_CHECK(powerState <= 4);
    return s_.Call("PowerControl");
  }
  // A fixed answer that is not recorded and takes no script byte.
  std::uint32_t SetClientId(const char*) override { return 1; }
  void ReleaseResponses() override {}
  void Disconnect() override {}
  // Constant, so every input runs with the same protocol kind; the target copies it into the
  // tracker before it adds job entries.
  std::uint32_t GetProtocol() override { return 2; }
  void ResetStatusMarkers() override {}
  void Release() override {}

 private:
  PrinterScript& s_;
};

}  // namespace fuzz
