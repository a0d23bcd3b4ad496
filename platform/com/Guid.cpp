// GUID text (the braced form) and generation.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "com/ComBase.h"

namespace {

// Counts the characters without the terminator, so the buffers here need one more, 39 in all.
constexpr int kGuidTextLength = 38;  // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"

// Lays the first three fields out most significant byte first, so that one loop can print all 16
// bytes in reading order. Data4 is a byte array already and is copied as it stands. It writes 39
// characters with the terminator and checks no size, so both callers make room first.
void FormatGuid(REFGUID g, OLECHAR* out) {
  static const char kHex[] = "0123456789ABCDEF";
  BYTE bytes[16];
  bytes[0] = static_cast<BYTE>(g.Data1 >> 24);
  bytes[1] = static_cast<BYTE>(g.Data1 >> 16);
  bytes[2] = static_cast<BYTE>(g.Data1 >> 8);
  bytes[3] = static_cast<BYTE>(g.Data1);
  bytes[4] = static_cast<BYTE>(g.Data2 >> 8);
  bytes[5] = static_cast<BYTE>(g.Data2);
  bytes[6] = static_cast<BYTE>(g.Data3 >> 8);
  bytes[7] = static_cast<BYTE>(g.Data3);
  std::memcpy(bytes + 8, g.Data4, 8);
  int pos = 0;
  out[pos++] = u'{';
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which makes groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = u'-';
    out[pos++] = static_cast<OLECHAR>(kHex[bytes[i] >> 4]);
    out[pos++] = static_cast<OLECHAR>(kHex[bytes[i] & 0xF]);
  }
  out[pos++] = u'}';
  out[pos] = 0;
}

// Gives -1 for any character that is not a hexadecimal digit, the terminator included, which is
// how ParseGuid notices a text that ends early.
int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" followed by the terminator.
bool ParseGuid(LPCOLESTR text, GUID& out) {
  BYTE bytes[16];
  int pos = 0;
  // Each character is tested before the next one is read, so a short text fails at its terminator
  // and nothing after it is touched.
  if (text[pos++] != u'{') return false;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos++] != u'-') return false;
    }
    const int high = HexValue(text[pos]);
    if (high < 0) return false;
    const int low = HexValue(text[pos + 1]);
    if (low < 0) return false;
    pos += 2;
    // The digits D and 5 become 13 << 4 | 5, which is 0xD5.
    bytes[i] = static_cast<BYTE>(high << 4 | low);
  }
  if (text[pos++] != u'}' || text[pos] != 0) return false;
  // The bytes are widened to DWORD before the shift, because a byte would otherwise be promoted to
  // a signed int and a shift by 24 could reach its sign bit. Nothing in out changes until the
  // whole text has matched.
  out.Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
              static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  out.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  out.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  std::memcpy(out.Data4, bytes + 8, 8);
  return true;
}

// On success the caller owns the text and frees it with CoTaskMemFree. When the allocation fails,
// *out is null.
HRESULT StringFromGuidAlloc(REFGUID g, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextLength + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  FormatGuid(g, *out);
  return S_OK;
}

// The result for malformed text comes from the caller, which is all that sets CLSIDFromString and
// IIDFromString apart. A null text is not an error and gives GUID_NULL.
HRESULT GuidFromString(LPCOLESTR text, GUID* out, HRESULT bad) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  // Parsing goes into a local value, so *out keeps its old contents when the text is refused.
  GUID parsed{};
  if (!ParseGuid(text, parsed)) return bad;
  *out = parsed;
  return S_OK;
}

}  // namespace

// The returned count includes the terminator, so success gives 39. A smaller buffer gives 0 and is
// not written to.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < kGuidTextLength + 1) return 0;
  FormatGuid(rguid, lpsz);
  return kGuidTextLength + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return StringFromGuidAlloc(rclsid, lplpsz); }

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromGuidAlloc(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return GuidFromString(lpsz, pclsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return GuidFromString(lpsz, lpiid, E_INVALIDARG); }

// Collects the random bytes in a local buffer first, so a failing getrandom leaves *Uuid
// untouched.
RPC_STATUS UuidCreate(UUID* Uuid) {
  if (!Uuid) return static_cast<RPC_STATUS>(ERROR_INVALID_PARAMETER);
  BYTE bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks for the rest until all 16 are there.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return static_cast<RPC_STATUS>(ERROR_CAN_NOT_COMPLETE);
    }
    got += static_cast<std::size_t>(n);
  }
  std::memcpy(Uuid, bytes, sizeof bytes);
  // The top four bits are replaced and the other twelve stay random: 0xABCD becomes 0x4BCD.
  Uuid->Data3 = static_cast<WORD>((Uuid->Data3 & 0x0FFF) | 0x4000);    // version 4: random
  // The top two bits are replaced in the same way: 0xFF becomes 0xBF.
  Uuid->Data4[0] = static_cast<BYTE>((Uuid->Data4[0] & 0x3F) | 0x80);  // variant 10xx
  return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  const RPC_STATUS status = UuidCreate(pguid);
  return status == RPC_S_OK ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}
