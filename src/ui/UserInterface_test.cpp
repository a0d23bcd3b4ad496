// The user-interface object: its information and devmode calls, the class driver's items, the
// sheets' page lists and argument checks, the language module, and the printer and driver events.
#include "ui/UserInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "UiPluginTest_testhelper.h"
#include "common/DriverUpgrade.h"
#include "common/files/DriverFiles.h"
#include "common/files/PackageNames.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "testsupport/TestRoot.h"
#include "ui/ColorAdjustmentPropertyPage.h"
#include "ui/ModuleState.h"
#include "ui/uictrl.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Module.h"
#include "win32/Profile.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

using Part = std::array<BYTE, kPrivateDevModeSize>;

// Copies the header out with memcpy because the block is a plain byte array with no promise of
// alignment for the struct. The caller's block must hold at least sizeof(OEM_DMEXTRAHEADER) bytes.
OEM_DMEXTRAHEADER HeaderOf(const BYTE* part) {
  OEM_DMEXTRAHEADER header{};
  std::memcpy(&header, part, sizeof header);
  return header;
}

// A new object, released at the end of the test.
struct Ui {
  // The destructor's single Release pays back the reference held since construction. A copied Ui
  // would release the same object a second time, so keep it as a local and do not pass it by
  // value.
  CUserInterface* object = new CUserInterface();
  ~Ui() { object->Release(); }
  CUserInterface* operator->() const { return object; }
};

TEST(UserInterfaceInfo, ModesAndBuffers) {
  struct Case {
    DWORD mode;
    DWORD bufferSize;
    HRESULT hr;
    DWORD needed;
    DWORD lastError;  // 0: not set
    DWORD value;      // written into the buffer (0: nothing)
  };
  // A buffer one byte short fails with 0x8007007A, the HRESULT form of Win32 error 122
  // (ERROR_INSUFFICIENT_BUFFER), yet still reports the 4 bytes needed. The modes answered with
  // E_INVALIDARG leave the count alone, which shows as 99, while the helper-interface mode sets it
  // to 0.
  const Case cases[] = {
      {OEMGI_GETSIGNATURE, 4, S_OK, 4, 0, 0x74C22A0D},
      {OEMGI_GETVERSION, 4, S_OK, 4, 0, 1},
      {OEMGI_GETREQUESTEDHELPERINTERFACES, 4, E_NOTIMPL, 0, 0, 0},
      {OEMGI_GETSIGNATURE, 3, static_cast<HRESULT>(0x8007007A), 4, ERROR_INSUFFICIENT_BUFFER, 0},
      {OEMGI_GETINTERFACEVERSION, 4, E_INVALIDARG, 99, ERROR_INVALID_PARAMETER, 0},
      {OEMGI_GETPUBLISHERINFO, 4, E_INVALIDARG, 99, ERROR_INVALID_PARAMETER, 0},
  };
  Ui ui;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", buffer " << c.bufferSize);
    // 99 is a marker that differs from the sizes the call reports, so an untouched count can be
    // told from one set to 0.
    DWORD buffer = 0, needed = 99;
    SetLastError(0);
    EXPECT_EQ(ui->GetInfo(c.mode, &buffer, c.bufferSize, &needed), c.hr);
    EXPECT_EQ(needed, c.needed);
    EXPECT_EQ(buffer, c.value);
    if (c.lastError) {
      EXPECT_EQ(GetLastError(), c.lastError);
    }
  }
  DWORD buffer = 0;
  // The count pointer is mandatory even when the buffer is large enough. A null buffer, by
  // contrast, is answered below like one that is too small, although the size passed is 4.
  EXPECT_EQ(ui->GetInfo(OEMGI_GETSIGNATURE, &buffer, 4, nullptr), E_INVALIDARG);
  DWORD needed = 0;
  EXPECT_EQ(ui->GetInfo(OEMGI_GETSIGNATURE, nullptr, 4, &needed), static_cast<HRESULT>(0x8007007A));
}

