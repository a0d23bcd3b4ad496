#include "imaging/XpsRasterization.h"

extern "C" {
#include <mupdf/fitz.h>
}
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "com/BuiltInClass.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "imaging/ImageLimits.h"
#include "imaging/PixelImage.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/ErrorInfo.h"

#include <lcms2.h>

namespace imaging {
namespace {

// One MuPDF context per thread that draws; warnings are collected for the page being drawn. The
// page package drawn last stays open: the panels of one card side are drawn from the same page one
// after another, and each would otherwise open the package again (its fonts parsed anew, their
// glyphs drawn anew). A package of another page replaces it, and what MuPDF kept of the page
// before (glyphs of its fonts, decoded images) is let go then, so that a job's length does not
// add up in memory.
struct MuContext {
  fz_context* ctx = nullptr;
  std::vector<std::string> warnings;
  std::string packageZip;  // the bytes the open package was read from (MuPDF reads them in place)
  fz_buffer* packageBuffer = nullptr;
  fz_document* packageDocument = nullptr;
  fz_page* packagePage = nullptr;
  MuContext() {
    ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return;
    fz_set_warning_callback(ctx, &MuContext::OnWarning, this);
    fz_set_error_callback(ctx, nullptr, nullptr);
    fz_try(ctx) { fz_register_document_handlers(ctx); }
    fz_catch(ctx) {
      fz_drop_context(ctx);
      ctx = nullptr;
    }
  }
  ~MuContext() {
    if (!ctx) return;
    ClosePackage();
    fz_drop_context(ctx);
  }
  void ClosePackage() {
    const bool wasOpen = packageDocument != nullptr;
    fz_drop_page(ctx, packagePage);
    fz_drop_document(ctx, packageDocument);
    fz_drop_buffer(ctx, packageBuffer);
    packagePage = nullptr;
    packageDocument = nullptr;
    packageBuffer = nullptr;
    std::string().swap(packageZip);
    if (wasOpen) {
      fz_purge_glyph_cache(ctx);
      fz_empty_store(ctx);
    }
  }
  // The page of the package (zip bytes), from the open one when it holds the same bytes; throws
  // MuPDF's error.
  fz_page* OpenPage(const std::string& zip) {
    if (packagePage && packageZip == zip) return packagePage;
    ClosePackage();
    packageZip = zip;
    fz_stream* stream = nullptr;
    fz_var(stream);
    fz_try(ctx) {
      packageBuffer = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(packageZip.data()),
                                                     packageZip.size());
      stream = fz_open_buffer(ctx, packageBuffer);
      packageDocument = fz_open_document_with_stream(ctx, "application/vnd.ms-xpsdocument", stream);
      if (fz_count_pages(ctx, packageDocument) < 1)
        fz_throw(ctx, FZ_ERROR_GENERIC, "the page is missing from its package");
      packagePage = fz_load_page(ctx, packageDocument, 0);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) {
      ClosePackage();
      fz_rethrow(ctx);
    }
    return packagePage;
  }
  static void OnWarning(void* user, const char* message) {
    static_cast<MuContext*>(user)->warnings.emplace_back(message ? message : "");
  }
};

MuContext& ThreadContext() {
  thread_local MuContext context;
  return context;
}

std::string Utf8(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A part name joined with a reference made in that part ("../Resources/a.png", "/a.png"), with
// "." and ".." segments resolved and any fragment ("#1") dropped.
std::string ResolveReference(const std::string& base, std::string reference) {
  if (const auto hash = reference.find('#'); hash != std::string::npos) reference.erase(hash);
  std::string joined =
      !reference.empty() && reference[0] == '/' ? reference : base.substr(0, base.rfind('/') + 1) + reference;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string name;
  for (const auto& s : segments) name += "/" + s;
  return name;
}

struct Reference {
  enum Kind { Image, Font, Dictionary, Profile } kind;
  std::string name;  // resolved part name
  std::string from;  // the part that names it
  // An image drawn through a ColorConvertedBitmap: the attribute's text and the profile's name.
  std::string convertedValue;
  std::string profile;
};

// The numbers each command of the abbreviated geometry syntax takes; -1 for a letter that is no
// command.
int GeometryCommandArguments(char command) {
  switch (command) {
    case 'Z':
    case 'z': return 0;
    case 'F':
    case 'H':
    case 'h':
    case 'V':
    case 'v': return 1;
    case 'M':
    case 'm':
    case 'L':
    case 'l': return 2;
    case 'S':
    case 's':
    case 'Q':
    case 'q': return 4;
    case 'C':
    case 'c': return 6;
    case 'A':
    case 'a': return 7;
    default: return -1;
  }
}

bool GeometryCommandArgumentsKnown(char c) { return GeometryCommandArguments(c) >= 0; }

// The largest rotation of an arc, in degrees, that is handed to MuPDF: it brings an angle into
// 0..360 by adding or taking 360 at a time, which for an angle of billions of degrees (or one
// that reads as infinite) never ends. No drawing turns an ellipse by more.
constexpr double kMaxArcRotationDegrees = 1e6;

// An arc's rotation as MuPDF reads it, from where its text starts to the first character that no
// number continues ("inf" and hexadecimal included); false when it is no finite angle within
// kMaxArcRotationDegrees.
bool ArcRotationDrawable(const char* text) {
  const double degrees = std::strtod(text, nullptr);
  return std::isfinite(degrees) && std::fabs(degrees) <= kMaxArcRotationDegrees;
}

// Whether a Data, Clip or Figures text keeps the abbreviated geometry syntax: commands of the
// syntax, each followed by one or more whole sets of the numbers it takes (a close by none),
// numbers separated by blanks or commas, and nothing else; every arc turned by an angle MuPDF can
// turn by. MuPDF reads other texts as well, repeating the last command for every number that
// follows it, and some of them (numbers after a close, a last command short of its numbers,
// letters that are no commands among the numbers) it reads again and again without end; so a page
// whose geometry breaks the syntax is refused before MuPDF reads it.
bool GeometryKeepsTheSyntax(const std::string& geometry) {
  const char* at = geometry.c_str();
  const auto skipSeparators = [&at] {
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == ',') ++at;
  };
  // One number: a sign, digits with an optional point (or a point and digits), an exponent.
  const auto number = [&at](const char*& start) {
    start = at;
    const char* p = at;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || (p == digits + 1 && *digits == '.')) return false;
    if (*p == 'e' || *p == 'E') {
      const char* exponent = p + 1;
      if (*exponent == '+' || *exponent == '-') ++exponent;
      if (*exponent < '0' || *exponent > '9') return false;
      while (*exponent >= '0' && *exponent <= '9') ++exponent;
      p = exponent;
    }
    // MuPDF takes a run of number characters as one number: the next one must not continue it.
    if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-' || *p == 'e' || *p == 'E') return false;
    at = p;
    return true;
  };
  skipSeparators();
  while (*at) {
    const char command = *at++;
    const int arguments = GeometryCommandArguments(command);
    if (arguments < 0) return false;
    skipSeparators();
    if (arguments == 0) continue;
    // Whole sets of numbers until the next command.
    bool first = true;
    while (first || (*at && !GeometryCommandArgumentsKnown(*at))) {
      for (int n = 0; n < arguments; ++n) {
        const char* start = nullptr;
        if (!number(start)) return false;
        if ((command == 'A' || command == 'a') && n == 2 && !ArcRotationDrawable(start)) return false;
        skipSeparators();
      }
      first = false;
    }
  }
  return true;
}

