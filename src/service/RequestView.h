// A request to a printer's proxy as it arrived: its query parameters, then the fields of an
// application/x-www-form-urlencoded body, or the items of a multipart/form-data body, each in the
// order the browser sent them. The HTTP library keeps parameters and form items in maps by name,
// which loses that order; the dashboard's forms depend on it (a later field overrides an earlier
// one), so the proxy reads requests through this view.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

namespace usb_web_proxy {

struct RequestField {
  std::string name;
  std::string value;
  bool operator==(const RequestField&) const = default;
};

// The fields of a query text ("a=1&b=x+y%21"): split at '&', each at its first '=' (a field
// without one has an empty value), '+' read as a blank and %XX as the byte XX (a '%' without two
// hexadecimal digits stays as it is). Empty pieces and fields without a name are skipped.
std::vector<RequestField> ParseUrlEncodedFields(std::string_view text);

struct RequestView {
  const httplib::Request* request = nullptr;  // method, path and headers
  // The query's fields, then an urlencoded body's fields.
  std::vector<RequestField> parameters;
  // A multipart body's items (text fields and files), in order.
  std::vector<httplib::MultipartFormData> formItems;
  bool multipart = false;
  // Any other body, as its bytes (empty for a multipart body).
  std::string body;

  // The first value of the name among the parameters; "" when there is none.
  std::string Parameter(std::string_view name) const;
  // The first text field (an item without a file name) of the name; "" when there is none.
  std::string FormTextField(std::string_view name) const;
  // The multipart body's text fields in order.
  std::vector<RequestField> FormTextFields() const;
};

// The view of a request whose body the library has already read (a route without a content
// reader): the query from the request target and an urlencoded body's fields. A multipart body
// read that way has lost its order; its items come in the library's name order.
RequestView MakeRequestView(const httplib::Request& request);

// The view of a request whose body is still to be read, through the route's content reader: the
// multipart items as the reader hands them over, any other body as bytes. False when the body
// could not be read (the connection failed or the multipart body is malformed); the view then
// holds what was read.
bool ReadRequestView(const httplib::Request& request, const httplib::ContentReader& reader, RequestView& view);

}  // namespace usb_web_proxy
