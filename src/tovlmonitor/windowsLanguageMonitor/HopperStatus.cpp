/*
 * Reads a printer's hopper states and turns them into an XML status text. The constructor opens
 * the lock and makes the printer object; GetHopperStatusXml then holds the lock while it resets
 * the seven slots, replaces the printer object if address or client id changed, reads the status,
 * sorts the records into slots and formats them. Slot 0 is the exception hopper, slots 1 to 6 the
 * numbered ones. The text is produced even when no printer answers.
 */
#include "HopperStatus.h"

#include <vector>

#include "TovlLibrary.h"
#include "trace/Trace.h"
#include "win32/Format.h"

namespace {

const char16_t kUnavailable[] = u"Unavailable";

// Holds a CPrinterMutex for one scope.
class HeldLock {
 public:
  explicit HeldLock(CPrinterMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~HeldLock() { mutex_.Unlock(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  CPrinterMutex& mutex_;
};

}  // namespace

// Runs whenever the printer pointer is reset. Disconnect comes first, because the object may be
// gone after Release.
void CHopperStatus::PrinterRelease::operator()(IPrinter* object) const {
  object->Disconnect();
  object->Release();
}

bool CHopperStatus::IsIpAddressSet(const std::string& address) { return address != "0.0.0.0"; }

CHopperStatus::CHopperStatus(std::string address, std::string client,
                             std::shared_ptr<IUsbTransactionExecutor> usbExecutor) {
  // An empty name: a lock private to this object.
  lock.Open(std::string());
  if (!lock.IsOpen()) {
    TRACE_ERROR("CHopperStatus: the hopper lock did not open");
    return;
  }
  printerAddress = std::move(address);
  clientId = std::move(client);
  executor = std::move(usbExecutor);
  CreatePrinter();
}

CHopperStatus::~CHopperStatus() {
  // The printer object goes while the lock is still open. The lock is not taken here, so no status
  // call may be running.
  printer.reset();
  lock.Close();
}

void CHopperStatus::CreatePrinter() {
  // With a USB executor no address is needed, but a client id is needed in both cases. Otherwise
  // the printer pointer stays null and the status text says "Unavailable".
  const bool addressable = executor || (!printerAddress.empty() && IsIpAddressSet(printerAddress));
  if (!addressable || clientId.empty()) return;
  std::vector<char> address(printerAddress.begin(), printerAddress.end());
  address.push_back('\0');
  std::vector<char> client(clientId.begin(), clientId.end());
  client.push_back('\0');
  printer.reset(GetPrinterInformation(address.data(), client.data(), executor));
  if (printer)
    TRACE_INFO("CHopperStatus: printer object for %s SUCCESS", printerAddress.c_str());
  else
    TRACE_ERROR("CHopperStatus: printer object for %s FAILURE", printerAddress.c_str());
}

const std::u16string& CHopperStatus::GetHopperStatusXml(std::u16string& text, const std::string& address,
                                                        const std::string& client, bool detect, bool multiHopper,
                                                        bool hasExceptionSlot) {
  // Held until the return, because the slots, the status, layoutOk and the printer pointer are
  // members that a second call would overwrite.
  HeldLock held(lock);
  layoutOk = 0;
  exceptionSlot = hasExceptionSlot;
  // Starts from blank slots, so nothing from the previous call survives a failed read.
  for (HopperInfo& hopper : hoppers) hopper = {u"None", {}, {}, {}};
  // This entry stands even without detection or after a failed read; only an "ExceptionHopper"
  // record replaces it.
  if (exceptionSlot) hoppers[0] = {u"Exception", u"Input", u"Cannot Detect", {}};

  if (address != printerAddress || client != clientId) {
    // The old object goes whether or not a new one can be made: a disconnected object is never
    // used again.
    printer.reset();
    printerAddress = address;
    clientId = client;
    CreatePrinter();
  }

  bool statusRead = false;
  bool detected = false;
  if (printer) {
    printer->ResetStatusMarkers();
    const std::uint32_t result = printer->GetPrinterStatus(0, &status, 1);
    if (result == 0) {
      // The layout test looks at the slots FillHoppers has just set, so the order matters. Without
      // detection layoutOk stays 0.
      if (detect) {
        FillHoppers(multiHopper);
        layoutOk = IsDefaultHopperLayout() ? 1 : 0;
      }
      printer->ReleaseResponses();
      statusRead = true;
      detected = detect;
    } else {
      TRACE_ERROR("CHopperStatus: the status read of %s failed with %u", printerAddress.c_str(), result);
    }
  }
  FormatXml(text, statusRead, detected);
  return text;
}

void CHopperStatus::FillHoppers(bool multiHopper) {
  static const char16_t* const kNumbered[] = {u"Hopper1", u"Hopper2", u"Hopper3", u"Hopper4", u"Hopper5", u"Hopper6"};
  // When two records lead to the same slot, the later one wins.
  for (const PrinterHopperEntry& hopper : status.hoppers) {
    const std::string& name = hopper.name;
    int slot = -1;
    if (name.find("ExceptionHopper") != std::string::npos) {
      slot = 0;
    } else {
      // The numbered names first, so that "InputHopper4" lands in slot 4.
      for (int n = 1; n <= 6 && slot < 0; ++n)
        if (name.find("Hopper" + std::to_string(n)) != std::string::npos) slot = n;
      // An input hopper without a number takes slot 1 and is shown as "Hopper1".
      if (slot < 0 && name.find("InputHopper") != std::string::npos) slot = 1;
    }
    if (slot < 0) {
      TRACE_VERBOSE("CHopperStatus: hopper record \"%s\" ignored", name.c_str());
      continue;
    }
    // The name table starts at 0, so slot 4 takes entry 3, "Hopper4".
    HopperStateText(slot, slot == 0 ? u"Exception" : kNumbered[slot - 1], hopper, multiHopper);
  }
}

void CHopperStatus::HopperStateText(int slot, const char16_t* name, const PrinterHopperEntry& hopper,
                                    bool multiHopper) {
  HopperInfo& info = hoppers[slot];
  info.Name = name;
  info.CardStock.clear();
  if (hopper.output != 0) {
    info.Type = u"Output";
    // For an output hopper the level runs the other way than for an input hopper: 100 is empty and
    // 0 is full, so 40 gives "Cards Present". For an input hopper 0 means empty.
    info.Status = hopper.level == 100 ? u"Empty" : hopper.level == 0 ? u"Full" : u"Cards Present";
  } else {
    info.Type = u"Input";
    // With several hoppers the level of an exception input is not used at all.
    if (multiHopper && info.Name == u"Exception")
      info.Status = u"Cannot Detect";
    else
      info.Status = hopper.level == 0 ? u"Empty" : u"Cards Present";
  }
}

// True only when slots 1 to 3 are outputs and 4 to 6 inputs. A slot without a record has an empty
// type and fails the test; slot 0 does not count.
bool CHopperStatus::IsDefaultHopperLayout() const {
  for (int slot = 1; slot <= 3; ++slot)
    if (hoppers[slot].Type != u"Output") return false;
  for (int slot = 4; slot <= 6; ++slot)
    if (hoppers[slot].Type != u"Input") return false;
  return true;
}

void CHopperStatus::FormatXml(std::u16string& text, bool statusRead, bool detected) const {
  // The values go into the attributes unescaped. That works because they are fixed words set in
  // this class or empty; text from elsewhere would have to be escaped first.
  std::u16string slots[7];
  for (int i = 0; i < 7; ++i)
    slots[i] = win32::FormatWide(u"Name = \"%ls\" Type = \"%ls\" Status = \"%ls\" CardStock = \"%ls\"",
                                 hoppers[i].Name.c_str(), hoppers[i].Type.c_str(), hoppers[i].Status.c_str(),
                                 hoppers[i].CardStock.c_str());
  text = win32::FormatWide(
      u"<?xml version=\"1.0\"?><HopperStatus><PrinterStatus>%ls</PrinterStatus><HopperDetection>%ls"
      u"</HopperDetection><HopperInformation %ls/><HopperInformation %ls/><HopperInformation %ls/>"
      u"<HopperInformation %ls/><HopperInformation %ls/><HopperInformation %ls/><HopperInformation %ls/>"
      u"</HopperStatus>",
      statusRead ? u"Ready" : kUnavailable, detected ? u"Available" : kUnavailable, slots[0].c_str(), slots[1].c_str(),
      slots[2].c_str(), slots[3].c_str(), slots[4].c_str(), slots[5].c_str(), slots[6].c_str());
}