// The resource keys of the page and its dictionaries (MuPDF knows a key only as "x:Key"), and the
// geometry texts that name a resource: MuPDF reads such a text as the geometry itself when no
// resource has its key.
struct ResourceLookups {
  std::set<std::string> keys;
  struct Lookup {
    std::string key;
    std::string text;
    std::string where;
  };
  std::vector<Lookup> geometries;
};

void CollectReferences(const xmlNode* node, const std::string& part, std::vector<Reference>& out,
                       std::vector<std::string>& endlessGeometries, ResourceLookups& lookups) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      const char* name = reinterpret_cast<const char*>(attribute->name);
      xmlChar* raw = xmlNodeGetContent(attribute->children);
      const std::string text = raw ? reinterpret_cast<const char*>(raw) : "";
      xmlFree(raw);
      std::string value = text;
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // MuPDF looks a geometry up only when its text starts with "{StaticResource "; any other text,
      // braces and all, it reads as the geometry itself.
      const bool geometry =
          std::strcmp(name, "Data") == 0 || std::strcmp(name, "Clip") == 0 || std::strcmp(name, "Figures") == 0;
      if (std::strcmp(name, "Key") == 0 && attribute->ns && attribute->ns->prefix &&
          std::strcmp(reinterpret_cast<const char*>(attribute->ns->prefix), "x") == 0)
        lookups.keys.insert(text);
      if (geometry && text.rfind("{StaticResource ", 0) == 0) {
        std::string key = text.substr(16, 1023);
        if (const auto brace = key.rfind('}'); brace != std::string::npos) key.erase(brace);
        lookups.geometries.push_back({key, text, part + ": " + name + "=\"" + text.substr(0, 80) + "\""});
      } else if ((geometry && !GeometryKeepsTheSyntax(text)) ||
                 (std::strcmp(name, "RotationAngle") == 0 && !ArcRotationDrawable(value.c_str()))) {
        endlessGeometries.push_back(part + ": " + name + "=\"" + value.substr(0, 80) + "\"");
      } else if (std::strcmp(name, "ImageSource") == 0) {
        if (value.rfind("{ColorConvertedBitmap", 0) == 0) {
          // "{ColorConvertedBitmap image profile}"
          std::string inner =
              value.substr(21, value.find('}') == std::string::npos ? std::string::npos : value.find('}') - 21);
          std::vector<std::string> words;
          std::size_t i = 0;
          while (i < inner.size()) {
            while (i < inner.size() && inner[i] == ' ') ++i;
            std::size_t j = i;
            while (j < inner.size() && inner[j] != ' ') ++j;
            if (j > i) words.push_back(inner.substr(i, j - i));
            i = j;
          }
          if (words.size() > 1) {
            out.push_back(
                {Reference::Image, ResolveReference(part, words[0]), part, value, ResolveReference(part, words[1])});
            out.push_back({Reference::Profile, ResolveReference(part, words[1]), part, {}, {}});
          } else if (!words.empty()) {
            out.push_back({Reference::Image, ResolveReference(part, words[0]), part, {}, {}});
          }
        } else if (!value.empty() && value[0] != '{') {
          out.push_back({Reference::Image, ResolveReference(part, value), part, {}, {}});
        }
      } else if (std::strcmp(name, "FontUri") == 0 && !value.empty()) {
        out.push_back({Reference::Font, ResolveReference(part, value), part, {}, {}});
      } else if (std::strcmp(name, "Source") == 0 && !value.empty() &&
                 std::strcmp(reinterpret_cast<const char*>(node->name), "ResourceDictionary") == 0) {
        out.push_back({Reference::Dictionary, ResolveReference(part, value), part, {}, {}});
      }
    }
    CollectReferences(node->children, part, out, endlessGeometries, lookups);
  }
}