class UserInterfaceDevMode : public uitest::MonitoredPrinterTest {
 protected:
  // Fills in only the sizes. The buffer and devmode pointers stay null, so each test sets just
  // those its mode needs and can check the null cases by leaving them out.
  OEMDMPARAM Param() {
    OEMDMPARAM param{};
    param.cbSize = sizeof param;
    param.cbBufSize = kPrivateDevModeSize;
    return param;
  }
};

TEST_F(UserInterfaceDevMode, SizeAndArguments) {
  Ui ui;
  OEMDMPARAM param = Param();
  // Cleared first so that the 88 checked below can only come from the call. The size query
  // succeeds with both part pointers null.
  param.cbBufSize = 0;
  EXPECT_EQ(ui->DevMode(OEMDM_SIZE, &param), S_OK);
  EXPECT_EQ(param.cbBufSize, 88u);
  EXPECT_EQ(ui->DevMode(OEMDM_SIZE, nullptr), E_POINTER);
  EXPECT_EQ(ui->DevMode(9, &param), E_INVALIDARG);
  EXPECT_EQ(ui->DevMode(OEMDM_DEFAULT, &param), E_POINTER);
  // With the output now set, the E_POINTER of the next two calls comes from the missing input
  // part: converting and merging need both, while the default mode failed above for lack of an
  // output.
  Part part{};
  param.pOEMDMOut = part.data();
  EXPECT_EQ(ui->DevMode(OEMDM_CONVERT, &param), E_POINTER);
  EXPECT_EQ(ui->DevMode(OEMDM_MERGE, &param), E_POINTER);
}

// The output is expected to be a full set of defaults overlaid with the old part's bytes after the
// header, up to the smaller of the old size and 88, under a freshly written header. For the
// 60-byte part, bytes 12 to 59 are the input's 0x5A and bytes 60 to 87 are defaults; the 120-byte
// part is cut off at 88; a foreign signature contributes nothing.
TEST_F(UserInterfaceDevMode, ConvertCopiesAsMuchAsTheInputHolds) {
  struct Case {
    const char* what;
    DWORD signature;
    DWORD size;
    // This is an end offset counted from the start of the part, header included: 60 stands for the
    // 48 bytes from 12 to 59.
    std::size_t copied;  // bytes of the input found in the output after the header
  };
  const Case cases[] = {
      {"another signature", 0x12345678, 88, 0},
      {"a 60-byte part", kPrivateDevModeSignature, 60, 60},
      {"a 120-byte part", kPrivateDevModeSignature, 120, 88},
  };
  Ui ui;
  for (DWORD mode : {OEMDM_CONVERT, OEMDM_MERGE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", mode " << mode);
      // The array has the largest size used in the table, so a header that claims 120 bytes is
      // backed by real memory.
      std::array<BYTE, 120> input{};
      for (std::size_t i = 12; i < input.size(); ++i) input[i] = 0x5A;
      // Version 7 differs from the 1 expected in the output, which proves that the old header is
      // not carried over with the body. The size given here, not the parameter block's cbBufSize
      // of 88, is what varies between the cases.
      const OEM_DMEXTRAHEADER header{c.size, c.signature, 7};
      std::memcpy(input.data(), &header, sizeof header);
      Part defaults{}, output{};
      // The output and the reference start from the same fill, so a byte that neither side writes
      // still compares equal.
      output.fill(0xEE);
      defaults.fill(0xEE);
      // The temporary model writes straight into the defaults array. A plain CPrinterInfo is the
      // right reference here because the call gets no public devmode from which to learn a printer
      // name.
      CUiProperties(reinterpret_cast<POEM_DMEXTRAHEADER>(defaults.data()), CPrinterInfo(), false).SetDefaults();
      OEMDMPARAM param = Param();
      param.pOEMDMIn = input.data();
      param.pOEMDMOut = output.data();
      ASSERT_EQ(ui->DevMode(mode, &param), S_OK);
      const OEM_DMEXTRAHEADER written = HeaderOf(output.data());
      EXPECT_EQ(written.dwSize, 88u);
      EXPECT_EQ(written.dwSignature, 0x74C22A0Du);
      EXPECT_EQ(written.dwVersion, 1u);
      for (std::size_t i = 12; i < output.size(); ++i)
        EXPECT_EQ(output[i], i < c.copied ? 0x5A : defaults[i]) << "byte " << i;
    }
  }
}

