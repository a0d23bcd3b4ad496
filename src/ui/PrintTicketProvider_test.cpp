// The print-ticket provider: versions, binding and namespace, the helper, validation, and the
// card size it writes from the bound printer's record; the class factory and the module's COM
// entry points.
#include "ui/PrintTicketProvider.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "UiPluginTest_testhelper.h"
#include "com/ComPtr.h"
#include "common/files/PackageNames.h"
#include "printdriver/FakeOemDriverUI.h"
#include "spooler/winspool.h"
#include "ui/ClassFactory.h"
#include "ui/ModuleState.h"
#include "ui/OemUIMXDC.h"
#include "ui/PrivateDevMode.h"
#include "ui/UiProperties.h"
#include "ui/UserInterface.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

// Wraps a fragment in a root element that declares the prefixes the fragments use; without the
// declarations the parser would reject them. The ns0000 prefix is the one the expected card names
// carry.
std::u16string TicketText(const std::u16string& body) {
  return u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         u"xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">" +
         body + u"</psf:PrintTicket>";
}

// Holds a width and no custom size, so the provider sees a standard size that a retransfer
// printer's ticket may keep.
constexpr char16_t kStandardSize[] =
    u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA6\">"
    u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">105000</psf:Value>"
    u"</psf:ScoredProperty></psf:Option></psf:Feature>";
// Names the custom option and gives no width, so the provider replaces it whatever the engine.
constexpr char16_t kCustomSize[] =
    u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\"/></psf:Feature>";

// The checks here do not end the test: a fragment that does not parse is reported, and the
// document is returned all the same.
CComPtr<IXMLDOMDocument2> Ticket(const std::u16string& xml) {
  CComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  document->loadXML(CComBSTR(xml.c_str()), &loaded);
  EXPECT_EQ(loaded, VARIANT_TRUE);
  return document;
}

std::u16string XmlOf(IXMLDOMDocument2* document) {
  CComBSTR xml;
  document->get_xml(&xml.m_str);
  return xml.m_str ? std::u16string(xml.m_str) : std::u16string();
}

