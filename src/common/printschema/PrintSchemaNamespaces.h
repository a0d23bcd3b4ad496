// The published namespaces of print-schema markup, whose prefixes the print-schema handler learns
// from each document. The driver's private namespace is in PackageNames.h.
#pragma once

#include "win32/WinTypes.h"

namespace PrintSchemaNamespaces {

inline constexpr WCHAR kFramework[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr WCHAR kKeywords[] = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr WCHAR kXmlSchema[] = u"http://www.w3.org/2001/XMLSchema";
inline constexpr WCHAR kXmlSchemaInstance[] = u"http://www.w3.org/2001/XMLSchema-instance";

}  // namespace PrintSchemaNamespaces