TEST_F(UserInterfaceDevMode, DefaultsAndDuplexFollowThePrinter) {
  for (const uitest::DuplexCase c : uitest::kDuplexCases) {
    SCOPED_TRACE(testing::Message() << "duplex module " << c.duplex);
    CPrinterInfo record;
    record.Duplex = c.duplex;
    // The record has to be in place before the DevMode call, which is when the object queries the
    // printer; setting it later would leave the object with the earlier values.
    uitest::SetPrinterRecord(record);
    Ui ui;
    DEVMODEW devmode{};
    // The device name is the object's only source for the printer name in this test. The sizeof of
    // the literal includes the terminating null.
    std::memcpy(devmode.dmDeviceName, u"Card Printer", sizeof u"Card Printer");
    Part part;
    part.fill(0xEE);
    OEMDMPARAM param = Param();
    // One devmode serves as input and output, so the duplex field written by the call is read back
    // from the same struct that named the printer.
    param.pPublicDMIn = &devmode;
    param.pPublicDMOut = &devmode;
    param.pOEMDMOut = part.data();
    ASSERT_EQ(ui->DevMode(OEMDM_DEFAULT, &param), S_OK);
    EXPECT_EQ(ui->PrinterName(), u"Card Printer");
    EXPECT_NE(devmode.dmFields & DM_DUPLEX, 0u);
    EXPECT_EQ(devmode.dmDuplex, c.dmDuplex);
    // This starts at zero while the part under test started at 0xEE, so equality over all 88
    // bytes, header included, shows that the call leaves no stale byte behind.
    Part expected{};
    CUiProperties(reinterpret_cast<POEM_DMEXTRAHEADER>(expected.data()), ui->PrinterRecord(), false).SetDefaults();
    EXPECT_EQ(part, expected);
  }
}

