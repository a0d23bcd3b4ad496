/*
 * Stores the emboss lines of a card as one byte array in the pipeline property bag and turns them
 * into XML. Lines are packed into fixed-size records of kEmbossLineBytes, one after another, and
 * decoded the same way when read. Appending reads the whole record, adds a line, stores it again
 * and lists the key for the job's cleanup. The XML path reads the same record, drops characters
 * XML cannot carry, escapes the markup and converts the result to UTF-8.
 */
#include "filters/common/EmbossPropertyBag.h"

#include <cstring>

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "common/system/HrError.h"
#include "filters/common/JobCleanupList.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/WideText.h"
#include "win32/WinError.h"
#include "xml/msxml6.h"

namespace {

// Low byte first and signed: the bytes FE FF give 0xFFFE, which is -2.
SHORT ReadInt16(const BYTE* p) { return static_cast<SHORT>(static_cast<USHORT>(p[0] | (p[1] << 8))); }

void WriteInt16(BYTE* p, SHORT value) {
  const auto u = static_cast<USHORT>(value);
  p[0] = static_cast<BYTE>(u & 0xFF);
  p[1] = static_cast<BYTE>(u >> 8);
}

// The layout is font at byte 0, horz at 2, vert at 4 and the text units from 6 on, two bytes each.
// EncodeLine must keep the same offsets, or stored records decode wrongly.
EmbossLineRecord DecodeLine(const BYTE* p) {
  EmbossLineRecord line;
  line.font = ReadInt16(p);
  line.horz = ReadInt16(p + 2);
  line.vert = ReadInt16(p + 4);
  for (std::size_t i = 0; i < kEmbossTextUnits; ++i)
    line.text[i] = static_cast<char16_t>(static_cast<USHORT>(ReadInt16(p + 6 + 2 * i)));
  return line;
}

void EncodeLine(const EmbossLineRecord& line, BYTE* p) {
  WriteInt16(p, line.font);
  WriteInt16(p + 2, line.horz);
  WriteInt16(p + 4, line.vert);
  for (std::size_t i = 0; i < kEmbossTextUnits; ++i) WriteInt16(p + 6 + 2 * i, static_cast<SHORT>(line.text[i]));
}

// The text as XML character data: what XML can carry, with its markup characters escaped.
std::u16string CharacterData(const std::u16string& text, int* dropped) {
  std::u16string out;
  for (const char16_t c : XmlCarriableText(text, dropped)) {
    if (c == u'&') {
      out += u"&amp;";
    } else if (c == u'<') {
      out += u"&lt;";
    } else if (c == u'>') {
      out += u"&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Surrogates pass only as a pair: D83D DE00 is kept, a lone D83D is left out. The count is added
// to *dropped and not reset, so the caller sets it to 0 first.
std::u16string XmlCarriableText(const std::u16string& text, int* dropped) {
  auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (high(c) && i + 1 < text.size() && low(text[i + 1])) {
      out += c;
      // Takes the low half along with the high one, so that the next round does not count it as a
      // lone surrogate.
      out += text[++i];
    } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || high(c) || low(c) || c == 0xFFFE ||
               c == 0xFFFF) {
      ++*dropped;
    } else {
      out += c;
    }
  }
  return out;
}

// The text ends at the first zero unit, or at the full field length when there is none, so a
// completely filled field needs no terminator.
std::u16string EmbossLineRecord::Text() const {
  std::size_t n = 0;
  while (n < text.size() && text[n] != 0) ++n;
  return std::u16string(text.data(), n);
}

HRESULT EmbossLinesFromVariant(const VARIANT& value, EmbossLines* lines) {
  if (!lines) return E_POINTER;
  VARTYPE elementType = VT_EMPTY;
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray || FAILED(SafeArrayGetVartype(value.parray, &elementType)) ||
      elementType != VT_UI1) {
    TRACE_ERROR(u"EmbossLinesFromVariant: the record is no byte array (type 0x%04X)", static_cast<unsigned>(value.vt));
    return E_INVALIDARG;
  }
  SAFEARRAY* copy = nullptr;
  // ReadEmbossLines destroys the array it is given, so it gets a copy and the caller's variant
  // keeps its own.
  HRESULT hr = SafeArrayCopy(value.parray, &copy);
  if (SUCCEEDED(hr)) hr = SafeArrayLock(copy);
  if (FAILED(hr)) {
    if (copy) SafeArrayDestroy(copy);
    return hr;
  }
  *lines = ReadEmbossLines(copy);
  return S_OK;
}

// Expects an array that the caller has locked, and takes it over: it is unlocked and destroyed on
// return and on a throw alike. Callers must not touch it afterwards.
EmbossLines ReadEmbossLines(SAFEARRAY* lockedArray) {
  // The array is released on every path, also when a bound or an element cannot be read.
  struct Release {
    SAFEARRAY* array;
    ~Release() {
      if (!array) return;
      SafeArrayUnlock(array);
      SafeArrayDestroy(array);
    }
  } release{lockedArray};
  if (!lockedArray) ThrowHrError(E_INVALIDARG, __FILE__, __LINE__);
  LONG lower = 0;
  LONG upper = -1;
  THROW_IF_FAILED(SafeArrayGetLBound(lockedArray, 1, &lower));
  THROW_IF_FAILED(SafeArrayGetUBound(lockedArray, 1, &upper));
  // Computed in 64 bits, since the difference of two LONG bounds can overflow. An empty array with
  // bounds 0 and -1 gives 0.
  const long long length = static_cast<long long>(upper) - lower + 1;
  // Rounds down, so bytes after the last complete record are ignored.
  const std::size_t count = length > 0 ? static_cast<std::size_t>(length) / kEmbossLineBytes : 0;
  if (count > 0 && (SafeArrayGetElemsize(lockedArray) != 1 || !lockedArray->pvData))
    ThrowHrError(E_INVALIDARG, __FILE__, __LINE__);
  const auto* bytes = static_cast<const BYTE*>(lockedArray->pvData);
  EmbossLines lines;
  lines.reserve(count);
  for (std::size_t i = 0; i < count; ++i) lines.push_back(DecodeLine(bytes + i * kEmbossLineBytes));
  return lines;
}

// On success the caller owns the new array and frees it with VariantClear. The variant's old
// content is overwritten without being cleared, and on failure the variant is left untouched.
HRESULT EmbossLinesToVariant(const EmbossLines& lines, VARIANT* value) {
  if (!value) return E_POINTER;
  const std::size_t size = lines.size() * kEmbossLineBytes;
  // SafeArrayCreateVector takes a 32-bit count, so a larger size would be cut off by the cast
  // below.
  if (size > 0xFFFFFFFFu) return E_INVALIDARG;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) {
    SafeArrayDestroy(array);
    return hr;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) EncodeLine(lines[i], static_cast<BYTE*>(data) + i * kEmbossLineBytes);
  SafeArrayUnaccessData(array);
  VariantInit(value);
  value->vt = VT_ARRAY | VT_UI1;
  value->parray = array;
  return S_OK;
}

