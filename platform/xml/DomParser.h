// Parses a document for the DOM: no network, no DTD (a document type declaration is refused, so
// no entity can be defined or fetched), nesting bounded by libxml2's depth limit, namespaces
// checked. A failure leaves no document and says why in the ParseErrorInfo.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "DomState.h"

namespace xml {

struct ParseRequest {
  std::string_view bytes;
  // The bytes are UTF-8 converted from UTF-16 text: the declaration's encoding is then a name only.
  bool textFromUtf16 = false;
  bool preserveWhiteSpace = false;
  std::u16string url;
};

// The parsed document (with its XML declaration as a first "xml" processing instruction), or
// null with `error` filled in.
xmlDocPtr ParseDocument(const ParseRequest& request, ParseErrorInfo* error);

// Routes libxml2's own error reports away from standard error while the object lives.
class QuietLibxml {
 public:
  QuietLibxml();
  ~QuietLibxml();
  QuietLibxml(const QuietLibxml&) = delete;
  QuietLibxml& operator=(const QuietLibxml&) = delete;

 private:
  void* genericContext_;
  void* genericFunc_;
  void* structuredContext_;
  void* structuredFunc_;
};

// The message of a libxml2 error without its line end.
std::u16string ErrorMessage(const char* message);

}  // namespace xml