// The references of the markup; a geometry that MuPDF would read without end fails with E_FAIL
// and names the part and the attribute in `error`.
HRESULT ReferencesOf(const std::string& markup, const std::string& part, std::vector<Reference>& out,
                     ResourceLookups& lookups, std::string& error) {
  xmlDocPtr doc = xmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    const xmlError* last = xmlGetLastError();
    error = last && last->message ? last->message : "not well-formed XML";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return XPS_E_INVALID_MARKUP;
  }
  std::vector<std::string> endlessGeometries;
  CollectReferences(xmlDocGetRootElement(doc), part, out, endlessGeometries, lookups);
  xmlFreeDoc(doc);
  if (!endlessGeometries.empty()) {
    error = "a geometry breaks the abbreviated syntax (" + endlessGeometries.front() + ")";
    return E_FAIL;
  }
  return S_OK;
}

// The 16 key bytes of an obfuscated font from the GUID that names its part (the bytes of the
// GUID's binary form, last to first); false when the name carries no GUID.
bool FontKeyOf(const std::string& partName, unsigned char key[16]) {
  std::string name = partName.substr(partName.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  std::string hex;
  for (char c : name) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex.push_back(c);
    else if (c != '-' && c != '{' && c != '}')
      return false;
  }
  if (hex.size() != 32) return false;
  static const int kPairOfKeyByte[16] = {15, 14, 13, 12, 11, 10, 9, 8, 6, 7, 4, 5, 0, 1, 2, 3};
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * kPairOfKeyByte[i], 2), nullptr, 16));
  return true;
}

// Obfuscating and restoring are the same XOR of the first 32 bytes.
bool XorFontKey(std::string& font, const std::string& partName) {
  unsigned char key[16];
  if (font.size() < 32 || !FontKeyOf(partName, key)) return false;
  for (int i = 0; i < 32; ++i) font[i] = static_cast<char>(font[i] ^ key[i % 16]);
  return true;
}

bool NamedOdttf(const std::string& name) {
  return name.find(".odttf") != std::string::npos || name.find(".ODTTF") != std::string::npos;
}

// What MuPDF does to a part named ".odttf" before it loads it: the first 32 hexadecimal digits of
// the name's last segment, read as 16 bytes in text order, XORed from the last to the first into
// bytes 0..15 and again into 16..31. This is not the key of the GUID's binary form, so the font is
// handed over in the form that this XOR turns into the plain font. False when MuPDF finds no key
// (it then leaves the bytes alone).
bool XorMuPdfFontKey(std::string& font, const std::string& partName) {
  const std::string name = partName.substr(partName.rfind('/') + 1);
  std::string hex;
  for (char c : name)
    if (hex.size() < 32 && std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  if (hex.size() != 32 || font.size() < 32) return false;
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  for (int i = 0; i < 16; ++i) {
    font[i] = static_cast<char>(font[i] ^ key[15 - i]);
    font[i + 16] = static_cast<char>(font[i + 16] ^ key[15 - i]);
  }
  return true;
}

template <class Collection, class Item>
HRESULT Items(Collection* collection, std::vector<CComPtr<Item>>& items) {
  if (!collection) return S_OK;
  UINT32 count = 0;
  HRESULT hr = collection->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (UINT32 i = 0; i < count; ++i) {
    CComPtr<Item> item;
    hr = collection->GetAt(i, &item);
    if (FAILED(hr)) return hr;
    items.push_back(item);
  }
  return S_OK;
}

template <class Resource>
HRESULT BytesAndName(Resource* resource, std::string& bytes, std::string& name) {
  CComPtr<IStream> stream;
  HRESULT hr = resource->GetStream(&stream);
  if (FAILED(hr)) return hr;
  hr = xps::ReadWholeStream(stream, bytes);
  if (FAILED(hr)) return hr;
  CComPtr<IOpcPartUri> uri;
  hr = resource->GetPartName(&uri);
  if (FAILED(hr)) return hr;
  name = Utf8(xps::PartNameText(uri));
  return S_OK;
}

class StringStream : public com::ComObject<ISequentialStream> {
 public:
  explicit StringStream(std::string& target) : target_(target) {}
  STDMETHODIMP Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return E_NOTIMPL;
  }
  STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override {
    target_.append(static_cast<const char*>(data), size);
    if (written) *written = size;
    return S_OK;
  }

 private:
  std::string& target_;
};

struct Member {
  std::string name;  // part name, "/" first
  std::string bytes;
};