std::u16string WriteEmbossXml(const EmbossLines& lines) {
  if (lines.empty()) return {};
  // The string is UTF-16 here; the declared encoding becomes true when GetCardEmbossXml converts
  // it.
  std::u16string xml =
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      u"<emboss xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
      u" xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
      u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      u" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
      u" xmlns:TOVLEmboss=\"urn:tovl:emboss:2010-01-19\""
      u" xsi:type=\"TOVLEmboss:Emboss\""
      u" SOAP-ENV:encodingStyle=\"http://www.w3.org/2003/05/soap-encoding\">";
  int number = 1;
  for (const EmbossLineRecord& line : lines) {
    int dropped = 0;
    const std::u16string text = CharacterData(line.Text(), &dropped);
    if (dropped > 0)
      TRACE_WARNING(u"WriteEmbossXml: line %d: left out %d characters XML cannot carry", number, dropped);
    xml += win32::FormatWide(u"<line number=\"%d\"><font>%d</font><horz>%d</horz><vert>%d</vert><stringData>", number,
                             static_cast<int>(line.font), static_cast<int>(line.horz), static_cast<int>(line.vert));
    xml += text;
    xml += u"</stringData></line>";
    ++number;
  }
  xml += u"</emboss>";
  return xml;
}

// Takes ownership of the text, which is freed on each return.
bool IsWellFormedXml(BSTR text) {
  CComBSTR owned;
  owned.Attach(text);
  CComPtr<IXMLDOMDocument2> document;
  HRESULT hr = document.CoCreateInstance(CLSID_DOMDocument60);
  if (FAILED(hr)) {
    TRACE_ERROR(u"IsWellFormedXml: no XML document (0x%08X)", static_cast<unsigned>(hr));
    return false;
  }
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // Malformed text gives S_FALSE, which is no failure code, so the decision falls to the error
  // code from validate below.
  hr = document->loadXML(owned, &loaded);
  if (FAILED(hr)) {
    TRACE_ERROR(u"IsWellFormedXml: loadXML failed with 0x%08X", static_cast<unsigned>(hr));
    return false;
  }
  CComPtr<IXMLDOMParseError> error;
  hr = document->validate(&error);
  LONG code = 0;
  if (SUCCEEDED(hr) && error) hr = error->get_errorCode(&code);
  if (FAILED(hr)) {
    TRACE_ERROR(u"IsWellFormedXml: validate failed with 0x%08X", static_cast<unsigned>(hr));
    return false;
  }
  // validate reports XML_E_NODTD for a document that has no DTD or schema to check against, which
  // says nothing against its form.
  if (code != 0 && code != XML_E_NODTD) {
    TRACE_WARNING(u"IsWellFormedXml: the document is not well formed (0x%08X)", static_cast<unsigned>(code));
    return false;
  }
  return true;
}

