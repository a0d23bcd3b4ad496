// Test helpers of the topcoat and blocking filters' tests: a COM apartment, print tickets built
// from feature and option names, and small property-bag writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/PrintStreams.h"
#include "xps/XpsPackage.h"
#include "xps/XpsPackage_testhelper.h"
#include "xps/XpsParts.h"
#include "xps/filterpipeline.h"

namespace topcoattest {

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

struct Option {
  const char* feature;  // without prefix; "PageOrientation" is a keyword, the others private
  const char* option;
};

inline std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// A merged ticket's text with one feature per entry.
inline std::string TicketText(const std::vector<Option>& options) {
  std::string text =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">";
  for (const Option& o : options) {
    const std::string prefix = std::string(o.feature) == "PageOrientation" ? "psk:" : "ns0000:";
    text += "<psf:Feature name=\"" + prefix + o.feature + "\"><psf:Option name=\"" + prefix + o.option +
            "\"/></psf:Feature>";
  }
  return text + "</psf:PrintTicket>";
}

inline CComPtr<IXMLDOMDocument2> TicketOf(const std::vector<Option>& options) {
  CComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
  if (!document) return document;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(CComBSTR(win32::Utf8ToUtf16(TicketText(options)).c_str()), &loaded), S_OK);
  EXPECT_EQ(loaded, VARIANT_TRUE);
  CComBSTR property(u"SelectionNamespaces");
  VARIANT ns;
  VariantInit(&ns);
  ns.vt = VT_BSTR;
  ns.bstrVal =
      SysAllocString(u"xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework'");
  document->setProperty(property, ns);
  VariantClear(&ns);
  return document;
}

// The option names of every feature of that private name, in document order.
inline std::vector<std::string> OptionsOf(IXMLDOMDocument2* ticket, const std::string& feature) {
  std::vector<std::string> names;
  const std::u16string query =
      win32::Utf8ToUtf16("/psf:PrintTicket/psf:Feature[@name='ns0000:" + feature + "']/psf:Option");
  CComPtr<IXMLDOMNodeList> nodes;
  if (FAILED(ticket->selectNodes(CComBSTR(query.c_str()), &nodes)) || !nodes) return names;
  long count = 0;
  nodes->get_length(&count);
  for (long i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> node;
    nodes->get_item(i, &node);
    CComPtr<IXMLDOMElement> element;
    node.QueryInterface(&element);
    VARIANT value;
    VariantInit(&value);
    if (element && element->getAttribute(CComBSTR(u"name"), &value) == S_OK && value.vt == VT_BSTR)
      names.push_back(win32::Utf16ToUtf8(value.bstrVal));
    VariantClear(&value);
  }
  return names;
}

inline void SetInt32(IPrintPipelinePropertyBag* bag, const std::u16string& key, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  ASSERT_EQ(AddOrReplaceProperty(bag, key.c_str(), v), S_OK);
}

// Stores the job's printer options as the first filter of a job does, so that no filter asks
// the printer: the ribbon, the print engine, rewrite mode and the laminator option (bit 1
// station 1, bit 2 station 2).
inline void SeedPrinterOptions(IPrintPipelinePropertyBag* bag, ULONG ribbon, LONG engine, bool rewrite = false,
                               LONG laminator = 0) {
  PrinterSupplyAndOptions options(bag);
  options._BestColorLongEdgeDpi = options._BestMonochromeLongEdgeDpi = options._BestShortEdgeDpi = 300;
  options._laminatorImpresserOption = options._impresserOption = options._embosserToppingOption = 0;
  options._magstripeReaderType = options._secondaryMagstripeOption = 0;
  options._laminatorOption = laminator;
  options._printEngine = engine;
  options._ribbonTypeCode = ribbon;
  options._inRewriteMode = rewrite;
  options.StoreOptions();
}

// A write stream that passes at most `limit` bytes a call to the stream it wraps (0: none).
class LimitedWriteStream final : public com::ComObject<IPrintWriteStream> {
 public:
  LimitedWriteStream(IPrintWriteStream* inner, ULONG limit) : inner_(inner), limit_(limit) {}
  STDMETHODIMP WriteBytes(const void* bytes, ULONG count, ULONG* written) override {
    return inner_->WriteBytes(bytes, count < limit_ ? count : limit_, written);
  }
  STDMETHODIMP_(void) Close() override { inner_->Close(); }

 private:
  CComPtr<IPrintWriteStream> inner_;
  ULONG limit_;
};