// The page as a package MuPDF opens: a sequence and a document of one page, the page and every
// resource under its own part name, members stored (the parts are compressed formats already).
HRESULT ZipPackage(const std::vector<Member>& members, std::string& zipBytes, std::string& error) {
  zip_error_t zerror;
  zip_error_init(&zerror);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &zerror);
  if (!source) {
    error = zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    return E_OUTOFMEMORY;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &zerror);
  if (!archive) {
    error = zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    zip_source_free(source);
    return E_FAIL;
  }
  zip_error_fini(&zerror);
  zip_source_keep(source);
  for (const auto& member : members) {
    zip_source_t* data = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
    const zip_int64_t index = data ? zip_file_add(archive, member.name.c_str() + 1, data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (data) zip_source_free(data);
      error = std::string("the member ") + member.name + " cannot be added: " + zip_strerror(archive);
      zip_discard(archive);
      zip_source_free(source);
      return E_FAIL;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) {
    error = std::string("the package cannot be written: ") + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(source);
    return E_FAIL;
  }
  zip_stat_t stat;
  if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0) {
    zip_source_free(source);
    error = "the package cannot be read back";
    return E_FAIL;
  }
  zipBytes.resize(static_cast<std::size_t>(stat.size));
  const zip_int64_t read = zip_source_read(source, zipBytes.data(), zipBytes.size());
  zip_source_close(source);
  zip_source_free(source);
  if (read != static_cast<zip_int64_t>(zipBytes.size())) {
    error = "the package cannot be read back";
    return E_FAIL;
  }
  return S_OK;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The colour profile embedded in a decoded frame (empty when it has none).
std::string EmbeddedProfile(IWICImagingFactory* wic, IWICBitmapFrameDecode* frame) {
  UINT count = 0;
  if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0) return {};
  std::vector<CComPtr<IWICColorContext>> contexts(count);
  std::vector<IWICColorContext*> raw(count);
  for (UINT i = 0; i < count; ++i) {
    if (FAILED(wic->CreateColorContext(&contexts[i]))) return {};
    raw[i] = contexts[i];
  }
  if (FAILED(frame->GetColorContexts(count, raw.data(), &count)) || count == 0) return {};
  UINT size = 0;
  if (FAILED(contexts[0]->GetProfileBytes(0, nullptr, &size)) || size == 0) return {};
  std::string bytes(size, '\0');
  if (FAILED(contexts[0]->GetProfileBytes(size, reinterpret_cast<BYTE*>(bytes.data()), &size))) return {};
  bytes.resize(size);
  return bytes;
}

