/*
 * Turns an HTTP request into a RequestView that keeps fields in the order they were sent. The
 * query is parsed first, then the body is either split into multipart items or kept as bytes, and
 * an urlencoded body is also parsed onto the end of the parameters. MakeRequestView takes a body
 * already read, while ReadRequestView pulls it through the content reader.
 */
#include "RequestView.h"

#include <cctype>

namespace usb_web_proxy {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so decoded bytes are not read again: "%2B" gives '+', not a blank. "%21"
// gives 2 * 16 + 1 = 33, which is '!'.
std::string DecodeQueryText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The casts matter because std::tolower is undefined for negative char values other than EOF.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Compares the beginning only, so a type followed by "; charset=UTF-8" is accepted too.
bool IsUrlEncodedBody(const httplib::Request& request) {
  return StartsWithNoCase(request.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
}

// The query text of the request target: what follows its first '?'.
std::string_view QueryOf(const httplib::Request& request) {
  const std::string_view target = request.target;
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

void AppendFields(std::vector<RequestField>& to, std::string_view text) {
  std::vector<RequestField> fields = ParseUrlEncodedFields(text);
  to.insert(to.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));
}

}  // namespace

// Splits before decoding, so an encoded "%26" or "%3D" stays part of its name or value. "a=1&&b"
// gives a with "1" and b with an empty value.
std::vector<RequestField> ParseUrlEncodedFields(std::string_view text) {
  std::vector<RequestField> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('&');
    const std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    if (name.empty()) continue;
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    fields.push_back({DecodeQueryText(name), DecodeQueryText(value)});
  }
  return fields;
}

// The query's fields stand before the body's, so for a name in both the query's value is returned.
std::string RequestView::Parameter(std::string_view name) const {
  for (const RequestField& f : parameters)
    if (f.name == name) return f.value;
  return {};
}

std::string RequestView::FormTextField(std::string_view name) const {
  for (const httplib::MultipartFormData& item : formItems)
    if (item.filename.empty() && item.name == name) return item.content;
  return {};
}

std::vector<RequestField> RequestView::FormTextFields() const {
  std::vector<RequestField> fields;
  for (const httplib::MultipartFormData& item : formItems)
    if (item.filename.empty()) fields.push_back({item.name, item.content});
  return fields;
}

RequestView MakeRequestView(const httplib::Request& request) {
  RequestView view;
  // The view keeps a pointer, not a copy, so the request must outlive it.
  view.request = &request;
  AppendFields(view.parameters, QueryOf(request));
  view.multipart = request.is_multipart_form_data();
  if (view.multipart) {
    for (const auto& [name, item] : request.files) view.formItems.push_back(item);
  } else {
    view.body = request.body;
    if (IsUrlEncodedBody(request)) AppendFields(view.parameters, view.body);
  }
  return view;
}

bool ReadRequestView(const httplib::Request& request, const httplib::ContentReader& reader, RequestView& view) {
  // Clears whatever the caller's view held, since the callbacks below append to it.
  view = RequestView{};
  view.request = &request;
  AppendFields(view.parameters, QueryOf(request));
  view.multipart = request.is_multipart_form_data();
  if (view.multipart) {
    return reader(
        [&view](const httplib::MultipartFormData& item) {
          view.formItems.push_back(item);
          view.formItems.back().content.clear();
          return true;
        },
        [&view](const char* data, std::size_t length) {
          // Content belongs to the item announced last; without one there is nowhere to put it,
          // and returning false stops the read.
          if (view.formItems.empty()) return false;
          view.formItems.back().content.append(data, length);
          return true;
        });
  }
  const bool read = reader([&view](const char* data, std::size_t length) {
    view.body.append(data, length);
    return true;
  });
  // Runs after a failed read too, so the fields that arrived are still in the view.
  if (IsUrlEncodedBody(request)) AppendFields(view.parameters, view.body);
  return read;
}

}  // namespace usb_web_proxy