// A consumer that makes new parts as the pipeline does and keeps what is sent to it.
class RecordingConsumer final : public com::ComObject<IXpsDocumentConsumer> {
 public:
  STDMETHODIMP SendXpsUnknown(IUnknown*) override { return S_OK; }
  STDMETHODIMP SendXpsDocument(IXpsDocument*) override { return S_OK; }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence*) override { return S_OK; }
  STDMETHODIMP SendFixedDocument(IFixedDocument*) override { return S_OK; }
  STDMETHODIMP SendFixedPage(IFixedPage* page) override {
    pages.emplace_back(page);
    return S_OK;
  }
  STDMETHODIMP CloseSender() override { return S_OK; }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** object, IPrintWriteStream** stream) override {
    if (failParts) return failParts;
    // The pipeline's consumer refuses a name in use.
    if (taken.count(uri)) return E_INVALIDARG;
    const bool image = riid == IID_IPartImage;
    CComPtr<IUnknown> part;
    CComPtr<IPrintWriteStream> inner;
    const HRESULT hr = xps::CreateEmptyPartWithStream(
        image ? xps::PartKind::Image : xps::PartKind::Page, uri,
        image ? "image/png" : "application/vnd.ms-package.xps-fixedpage+xml", &part, &inner);
    if (FAILED(hr)) return hr;
    names.push_back(uri);
    if (image && imageWriteLimit >= 0) {
      *stream = new LimitedWriteStream(inner, static_cast<ULONG>(imageWriteLimit));
    } else {
      *stream = inner.Detach();
    }
    if (image) images[uri] = part;
    return part->QueryInterface(riid, object);
  }

  std::vector<CComPtr<IFixedPage>> pages;
  std::vector<std::u16string> names;  // every part made, in order
  std::set<std::u16string> taken;     // names in use already (parts of the document)
  std::map<std::u16string, CComPtr<IUnknown>> images;
  long imageWriteLimit = -1;  // bytes an image part's stream takes a call; -1 all
  HRESULT failParts = S_OK;
};

// A part's content.
inline std::string PartBytes(IPartBase* part) {
  CComPtr<IPrintReadStream> stream;
  std::string bytes;
  if (!part || FAILED(part->GetStream(&stream)) || FAILED(xps::ReadWholeStream(stream, bytes))) return "<unreadable>";
  return bytes;
}
inline std::string PartName(IPartBase* part) {
  CComBSTR uri;
  part->GetUri(&uri);
  return uri ? win32::Utf16ToUtf8(uri.m_str) : std::string();
}

// An uncompressed 24-bit BMP of width x height whose pixel (x, y) (top row first) has the colour
// 0xRRGGBB, at the resolution (pixels per metre).
inline std::string BmpFile(int width, int height, unsigned (*colour)(int x, int y), int pixelsPerMetre = 11811) {
  const int stride = (width * 3 + 3) / 4 * 4;
  const int size = 54 + stride * height;
  std::string b(static_cast<std::size_t>(size), '\0');
  auto put32 = [&](int at, unsigned v) {
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<unsigned>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<unsigned>(width));
  put32(22, static_cast<unsigned>(height));
  b[26] = 1;
  b[28] = 24;
  put32(34, static_cast<unsigned>(stride * height));
  put32(38, static_cast<unsigned>(pixelsPerMetre));
  put32(42, static_cast<unsigned>(pixelsPerMetre));
  for (int y = 0; y < height; ++y) {
    const int row = 54 + (height - 1 - y) * stride;  // bottom-up rows
    for (int x = 0; x < width; ++x) {
      const unsigned c = colour(x, y);
      b[static_cast<std::size_t>(row + 3 * x)] = static_cast<char>(c & 0xFF);
      b[static_cast<std::size_t>(row + 3 * x + 1)] = static_cast<char>((c >> 8) & 0xFF);
      b[static_cast<std::size_t>(row + 3 * x + 2)] = static_cast<char>((c >> 16) & 0xFF);
    }
  }
  return b;
}