// The retransfer engine swaps the print area page for its own and gets no print mode page even
// with a print head. The lamination page appears for a laminator or for a pooled queue: the pooled
// case has l1 at 0 and still lists it. On the device side, only the hopper page depends on the
// record.
TEST(UserInterfacePages, ListsFollowThePrinterRecord) {
  struct Case {
    const char* what;
    int engine, printHead, l1, hopper;
    bool pooled;
    std::vector<std::string> document, device;
  };
  const std::vector<std::string> allDevice{"printer status", "hopper status", "card counts",
                                           "supplies",       "language",      "about"};
  const std::vector<std::string> noHopper{"printer status", "card counts", "supplies", "language", "about"};
  const Case cases[] = {
      {"retransfer", 1, 1, 0, 0, false, {"retransfer print area", "colour adjustment", "about"}, noHopper},
      {"retransfer with laminator",
       1,
       0,
       1,
       1,
       false,
       {"retransfer print area", "colour adjustment", "lamination", "about"},
       allDevice},
      {"direct to card with a print head",
       0,
       1,
       0,
       0,
       false,
       {"print area", "colour adjustment", "print mode", "about"},
       noHopper},
      {"direct to card", 0, 0, 0, 0, false, {"print area", "colour adjustment", "about"}, noHopper},
      {"pooled", 0, 0, 0, 0, true, {"print area", "colour adjustment", "lamination", "about"}, noHopper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPrinterInfo record;
    record.PrintEngineType = c.engine;
    record.PrintHead = c.printHead;
    record.L1Laminate = c.l1;
    record.HopperAutoDetect = c.hopper;
    // The lists are compared as whole vectors, so the order of the pages counts as well as their
    // presence.
    EXPECT_EQ(DocumentPageList(record, c.pooled), c.document);
    EXPECT_EQ(DevicePageList(record, c.pooled), c.device);
  }
}

// Pages can be made without a property sheet or a printer. The object owns them through
// unique_ptr, so the raw pointers looked at here are dead once DeleteDocumentPages has run.
TEST(UserInterfacePages, DocumentListHoldsTheColourPageAndDeletesItsPages) {
  Ui ui;
  ASSERT_EQ(ui->CreateDocumentPages(), S_OK);
  ASSERT_FALSE(ui->DocumentPages().empty());
  bool colour = false;
  for (const auto& page : ui->DocumentPages())
    colour = colour || dynamic_cast<CColorAdjustmentPropertyPage*>(page.get()) != nullptr;
  EXPECT_TRUE(colour);
  EXPECT_EQ(ui->DeleteDocumentPages(), S_OK);
  EXPECT_TRUE(ui->DocumentPages().empty());
  // A null printer handle is accepted when the device pages are made. Only the success of the call
  // and the empty list after deletion are checked, not which pages were made.
  EXPECT_EQ(ui->CreateDevicePages(nullptr, u"Card Printer"), S_OK);
  EXPECT_EQ(ui->DeleteDevicePages(), S_OK);
  EXPECT_TRUE(ui->DevicePages().empty());
}

// The two sheet calls differ in how they fail. For a wrong version the document sheet returns
// E_INVALIDARG and the device sheet E_FAIL, both with the same last error; for an unknown reason
// the document sheet fails and leaves Result alone, while the device sheet succeeds and sets it to
// 1.
TEST(UserInterfaceSheets, VersionAndOrderAreChecked) {
  Ui ui;
  PROPSHEETUI_INFO info{};
  info.cbSize = sizeof info;
  info.Version = 0x0101;
  SetLastError(0);
  EXPECT_EQ(ui->DocumentPropertySheets(&info, 0), E_INVALIDARG);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Reset so that the last error checked next is the device call's own and not left over from the
  // document call.
  SetLastError(0);
  EXPECT_EQ(ui->DevicePropertySheets(&info, 0), E_FAIL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ui->DocumentPropertySheets(nullptr, 0), E_INVALIDARG);

  // Before CommonUIProp handed over the sheet's block there is nothing to bind the pages to.
  info.Version = PROPSHEETUI_INFO_VERSION;
  // Initialisation depends on an earlier CommonUIProp call on the same object. Without it both
  // sheets answer E_PENDING, and the document sheet makes no pages.
  info.Reason = PROPSHEETUI_REASON_INIT;
  EXPECT_EQ(ui->DocumentPropertySheets(&info, 0), E_PENDING);
  EXPECT_TRUE(ui->DocumentPages().empty());
  // Cleared so that the 1 checked below must come from the device call, which writes Result even
  // though it returns E_PENDING.
  info.Result = 0;
  EXPECT_EQ(ui->DevicePropertySheets(&info, 0), E_PENDING);
  EXPECT_EQ(info.Result, 1u);

  struct Case {
    WORD reason;
    HRESULT document;
    ULONG_PTR documentResult;
    ULONG_PTR deviceResult;
  };
  // The same block is passed for each reason, but its 42 is expected back only for
  // PROPSHEETUI_REASON_SET_RESULT, where both sheets copy it into info.Result.
  SETRESULT_INFO result{sizeof(SETRESULT_INFO), 0, nullptr, 42};
  const Case cases[] = {
      {PROPSHEETUI_REASON_GET_INFO_HEADER, S_OK, 1, 1},
      {PROPSHEETUI_REASON_DESTROY, S_OK, 1, 1},
      {PROPSHEETUI_REASON_SET_RESULT, S_OK, 42, 42},
      {PROPSHEETUI_REASON_GET_ICON, S_OK, 0, 0},
      {9, E_FAIL, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reason " << c.reason);
    info.Reason = c.reason;
    // 7 marks an untouched Result. It is set again before the device call because the document
    // call may have overwritten it.
    info.Result = 7;
    EXPECT_EQ(ui->DocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&result)), c.document);
    EXPECT_EQ(info.Result, c.documentResult);
    info.Result = 7;
    EXPECT_EQ(ui->DevicePropertySheets(&info, reinterpret_cast<LPARAM>(&result)), S_OK);
    EXPECT_EQ(info.Result, c.deviceResult);
  }
}

