// The print job object of the protocol library as its callers see it: a printer job's life (start
// with the card pick, card sides, finishing, card exit, end), short stand-alone printer jobs,
// smart-card exchanges, and the printer's lock and queue states. Every result is 0 for success or
// the code of the printer operation that failed; the cleaning jobs return the printer job id
// (101 to 500) on success, and a failure that would fall in that range as 29 (kTovlHttpError). The owner calls
// Disconnect when done with the printer and then Release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CardSideJob.h"

class IPrintJob {
 public:
  virtual std::uint32_t StartJob(std::uint32_t printerJobId, std::int32_t side, const char* settingsGroup,
                                 bool exceptionJob, bool checkPrintRibbon, bool checkEmbosser, bool notifyOnComplete,
                                 const char* inputHopper, bool laminator, bool reserved, bool kiosk,
                                 std::int32_t ejectPage, std::int32_t colorMode, std::int32_t uvMode,
                                 bool secondaryMagStripeModule, std::int32_t outputTray) = 0;
  // The arguments are not read.
  virtual std::uint32_t ClearNotifyOnComplete(std::uint32_t printerJobId, std::int32_t side, bool laminator,
                                              bool reserved, bool kiosk, std::int32_t reserved2,
                                              std::int32_t colorMode) = 0;
  virtual std::uint32_t SetPrinterJobId(std::uint32_t printerJobId, std::int32_t side, bool laminator, bool reserved,
                                        bool kiosk, std::int32_t reserved2, std::int32_t colorMode) = 0;
  virtual std::uint32_t EndJob() = 0;
  virtual std::uint32_t Wake() = 0;
  virtual std::uint32_t Sleep() = 0;
  virtual std::uint32_t PrintCardSide(CardSideJob job) = 0;
  virtual std::uint32_t MagStripeEncode(const char* data, std::int32_t size, std::int32_t side,
                                        bool secondaryModule) = 0;
  virtual std::uint32_t SubmitSettings(const char* data, std::int32_t size) = 0;
  virtual std::uint32_t RetrieveLog(std::u16string* path) = 0;
  virtual std::uint32_t Emboss(const char* data, int length, int topCard) = 0;
  virtual std::uint32_t GetActionId() = 0;
  // unit 1 = smart-card unit, 2 = barcode unit.
  virtual std::uint32_t ParkCard(int unit, int side) = 0;
  virtual std::uint32_t MagStripeRead(void* buffer, std::uint32_t bufferSize, std::uint32_t* dataSize, int side,
                                      bool useModule) = 0;
  virtual std::uint32_t CleanPrinter(bool rejectCard, bool laminator, bool feedFromHopper2) = 0;
  virtual std::uint32_t CleanLaminator() = 0;
  virtual std::uint32_t ResetCardCounts(std::uint32_t printerJobId, bool option1, bool option2) = 0;
  // Each vector holds the narrow text of one value.
  virtual std::uint32_t SetColorAdjust(std::vector<unsigned char> red, std::vector<unsigned char> green,
                                       std::vector<unsigned char> blue) = 0;
  virtual std::uint32_t EnableBarcodeRead() = 0;
  virtual std::uint32_t EnableBarcodeVerify() = 0;
  virtual void ReleaseResponses() = 0;
  virtual void Disconnect() = 0;

  // Smart-card exchanges with the card parked at the smart-card unit (unit 1); response receives
  // the smart-card response document.
  virtual std::uint32_t SCardConnect(int unit, std::uint32_t maxSeconds, std::string protocol,
                                     std::string* response) = 0;
  virtual std::uint32_t SCardDisconnect(int unit, std::uint32_t maxSeconds, std::string disposition,
                                        std::string* response) = 0;
  virtual std::uint32_t SCardGetAttrib(int unit, std::uint32_t maxSeconds, std::string attribute,
                                       std::string* response) = 0;
  virtual std::uint32_t SCardReconnect(int unit, std::uint32_t maxSeconds, std::string protocol,
                                       std::string initialization, std::string* response) = 0;
  virtual std::uint32_t SCardStatus(int unit, std::uint32_t maxSeconds, std::string* response) = 0;
  virtual std::uint32_t SCardTransmit(int unit, std::uint32_t maxSeconds, std::vector<unsigned char> buffer,
                                      std::string* response) = 0;
  virtual std::uint32_t SCardControl(int unit, std::uint32_t maxSeconds, std::vector<unsigned char> buffer,
                                     std::string* response) = 0;

  // Optional texts: a null outer pointer leaves the password out of the request; a null inner
  // pointer sends an empty password.
  virtual std::uint32_t ChangeLockPassword(bool lock, const char* const* currentPassword,
                                           const char* const* nextPassword) = 0;
  virtual std::uint32_t SetLockState(bool lock, const char* const* currentPassword) = 0;
  // 0 Online, 1 Suspended, 2 Offline.
  virtual std::uint32_t SetJobQueueState(std::int32_t state) = 0;

  // Frees the object (after Disconnect); it must not be used afterwards.
  virtual void Release() = 0;

 protected:
  ~IPrintJob() = default;
};
