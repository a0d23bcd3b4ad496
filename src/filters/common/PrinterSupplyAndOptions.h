// What the printer offers for one job (best resolutions, print engine, ribbon, optional modules),
// shared by the filters of the job as option records in the property bag: the name of the option
// followed by the job identifier, a VT_UI4 value. A filter reads the records and asks the printer
// only for what no record holds, then stores what it learnt for the others.
//
// The printer is asked over bidirectional communication for its printer-information document;
// when that fails the document the language monitor publishes as printer data is read, then the
// driver's PrinterSettings.ini, and last the defaults apply. A queue that prints to a file goes
// to the INI file at once.
//
// A failing bag read (other than a missing record), a failing store and a missing "PrinterName"
// or "UserSecurityToken" where the printer must be asked are traced and thrown as a plain integer
// HRESULT.
#pragma once

#include <string>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "com/OleAuto.h"
#include "xps/filterpipeline.h"

enum PrinterOptionIndex {
  Option_RibbonType = 0,
  Option_BestColor = 1,
  Option_BestMono = 2,
  Option_BestShortEdge = 3,
  Option_SecondaryMagstripe = 4,
  Option_MagstripeReader = 5,
  Option_Laminator = 6,
  Option_LaminatorImpresser = 7,
  Option_InRewriteMode = 8,
  Option_HasRewriteOption = 9,
  Option_PrintEngine = 10,
  Option_EmbosserTopping = 11,
  Option_Impresser = 12,
  Option_EnhancedDTCSupport = 13,
  Option_UVCurableRibbon = 14,
  Option_ThreeInputThreeOutputHopper = 15,
  Option_DTCPrinter600DPI = 16,
  Option_PrintedToFile = 17,
};

struct PanelDpi {
  LONG x = 300;
  LONG y = 300;
};

struct PrinterOptionsSummary {
  LONG bestColorLongEdgeDpi = 300;
  LONG bestMonochromeLongEdgeDpi = 300;
  LONG bestShortEdgeDpi = 300;
  bool laminatorStation1 = false;
  bool laminatorStation2 = false;
  bool impresser = false;
  bool laminatorImpresser = false;
  bool rewriteMode = false;
  bool embosserTopping = false;
  bool enhancedDirectToCard = false;
  bool cloaking = false;
  bool uvCurableRibbon = false;
  bool dtcPrinter600Dpi = false;
  LONG topcoatX = 300, topcoatY = 300, fluorescentX = 300, fluorescentY = 300, lusterX = 300, lusterY = 300;
  LONG magstripeReaderType = 0;
  bool threeInputThreeOutputHopper = false;
  bool noSecondaryJisEncoder = true;
  LONG printEngine = 0;
  ULONG ribbonTypeCode = 0;
};

class PrinterSupplyAndOptions {
 public:
  explicit PrinterSupplyAndOptions(IPrintPipelinePropertyBag* bag);
  virtual ~PrinterSupplyAndOptions();
  PrinterSupplyAndOptions(const PrinterSupplyAndOptions&) = delete;
  PrinterSupplyAndOptions& operator=(const PrinterSupplyAndOptions&) = delete;

  // The option's key for this job; empty (traced) for an index above 17.
  std::u16string MakeOptionKey(int index) const;
  // Reads the option's record into its member: true when the record was found (a value that is
  // no integer counts as absent, traced).
  bool GetJobOptionValue(int index);
  // Replaces the record under the key and lists the key in the job's clean-up list.
  void StoreOption(const std::u16string& key, ULONG value);
  void StoreOptions();
  void SetInRewriteMode(bool value);

  LONG GetBestLongEdgeDpi(bool colour);
  ULONG GetRibbonTypeCode();
  // 0 direct to card, 1 retransfer, another value unknown; the printer is asked when no record
  // holds it.
  LONG GetPrintEngine();
  bool IsInRewriteMode();
  PrinterOptionsSummary GatherPrinterSupplyAndOptions();
  std::u16string DumpOptions() const;

  // Asking the printer.
  void RefreshOptions();
  void RefreshBestDpi();
  void QueryPrinterStatus(const std::u16string& printerName, bool resolutionsOnly);
  // Derives the members from a printer-information document; false, with every member as it
  // was, when the document cannot be read completely.
  bool ApplyPrinterInfo(const std::u16string& text);
  bool ReadPrinterDriverData();
  bool ReadFilePrinterOptions();
  bool IsPrintToFile();
  // The queue's "UNCName" printer data; empty on failure.
  std::u16string GetPrinterUncName();
  void ApplyDefaultOptions();

  // The facts, named as the option records name them.
  LONG _BestColorLongEdgeDpi = -1;
  LONG _BestMonochromeLongEdgeDpi = -1;
  LONG _BestShortEdgeDpi = -1;
  bool _hasRewriteOption = false;
  LONG _impresserOption = -1;
  LONG _enhancedDTCSupport = 0;
  LONG _laminatorImpresserOption = -1;
  LONG _embosserToppingOption = -1;
  bool _inRewriteMode = false;
  LONG _jobID = 0;
  LONG _laminatorOption = -1;
  LONG _magstripeReaderType = -1;
  LONG _printEngine = 0;
  ULONG _ribbonTypeCode = 0;
  LONG _secondaryMagstripeOption = -1;
  bool _cloakingSupport = false;
  bool _UVCurableRibbon = false;
  bool _threeInputThreeOutputHopperOption = false;
  // Starts false: a printer is a 600-dpi one only when a record or the printer says so.
  bool _DTCPrinter600DPI = false;
  bool _topcoatSupport = false;
  bool _fluorescentSupport = false;
  bool _lusterSupport = false;
  PanelDpi _topcoatDpi;
  PanelDpi _fluorescentDpi;
  PanelDpi _lusterDpi;

 private:
  ULONG OptionValue(int index) const;
  void SetOptionValue(int index, LONG value);
  std::u16string ReadPrinterName();
  void StoreOptionIndex(int index);
  void StoreBestDpi();

  CComPtr<IPrintPipelinePropertyBag> _bag;
};

// The printer's current input hopper: 0 for the exception slot ("Exception" or "r1"), else the
// number the printer reports, 1 when it cannot be learnt (no bidirectional port, a failed
// exchange, a reply that is no number: traced).
SHORT QueryInputHopper(const std::u16string& printerName);
// The hopper of the printer's reply text: 0 for "Exception" or "r1", else the reply's number (its
// low 16 bits), 1 for a reply that is no number (traced).
SHORT InputHopperFromReply(const std::u16string& reply);