bool Holds(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

// A provider bound to the queue (none for an empty name).
struct Provider {
  explicit Provider(const std::u16string& queue = {}) {
    // With no queue the provider stays unbound, so a conversion finds no printer name and sends no
    // query. The object itself exists already, because member initialisers run before this body.
    if (queue.empty()) return;
    EXPECT_TRUE(OpenPrinterW(const_cast<WCHAR*>(queue.c_str()), &printer, nullptr));
    DWORD options = 0;
    INT count = 0;
    BSTR* namespaces = nullptr;
    EXPECT_EQ(object->BindPrinter(printer, 1, &options, &count, &namespaces), S_OK);
    // The strings and the array belong to the caller after a successful bind.
    for (INT i = 0; i < count; ++i) SysFreeString(namespaces[i]);
    CoTaskMemFree(namespaces);
  }
  ~Provider() {
    // The provider goes before the handle is closed, because it keeps the handle without owning
    // it.
    object->Release();
    if (printer) ClosePrinter(printer);
  }
  CPrintTicketProvider* operator->() const { return object; }

  CPrintTicketProvider* object = new CPrintTicketProvider();
  HANDLE printer = nullptr;
};

// Holds a devmode and a private part that pass the provider's checks, so a conversion test varies
// just the queue, the printer's record and the ticket.
class ProviderTest : public uitest::MonitoredPrinterTest {
 protected:
  void SetUp() override {
    MonitoredPrinterTest::SetUp();
    part_.fill(0);
    // Writes default settings into the same bytes that Convert later passes as the private
    // devmode.
    CUiProperties(reinterpret_cast<POEM_DMEXTRAHEADER>(part_.data()), CPrinterInfo(), false).SetDefaults();
    devmode_.dmSize = 220;
    // The size of the literal includes its terminator, so the name ends properly in the field. It
    // is one of the two forms the provider accepts without a warning.
    std::memcpy(devmode_.dmFormName, u"ISO ID-1 (85.60 x 53.98 mm)", sizeof u"ISO ID-1 (85.60 x 53.98 mm)");
  }
  HRESULT Convert(Provider& provider, IXMLDOMDocument2* ticket) {
    return provider->ConvertDevModeToPrintTicket(220, &devmode_, kPrivateDevModeSize, part_.data(), ticket);
  }
  // Everything but the engine type keeps its default. Call it before Convert, which is when the
  // provider asks for the status.
  static void SetEngine(int engine) {
    CPrinterInfo record;
    record.PrintEngineType = engine;
    uitest::SetPrinterRecord(record);
  }

  std::array<BYTE, kPrivateDevModeSize> part_{};
  DEVMODEW devmode_{};
};

// Follows the caller's side of the contract: which outputs are cleared on failure, which error
// each bad argument gives, and who frees what is returned.
TEST_F(ProviderTest, VersionsBindingAndNamespace) {
  Provider provider;
  INT* versions = nullptr;
  // Starts at a value other than 0 so that the check below proves the count was cleared.
  INT count = 7;
  EXPECT_EQ(provider->GetSupportedVersions(nullptr, &versions, nullptr), E_FAIL);
  EXPECT_EQ(provider->GetSupportedVersions(nullptr, nullptr, &count), E_POINTER);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(provider->GetSupportedVersions(nullptr, &versions, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(versions[0], 1);
  CoTaskMemFree(versions);

  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<WCHAR*>(u"Card Printer"), &printer, nullptr));
  DWORD options = 0;
  // A non-null starting value that is never dereferenced; the null check after the refused version
  // shows that BindPrinter cleared it. The count of 5 below serves the same purpose.
  BSTR* namespaces = reinterpret_cast<BSTR*>(&options);
  INT namespaceCount = 5;
  EXPECT_EQ(provider->BindPrinter(printer, 2, &options, &namespaceCount, &namespaces), OLE_E_ADVF);
  EXPECT_EQ(static_cast<unsigned>(OLE_E_ADVF), 0x80040001u);
  EXPECT_EQ(namespaceCount, 0);
  EXPECT_EQ(namespaces, nullptr);
  EXPECT_EQ(provider->BindPrinter(nullptr, 1, &options, &namespaceCount, &namespaces), E_HANDLE);
  EXPECT_EQ(provider->BindPrinter(printer, 1, nullptr, &namespaceCount, &namespaces), E_POINTER);
  ASSERT_EQ(provider->BindPrinter(printer, 1, &options, &namespaceCount, &namespaces), S_OK);
  EXPECT_EQ(options, OEMPT_NOSNAPSHOT);
  ASSERT_EQ(namespaceCount, 1);
  CComBSTR defaultNamespace;
  ASSERT_EQ(provider->QueryDeviceDefaultNamespace(&defaultNamespace.m_str), S_OK);
  // The namespace announced at binding and the default one must be the same text, as both are
  // copies of the provider's string.
  EXPECT_EQ(std::u16string(namespaces[0]), std::u16string(defaultNamespace.m_str));
  EXPECT_EQ(std::u16string(defaultNamespace.m_str), kPrivateKeywordsNamespace);
  SysFreeString(namespaces[0]);
  CoTaskMemFree(namespaces);
  EXPECT_EQ(provider->QueryDeviceDefaultNamespace(nullptr), E_POINTER);
  ClosePrinter(printer);
}

TEST_F(ProviderTest, HelperValidationAndArguments) {
  Provider provider;
  printdriver::FakeOemDriverUI notAHelper;
  // The fake does not offer the helper interface, which the provider accepts with S_OK; a null
  // pointer is an error.
  EXPECT_EQ(provider->PublishPrintTicketHelperInterface(&notAHelper), S_OK);
  EXPECT_EQ(provider->PublishPrintTicketHelperInterface(nullptr), E_POINTER);

  for (const std::u16string& body : {std::u16string(), std::u16string(kStandardSize), std::u16string(kCustomSize)}) {
    CComPtr<IXMLDOMDocument2> ticket = Ticket(TicketText(body));
    EXPECT_EQ(provider->ValidatePrintTicket(ticket), S_NO_CONFLICT);
  }
  EXPECT_EQ(provider->ValidatePrintTicket(nullptr), E_POINTER);
  EXPECT_EQ(provider->ExpandIntentOptions(nullptr), S_OK);

  CComPtr<IXMLDOMDocument2> ticket = Ticket(TicketText({}));
  // Each false flag turns the argument of that name into a null pointer; the expected result
  // applies to both directions of conversion.
  struct Case {
    ULONG devmodeSize;
    ULONG privateSize;
    bool devmode, part, ticket;
    HRESULT hr;
  };
  // Each row breaks one argument and leaves the rest good. 219 is one byte short of an accepted
  // devmode, and a private size of 0 is refused although the pointer is valid.
  const Case cases[] = {
      {219, 88, true, true, true, E_INVALIDARG}, {220, 0, true, true, true, E_INVALIDARG},
      {220, 88, false, true, true, E_POINTER},   {220, 88, true, false, true, E_POINTER},
      {220, 88, true, true, false, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.devmodeSize << " " << c.privateSize << " " << c.devmode << c.part << c.ticket);
    PDEVMODEW dm = c.devmode ? &devmode_ : nullptr;
    PVOID part = c.part ? part_.data() : nullptr;
    IXMLDOMDocument2* t = c.ticket ? ticket.p : nullptr;
    // No row gets past the argument checks, so the shared ticket and devmode are not changed
    // between cases.
    EXPECT_EQ(provider->ConvertDevModeToPrintTicket(c.devmodeSize, dm, c.privateSize, part, t), c.hr);
    EXPECT_EQ(provider->ConvertPrintTicketToDevMode(t, c.devmodeSize, dm, c.privateSize, part), c.hr);
  }
  EXPECT_EQ(provider->CompletePrintCapabilities(ticket, nullptr), E_POINTER);
}

TEST_F(ProviderTest, TheCardSizeFollowsTheBoundPrintersEngine) {
  struct Case {
    const char* what;
    int engine;
    const char16_t* body;
    const char16_t* expected;  // text the converted ticket holds
  };
  // Engine 0 gives ID1 for all three bodies, replacing even the standard size. Engine 1 gives ID2
  // for the empty and the custom body, and keeps ISOA6 because that body has a width and no custom
  // option.
  const Case cases[] = {
      {"standard printer, no size", 0, u"", u"ns0000:ID1"},
      {"standard printer, a standard size", 0, kStandardSize, u"ns0000:ID1"},
      {"standard printer, a custom size", 0, kCustomSize, u"ns0000:ID1"},
      {"retransfer printer, no size", 1, u"", u"ns0000:ID2"},
      {"retransfer printer, a standard size kept", 1, kStandardSize, u"psk:ISOA6"},
      {"retransfer printer, a custom size", 1, kCustomSize, u"ns0000:ID2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEngine(c.engine);
    Provider provider(u"Card Printer");
    CComPtr<IXMLDOMDocument2> ticket = Ticket(TicketText(c.body));
    ASSERT_EQ(Convert(provider, ticket), S_OK);
    const std::u16string text = XmlOf(ticket);
    EXPECT_TRUE(Holds(text, c.expected)) << win32::Utf16ToUtf8(text);
    // Shows that the colour-adjustment handler wrote its part as well, also in the case where the
    // size is kept.
    EXPECT_TRUE(Holds(text, u"JobColorAdjustmentBrightness"));
  }
}

// A devmode holds 32 characters of a device name and this queue has 40, so the provider has to
// take the name from the bound handle.
TEST_F(ProviderTest, ALongQueueNameIsAskedUnderItsFullName) {
  const std::u16string queue = u"A Card Printer Whose Name Is Forty Chars";
  ASSERT_EQ(queue.size(), 40u);
  ASSERT_EQ(uitest::InstallMonitoredQueue(queue, u"C:\\Output\\long.prn"), 0u);
  SetEngine(1);
  Provider provider(queue);
  // The devmode's device name is cut to 32 characters and names no printer.
  std::memcpy(devmode_.dmDeviceName, queue.data(), sizeof devmode_.dmDeviceName);
  CComPtr<IXMLDOMDocument2> ticket = Ticket(TicketText({}));
  ASSERT_EQ(Convert(provider, ticket), S_OK);
  // ID2 proves that the right queue answered: a query under a cut name would fail, leave the
  // default record and give ID1.
  EXPECT_TRUE(Holds(XmlOf(ticket), u"ns0000:ID2"));
}

TEST_F(ProviderTest, APrinterThatDoesNotAnswerStillConverts) {
  // A queue without a language monitor cannot be asked: its record keeps the standard card.
  spooler::FakeQueue unplugged{u"Unplugged", u"C:\\Output\\unplugged.prn", u"Orvanta Unmonitored"};
  unplugged.portMonitor = u"Local Port";
  ASSERT_EQ(spooler::InstallFakeQueue(unplugged), 0u);
  // The record is set to the retransfer engine on purpose. If it were read, the ticket would hold
  // ID2, so ID1 shows that the default record was used.
  SetEngine(1);
  // The named queue is bound but cannot be queried; the empty name leaves the provider unbound.
  // Both must still convert with S_OK.
  for (const std::u16string& queue : {std::u16string(u"Unplugged"), std::u16string()}) {
    SCOPED_TRACE(win32::Utf16ToUtf8(queue));
    Provider provider(queue);
    CComPtr<IXMLDOMDocument2> ticket = Ticket(TicketText({}));
    ASSERT_EQ(Convert(provider, ticket), S_OK);
    EXPECT_TRUE(Holds(XmlOf(ticket), u"ns0000:ID1")) << win32::Utf16ToUtf8(XmlOf(ticket));
  }
}

// --- The class factory and the module's entry points ---

template <class T>
bool Is(IUnknown* object) {
  // Looks at the object's real class, since the interface pointer alone would not tell which class
  // the factory made.
  return dynamic_cast<T*>(object) != nullptr;
}

TEST(ClassFactory, EachInterfaceGetsItsObject) {
  CClassFactory* factory = new CClassFactory();
  struct Case {
    const IID* iid;
    bool (*is)(IUnknown*);
  };
  // A request for plain IUnknown gets the user interface object; the other rows ask for the
  // interface their class implements.
  const Case cases[] = {
      {&IID_IPrintOemUI, Is<CUserInterface>},
      {&IID_IUnknown, Is<CUserInterface>},
      {&IID_IPrintOemPrintTicketProvider, Is<CPrintTicketProvider>},
      {&IID_IPrintOemUIMXDC, Is<COemUIMXDC>},
  };
  for (const Case& c : cases) {
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, *c.iid, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_TRUE(c.is(object));
    // The object lives on the one reference it gave out.
    EXPECT_EQ(object->Release(), 0u);
  }
  // Starts as a non-null pointer so that the check below shows a refused interface sets the output
  // to null.
  IUnknown* object = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Any non-null outer object asks for aggregation, so the factory itself can stand in for one.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IPrintOemUI, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUI, nullptr), E_POINTER);
  // A count of 0 shows that neither the created objects nor the refused calls left a reference on
  // the factory.
  EXPECT_EQ(factory->Release(), 0u);
}

