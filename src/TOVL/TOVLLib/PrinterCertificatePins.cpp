/*
 * Keeps one certificate fingerprint per printer address in the registry and judges each
 * fingerprint shown against it. Check first looks for the accept-any setting, then for a stored
 * pin, both through a read-only key; just when neither decides does it open the key for writing
 * and store the fingerprint. Pinned shares the same lookup but never writes.
 */
#include "PrinterCertificatePins.h"

#include <vector>

#include "trace/Trace.h"
#include "win32/Registry.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {
// Owns one registry handle for its scope; copying is deleted because two owners would close the
// same handle twice.
class Key {
 public:
  Key(REGSAM access, bool create) {
    const LSTATUS status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, PrinterCertificatePins::kKey, 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr)
                                  : RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterCertificatePins::kKey, 0, access, &key_);
    // A failed open leaves null, which the destructor skips and callers test through Get().
    if (status != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Off unless the value is a REG_DWORD of exactly 1: a missing key, another type or a 2 all give
// false.
bool AcceptAny(HKEY key) {
  DWORD type = 0, value = 0, size = sizeof value;
  return key != nullptr &&
         RegQueryValueExW(key, PrinterCertificatePins::kAcceptAnyValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                          &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof value && value == 1;
}

std::string ReadPin(HKEY key, const std::u16string& name) {
  if (key == nullptr) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
      size == 0 || size > 1024)
    return {};
  // One spare zero unit ends the text even if the stored string lacks its terminator: 130 bytes
  // give 66 units.
  std::vector<char16_t> text(size / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
    return {};
  return win32::Utf16ToUtf8(std::u16string(text.data()));
}
}  // namespace

namespace PrinterCertificatePins {
std::string Pinned(const std::string& address) {
  Key key(KEY_READ, false);
  return ReadPin(key.Get(), win32::Utf8ToUtf16(address));
}

Verdict Check(const std::string& address, const std::string& fingerprint) {
  const std::u16string name = win32::Utf8ToUtf16(address);
  {
    Key key(KEY_READ, false);
    if (AcceptAny(key.Get())) {
      TRACE_WARNING("HTTPS: the certificate of %s is accepted unchecked (AcceptAnyCertificate)", address.c_str());
      return Verdict::Accepted;
    }
    const std::string pinned = ReadPin(key.Get(), name);
    if (!pinned.empty()) {
      // The comparison is exact, so a pin stored in upper-case digits doesn't match a lower-case
      // fingerprint.
      if (pinned == fingerprint) return Verdict::Accepted;
      TRACE_ERROR(
          "HTTPS: the certificate of printer %s has changed (pinned %s, shown %s); it is refused "
          "until an administrator removes the pin",
          address.c_str(), pinned.c_str(), fingerprint.c_str());
      return Verdict::Changed;
    }
  }
  // Creates the key if absent, so the first pin on a machine succeeds.
  Key key(KEY_READ | KEY_WRITE, true);
  const std::u16string text = win32::Utf8ToUtf16(fingerprint);
  // The byte count includes the terminator: 64 digits take 65 * 2 = 130 bytes.
  if (key.Get() == nullptr ||
      RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS) {
    TRACE_ERROR("HTTPS: the certificate of %s could not be pinned", address.c_str());
    return Verdict::Unavailable;
  }
  TRACE_INFO("HTTPS: the certificate of %s is pinned (%s)", address.c_str(), fingerprint.c_str());
  return Verdict::PinnedNow;
}
}  // namespace PrinterCertificatePins
