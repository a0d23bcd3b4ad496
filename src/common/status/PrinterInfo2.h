// The printer information document of version 2, rooted at "PrinterInfo2": up to 41 elements,
// most of them words instead of codes. A printer without data shows only its state, a pooled
// port only its state and port type.
#pragma once

#include <string>

#include "common/status/PrinterInfo.h"

class CPrinterInfo2 : public CPrinterInfo {
 public:
  CPrinterInfo2();
  // The document; null when it could not be built. Initialises COM for the call.
  CComBSTR WriteXml() override;

  // Word functions; a value without a word gives "Unknown".
  std::u16string GetPortTypeName();         // PortType: "USB", "Network", "Shared", "Pooled"
  std::u16string GetProtocolName();         // ConnectionProtocol: "Version1" ... "Version2SecureWithCerts"
  std::u16string GetInputHopperName();      // Inputhopper
  std::u16string GetInputHopperTypeName();  // InputHopperType
  std::u16string GetOutputHopperName();     // Outputhopper: "SingleHopper", "MultiHopper3"
  std::u16string GetMagstripeName();        // "ISO" or "JIS" from Magstripe, then ", JIS" for the secondary encoder
  std::u16string GetDuplexName();           // Duplex: "Manual", "Auto"
  std::u16string GetLockStateName();        // LockState: "Locked", "Unlocked"
  std::u16string GetPrintEngineName();      // PrintEngineType: "DirectToCard_DyeSub", "Retransfer_Pigment"
  std::u16string GetColorResolutions();     // the colour resolutions offered, joined by " | "
  std::u16string GetMonochromeResolutions();
  std::u16string GetTopcoatResolution();
  std::u16string GetLaminatorName();  // "None", "L1", "L2" or "L1, L2"
};
