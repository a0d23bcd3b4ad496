// Test helpers: the text of a BSTR, and of a BSTR that a routine handed out, as strings to compare.
#pragma once

#include <string>

#include "com/OleAuto.h"

inline std::u16string Text(BSTR text) { return std::u16string(com::BstrView(text)); }

// Takes over a BSTR that a routine handed out.
inline std::u16string Take(BSTR text) {
  std::u16string result = Text(text);
  SysFreeString(text);
  return result;
}