// Writes a file of the machine root (a drive path such as "c:/CardPrinter/x.bmp").
inline void WriteMachineFile(const std::string& windowsPath, const std::string& bytes) {
  const std::string path = win32::MapPath(windowsPath);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
inline void RemoveMachineFolder(const std::string& windowsPath) {
  std::error_code ignored;
  std::filesystem::remove_all(win32::MapPath(windowsPath), ignored);
}

// A job package: documents of pages (names in their "Pages" folder), each page with its markup
// and, when given, its own ticket; a job ticket and, when given, document tickets.
struct PageSpec {
  PageSpec(std::string n, std::string m, std::string t = {})
      : name(std::move(n)), markup(std::move(m)), ticket(std::move(t)) {}
  std::string name;  // for example "1.Color.0000.fpage"
  std::string markup;
  std::string ticket;  // empty: none
};
struct DocumentSpec {
  DocumentSpec(std::vector<PageSpec> p, std::string t = {}) : pages(std::move(p)), ticket(std::move(t)) {}
  std::vector<PageSpec> pages;
  std::string ticket;  // empty: none
};
inline std::string JobPackage(const std::vector<DocumentSpec>& documents, const std::string& jobTicket) {
  xps::test::Members m;
  m.push_back({"[Content_Types].xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
               "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
               "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
               "<Default Extension=\"png\" ContentType=\"image/png\"/>"
               "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/></Types>"});
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string ticketType = "http://schemas.microsoft.com/xps/2005/06/printticket";
  m.push_back({"_rels/.rels", rels +
                                  "<Relationship Id=\"R0\" Type=\"http://schemas.microsoft.com/xps/2005/06/"
                                  "fixedrepresentation\" Target=\"/FixedDocumentSequence.fdseq\"/></Relationships>"});
  std::string sequence = "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const std::string folder = "Documents/" + std::to_string(d + 1) + "/";
    sequence += "<DocumentReference Source=\"" + folder + "FixedDocument.fdoc\"/>";
    std::string document = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
    for (std::size_t p = 0; p < documents[d].pages.size(); ++p) {
      const PageSpec& page = documents[d].pages[p];
      document += "<PageContent Source=\"Pages/" + page.name + "\"/>";
      m.push_back({folder + "Pages/" + page.name, page.markup});
      if (!page.ticket.empty()) {
        const std::string ticket = folder + "Metadata/Page" + std::to_string(p + 1) + "_PT.xml";
        m.push_back({ticket, page.ticket});
        m.push_back(
            {folder + "Pages/_rels/" + page.name + ".rels",
             rels + "<Relationship Id=\"T\" Type=\"" + ticketType + "\" Target=\"/" + ticket + "\"/></Relationships>"});
      }
    }
    m.push_back({folder + "FixedDocument.fdoc", document + "</FixedDocument>"});
    if (!documents[d].ticket.empty()) {
      m.push_back({folder + "Metadata/Document_PT.xml", documents[d].ticket});
      m.push_back({folder + "_rels/FixedDocument.fdoc.rels", rels + "<Relationship Id=\"T\" Type=\"" + ticketType +
                                                                 "\" Target=\"/" + folder +
                                                                 "Metadata/Document_PT.xml\"/></Relationships>"});
    }
  }
  m.push_back({"FixedDocumentSequence.fdseq", sequence + "</FixedDocumentSequence>"});
  m.push_back({"Metadata/Job_PT.xml", jobTicket});
  m.push_back({"_rels/FixedDocumentSequence.fdseq.rels", rels + "<Relationship Id=\"T\" Type=\"" + ticketType +
                                                             "\" Target=\"/Metadata/Job_PT.xml\"/></Relationships>"});
  return xps::test::ZipMembers(m);
}

// What a pipeline run wrote: its result, and the output package with its pages in order.
struct HostOutput {
  xps::PipelineResult result;
  std::shared_ptr<const xps::XpsPackage> package;
  std::vector<std::string> pages;  // every page of every document, in order
  std::string Content(const std::string& name) const {
    const xps::PackagePart* part = package ? package->FindPart(name) : nullptr;
    if (!part) return "<missing " + name + ">";
    std::string bytes, message;
    package->ReadPart(*part, bytes, message);
    return bytes;
  }
};

// Runs a job through the pipeline host and opens what it wrote.
inline HostOutput RunHostJob(const xps::PipelineJob& job) {
  xps::PipelineHost host(job);
  xps::MemorySink sink;
  HostOutput out;
  out.result = host.Run(sink);
  if (FAILED(out.result.hr)) return out;
  std::shared_ptr<const xps::XpsPackage> opened;
  std::string message;
  EXPECT_EQ(xps::OpenXpsPackage(std::make_shared<const std::string>(sink.Bytes()), {}, opened, message), S_OK)
      << message;
  out.package = opened;
  if (opened)
    for (const auto& document : opened->Structure().documents)
      for (const auto& page : document.pages) out.pages.push_back(page.name);
  return out;
}

}  // namespace topcoattest
