// Reads the values of a bidirectional request document: the UTF-16 text of the request's binary
// block, loaded into an MSXML 6 document inside the call's COM scope, each value the text of the
// node at root "/" child. The values are read in order; the first one that is missing, or whose
// reading fails, ends the reading (it and the values after it keep their defaults).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

// Fills `values` with the texts of root/child for the children in order, up to the first one
// that cannot be read; the number read (0 when the text does not load as a document). With
// `xpath` the selection language is set to XPath before the first selection.
std::size_t ReadRequestValues(const std::u16string& text, const char16_t* root,
                              std::initializer_list<const char16_t*> children, std::vector<std::u16string>& values,
                              bool xpath = true);

// A number as the requests carry it: decimal, leading white space and a sign allowed, the
// conversion ends at the first other character; 0 when no digit comes first. Values beyond the
// 64-bit range are held at its ends.
long long RequestNumber(const std::u16string& text);
// A flag: a number other than 0.
bool RequestFlag(const std::u16string& text);