// The class driver's items of a document sheet: keywords with their options' display names.
struct Items {
  struct Item {
    std::string keyword;
    std::vector<std::u16string> options;
    LONG selection;
  };
  // Builds the linked driver structures in passes, because they hold raw pointers into the vectors
  // and a growing vector may move its elements. The addresses of the user data, option arrays and
  // types are taken only once those vectors have reached their final size. A copied Items would
  // still point into the original's storage, so hand it on by reference.
  explicit Items(std::vector<Item> list) : source(std::move(list)) {
    for (const Item& item : source) {
      auto& data = userData.emplace_back();
      data.dwSize = sizeof data;
      // This pointer leads into the source list, which is complete before the loop starts and must
      // not be changed afterwards.
      data.pKeyWordName = const_cast<char*>(item.keyword.c_str());
      auto& params = optionParams.emplace_back();
      for (const std::u16string& text : item.options) {
        OPTPARAM p{};
        p.cbSize = sizeof p;
        p.pData = const_cast<WCHAR*>(text.c_str());
        params.push_back(p);
      }
    }
    for (std::size_t i = 0; i < source.size(); ++i) {
      OPTTYPE t{};
      t.cbSize = sizeof t;
      t.Count = static_cast<WORD>(optionParams[i].size());
      // The inner array is final by now, so its address stays valid for the life of this object.
      t.pOptParam = optionParams[i].data();
      types.push_back(t);
    }
    for (std::size_t i = 0; i < source.size(); ++i) {
      OPTITEM item{};
      item.cbSize = sizeof item;
      // The keyword hangs on the item through this USERDATA block. The visible name is the same
      // "item" for all of them, so the keyword is what tells the items apart.
      item.UserData = reinterpret_cast<ULONG_PTR>(&userData[i]);
      item.pName = const_cast<WCHAR*>(u"item");
      item.Sel = source[i].selection;
      item.pOptType = &types[i];
      items.push_back(item);
    }
  }
  // An unknown keyword yields the first item instead of an error, so a misspelt name in a test
  // would check the wrong item. The list must not be empty.
  const OPTITEM& Find(const std::string& keyword) const {
    for (std::size_t i = 0; i < source.size(); ++i)
      if (source[i].keyword == keyword) return items[i];
    return items.front();
  }

  std::vector<Item> source;
  std::vector<USERDATA> userData;
  std::vector<std::vector<OPTPARAM>> optionParams;
  std::vector<OPTTYPE> types;
  std::vector<OPTITEM> items;
};

class UserInterfaceCommonUi : public uitest::MonitoredPrinterTest {
 protected:
  // The paper size and the colour mode start on option 1, so a test can see whether the call moves
  // them back to 0 or leaves them.
  static Items SheetItems() {
    return Items({{"Orientation", {u"Landscape", u"Portrait"}, 0},
                  {"PaperSize", {u"ISO ID-1 (85.60 x 53.98 mm)", u"ISO ID-1 Retransfer"}, 1},
                  {"JobColorAdjustmentBrightness", {u"0"}, 0},
                  {"DocumentColorModeDS", {u"Color", u"NQ/HX"}, 1}});
  }
  // The block points into the caller's items, and the call writes its flags and selections there.
  // The items must therefore outlive the block and must not grow while it is in use.
  OEMCUIPPARAM Param(Items& items, HANDLE printer) {
    OEMCUIPPARAM param{};
    param.cbSize = sizeof param;
    param.hPrinter = printer;
    param.pPrinterName = const_cast<WCHAR*>(u"Card Printer");
    param.pDrvOptItems = items.items.data();
    param.cDrvOptItems = static_cast<DWORD>(items.items.size());
    return param;
  }
};

