// Text at the boundary between the DOM interfaces (UTF-16 BSTRs and VARIANTs) and libxml2
// (UTF-8 xmlChar strings).
#pragma once

#include <libxml/xmlstring.h>

#include <string>
#include <string_view>

#include "com/OleAuto.h"
#include "com/Variant.h"

namespace xml {

std::u16string ToU16(const xmlChar* utf8);
std::u16string ToU16(std::string_view utf8);
// A BSTR (all of it, inner null characters included) as UTF-8.
std::string ToU8(BSTR text);
std::string ToU8(std::u16string_view text);
inline const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
// A libxml2 string as char text ("" for null).
inline const char* S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// libxml2, parsing without entity substitution, hands every literal '&' of an attribute value or
// a namespace declaration on as "&#38;": the value with each of those made '&' again.
std::string LiteralAmpersands(std::string_view raw);

// Takes over a string that libxml2 allocated.
std::string TakeXmlString(xmlChar* owned);

// Hands a text out as a new BSTR: E_POINTER without an out argument, E_OUTOFMEMORY.
HRESULT ReturnBstr(std::u16string_view text, BSTR* out);
HRESULT ReturnBstr(std::string_view utf8, BSTR* out);
HRESULT ReturnVariantText(std::string_view utf8, VARIANT* out);

// The text form of a value given to a setter (VT_BSTR, integers, VT_EMPTY/VT_NULL as "").
HRESULT VariantToText(const VARIANT& value, std::string* utf8);

}  // namespace xml
