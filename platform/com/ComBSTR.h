// CComBSTR: an owning BSTR. A null BSTR is the empty text. Operations that must allocate and
// cannot return a result (construction, copy, assignment, +=) throw _com_error(E_OUTOFMEMORY)
// when the allocation fails; the Append family returns the HRESULT instead.
#pragma once

#include <string_view>
#include <utility>

#include "com/ComError.h"
#include "com/OleAuto.h"

class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  // A copy of the null-terminated text (a null text gives a null BSTR).
  CComBSTR(LPCOLESTR text);
  // length characters of text (null text: length zero characters).
  CComBSTR(int length, LPCOLESTR text);
  // The text with its exact length (inner null characters kept).
  explicit CComBSTR(std::u16string_view text);
  // ANSI text (UTF-8 here), converted.
  CComBSTR(LPCSTR text);
  CComBSTR(const CComBSTR& other);
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other);
  CComBSTR& operator=(CComBSTR&& other) noexcept;
  CComBSTR& operator=(LPCOLESTR text);

  operator BSTR() const noexcept { return m_str; }
  // The address of the held BSTR, for an out parameter. As with the ATL class, the held text is
  // not freed first: use it on an empty object (or call Empty()).
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }

  // Length in characters / bytes (0 for null).
  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }

  // A new BSTR with the same text, owned by the caller (null when empty or out of memory).
  BSTR Copy() const;
  HRESULT CopyTo(BSTR* out) const;
  void Attach(BSTR text) noexcept;
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  void Empty() noexcept;

  HRESULT Append(const CComBSTR& text) { return Append(text.m_str, static_cast<int>(text.Length())); }
  HRESULT Append(LPCOLESTR text);
  HRESULT Append(LPCOLESTR text, int length);
  HRESULT AppendBSTR(BSTR text) { return Append(text, static_cast<int>(SysStringLen(text))); }
  CComBSTR& operator+=(const CComBSTR& text);
  CComBSTR& operator+=(LPCOLESTR text);

  // Text equality; null and empty are equal.
  bool operator==(const CComBSTR& other) const noexcept;
  bool operator==(LPCOLESTR text) const noexcept;
  bool operator!=(const CComBSTR& other) const noexcept { return !(*this == other); }
  bool operator!=(LPCOLESTR text) const noexcept { return !(*this == text); }
};