TEST_F(UserInterfaceCommonUi, DocumentItemsOfA600DpiPrinter) {
  CPrinterInfo record;
  record.PrintEngineType = 0;
  record.Color600x600 = 1;
  uitest::SetPrinterRecord(record);
  Items items = SheetItems();
  Ui ui;
  // With no printer handle, the name can only come from the block's pPrinterName.
  OEMCUIPPARAM param = Param(items, nullptr);
  EXPECT_EQ(ui->CommonUIProp(OEMCUIP_DOCPROP, &param), S_OK);
  EXPECT_EQ(ui->PrinterName(), u"Card Printer");
  EXPECT_EQ(items.Find("Orientation").Flags & OPTIF_HIDE, 0u);
  EXPECT_NE(items.Find("JobColorAdjustmentBrightness").Flags & OPTIF_HIDE, 0u);
  const OPTITEM& color = items.Find("DocumentColorModeDS");
  // NQ/HX is option 1 and was selected. Once it is disabled, the selection has to move to option
  // 0, and OPTIF_CHANGED marks the item as altered.
  EXPECT_NE(color.pOptType->pOptParam[1].Flags & OPTPF_DISABLED, 0);
  EXPECT_EQ(color.Sel, 0);
  EXPECT_NE(color.Flags & OPTIF_CHANGED, 0u);
  // The paper size is held to the standard card.
  const OPTITEM& paper = items.Find("PaperSize");
  EXPECT_EQ(paper.Sel, 0);
  EXPECT_EQ(paper.pOptType->pOptParam[0].Flags & OPTPF_DISABLED, 0);
  EXPECT_NE(paper.pOptType->pOptParam[1].Flags & OPTPF_DISABLED, 0);

  EXPECT_EQ(ui->CommonUIProp(OEMCUIP_DOCPROP, nullptr), E_POINTER);
  // Mode 3 is neither the document nor the printer value, so it is refused even with a valid
  // block.
  EXPECT_EQ(ui->CommonUIProp(3, &param), E_INVALIDARG);
}

TEST_F(UserInterfaceCommonUi, DeviceItemsAreAllHiddenAndTheDirectoryPropertiesPublished) {
  CPrinterInfo record;
  record.PrintEngineType = 1;
  uitest::SetPrinterRecord(record);
  HANDLE printer = nullptr;
  // A real handle is needed here because the published value is read back through it after the
  // call.
  ASSERT_TRUE(OpenPrinterW(const_cast<WCHAR*>(u"Card Printer"), &printer, nullptr));
  Items items = SheetItems();
  Ui ui;
  OEMCUIPPARAM param = Param(items, printer);
  EXPECT_EQ(ui->CommonUIProp(OEMCUIP_PRNPROP, &param), S_OK);
  for (const OPTITEM& item : items.items) EXPECT_NE(item.Flags & OPTIF_HIDE, 0u);
  // The device sheet only hides the items. The paper selection stays at 1, whereas the document
  // sheet moves it to 0.
  EXPECT_EQ(items.Find("PaperSize").Sel, 1);
  DWORD type = 0, needed = 0, resolution = 0;
  EXPECT_EQ(GetPrinterDataExW(printer, u"DsDriver", u"printMaxResolutionSupported", &type,
                              reinterpret_cast<BYTE*>(&resolution), sizeof resolution, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(resolution, 600u);
  ClosePrinter(printer);
}

TEST_F(UserInterfaceCommonUi, PooledQueueAndClientSideRenderedNames) {
  // Two ports separated by a comma make this queue a pooled one; the other queue has a single
  // port.
  ASSERT_EQ(uitest::InstallMonitoredQueue(u"Pool", u"C:\\Output\\a.prn,C:\\Output\\b.prn"), 0u);
  ASSERT_EQ(uitest::InstallMonitoredQueue(u"\\\\CSR|Card", u"C:\\Output\\csr.prn"), 0u);
  struct Case {
    std::u16string queue;
    std::u16string uncName;  // the "dsspooler" value, none when empty
    std::u16string name;
    bool pooled;
  };
  // The order matters: the last two cases share a queue, and the UNCName written by the last one
  // stays in the store. The case without that value has to run first to see the plain queue name.
  const Case cases[] = {
      {u"Pool", u"", u"Pool", true},
      {u"\\\\CSR|Card", u"", u"\\\\CSR|Card", false},
      {u"\\\\CSR|Card", u"\\\\server\\Card", u"\\\\server\\Card", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.queue + u" " + c.uncName));
    HANDLE printer = nullptr;
    // Full access is requested because writing printer data needs more than the right to print.
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<WCHAR*>(c.queue.c_str()), &printer, &admin));
    if (!c.uncName.empty()) {
      // The size is in bytes and includes the terminating null: the 13 characters of the UNC name
      // give (13 + 1) * 2 = 28.
      ASSERT_EQ(
          SetPrinterDataExW(printer, u"dsspooler", u"UNCName", REG_SZ, reinterpret_cast<const BYTE*>(c.uncName.c_str()),
                            static_cast<DWORD>((c.uncName.size() + 1) * 2)),
          static_cast<DWORD>(ERROR_SUCCESS));
    }
    Ui ui;
    EXPECT_EQ(ui->GetPrinterUncName(printer), S_OK);
    EXPECT_EQ(ui->PrinterName(), c.name);
    EXPECT_EQ(ui->Pooled(), c.pooled);
    ClosePrinter(printer);
  }
}

