/*
 * Implements a string class that owns one BSTR, or null for no string. Constructors, copying
 * assignments and += report failure through _com_issue_error, while CopyTo and Append return an
 * HRESULT and Copy returns null. Operations that replace the text with a copy make the new string
 * before they free the old one, so a failed allocation leaves the object unchanged.
 */
#include "com/ComBSTR.h"

#include <cstring>
#include <memory>

#include "win32/WideText.h"

namespace {

BSTR AllocOrThrow(const OLECHAR* text, std::size_t length) {
  // Keeps the size in bytes within 32 bits: 0x7FFFFFF0 characters take 0xFFFFFFE0 bytes, which
  // leaves 31 for the length prefix and terminator.
  if (length > 0x7FFFFFF0u) _com_issue_error(E_OUTOFMEMORY);
  BSTR b = SysAllocStringLen(text, static_cast<UINT>(length));
  if (!b) _com_issue_error(E_OUTOFMEMORY);
  return b;
}

}  // namespace

CComBSTR::CComBSTR(LPCOLESTR text) {
  if (text) m_str = AllocOrThrow(text, win32::WideLength(text));
}

CComBSTR::CComBSTR(int length, LPCOLESTR text) {
  if (length < 0) _com_issue_error(E_INVALIDARG);
  m_str = AllocOrThrow(text, static_cast<std::size_t>(length));
}

CComBSTR::CComBSTR(std::u16string_view text) : m_str(AllocOrThrow(text.data(), text.size())) {}

CComBSTR::CComBSTR(LPCSTR text) {
  // Null leaves the object without a string, whereas an empty text gets an allocated BSTR of
  // length 0.
  if (!text) return;
  const std::u16string wide = win32::Utf8ToUtf16(text);
  m_str = AllocOrThrow(wide.data(), wide.size());
}

CComBSTR::CComBSTR(const CComBSTR& other) {
  if (other.m_str) m_str = AllocOrThrow(other.m_str, other.Length());
}

CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
  if (this != std::addressof(other)) {
    BSTR fresh = other.m_str ? AllocOrThrow(other.m_str, other.Length()) : nullptr;
    SysFreeString(m_str);
    m_str = fresh;
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
  if (this != std::addressof(other)) {
    SysFreeString(m_str);
    m_str = std::exchange(other.m_str, nullptr);
  }
  return *this;
}

CComBSTR& CComBSTR::operator=(LPCOLESTR text) {
  // Assigning the held pointer to itself changes nothing. A pointer into the middle of the held
  // string works too, as the copy is made before the old string is freed.
  if (text != m_str) {
    BSTR fresh = text ? AllocOrThrow(text, win32::WideLength(text)) : nullptr;
    SysFreeString(m_str);
    m_str = fresh;
  }
  return *this;
}

BSTR CComBSTR::Copy() const { return m_str ? SysAllocStringLen(m_str, Length()) : nullptr; }

HRESULT CComBSTR::CopyTo(BSTR* out) const {
  if (!out) return E_POINTER;
  *out = Copy();
  // A null copy is an error only if there was a string to copy.
  return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
}

void CComBSTR::Attach(BSTR text) noexcept {
  // Attaching the string already held would otherwise free it and keep the dangling pointer.
  if (text != m_str) {
    SysFreeString(m_str);
    m_str = text;
  }
}

void CComBSTR::Empty() noexcept {
  SysFreeString(m_str);
  m_str = nullptr;
}

HRESULT CComBSTR::Append(LPCOLESTR text) { return Append(text, static_cast<int>(win32::WideLength(text))); }

HRESULT CComBSTR::Append(LPCOLESTR text, int length) {
  if (length < 0) return E_INVALIDARG;
  // With no string held, appending nothing goes on and leaves an allocated empty string instead of
  // null.
  if (length == 0 && m_str) return S_OK;
  const std::size_t old = Length();
  const std::size_t total = old + static_cast<std::size_t>(length);
  if (total > 0x7FFFFFF0u) return E_OUTOFMEMORY;
  BSTR joined = SysAllocStringLen(nullptr, static_cast<UINT>(total));
  if (!joined) return E_OUTOFMEMORY;
  if (old) std::memcpy(joined, m_str, old * sizeof(OLECHAR));
  if (length && text) std::memcpy(joined + old, text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
  // Freed last because text may point into the old string: appending "ab" to itself copies 2
  // characters twice into a string of 4.
  SysFreeString(m_str);
  m_str = joined;
  return S_OK;
}

CComBSTR& CComBSTR::operator+=(const CComBSTR& text) {
  if (FAILED(Append(text))) _com_issue_error(E_OUTOFMEMORY);
  return *this;
}

CComBSTR& CComBSTR::operator+=(LPCOLESTR text) {
  if (FAILED(Append(text))) _com_issue_error(E_OUTOFMEMORY);
  return *this;
}

bool CComBSTR::operator==(const CComBSTR& other) const noexcept {
  const unsigned int n = Length();
  // Null and empty strings compare equal, since both have length 0, and memcmp is then not given a
  // null pointer.
  return n == other.Length() && (n == 0 || std::memcmp(m_str, other.m_str, n * sizeof(OLECHAR)) == 0);
}

bool CComBSTR::operator==(LPCOLESTR text) const noexcept {
  const std::size_t n = win32::WideLength(text);
  return n == Length() && (n == 0 || std::memcmp(m_str, text, n * sizeof(OLECHAR)) == 0);
}