// The frame's pixels taken from the profile's colours to sRGB, as a PNG file with alpha. S_FALSE
// (nothing made) for a profile of another colour space than RGB or gray, which MuPDF then draws
// from the values as they are.
HRESULT ConvertToSrgbPng(IWICImagingFactory* wic, IWICBitmapSource* source, const std::string& profile,
                         std::string& png, std::string& error) {
  UINT width = 0, height = 0;
  HRESULT hr = source->GetSize(&width, &height);
  if (FAILED(hr)) return hr;
  if (width == 0 || height == 0 || static_cast<long long>(width) * height > kMaxImagePixels) {
    error = "the image size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range";
    return E_INVALIDARG;
  }
  cmsHPROFILE input = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (!input) {
    error = "its colour profile cannot be read";
    return WINCODEC_ERR_BADIMAGE;
  }
  const cmsColorSpaceSignature space = cmsGetColorSpace(input);
  if (space != cmsSigRgbData && space != cmsSigGrayData) {
    cmsCloseProfile(input);
    return S_FALSE;
  }
  CComPtr<IWICFormatConverter> converter;
  if (FAILED(hr = wic->CreateFormatConverter(&converter)) ||
      FAILED(hr = converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom))) {
    cmsCloseProfile(input);
    return hr;
  }
  const UINT stride = width * 4;
  std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
  if (FAILED(hr = converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()))) {
    cmsCloseProfile(input);
    return hr;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const bool gray = space == cmsSigGrayData;
  cmsHTRANSFORM transform = cmsCreateTransform(input, gray ? TYPE_GRAY_8 : TYPE_BGRA_8, srgb, TYPE_BGRA_8,
                                               INTENT_PERCEPTUAL, gray ? 0 : cmsFLAGS_COPY_ALPHA);
  cmsCloseProfile(input);
  cmsCloseProfile(srgb);
  if (!transform) {
    error = "its colour profile gives no transform to sRGB";
    return WINCODEC_ERR_BADIMAGE;
  }
  if (gray) {
    // One gray value a pixel in, colour out; the alpha is kept aside.
    std::vector<BYTE> levels(static_cast<std::size_t>(width) * height), alpha(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      levels[i] = pixels[i * 4];
      alpha[i] = pixels[i * 4 + 3];
    }
    cmsDoTransform(transform, levels.data(), pixels.data(), static_cast<cmsUInt32Number>(levels.size()));
    for (std::size_t i = 0; i < levels.size(); ++i) pixels[i * 4 + 3] = alpha[i];
  } else {
    for (UINT row = 0; row < height; ++row)
      cmsDoTransform(transform, pixels.data() + std::size_t{row} * stride, pixels.data() + std::size_t{row} * stride,
                     width);
  }
  cmsDeleteTransform(transform);

  CComPtr<IStream> stream;
  CComPtr<IWICBitmapEncoder> encoder;
  CComPtr<IWICBitmapFrameEncode> frame;
  IPropertyBag2* options = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
      FAILED(hr = wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(hr = encoder->Initialize(stream, WICBitmapEncoderNoCache)) ||
      FAILED(hr = encoder->CreateNewFrame(&frame, &options)) || FAILED(hr = frame->Initialize(options)) ||
      FAILED(hr = frame->SetSize(width, height)) || FAILED(hr = frame->SetPixelFormat(&format)) ||
      FAILED(hr = frame->WritePixels(height, stride, static_cast<UINT>(pixels.size()), pixels.data())) ||
      FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit()))
    return hr;
  LARGE_INTEGER zero{};
  if (FAILED(hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
  return xps::ReadWholeStream(stream, png);
}

// Everything drawn for one rasterizer: the package and what the checks found.
struct PreparedPage {
  std::string pageName;
  XPS_SIZE size{};
  std::string zip;
};

class Rasterizer : public com::ComObject<IXpsRasterizer> {
 public:
  Rasterizer(PreparedPage page, float dpiX, float dpiY, XPSRAS_RENDERING_MODE nonText, XPSRAS_RENDERING_MODE text,
             bool opaque)
      : page_(std::move(page)), dpiX_(dpiX), dpiY_(dpiY), nonText_(nonText), text_(text), opaque_(opaque) {}

  STDMETHODIMP SetMinimalLineWidth(INT width) override {
    if (width < 0) return E_INVALIDARG;
    minimalLineWidth_ = width;
    return S_OK;
  }

  STDMETHODIMP RasterizeRect(INT x, INT y, INT width, INT height, IXpsRasterizerNotificationCallback* callback,
                             IWICBitmap** bitmap) override {
    if (!bitmap) return E_POINTER;
    *bitmap = nullptr;
    const std::string where = page_.pageName + " (" + Number(page_.size.width) + " x " + Number(page_.size.height) +
                              " units at " + Number(dpiX_) + " x " + Number(dpiY_) + " DPI)";
    if (width <= 0 || height <= 0 || x < 0 || y < 0 ||
        static_cast<long long>(width) * static_cast<long long>(height) > kMaxImagePixels) {
      TRACE_ERROR("the rectangle %d,%d %d x %d of %s is empty or too large", x, y, width, height, where.c_str());
      return E_INVALIDARG;
    }
    if (callback) {
      if (const HRESULT hr = callback->Continue(); FAILED(hr)) return hr;
    }
    MuContext& mu = ThreadContext();
    fz_context* ctx = mu.ctx;
    if (!ctx) return E_OUTOFMEMORY;
    mu.warnings.clear();
    // MuPDF draws straight into the bitmap's rows (it clears them first).
    PixelImage raster;
    if (const HRESULT hr = AllocateImageForOverwrite(raster, static_cast<UINT>(width), static_cast<UINT>(height),
                                                     GUID_WICPixelFormat32bppPBGRA);
        FAILED(hr)) {
      TRACE_ERROR("the rectangle %d x %d of %s has no memory (0x%08X)", width, height, where.c_str(),
                  static_cast<unsigned>(hr));
      return hr;
    }
    raster.dpiX = dpiX_;
    raster.dpiY = dpiY_;
    unsigned char* samples = raster.pixels.data();
    fz_pixmap* pixmap = nullptr;
    fz_device* device = nullptr;
    HRESULT result = S_OK;
    std::string failure;
    fz_var(pixmap);
    fz_var(device);
    fz_var(result);
    fz_try(ctx) {
      // The graphics level also sets the text level, so the text level comes second.
      fz_set_graphics_aa_level(ctx, nonText_ == XPSRAS_RENDERING_MODE_ALIASED ? 0 : 8);
      fz_set_text_aa_level(ctx, text_ == XPSRAS_RENDERING_MODE_ALIASED ? 0 : 8);
      fz_set_graphics_min_line_width(ctx, static_cast<float>(minimalLineWidth_));
      fz_page* page = mu.OpenPage(page_.zip);
      pixmap = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), width, height, nullptr, 1, width * 4, samples);
      if (opaque_)
        fz_clear_pixmap_with_value(ctx, pixmap, 255);
      else
        fz_clear_pixmap(ctx, pixmap);
      const fz_matrix ctm = fz_concat(fz_scale(dpiX_ / 72.0f, dpiY_ / 72.0f),
                                      fz_translate(-static_cast<float>(x), -static_cast<float>(y)));
      device = fz_new_draw_device(ctx, fz_identity, pixmap);
      fz_run_page(ctx, page, device, ctm, nullptr);
      fz_close_device(ctx, device);
      fz_flush_warnings(ctx);
    }
    fz_catch(ctx) {
      failure = fz_caught_message(ctx);
      result = E_FAIL;
    }
    fz_flush_warnings(ctx);
    if (SUCCEEDED(result) && !mu.warnings.empty()) {
      failure = mu.warnings.front();
      result = E_FAIL;
    }
    fz_drop_device(ctx, device);
    fz_drop_pixmap(ctx, pixmap);
    // A package that gave a warning or an error is never drawn from again: its next use reads it
    // anew and meets the same fault.
    if (FAILED(result)) mu.ClosePackage();
    mu.warnings.clear();
    if (FAILED(result)) {
      TRACE_ERROR("the page %s cannot be drawn: %s (0x%08X)", where.c_str(), failure.c_str(),
                  static_cast<unsigned>(result));
      xps::SetThreadErrorText("the page cannot be drawn: " + failure);
      return result;
    }
    return CreateBitmapObject(std::move(raster), bitmap);
  }

 private:
  PreparedPage page_;
  float dpiX_, dpiY_;
  XPSRAS_RENDERING_MODE nonText_, text_;
  bool opaque_;
  INT minimalLineWidth_ = 0;
};

