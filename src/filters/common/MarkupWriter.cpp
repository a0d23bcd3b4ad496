/*
 * Turns SAX element data into escaped markup and sends it to a print stream as UTF-8. A start tag
 * is first built whole in memory, with each value passed through the optional rewriter and then
 * escaped, and only then written, so a failing attribute leaves nothing of the tag in the stream.
 * The writes end in WriteAllBytes, which copes with streams that take only part of a buffer.
 * Errors come back as HRESULTs.
 */
#include "filters/common/MarkupWriter.h"

#include "trace/Trace.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

// Works in a single pass over the input, so an entity just written is never looked at again:
// "&lt;" becomes "&amp;lt;". The reserved size is only a lower bound.
std::u16string EscapeXmlText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      case u'\t': out += u"&#9;"; break;
      case u'\r': out += u"&#13;"; break;
      case u'\n': out += u"&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

HRESULT EscapeXmlText(BSTR* text) {
  if (!text) {
    TRACE_ERROR("EscapeXmlText: no text (0x%08X)", static_cast<unsigned>(E_POINTER));
    return E_POINTER;
  }
  // SysStringLen gives 0 for a null BSTR, so null and empty texts both return here unchanged.
  const UINT length = SysStringLen(*text);
  if (length == 0) return S_OK;
  const std::u16string escaped = EscapeXmlText(std::u16string_view(*text, length));
  BSTR replacement = SysAllocStringLen(escaped.data(), static_cast<UINT>(escaped.size()));
  if (!replacement) {
    TRACE_ERROR("EscapeXmlText: 0x%08X", static_cast<unsigned>(E_OUTOFMEMORY));
    return E_OUTOFMEMORY;
  }
  // The old text is freed only once the replacement exists, so a failed allocation leaves the
  // caller's BSTR intact.
  SysFreeString(*text);
  *text = replacement;
  return S_OK;
}

// A count of 0 succeeds without calling the stream, even when bytes is null.
HRESULT WriteAllBytes(IPrintWriteStream* stream, const void* bytes, ULONG count) {
  if (!stream || (!bytes && count > 0)) return E_POINTER;
  const BYTE* next = static_cast<const BYTE*>(bytes);
  while (count > 0) {
    ULONG written = 0;
    const HRESULT hr = stream->WriteBytes(next, count, &written);
    if (FAILED(hr)) return hr;
    // No progress would repeat the loop for ever, and a count larger than the one offered would
    // wrap the unsigned remainder and move the pointer past the buffer.
    if (written == 0 || written > count) return E_FAIL;
    next += written;
    count -= written;
  }
  return S_OK;
}

HRESULT WriteStringToStream(std::u16string_view text, IPrintWriteStream* stream) {
  if (!stream) {
    TRACE_ERROR("WriteStringToStream: no stream (0x%08X)", static_cast<unsigned>(E_POINTER));
    return E_POINTER;
  }
  if (text.empty()) {
    TRACE_ERROR("WriteStringToStream: empty text (0x%08X)", static_cast<unsigned>(E_FAIL));
    return E_FAIL;
  }
  std::string bytes;
  try {
    bytes = win32::Utf16ToUtf8(text);
  } catch (const std::bad_alloc&) {
    TRACE_ERROR("WriteStringToStream: 0x%08X", static_cast<unsigned>(E_OUTOFMEMORY));
    return E_OUTOFMEMORY;
  }
  // The text is known to be non-empty here, so an empty result can only mean that the conversion
  // failed.
  if (bytes.empty()) {
    TRACE_ERROR("WriteStringToStream: the text does not convert (0x%08X)", static_cast<unsigned>(E_FAIL));
    return E_FAIL;
  }
  const HRESULT hr = WriteAllBytes(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
  if (FAILED(hr)) TRACE_ERROR("WriteStringToStream: the write failed (0x%08X)", static_cast<unsigned>(hr));
  return hr;
}

// Null has to be caught before the view is made, since a string_view must not be built from a null
// pointer. The text must be zero-terminated.
HRESULT WriteStringToStream(const WCHAR* text, IPrintWriteStream* stream) {
  if (!text) {
    TRACE_ERROR("WriteStringToStream: no text (0x%08X)", static_cast<unsigned>(E_POINTER));
    return E_POINTER;
  }
  return WriteStringToStream(std::u16string_view(text), stream);
}

HRESULT WriteMarkupToStream(const WCHAR* markup, IPrintWriteStream* stream) {
  return WriteStringToStream(markup, stream);
}

// The caller's tag is assigned only after the last attribute has succeeded; on failure it keeps
// its former content. An attribute without a value is written as name="".
HRESULT BuildStartTag(std::u16string_view name, ISAXAttributes* attributes, const AttributeValueRewriter& rewrite,
                      std::u16string* tag) {
  if (!tag) return E_POINTER;
  std::u16string text = u"<";
  text += name;
  int count = 0;
  if (attributes) {
    const HRESULT hr = attributes->getLength(&count);
    if (FAILED(hr)) return hr;
  }
  for (int i = 0; i < count; ++i) {
    const WCHAR* uri = nullptr;
    const WCHAR* localName = nullptr;
    const WCHAR* qName = nullptr;
    int uriLength = 0, localLength = 0, qLength = 0;
    HRESULT hr = attributes->getName(i, &uri, &uriLength, &localName, &localLength, &qName, &qLength);
    const WCHAR* value = nullptr;
    int valueLength = 0;
    if (SUCCEEDED(hr)) hr = attributes->getValue(i, &value, &valueLength);
    if (FAILED(hr)) return hr;
    if (!qName || qLength <= 0) return E_FAIL;
    // The reader's strings come with lengths and need not be zero-terminated, so they are read by
    // length only.
    const std::u16string_view qualified(qName, static_cast<std::size_t>(qLength));
    std::u16string attributeValue =
        value && valueLength > 0 ? std::u16string(value, static_cast<std::size_t>(valueLength)) : std::u16string();
    // The rewriter sees and returns plain text. Escaping comes afterwards, so a rewriter that
    // escaped its value would have it escaped twice.
    if (rewrite) {
      hr = rewrite(qualified, attributeValue);
      if (FAILED(hr)) return hr;
    }
    text += u' ';
    text += qualified;
    text += u"=\"";
    text += EscapeXmlText(attributeValue);
    text += u'"';
  }
  text += u'>';
  *tag = std::move(text);
  return S_OK;
}

HRESULT WriteStartTag(std::u16string_view name, ISAXAttributes* attributes, IPrintWriteStream* stream,
                      const AttributeValueRewriter& rewrite) {
  std::u16string tag;
  HRESULT hr = BuildStartTag(name, attributes, rewrite, &tag);
  if (SUCCEEDED(hr)) hr = WriteStringToStream(tag, stream);
  if (FAILED(hr))
    TRACE_ERROR(u"the start tag of %.*s cannot be written: 0x%08X", static_cast<int>(name.size()), name.data(),
                static_cast<unsigned>(hr));
  return hr;
}

HRESULT WriteEndTag(std::u16string_view name, IPrintWriteStream* stream) {
  std::u16string tag = u"</";
  tag += name;
  tag += u'>';
  return WriteStringToStream(tag, stream);
}