TEST(UserInterfaceLanguage, TheLanguageModuleOfTheSettingGivesThePagesTexts) {
  // The driver folder holds the German module, and the setting asks for German.
  BSTR path = GetDriverFilePath(SysAllocString(u"vlq07UIDEU.DLL"));
  ASSERT_NE(path, nullptr);
  // The Windows path is mapped to a place in the host file system, since the standard file
  // functions used below cannot take it as it stands.
  const std::filesystem::path target = win32::MapPath(std::u16string(path));
  SysFreeString(path);
  // The copy does not create missing folders, so the driver folder has to exist first.
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(testsupport::BinaryFolder() + "/libvlq07UIDEU.so",
                             target.parent_path() / "libvlq07UIDEU.so");
  const std::u16string settings = GetPrinterSettingsFilePath();
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(settings)).parent_path());
  // Written before the object is made, because the language is chosen while the pages are being
  // created.
  WritePrivateProfileStringW(u"Global", u"Locale", u"DEU", settings.c_str());

  std::u16string title;
  {
    // The inner scope ends the object's life before the check that follows it, since the resource
    // module is handed back when the object is destroyed.
    Ui ui;
    ASSERT_EQ(ui->CreateDocumentPages(), S_OK);
    EXPECT_NE(GetUiResourceModule(), GetPluginModule());
    LoadUiString(title, GetUiResourceModule(), kColorAdjustmentTitle);
    EXPECT_EQ(title, u"Farbanpassung");
  }
  // The object that loaded it gives the resource module back to the plug-in.
  EXPECT_EQ(GetUiResourceModule(), GetPluginModule());

  // A language without its module leaves the texts English.
  WritePrivateProfileStringW(u"Global", u"Locale", u"FRA", settings.c_str());
  // A new object is needed because one that has already loaded a language module keeps using it
  // and would not look at the changed setting.
  Ui ui;
  ASSERT_EQ(ui->CreateDocumentPages(), S_OK);
  EXPECT_EQ(GetUiResourceModule(), GetPluginModule());
  // The title still holds the German text from above, so the English one also shows that the
  // string was loaded anew.
  LoadUiString(title, GetUiResourceModule(), kColorAdjustmentTitle);
  EXPECT_EQ(title, u"Color Adjustment");
}

