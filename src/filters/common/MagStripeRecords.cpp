/*
 * Keeps the magnetic stripe data of a card in the property bag, one Base64 text per track, and
 * builds XML from it. MagStripeRecord::Write turns a request into bytes with TrackBytes, joins
 * them to the bytes already stored for the track and stores the result encoded again.
 * ReadMagStripeTracks collects tracks 1 to 4, and WriteMagStripeXml puts out either tracks 1 to 3
 * or track 4 alone. Japanese text passes through Shift-JIS to a 7-bit form with shift codes.
 */
#include "filters/common/MagStripeRecords.h"

#include "filters/common/EmbossPropertyBag.h"

#include "com/ComBSTR.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "common/system/HrError.h"
#include "common/text/Base64.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "trace/Trace.h"
#include "win32/CodePage.h"
#include "win32/Format.h"
#include "win32/WideText.h"
#include "win32/WinError.h"
#include "xml/msxml6.h"

namespace {

// The secondary stripe's data is kept as track 4 in the bag but is numbered 3 in its own XML.
constexpr LONG kSecondaryTrack = 4;

void AppendChild(IXMLDOMNode* parent, IXMLDOMNode* child) {
  CComPtr<IXMLDOMNode> appended;
  THROW_IF_FAILED(parent->appendChild(child, &appended));
}

}  // namespace

// Both ends of the range are included: 0 gives tracks 1 to 3, 1 gives track 4 alone, and any other
// selector gives 1 to 4.
std::pair<LONG, LONG> MagStripeTrackRange(LONG selector) {
  switch (selector) {
    case 0: return {1, 3};
    case 1: return {kSecondaryTrack, kSecondaryTrack};
    default: return {1, kSecondaryTrack};
  }
}

// The caller owns the returned string and must free it. When no track matches, the XML still holds
// the empty root element. A failing XML call is thrown.
BSTR WriteMagStripeXml(const MagStripeTracks& tracks, bool secondary) {
  CComPtr<IXMLDOMDocument2> document;
  THROW_IF_FAILED(document.CoCreateInstance(CLSID_DOMDocument60));
  THROW_IF_FAILED(document->put_preserveWhiteSpace(VARIANT_TRUE));
  CComPtr<IXMLDOMElement> root;
  THROW_IF_FAILED(document->createElement(CComBSTR(u"magstripe"), &root));
  AppendChild(document, root);

  for (const auto& [track, base64] : tracks) {
    // This keeps track 4 for the secondary XML and everything else for the primary one; the next
    // line then drops numbers such as 0 or 5, which pass this test.
    if (secondary != (track == kSecondaryTrack)) continue;
    if (!secondary && (track < 1 || track > 3)) continue;
    const LONG number = secondary ? 3 : track;
    CComPtr<IXMLDOMElement> trackElement;
    THROW_IF_FAILED(document->createElement(CComBSTR(u"track"), &trackElement));
    VARIANT numberText;
    VariantInit(&numberText);
    numberText.vt = VT_BSTR;
    // Detach hands the string to the variant, which has no destructor. The result of setAttribute
    // is therefore kept until VariantClear has freed the string, and only then checked, so that a
    // throw does not leak it.
    numberText.bstrVal = CComBSTR(std::u16string_view(win32::FormatWide(u"%d", static_cast<int>(number)))).Detach();
    const HRESULT hr = trackElement->setAttribute(CComBSTR(u"number"), numberText);
    VariantClear(&numberText);
    THROW_IF_FAILED(hr);
    CComPtr<IXMLDOMElement> data;
    THROW_IF_FAILED(document->createElement(CComBSTR(u"base64Data"), &data));
    CComPtr<IXMLDOMText> text;
    int dropped = 0;
    const std::u16string carried = XmlCarriableText(base64, &dropped);
    if (dropped > 0)
      TRACE_WARNING(u"WriteMagStripeXml: track %d: left out %d characters XML cannot carry", static_cast<int>(track),
                    dropped);
    THROW_IF_FAILED(document->createTextNode(CComBSTR(std::u16string_view(carried)), &text));
    AppendChild(data, text);
    AppendChild(trackElement, data);
    AppendChild(root, trackElement);
  }

  CComBSTR xml;
  THROW_IF_FAILED(document->get_xml(&xml));
  if (xml.Length() == 0) return xml.Detach();
  CComBSTR result(u"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  result += xml;
  return result.Detach();
}

// A track that is absent or holds no text gets no entry in the map, while a null string gives an
// empty one. Taking the length from SysStringLen keeps text after an embedded null character.
MagStripeTracks ReadMagStripeTracks(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex) {
  MagStripeTracks tracks;
  for (LONG track = 1; track <= kSecondaryTrack; ++track) {
    CComBSTR key;
    key.Attach(MakeMagStripeKey(jobId, cardIndex, track));
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag->GetProperty(key, &value);
    // An absent track is the normal case and passes. Any other failure is thrown as a plain
    // HRESULT, after the variant is cleared by hand; the key frees itself.
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
      VariantClear(&value);
      TRACE_ERROR(u"ReadMagStripeTracks: %s (0x%08X)", key.m_str, static_cast<unsigned>(hr));
      throw hr;
    }
    if (hr == S_OK) {
      if (value.vt == VT_BSTR)
        tracks[track] = value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
      else
        TRACE_WARNING(u"ReadMagStripeTracks: %s holds no text (type 0x%04X)", key.m_str,
                      static_cast<unsigned>(value.vt));
    }
    VariantClear(&value);
  }
  return tracks;
}