namespace {

// Frees the key on every way out of a method, including the throws.
struct OwnedKey {
  BSTR text;
  ~OwnedKey() { SysFreeString(text); }
};

}  // namespace

EmbossPropertyBag::EmbossPropertyBag(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
EmbossPropertyBag::~EmbossPropertyBag() = default;

// Looks only for the key, so a record that holds no readable lines also counts. Absence is a
// normal answer; other failures are thrown.
bool EmbossPropertyBag::HasCardEmboss(ULONG jobId, LONG cardIndex) {
  OwnedKey key{MakeEmbossKey(jobId, cardIndex)};
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = _bag->GetProperty(key.text, &value);
  // Cleared before the throw below, which would otherwise skip it.
  VariantClear(&value);
  if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) ThrowHrError(hr, __FILE__, __LINE__);
  return hr == S_OK;
}

EmbossLines EmbossPropertyBag::ReadCardEmbossLines(ULONG jobId, LONG cardIndex) {
  OwnedKey key{MakeEmbossKey(jobId, cardIndex)};
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = _bag->GetProperty(key.text, &value);
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return {};
  if (FAILED(hr)) ThrowHrError(hr, __FILE__, __LINE__);
  EmbossLines lines;
  // A record of another kind (traced by the conversion) holds no lines: the card is embossed
  // with none rather than the job ending.
  if (hr == S_OK && FAILED(EmbossLinesFromVariant(value, &lines))) lines.clear();
  VariantClear(&value);
  return lines;
}

void EmbossPropertyBag::AppendEmbossLine(ULONG jobId, LONG cardIndex, const EmbossLineRecord& line) {
  // A record of another kind reads as no lines, so the write below replaces it with one that holds
  // just the new line.
  EmbossLines lines = ReadCardEmbossLines(jobId, cardIndex);
  lines.push_back(line);
  OwnedKey key{MakeEmbossKey(jobId, cardIndex)};
  VARIANT value;
  THROW_IF_FAILED(EmbossLinesToVariant(lines, &value));
  const HRESULT hr = AddOrReplaceProperty(_bag, key.text, value);
  VariantClear(&value);
  if (FAILED(hr)) ThrowHrError(hr, __FILE__, __LINE__);
  // The key's own string is freed when the method ends, so the cleanup list is handed a separate
  // one.
  BSTR listed = SysAllocString(key.text);
  if (!listed) ThrowHrError(E_OUTOFMEMORY, __FILE__, __LINE__);
  AddToCleanupList(static_cast<LONG>(jobId), listed, _bag);
}

// The cast to USHORT makes one comparison cover both bounds: fonts 1 and 2 become 0 and 1, font 0
// wraps to 65535 and font 3 becomes 2, so neither of those matches.
bool EmbossPropertyBag::HasFontOneOrTwoLines(ULONG jobId, LONG cardIndex) {
  for (const EmbossLineRecord& line : ReadCardEmbossLines(jobId, cardIndex))
    if (static_cast<USHORT>(line.font - 1) <= 1) return true;
  return false;
}

// Gives an empty string for a card without lines, not an emboss element without content.
std::string EmbossPropertyBag::GetCardEmbossXml(ULONG jobId, LONG cardIndex) {
  const EmbossLines lines = ReadCardEmbossLines(jobId, cardIndex);
  if (lines.empty()) return {};
  return win32::Utf16ToUtf8(WriteEmbossXml(lines));
}