// The change event is created auto-reset and unsignalled, so each successful wait also clears it.
// Every wait below therefore reports only what the call just before it did, and removing one would
// let its signal leak into the next check.
TEST(UserInterfaceEvents, InitializeAndDeleteUseTheEventsPrinterName) {
  ASSERT_EQ(spooler::InstallFakeQueue({u"Card"}), 0u);
  // The notification client's event, as a running client holds it.
  HANDLE change = CreateEventW(nullptr, FALSE, FALSE, u"Global\\VLQ07PrinterChange");
  ASSERT_NE(change, nullptr);
  Ui ui;
  EXPECT_EQ(ui->PrinterEvent(const_cast<WCHAR*>(u"Card"), PRINTER_EVENT_INITIALIZE, 0, 0), S_OK);
  // Opening succeeds only while some handle keeps the named event alive, so the initialise call
  // must have created it and left it open. The printer's name is the last part of the event's
  // name.
  HANDLE upgrade = OpenEventW(SYNCHRONIZE, FALSE,
                              u"Global\\VLQ07UPGRADE"
                              u"Card");
  EXPECT_NE(upgrade, nullptr);
  HANDLE driver = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\VLQ07MireldaDriverUpgrade");
  EXPECT_NE(driver, nullptr);
  // This wait also consumes the signal, so the first row of the table starts from a cleared event.
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  for (HANDLE h : {upgrade, driver})
    if (h) CloseHandle(h);
  struct Case {
    INT event;
    bool changes;
  };
  const Case cases[] = {
      {PRINTER_EVENT_DELETE, true},
      {PRINTER_EVENT_CONFIGURATION_CHANGE, true},
      {PRINTER_EVENT_ADD_CONNECTION, true},
      {PRINTER_EVENT_ATTRIBUTES_CHANGED, true},
      {PRINTER_EVENT_CONFIGURATION_UPDATE, true},
      {PRINTER_EVENT_DELETE_CONNECTION, false},
      {PRINTER_EVENT_CACHE_REFRESH, false},
      {PRINTER_EVENT_CACHE_DELETE, false},
      {99, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui->PrinterEvent(const_cast<WCHAR*>(u"Card"), c.event, 0, 0), S_OK) << c.event;
    // A timeout of 0 only polls, so the signal has to be set by the time PrinterEvent returns.
    EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(c.changes ? WAIT_OBJECT_0 : WAIT_TIMEOUT)) << c.event;
  }
  // The return value says nothing about the effect: both driver events answer E_NOTIMPL, yet
  // initialising signals the change event and deleting does not.
  EXPECT_EQ(ui->DriverEvent(DRIVER_EVENT_INITIALIZE, 3, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(ui->DriverEvent(DRIVER_EVENT_DELETE, 3, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(WaitForSingleObject(change, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(change);
}

TEST(UserInterfaceEvents, UpgradeOfARetransferPrinterSignalsAndSetsItsForm) {
  ASSERT_EQ(spooler::InstallFakeQueue({u"Card"}), 0u);
  const std::u16string settings = GetPrinterSettingsFilePath();
  std::filesystem::create_directories(std::filesystem::path(win32::MapPath(settings)).parent_path());
  Ui ui;
  // Nothing to upgrade without information, or for a standard printer.
  EXPECT_EQ(ui->UpgradePrinter(1, nullptr), S_OK);
  DRIVER_UPGRADE_INFO_1 info{const_cast<WCHAR*>(u"Card"), nullptr};
  // The test holds the printer's upgrade event itself, so it can poll whether UpgradePrinter
  // signalled it.
  HANDLE upgrade = CreateUpgradeEvent(SysAllocString(u"Card"));
  ASSERT_NE(upgrade, nullptr);
  EXPECT_EQ(ui->UpgradePrinter(1, reinterpret_cast<BYTE*>(&info)), S_OK);
  // The call above succeeded, but with no PrintEngine entry for this printer the event stays
  // unsignalled. S_OK alone does not mean that an upgrade took place.
  EXPECT_EQ(WaitForSingleObject(upgrade, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The printer's own section of the settings file, named after the queue, makes it a retransfer
  // printer. The same call with the same block now has an effect.
  WritePrivateProfileStringW(u"Card", u"PrintEngine", u"1", settings.c_str());
  EXPECT_EQ(ui->UpgradePrinter(1, reinterpret_cast<BYTE*>(&info)), S_OK);
  EXPECT_EQ(WaitForSingleObject(upgrade, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(upgrade);
  spooler::PrinterRecord record;
  ASSERT_EQ(spooler::SpoolerStore::GetPrinter(u"Card", record), 0u);
  // The stored devmode is a plain run of bytes, so its length is checked before a whole DEVMODEW
  // is copied out of it.
  ASSERT_GE(record.devmode.size(), sizeof(DEVMODEW));
  DEVMODEW devmode{};
  std::memcpy(&devmode, record.devmode.data(), sizeof devmode);
  // The form name is compared in the queue's stored devmode, which shows that the upgrade changed
  // the spooler's record and not just a local copy.
  EXPECT_EQ(std::u16string(devmode.dmFormName), u"ISO ID-1 Retransfer");
}

}  // namespace