TEST(ClassFactory, TheDocumentConvertersObjectAsksForPng) {
  COemUIMXDC* mxdc = new COemUIMXDC();
  INT compression = 0;
  EXPECT_EQ(mxdc->AdjustImageCompression(nullptr, 0, nullptr, 0, nullptr, &compression), S_OK);
  // The module test below expects MXDC_IMAGETYPE_PNG from the same call.
  EXPECT_EQ(compression, 4);
  RECT area{};
  LONG dpi = 0;
  // The area and resolution calls answer E_NOTIMPL, which leaves those values to the caller.
  EXPECT_EQ(mxdc->AdjustImageableArea(nullptr, 0, nullptr, 0, nullptr, &area), E_NOTIMPL);
  EXPECT_EQ(mxdc->AdjustDPI(nullptr, 0, nullptr, 0, nullptr, &dpi), E_NOTIMPL);
  mxdc->Release();
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();

// Goes through the exported entry points of the loaded library, so it covers the class ids and the
// unload count that a directly built factory does not reach.
TEST(PluginModule, ServesItsThreeClassesAndCountsLocks) {
  HMODULE module = LoadLibraryW(u"vlq07UI.dll");
  ASSERT_NE(module, nullptr);
  auto get = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(canUnload, nullptr);
  for (const GUID* clsid : {&CLSID_OEMUI, &CLSID_OEMPTPROVIDER, &CLSID_OEMUIMXDC}) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(get(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The lock alone holds the module. After the unlock the answer is S_OK although this factory
    // is still referenced, so a live factory does not count.
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    // The document converter's object comes out after the other two were made and freed.
    IPrintOemUIMXDC* mxdc = nullptr;
    // The factory chooses the object by interface and not by the class id it was fetched with, so
    // all three can make this one.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintOemUIMXDC, reinterpret_cast<void**>(&mxdc)), S_OK);
    INT compression = 0;
    EXPECT_EQ(mxdc->AdjustImageCompression(nullptr, 0, nullptr, 0, nullptr, &compression), S_OK);
    EXPECT_EQ(compression, MXDC_IMAGETYPE_PNG);
    EXPECT_EQ(mxdc->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
  }
  const GUID other{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Again a non-null start, never dereferenced, to show that an unknown class id clears the
  // output.
  IUnknown* object = reinterpret_cast<IUnknown*>(module);
  EXPECT_EQ(get(other, IID_IClassFactory, reinterpret_cast<void**>(&object)), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(get(CLSID_OEMUI, IID_IClassFactory, nullptr), E_POINTER);
  // The class id is known here, but the class object is a factory and has no user interface
  // methods to offer.
  EXPECT_EQ(get(CLSID_OEMUI, IID_IPrintOemUI, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  // Comes last, because the entry points fetched above and the code of the objects live in this
  // library.
  FreeLibrary(module);
}

}  // namespace
