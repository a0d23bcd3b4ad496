// The printer's web dashboard as its USB stream serves it: every request over USB that is not a
// SOAP message (its Content-Type is none of application/soap+xml, text/xml, multipart/related,
// application/dime) comes here. It serves the dashboard's pages with relative links, a stylesheet
// (gzip when the browser accepts it), a script that reads "/status.json" and posts a multipart
// form with a file, a PNG of about 256 KiB and "/favicon.ico"; under "/api/" every method is
// answered with JSON of what arrived (method, target, headers, form fields in order, file names
// and sizes, boundary), so a test sees exactly what a proxy sent on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace emulator {

class PrinterModel;

// Whether a request's Content-Type value names a SOAP message (letter case aside).
bool IsSoapContentType(std::string_view contentType);

// One HTTP request as the dashboard reads it.
struct DashboardRequest {
  std::string method;
  std::string target;  // as received, query included
  std::string path;    // the target up to any "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of the header (name compared without case); "" without.
  std::string Header(std::string_view name) const;
};

// Reads a whole request (header block and body of its Content-Length); false for bytes that are
// no HTTP request.
bool ParseDashboardRequest(std::string_view bytes, DashboardRequest& request);

// The items of a multipart/form-data body in order; false when the body does not follow the
// boundary.
struct FormItem {
  std::string name;
  std::string filename;  // empty for a text field
  std::string contentType;
  std::string content;
};
bool ParseMultipartBody(std::string_view body, const std::string& boundary, std::vector<FormItem>& items);

struct DashboardAnswer {
  std::string reply;                                  // the whole HTTP response
  std::string operation;                              // "GET /index.html", ... (the path without its query)
  nlohmann::json members = nlohmann::json::object();  // for the journal: target and headers
};

// Answers one request of the dashboard.
DashboardAnswer AnswerDashboardRequest(std::string_view bytes, const PrinterModel& model);

// The dashboard's image (a PNG of about 256 KiB) and stylesheet, as served.
const std::string& DashboardImage();
const std::string& DashboardStylesheet();

}  // namespace emulator