// Tells only whether a record exists in the selector's range, without looking at its type or
// length. It does not report errors: a key that cannot be built ends the search with false, and a
// failing bag read counts as no record for that track.
bool HasMagStripeData(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex, LONG selector) {
  const auto [first, last] = MagStripeTrackRange(selector);
  for (LONG track = first; track <= last; ++track) {
    BSTR key = nullptr;
    try {
      key = MakeMagStripeKey(jobId, cardIndex, track);
    } catch (...) {
      return false;
    }
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag->GetProperty(key, &value);
    VariantClear(&value);
    SysFreeString(key);
    if (hr == S_OK) return true;
  }
  return false;
}

BSTR BuildMagStripeXml(IPrintPipelinePropertyBag* bag, ULONG jobId, LONG cardIndex, bool secondary) {
  return WriteMagStripeXml(ReadMagStripeTracks(bag, jobId, cardIndex), secondary);
}

// Works as a small state machine in which kana and kanji are never both set. 0x0E and 0x0F switch
// kana on and off, ESC 0x0E and ESC 0x0F do so for kanji. For example the bytes 0x41 0xB1 become
// 0x41 0x0E 0x31 0x0F. The output is assigned only on success, so a false result leaves the
// caller's string alone.
bool ShiftJisToJis7(const std::string& shiftJis, std::string* jis) {
  std::string out;
  bool kana = false, kanji = false;
  for (std::size_t i = 0; i < shiftJis.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(shiftJis[i]);
    if (b >= 0xA0 && b <= 0xDF) {
      if (!kana) {
        if (kanji) {
          out += "\x1B\x0F";
          kanji = false;
        }
        out += '\x0E';
        kana = true;
      }
      out += static_cast<char>(b & 0x7F);
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) {
      // A lead byte at the end of the text has no second byte, so the conversion fails.
      if (i + 1 >= shiftJis.size()) return false;
      unsigned t = static_cast<unsigned char>(shiftJis[++i]);
      if (t < 0x40 || t > 0xFC) return false;
      if (!kanji) {
        if (kana) {
          out += '\x0F';
          kana = false;
        }
        out += "\x1B\x0E";
        kanji = true;
      }
      // Second bytes leave out 0x7F, so those above it move down by one to make the numbering
      // continuous.
      if (t >= 0x80) --t;
      // Each lead byte covers two JIS rows, and this gives the second of them. For 0x82 0xA0 the
      // second byte is now 0x9F, the row 0x104 - 0xE0 = 0x24 and the cell 0x9F - 0x7D = 0x22. For
      // 0x83 0x41 the row 0x26 drops to 0x25 and the cell is 0x41 - 0x1F = 0x22.
      unsigned row = b < 0xA0 ? 2 * b - 0xE0 : 2 * b - 0x160;
      unsigned cell;
      if (t < 0x9E) {
        --row;
        cell = t - 0x1F;
      } else {
        cell = t - 0x7D;
      }
      out += static_cast<char>(row & 0x7F);
      out += static_cast<char>(cell & 0x7F);
    } else if (kana && b == 0x20) {
      // A space inside kana is written without leaving the kana state, which saves the two shift
      // codes around it.
      out += ' ';
    } else if (kana) {
      out += '\x0F';
      out += static_cast<char>(b & 0x7F);
      kana = false;
    } else if (kanji) {
      out += "\x1B\x0F";
      out += static_cast<char>(b & 0x7F);
      kanji = false;
    } else {
      out += static_cast<char>(b & 0x7F);
    }
  }
  // The text must end in the unshifted state, because Write may append another request's bytes
  // directly after it.
  if (kana) out += '\x0F';
  if (kanji) out += "\x1B\x0F";
  *jis = std::move(out);
  return true;
}

