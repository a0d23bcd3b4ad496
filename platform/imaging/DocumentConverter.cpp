/*
 * Turns recorded printer pages into an XPS package in memory, finds the print ticket for a job and
 * sends a finished package to a print queue. The three exported functions do not call one another:
 * the ticket text that JobTicketOfDevMode produces is in the form WriteXpsDocument takes, and the
 * package that one fills is what SubmitXpsJob writes out. The package is built by sending parts to
 * a writer in a fixed order: sequence, document, pages, then close. Its bytes come back through a
 * callback.
 */
#include "imaging/DocumentConverter.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "com/ComPtr.h"
#include "imaging/ImageCodecs.h"
#include "spooler/SpoolerService.h"
#include "spooler/UserPrintTicket.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/PackageProvider.h"
#include "xps/XpsObjectModel.h"
#include "xps/XpsParts.h"
#include "xps/prntvpt.h"

namespace imaging {
namespace {

constexpr char kDocument[] = "/Documents/1/FixedDocument.fdoc";
constexpr char kSequence[] = "/FixedDocumentSequence.fdseq";

// Formats a coordinate with at most three decimals, independent of the locale. Trailing zeros go,
// so 816.000 becomes 816 and 12.500 becomes 12.5, and a tiny negative value that rounds to -0
// becomes 0. A number too long for the buffer gives empty text.
std::string Number(double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

// The text as a UnicodeString value: characters XML cannot carry become U+FFFD, and a leading
// "{" is escaped as the markup asks.
std::string UnicodeStringOf(std::u16string_view text) {
  std::u16string safe(text);
  for (char16_t& c : safe)
    if ((c < 0x20 && c != u'\t') || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
  std::string value = xps::XmlEscape(win32::Utf16ToUtf8(safe));
  // The mark goes in front of the escaped text: "{a}" becomes "{}{a}", so the brace is read as
  // text and not as a markup extension.
  return !value.empty() && value[0] == '{' ? "{}" + value : value;
}

// A COLORREF keeps red in its lowest byte, while the markup wants alpha, red, green, blue. The
// value 0x000000FF therefore gives #FFFF0000.
std::string FillOf(COLORREF color) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#FF%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  return buffer;
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// The source has four bytes a pixel with no padding between rows, and the fourth byte is dropped.
// In an image 10 wide, pixel (2, 1) is read at (10 + 2) * 4 = 48 and written at stride + 6, since
// target rows follow the allocated stride.
HRESULT EncodeImage(const PrintedImage& image, std::string& png) {
  PixelImage pixels;
  HRESULT hr = AllocateImage(pixels, static_cast<UINT>(image.width), static_cast<UINT>(image.height),
                             GUID_WICPixelFormat24bppBGR);
  if (FAILED(hr)) return hr;
  for (LONG y = 0; y < image.height; ++y)
    for (LONG x = 0; x < image.width; ++x)
      std::memcpy(&pixels.pixels[static_cast<std::size_t>(y) * pixels.stride + x * 3],
                  &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4], 3);
  std::vector<BYTE> bytes;
  if (FAILED(hr = EncodePngImage(pixels, bytes))) return hr;
  png.assign(bytes.begin(), bytes.end());
  return S_OK;
}

CComPtr<IUnknown> NewPart(xps::PartKind kind, const std::string& name, const char* contentType, std::string bytes) {
  CComPtr<IUnknown> part;
  // Attach takes over the reference that the new part arrives with, without adding another. The
  // result may be null, so callers test it.
  part.Attach(
      xps::CreatePart(kind, win32::Utf8ToUtf16(name), contentType, xps::PartContent::FromBytes(std::move(bytes))));
  return part;
}

}  // namespace

HRESULT WriteXpsDocument(const PrinterContext& document, const std::string& jobTicket, std::string& package) {
  // Page units are 1/96 inch: at 600 dpi the factor is 0.16, so 4800 pixels become 768. The two
  // directions are scaled separately, as their resolutions may differ.
  const double toPage = 96.0 / document.dpiX, toPageY = 96.0 / document.dpiY;
  auto job = std::make_shared<xps::JobState>();
  // This stays a failure until the writer has delivered the package, so a close that succeeds
  // without delivering anything is still reported as an error.
  HRESULT result = E_FAIL;
  CComPtr<IXpsDocumentConsumer> writer;
  // The callback holds references to this function's locals and to the caller's package, so it
  // must not be called after the function returns.
  writer.Attach(xps::CreatePackageWriter(job, [&](std::string&& bytes) {
    package = std::move(bytes);
    result = S_OK;
    return S_OK;
  }));
  if (!writer) return E_OUTOFMEMORY;
  CComPtr<IPartPrintTicket> ticket;
  if (!jobTicket.empty()) {
    CComPtr<IUnknown> part =
        NewPart(xps::PartKind::PrintTicket, "/Metadata/Job_PT.xml", xps::kContentTypePrintTicket, jobTicket);
    if (!part || FAILED(part->QueryInterface(IID_PPV_ARGS(&ticket)))) return E_OUTOFMEMORY;
  }
  CComPtr<IFixedDocumentSequence> sequence;
  sequence.Attach(xps::CreateSequencePart(win32::Utf8ToUtf16(kSequence), ticket));
  CComPtr<IFixedDocument> fixedDocument;
  fixedDocument.Attach(xps::CreateDocumentPart(win32::Utf8ToUtf16(kDocument), nullptr));
  if (!sequence || !fixedDocument) return E_OUTOFMEMORY;
  HRESULT hr;
  if (FAILED(hr = writer->SendFixedDocumentSequence(sequence)) || FAILED(hr = writer->SendFixedDocument(fixedDocument)))
    return hr;

  // This map lives across pages, so a font file is read and embedded once however many pages use
  // it.
  std::map<std::string, std::pair<std::string, CComPtr<IUnknown>>> fonts;  // file -> part name, part
  int images = 0;
  for (std::size_t index = 0; index < document.pages.size(); ++index) {
    // These two start afresh for each page. The first lists the parts the page refers to, and the
    // second keeps a font used by several runs from being listed twice.
    std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related;
    std::map<std::string, bool> pageFonts;
    std::string markup = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" +
                         Number(document.width * toPage) + "\" Height=\"" + Number(document.height * toPageY) +
                         "\" xml:lang=\"und\">";
    for (const PrintedItem& item : document.pages[index].items) {
      if (const auto* text = std::get_if<PrintedText>(&item)) {
        // An empty run is skipped before the font lookup, so it does not cause a font to be
        // embedded.
        if (text->text.empty()) continue;
        auto font = fonts.find(text->fontFile);
        if (font == fonts.end()) {
          std::string bytes;
          if (!ReadFile(text->fontFile, bytes)) {
            TRACE_ERROR("document converter: cannot read the font file %s", text->fontFile.c_str());
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
          }
          // The number is taken before the entry is added, so the first font is 1.ttf. Names stay
          // unique because nothing is removed from the map.
          const std::string name = "/Documents/1/Resources/Fonts/" + std::to_string(fonts.size() + 1) + ".ttf";
          CComPtr<IUnknown> part = NewPart(xps::PartKind::Font, name, xps::kContentTypeFont, std::move(bytes));
          if (!part) return E_OUTOFMEMORY;
          font = fonts.emplace(text->fontFile, std::make_pair(name, part)).first;
        }
        if (!pageFonts[font->second.first]) {
          pageFonts[font->second.first] = true;
          related.emplace_back(win32::Utf8ToUtf16(font->second.first), font->second.second);
        }
        std::string simulations;
        if (text->simulateBold && text->simulateItalic)
          simulations = " StyleSimulations=\"BoldItalicSimulation\"";
        else if (text->simulateBold)
          simulations = " StyleSimulations=\"BoldSimulation\"";
        else if (text->simulateItalic)
          simulations = " StyleSimulations=\"ItalicSimulation\"";
        // The em size and baseline are vertical measures and use the vertical scale, while the
        // origin's x uses the horizontal one.
        markup += "<Glyphs FontUri=\"" + font->second.first + "\" FontRenderingEmSize=\"" +
                  Number(text->emPixels * toPageY) + "\" OriginX=\"" + Number(text->x * toPage) + "\" OriginY=\"" +
                  Number(text->baseline * toPageY) + "\" UnicodeString=\"" + UnicodeStringOf(text->text) +
                  "\" Fill=\"" + FillOf(text->color) + "\"" + simulations + "/>";
      } else {
        const auto& image = std::get<PrintedImage>(item);
        std::string png;
        if (FAILED(hr = EncodeImage(image, png))) return hr;
        // The counter runs on across pages, because the image parts of all pages share one folder
        // and need distinct names.
        const std::string name = "/Documents/1/Resources/Images/" + std::to_string(++images) + ".png";
        CComPtr<IUnknown> part = NewPart(xps::PartKind::Image, name, "image/png", std::move(png));
        if (!part) return E_OUTOFMEMORY;
        related.emplace_back(win32::Utf8ToUtf16(name), part);
        const std::string x = Number(image.x * toPage), y = Number(image.y * toPageY);
        const std::string w = Number(image.width * toPage), h = Number(image.height * toPageY);
        // The far edges are scaled from the pixel sum and not added up from rounded values. An
        // image at 100 that is 50 wide ends at exactly the number with which a neighbour at 150
        // begins.
        const std::string right = Number((image.x + image.width) * toPage);
        const std::string bottom = Number((image.y + image.height) * toPageY);
        // The Viewbox counts image pixels and the Viewport page units, which stretches the whole
        // image over the rectangle. A 600 by 300 image at 600 dpi has a Viewport 96 wide and 48
        // high.
        markup += "<Path Data=\"M " + x + "," + y + " L " + right + "," + y + " " + right + "," + bottom + " " + x +
                  "," + bottom + " Z\"><Path.Fill><ImageBrush ImageSource=\"" + name + "\" Viewbox=\"0,0," +
                  std::to_string(image.width) + "," + std::to_string(image.height) +
                  "\" ViewboxUnits=\"Absolute\" Viewport=\"" + x + "," + y + "," + w + "," + h +
                  "\" ViewportUnits=\"Absolute\" TileMode=\"None\"/></Path.Fill></Path>";
      }
    }
    markup += "</FixedPage>";
    CComPtr<IFixedPage> page;
    page.Attach(xps::CreateFixedPage(u"/Documents/1/Pages/" + win32::Utf8ToUtf16(std::to_string(index + 1)) + u".fpage",
                                     xps::PartContent::FromBytes(std::move(markup)), nullptr, std::move(related)));
    if (!page) return E_OUTOFMEMORY;
    if (FAILED(hr = writer->SendFixedPage(page))) return hr;
  }
  if (FAILED(hr = writer->CloseSender())) return hr;
  return result;
}

// Tries the devmode first and falls back to the user's ticket for the queue when the devmode is
// empty or its conversion is not implemented. Any other conversion error is returned as it is.
HRESULT JobTicketOfDevMode(const std::u16string& printer, const std::vector<BYTE>& devmode, std::string& ticket) {
  ticket.clear();
  // The class driver converts its queue's devmode at job scope; a queue of another driver (whose
  // provider converts nothing) prints with its ticket for this user, as its other jobs do.
  HRESULT hr = E_NOTIMPL;
  if (!devmode.empty()) {
    HPTPROVIDER provider = nullptr;
    hr = PTOpenProvider(printer.c_str(), 1, &provider);
    if (FAILED(hr)) return hr;
    CComPtr<IStream> stream;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr))
      hr = PTConvertDevModeToPrintTicket(provider, static_cast<ULONG>(devmode.size()),
                                         reinterpret_cast<PDEVMODEW>(const_cast<BYTE*>(devmode.data())), kPTJobScope,
                                         stream);
    // The provider is closed before the result is looked at, so it is released on success and on
    // failure alike.
    PTCloseProvider(provider);
    if (SUCCEEDED(hr)) {
      const LARGE_INTEGER start{};
      // The conversion leaves the stream positioned after the ticket, so it is rewound before
      // reading.
      hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
      if (SUCCEEDED(hr)) hr = xps::ReadWholeStream(stream, ticket);
      return hr;
    }
    if (hr != E_NOTIMPL) return hr;
  }
  const DWORD e = spooler::GetUserDefaultPrintTicket(printer, spooler::CurrentUserName(), ticket);
  // A user without a stored ticket is an ordinary case and not an error.
  if (e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(e);
}

DWORD SubmitXpsJob(const std::u16string& printer, const std::u16string& documentName, const std::string& package) {
  HANDLE handle = nullptr;
  if (!OpenPrinterW(printer.c_str(), &handle, nullptr)) return GetLastError();
  // The job description takes pointers to writable text, so local copies are made that live until
  // the function returns.
  std::u16string name = documentName;
  std::u16string datatype = spooler::kXpsDatatype;
  DOC_INFO_1W info{name.data(), nullptr, datatype.data()};
  DWORD error = ERROR_SUCCESS;
  if (!StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info))) {
    // The error is saved before the handle is closed, since closing may change the last error.
    error = GetLastError();
    ClosePrinter(handle);
    return error;
  }
  std::size_t done = 0;
  while (done < package.size()) {
    DWORD written = 0;
    // At most 1 MiB is offered at a time, and progress follows the count really written, so a
    // short write simply continues from where it stopped.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(package.size() - done, 1u << 20));
    // A call that succeeds but writes nothing counts as a failure, because the loop would
    // otherwise never end.
    if (!WritePrinter(handle, const_cast<char*>(package.data() + done), chunk, &written) || written == 0) {
      // If no error code was set, a general one takes its place, so that a failed write is not
      // returned as success.
      error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  if (error == ERROR_SUCCESS && !EndDocPrinter(handle)) error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  // An incomplete job is aborted so that the spooler discards it, and the first error is the one
  // returned.
  if (error != ERROR_SUCCESS) AbortPrinter(handle);
  ClosePrinter(handle);
  return error;
}

}  // namespace imaging
