#include "system/DeviceText.h"

#include "com/ComBase.h"
#include "win32/WideText.h"

namespace sys {

std::string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return win32::Utf16ToUtf8(text);
}

GUID GuidOf(const std::string& text) {
  GUID guid{};
  if (FAILED(CLSIDFromString(win32::Utf8ToUtf16(text).c_str(), &guid))) return GUID{};
  return guid;
}

std::u16string MultiString(const std::vector<std::string>& strings) {
  std::u16string value;
  for (const std::string& s : strings) value += win32::Utf8ToUtf16(s) + u'\0';
  value += u'\0';
  return value;
}

}  // namespace sys