namespace {

constexpr std::size_t kTrackBufferBytes = 1000;
// Applies to the joined bytes of a track in Write, whereas the 1000 bounds the buffers for a
// single conversion.
constexpr std::size_t kMaxTrackBytes = 998;
constexpr std::size_t kTrack1Characters = 76;
constexpr std::size_t kJisCharacters = 69;
constexpr LONG kJisEncoding = 3;

// The request's bytes before they join the track; false when they cannot be made (traced).
bool TrackBytes(const MagStripeTrackRequest& request, std::string* bytes) {
  std::u16string text = request.text;
  // Only a to z are raised. Binary requests are left out because Base64 distinguishes upper and
  // lower case, so raising it would change the data.
  if (request.track == 1 && !request.binary)
    for (char16_t& c : text)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  std::string converted;
  if (request.encoding == kJisEncoding) {
    char buffer[kTrackBufferBytes];
    // The length is passed explicitly, so no terminator is written and n counts just the text's
    // bytes. Code page 932 is Shift-JIS.
    const int n = WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), buffer, sizeof buffer,
                                      nullptr, nullptr);
    if (n <= 0 || static_cast<std::size_t>(n) >= kTrackBufferBytes) {
      TRACE_ERROR("magnetic stripe track %d: the text does not convert to Shift-JIS within %u bytes",
                  static_cast<int>(request.track), static_cast<unsigned>(kTrackBufferBytes));
      return false;
    }
    if (!ShiftJisToJis7(std::string(buffer, static_cast<std::size_t>(n)), &converted)) {
      TRACE_ERROR("magnetic stripe track %d: the Shift-JIS text does not convert to JIS",
                  static_cast<int>(request.track));
      return false;
    }
  } else {
    converted = win32::Utf16ToUtf8(text);
  }
  if (converted.size() > kTrackBufferBytes) {
    TRACE_ERROR("magnetic stripe track %d: %u bytes of data exceed %u", static_cast<int>(request.track),
                static_cast<unsigned>(converted.size()), static_cast<unsigned>(kTrackBufferBytes));
    return false;
  }
  if (request.binary) {
    std::string decoded(kTrackBufferBytes, '\0');
    DWORD count = kTrackBufferBytes;
    // The count goes in as the room in the buffer and comes back as the decoded length, to which
    // the string is then cut.
    if (!Base64Decode(converted.data(), static_cast<DWORD>(converted.size()), reinterpret_cast<BYTE*>(decoded.data()),
                      &count)) {
      TRACE_ERROR("magnetic stripe track %d: the Base64 data does not decode within %u bytes",
                  static_cast<int>(request.track), static_cast<unsigned>(kTrackBufferBytes));
      return false;
    }
    decoded.resize(count);
    *bytes = std::move(decoded);
    return true;
  }
  const bool jis = request.encoding == kJisEncoding;
  if ((request.track == 1 && converted.size() > kTrack1Characters) || (jis && converted.size() > kJisCharacters)) {
    // JIS text has the limit 69 on every track, track 1 included, and its shift codes count
    // towards it. Only padding is cut: 80 characters ending in four spaces become 76, but with a
    // letter among the last four the text stays whole.
    const std::size_t limit = request.track == 1 && !jis ? kTrack1Characters : kJisCharacters;
    if (converted.find_first_not_of(' ', limit) == std::string::npos) converted.resize(limit);
  }
  // Takes off a single space, so a text ending in two keeps one.
  if ((request.track == 2 || request.track == 3) && !converted.empty() && converted.back() == ' ') converted.pop_back();
  *bytes = std::move(converted);
  return true;
}

}  // namespace