bool FinitePositive(float value) { return std::isfinite(value) && value > 0; }

// Reads the page and its resources, checks them and builds the package.
HRESULT PreparePage(IXpsOMPage* xpsPage, float dpiX, float dpiY, PreparedPage& prepared) {
  if (!xpsPage) return E_POINTER;
  CComPtr<IOpcPartUri> pageUri;
  HRESULT hr = xpsPage->GetPartName(&pageUri);
  if (FAILED(hr)) return hr;
  prepared.pageName = Utf8(xps::PartNameText(pageUri));
  hr = xpsPage->GetPageDimensions(&prepared.size);
  if (FAILED(hr)) return hr;
  const std::string where = prepared.pageName + " (" + Number(prepared.size.width) + " x " +
                            Number(prepared.size.height) + " units at " + Number(dpiX) + " x " + Number(dpiY) + " DPI)";
  if (!FinitePositive(dpiX) || !FinitePositive(dpiY)) {
    TRACE_ERROR("the page %s: the DPI must be positive", where.c_str());
    return E_INVALIDARG;
  }
  if (!FinitePositive(prepared.size.width) || !FinitePositive(prepared.size.height)) {
    TRACE_ERROR("the page %s: the page size must be positive", where.c_str());
    return E_INVALIDARG;
  }
  const double pixels =
      std::floor(double{prepared.size.width} * dpiX / 96) * std::floor(double{prepared.size.height} * dpiY / 96);
  if (pixels > static_cast<double>(kMaxImagePixels)) {
    TRACE_ERROR("the page %s gives more than %lld pixels", where.c_str(), kMaxImagePixels);
    return E_INVALIDARG;
  }

  std::string markup;
  {
    CComPtr<ISequentialStream> sink;
    sink.Attach(new (std::nothrow) StringStream(markup));
    if (!sink) return E_OUTOFMEMORY;
    hr = xpsPage->Write(sink, FALSE);
    if (FAILED(hr)) return hr;
  }

  CComPtr<IXpsOMPartResources> resources;
  hr = xpsPage->GetPartResources(&resources);
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return hr;
  std::vector<CComPtr<IXpsOMFontResource>> fonts;
  std::vector<CComPtr<IXpsOMImageResource>> images;
  std::vector<CComPtr<IXpsOMColorProfileResource>> profiles;
  std::vector<CComPtr<IXpsOMRemoteDictionaryResource>> dictionaries;
  if (resources) {
    CComPtr<IXpsOMFontResourceCollection> f;
    CComPtr<IXpsOMImageResourceCollection> i;
    CComPtr<IXpsOMColorProfileResourceCollection> p;
    CComPtr<IXpsOMRemoteDictionaryResourceCollection> d;
    if (FAILED(hr = resources->GetFontResources(&f)) || FAILED(hr = Items(f.p, fonts)) ||
        FAILED(hr = resources->GetImageResources(&i)) || FAILED(hr = Items(i.p, images)) ||
        FAILED(hr = resources->GetColorProfileResources(&p)) || FAILED(hr = Items(p.p, profiles)) ||
        FAILED(hr = resources->GetRemoteDictionaryResources(&d)) || FAILED(hr = Items(d.p, dictionaries)))
      return hr;
  }

  std::vector<Member> members;
  std::map<std::string, Reference::Kind> known;  // lower-case part name -> kind
  std::vector<Reference> references;
  std::string error;
  ResourceLookups lookups;
  if (FAILED(hr = ReferencesOf(markup, prepared.pageName, references, lookups, error))) {
    TRACE_ERROR("the page %s is not valid markup: %s", where.c_str(), error.c_str());
    return hr;
  }
  members.push_back({prepared.pageName, std::move(markup)});

  for (auto& font : fonts) {
    Member member;
    if (FAILED(hr = BytesAndName(font.p, member.bytes, member.name))) return hr;
    XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL;
    if (FAILED(hr = font->GetEmbeddingOption(&embedding))) return hr;
    const bool obfuscated = embedding == XPS_FONT_EMBEDDING_OBFUSCATED || embedding == XPS_FONT_EMBEDDING_RESTRICTED;
    // The plain font first; a part named ".odttf" then gets the form MuPDF restores.
    if (obfuscated && !XorFontKey(member.bytes, member.name)) {
      TRACE_ERROR("the page %s: the obfuscated font %s has no key in its name", where.c_str(), member.name.c_str());
      return E_INVALIDARG;
    }
    if (NamedOdttf(member.name)) XorMuPdfFontKey(member.bytes, member.name);
    known[Lower(member.name)] = Reference::Font;
    members.push_back(std::move(member));
  }

  CComPtr<IWICImagingFactory> wic;
  std::map<std::string, CComPtr<IWICBitmapFrameDecode>> frames;  // lower-case image name -> decoded frame
  if (!images.empty()) {
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic));
    if (FAILED(hr)) return hr;
  }
  for (auto& image : images) {
    Member member;
    if (FAILED(hr = BytesAndName(image.p, member.bytes, member.name))) return hr;
    XPS_IMAGE_TYPE type = XPS_IMAGE_TYPE_PNG;
    if (FAILED(hr = image->GetImageType(&type))) return hr;
    if (type == XPS_IMAGE_TYPE_WDP || type == XPS_IMAGE_TYPE_JXR) {
      TRACE_ERROR("the page %s: the JPEG XR image %s cannot be drawn here", where.c_str(), member.name.c_str());
      xps::SetThreadErrorText("the image " + member.name + " is a JPEG XR image, which cannot be drawn");
      return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    // Decoding it whole shows that MuPDF can draw it.
    CComPtr<IStream> stream;
    CComPtr<IWICBitmapDecoder> decoder;
    CComPtr<IWICBitmapFrameDecode> frame;
    CComPtr<IWICBitmap> decoded;
    if (FAILED(hr = image->GetStream(&stream)) ||
        FAILED(hr = wic->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(hr = decoder->GetFrame(0, &frame)) ||
        FAILED(hr = wic->CreateBitmapFromSource(frame, WICBitmapCacheOnLoad, &decoded))) {
      TRACE_ERROR("the page %s: the image %s cannot be decoded (0x%08X)", where.c_str(), member.name.c_str(),
                  static_cast<unsigned>(hr));
      xps::SetThreadErrorText(hr == WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                                  ? "the image " + member.name + " is too large to draw (more than " +
                                        std::to_string(kMaxImagePixels) + " pixels)"
                                  : "the image " + member.name + " is not a valid PNG, JPEG or TIFF image");
      return hr;
    }
    // MuPDF here has no colour management: an image with a profile of its own is given in sRGB.
    const std::string profile = EmbeddedProfile(wic, frame);
    if (!profile.empty()) {
      std::string png;
      hr = ConvertToSrgbPng(wic, frame, profile, png, error);
      if (FAILED(hr)) {
        TRACE_ERROR("the page %s: the image %s cannot be converted: %s (0x%08X)", where.c_str(), member.name.c_str(),
                    error.c_str(), static_cast<unsigned>(hr));
        xps::SetThreadErrorText("the image " + member.name + " cannot be drawn: " + error);
        return hr;
      }
      if (hr == S_OK) member.bytes = std::move(png);
    }
    frames[Lower(member.name)] = frame;
    known[Lower(member.name)] = Reference::Image;
    members.push_back(std::move(member));
  }
  for (auto& profile : profiles) {
    Member member;
    if (FAILED(hr = BytesAndName(profile.p, member.bytes, member.name))) return hr;
    known[Lower(member.name)] = Reference::Profile;
    members.push_back(std::move(member));
  }
  for (auto& dictionary : dictionaries) {
    Member member;
    if (FAILED(hr = BytesAndName(dictionary.p, member.bytes, member.name))) return hr;
    if (FAILED(hr = ReferencesOf(member.bytes, member.name, references, lookups, error))) {
      TRACE_ERROR("the page %s: the dictionary %s is not valid markup: %s", where.c_str(), member.name.c_str(),
                  error.c_str());
      return hr;
    }
    known[Lower(member.name)] = Reference::Dictionary;
    members.push_back(std::move(member));
  }

  for (const auto& lookup : lookups.geometries) {
    if (lookups.keys.count(lookup.key) || GeometryKeepsTheSyntax(lookup.text)) continue;
    TRACE_ERROR("the page %s: a geometry breaks the abbreviated syntax (%s names no resource)", where.c_str(),
                lookup.where.c_str());
    return E_FAIL;
  }

  static const char* const kKindName[] = {"image", "font", "resource dictionary", "colour profile"};
  for (const auto& reference : references) {
    const auto found = known.find(Lower(reference.name));
    if (found == known.end() || found->second != reference.kind) {
      TRACE_ERROR("the page %s: the %s %s named by %s is not among the page's resources", where.c_str(),
                  kKindName[reference.kind], reference.name.c_str(), reference.from.c_str());
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
  }

  // An image drawn through a ColorConvertedBitmap gets a copy converted with the named profile,
  // under a name of its own; that one reference is pointed at the copy, so the image's direct
  // uses stay as they are.
  int copies = 0;
  for (const auto& reference : references) {
    if (reference.convertedValue.empty()) continue;
    std::string profile;
    for (const auto& member : members)
      if (Lower(member.name) == Lower(reference.profile)) profile = member.bytes;
    std::string png;
    hr = ConvertToSrgbPng(wic, frames.at(Lower(reference.name)), profile, png, error);
    if (FAILED(hr)) {
      TRACE_ERROR("the page %s: the image %s cannot be converted with %s: %s (0x%08X)", where.c_str(),
                  reference.name.c_str(), reference.profile.c_str(), error.c_str(), static_cast<unsigned>(hr));
      return hr;
    }
    if (hr != S_OK) continue;
    const std::string copyName = "/_Rasterization/Converted/" + std::to_string(++copies) + ".png";
    bool pointed = false;
    for (auto& member : members) {
      if (member.name != reference.from) continue;
      for (const char quote : {'"', '\''}) {
        const std::string quoted = quote + reference.convertedValue + quote;
        const auto at = member.bytes.find(quoted);
        if (at != std::string::npos && !pointed) {
          member.bytes.replace(at, quoted.size(), quote + copyName + quote);
          pointed = true;
        }
      }
    }
    if (!pointed) {
      TRACE_ERROR("the page %s: the reference %s in %s cannot be pointed at its converted image", where.c_str(),
                  reference.convertedValue.c_str(), reference.from.c_str());
      return E_INVALIDARG;
    }
    members.push_back({copyName, std::move(png)});
  }

  // The frame around the page: a sequence of one document of one page.
  const std::string sequence = "/_Rasterization/Page.fdseq";
  const std::string document = "/_Rasterization/Page.fdoc";
  for (const auto& member : members) {
    const std::string lower = Lower(member.name);
    if (lower == Lower(sequence) || lower == Lower(document) || lower == "/_rels/.rels" ||
        lower == "/[content_types].xml") {
      TRACE_ERROR("the page %s: the part name %s is reserved", where.c_str(), member.name.c_str());
      return E_INVALIDARG;
    }
  }
  members.push_back(
      {"/[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Override PartName=\"" +
           sequence +
           "\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
           "<Override PartName=\"" +
           document +
           "\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
           "<Override PartName=\"" +
           XmlEscape(prepared.pageName) +
           "\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
           "</Types>"});
  members.push_back(
      {"/_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"R0\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" Target=\"" +
           sequence +
           "\"/>"
           "</Relationships>"});
  members.push_back(
      {sequence,
       "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><DocumentReference Source=\"" +
           document + "\"/></FixedDocumentSequence>"});
  members.push_back(
      {document, "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent Source=\"" +
                     XmlEscape(prepared.pageName) + "\" Width=\"" + Number(prepared.size.width) + "\" Height=\"" +
                     Number(prepared.size.height) + "\"/></FixedDocument>"});
  if (FAILED(hr = ZipPackage(members, prepared.zip, error))) {
    TRACE_ERROR("the page %s: %s", where.c_str(), error.c_str());
    return hr;
  }
  return S_OK;
}

HRESULT MakeRasterizer(IXpsOMPage* page, float dpiX, float dpiY, XPSRAS_RENDERING_MODE nonText,
                       XPSRAS_RENDERING_MODE text, bool opaque, IXpsRasterizer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if ((nonText != XPSRAS_RENDERING_MODE_ANTIALIASED && nonText != XPSRAS_RENDERING_MODE_ALIASED) ||
      (text != XPSRAS_RENDERING_MODE_ANTIALIASED && text != XPSRAS_RENDERING_MODE_ALIASED))
    return E_INVALIDARG;
  PreparedPage prepared;
  const HRESULT hr = PreparePage(page, dpiX, dpiY, prepared);
  if (FAILED(hr)) return hr;
  *out = new (std::nothrow) Rasterizer(std::move(prepared), dpiX, dpiY, nonText, text, opaque);
  return *out ? S_OK : E_OUTOFMEMORY;
}

class Factory : public com::ComObject<IXpsRasterizationFactory> {
 public:
  STDMETHODIMP CreateRasterizer(IXpsOMPage* page, FLOAT dpi, XPSRAS_RENDERING_MODE nonText, XPSRAS_RENDERING_MODE text,
                                IXpsRasterizer** out) override {
    return MakeRasterizer(page, dpi, dpi, nonText, text, true, out);
  }
};

class Factory2 : public com::ComObject<IXpsRasterizationFactory2> {
 public:
  STDMETHODIMP CreateRasterizer(IXpsOMPage* page, FLOAT dpiX, FLOAT dpiY, XPSRAS_RENDERING_MODE nonText,
                                XPSRAS_RENDERING_MODE text, XPSRAS_PIXEL_FORMAT format,
                                XPSRAS_BACKGROUND_COLOR background, IXpsRasterizer** out) override {
    if (out) *out = nullptr;
    if (format != XPSRAS_PIXEL_FORMAT_32BPP_PBGRA_UINT_SRGB ||
        (background != XPSRAS_BACKGROUND_COLOR_OPAQUE && background != XPSRAS_BACKGROUND_COLOR_TRANSPARENT)) {
      TRACE_ERROR("pixel format %d with background %d is not offered", static_cast<int>(format),
                  static_cast<int>(background));
      return E_INVALIDARG;
    }
    return MakeRasterizer(page, dpiX, dpiY, nonText, text, background == XPSRAS_BACKGROUND_COLOR_OPAQUE, out);
  }
};

template <class T, class I>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  CComPtr<I> object;
  object.Attach(new (std::nothrow) T);
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(riid, ppv);
}

}  // namespace

void RegisterXpsRasterizationClasses() {
  // Every module that links this layer registers its own copy, withdrawn when it unloads.
  static const com::ScopedBuiltInClass factory(CLSID_XpsRasterizationFactory,
                                               &Create<Factory, IXpsRasterizationFactory>);
  static const com::ScopedBuiltInClass factory2(CLSID_XpsRasterizationFactory2,
                                                &Create<Factory2, IXpsRasterizationFactory2>);
}

}  // namespace imaging