MagStripeRecord::MagStripeRecord(IPrintPipelinePropertyBag* bag) : _bag(bag) {}
MagStripeRecord::~MagStripeRecord() = default;

// Write stores under this key but looks up the earlier data through ReadMagStripeTracks, which
// calls MakeMagStripeKey itself. An override has to give the same key, or new data would replace
// the old instead of following it.
BSTR MagStripeRecord::MakeKey(ULONG jobId, LONG cardIndex, LONG track) {
  return MakeMagStripeKey(jobId, cardIndex, track);
}

// Adds to a track instead of replacing it, so several requests for one track build up its data in
// call order. Empty text, or a request that gives no bytes, changes nothing.
void MagStripeRecord::Write(ULONG jobId, LONG cardIndex, const MagStripeTrackRequest& request) {
  if (request.text.empty()) return;
  std::string bytes;
  if (!TrackBytes(request, &bytes) || bytes.empty()) return;
  const MagStripeTracks stored = ReadMagStripeTracks(_bag, jobId, cardIndex);
  const auto existing = stored.find(request.track);
  if (existing != stored.end() && !existing->second.empty()) {
    const std::string text = win32::Utf16ToUtf8(existing->second);
    std::string old(kTrackBufferBytes, '\0');
    DWORD count = kTrackBufferBytes;
    // The joining is done on decoded bytes because padding may end a Base64 text: "QQ==" and
    // "Qg==" stand for A and B, while AB is "QUI=".
    if (!Base64Decode(text.data(), static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(old.data()), &count)) {
      TRACE_ERROR("magnetic stripe track %d: the stored data does not decode", static_cast<int>(request.track));
      return;
    }
    old.resize(count);
    bytes = old + bytes;
  }
  // Exactly 998 bytes still fit. With 990 stored, 9 more are refused as a whole and the 990 stay
  // as they were.
  if (bytes.size() > kMaxTrackBytes) {
    TRACE_ERROR("magnetic stripe track %d of card %d: %u bytes exceed the track's %u, the new data is not stored",
                static_cast<int>(request.track), static_cast<int>(cardIndex), static_cast<unsigned>(bytes.size()),
                static_cast<unsigned>(kMaxTrackBytes));
    return;
  }
  const std::string encoded = Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  // Base64 holds only ASCII characters, so widening each one gives correct UTF-16.
  const std::u16string wide(encoded.begin(), encoded.end());
  CComBSTR key;
  key.Attach(MakeKey(jobId, cardIndex, request.track));
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!value.bstrVal) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  try {
    StoreBagRecord(_bag, static_cast<LONG>(jobId), key, value);
  } catch (...) {
    // The variant does not free its string by itself, so it is cleared here before the exception
    // goes on, and below on the normal way out.
    VariantClear(&value);
    throw;
  }
  VariantClear(&value);
}
