/*
 * Answers raw HTTP requests, held whole in memory, with whole HTTP responses as strings, without
 * any socket of its own. AnswerDashboardRequest parses the bytes, notes target and headers for the
 * caller, then picks an answer by path and method: an echo of the request as JSON under "/api/",
 * otherwise a page, script, stylesheet or picture. Reply builds the response text in every case,
 * so the framing rules live in one place. The only state kept between calls is the stylesheet text
 * and the pictures, each built on first use and not changed after.
 */
#include "DashboardApplication.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>

#include "Dashboard.h"
#include "PrinterModel.h"

namespace emulator {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char from 0x80 up can be.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A parameter of a header value ("multipart/form-data; boundary=x"), quotes taken off.
std::string HeaderParameter(std::string_view value, std::string_view name) {
  // at stands on the ';' before the parameter being read, which skips the main value. In
  // "form-data; name=a; filename=b" it starts at 9; the rest after it has its next ';' at 7, so at
  // moves to 9 + 1 + 7 = 17, the second ';'.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    const std::string_view rest = value.substr(at + 1);
    const std::size_t end = rest.find(';');
    const std::string_view parameter = Trim(rest.substr(0, end));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && Lower(Trim(parameter.substr(0, equals))) == name) {
      std::string_view v = Trim(parameter.substr(equals + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    at = end == std::string_view::npos ? std::string_view::npos : at + 1 + end;
  }
  return {};
}

// Compresses in a single deflate call, which works because the output buffer is sized for the
// worst case beforehand. The result is "" when zlib cannot start or does not reach the end of the
// stream.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of its
  // own format, as "Content-Encoding: gzip" requires.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The buffer was made larger than needed, so it is cut to the bytes written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

// libpng hands over the encoded bytes piece by piece; the io pointer is the string given to
// png_set_write_fn in MakePng.
void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Without a flush function libpng falls back to one that treats the io pointer as a FILE, but here
// it is a string, so an empty one is passed.
void FlushPng(png_structp) {}

// An RGB picture: a colour gradient, with noise on it (which keeps it from compressing) where
// asked.
std::string MakePng(unsigned width, unsigned height, unsigned noise) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero and
  // the picture is given up with an empty result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &AppendPng, &FlushPng);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::string row(width * 3u, '\0');
  // The seed is fixed and the arithmetic wraps at 32 bits, so the same arguments give the same
  // pixels on every run.
  std::uint32_t seed = 0x2545F491u;
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top eight bits are used because the low bits of such a generator repeat quickly. A
      // noise of 256 gives n from 0 to 255, and 0 turns the noise off, which also avoids a
      // division by zero.
      const unsigned n = noise ? (seed >> 24) % noise : 0;
      // Red grows with x and green with y: at width 296, x = 295 gives 295 * 255 / 296 = 254
      // before the noise. The mask lets a sum above 255 wrap round.
      row[x * 3] = static_cast<char>((x * 255 / width + n) & 0xFF);
      row[x * 3 + 1] = static_cast<char>((y * 255 / height + n) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((128 + n) & 0xFF);
    }
    png_write_row(png, reinterpret_cast<png_bytep>(row.data()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An icon file holding one 16 x 16 PNG.
std::string MakeIcon() {
  // The picture is made first because the directory before it has to state its size.
  const std::string image = MakePng(16, 16, 0);
  std::string ico;
  // Icon files store numbers with the low byte first, so 22 as a 32-bit value is written as 16 00
  // 00 00 in hex.
  const auto u16 = [&ico](unsigned v) {
    ico += static_cast<char>(v & 0xFF);
    ico += static_cast<char>((v >> 8) & 0xFF);
  };
  const auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u16(0);
  u16(1);
  u16(1);                                     // reserved, icon, one image
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  ico += std::string("\x10\x10\x00\x00", 4);  // 16 x 16, no palette, reserved
  u16(1);
  u16(32);  // planes, bits per pixel
  u32(static_cast<unsigned>(image.size()));
  u32(22);  // the image follows the 22-byte directory
  return ico + image;
}

// Runs in the index page: it shows the model's status, then posts a form with one text field and
// one file and shows what Echo reports of them. With fields [["note", ...]] and one file the page
// reads "Posted: note, files 1". The relative addresses resolve against the page, not against the
// script's own folder.
const char kScript[] = R"JS(
function show(id, text) { document.getElementById(id).textContent = text; }
fetch('status.json')
  .then(function (r) { return r.json(); })
  .then(function (s) {
    show('status', 'Status: ' + s.model + ', cards ' + s.cards);
    var form = new FormData();
    form.append('note', 'from the dashboard');
    form.append('upload', new Blob(['card data from the dashboard'], {type: 'text/plain'}), 'card.txt');
    return fetch('api/printer/printTestCard.php', {method: 'POST', body: form});
  })
  .then(function (r) { return r.json(); })
  .then(function (j) {
    show('posted', 'Posted: ' + j.fields.map(function (f) { return f[0]; }).join(',') + ', files ' + j.files.length);
  })
  .catch(function (e) { show('status', 'Error: ' + e); });
)JS";

const char kStylesheet[] =
    "body{font-family:sans-serif;margin:2em;background:#f4f6fb;color:#1d2733}\n"
    "h1{color:#0b4f8a;border-bottom:4px solid #0b4f8a;padding-bottom:.3em}\n"
    "#status,#posted{font-weight:bold;padding:.4em;background:#dfe9f5}\n"
    "nav a{margin-right:1em}\n"
    "img.printer{display:block;width:256px;height:256px;margin:1em 0}\n";

const char kFormPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Printer tests</title>"
    "<link rel=\"stylesheet\" href=\"css/dashboard.css\"></head><body><h1>Printer tests</h1>"
    "<form method=\"post\" action=\"api/printer/runTest.php\" enctype=\"multipart/form-data\">"
    "<input type=\"hidden\" name=\"SelectedMenu\" value=\"TroubleShooting\">"
    "<input type=\"hidden\" name=\"SelectedSubmenuName\" value=\"Ribbon Test\">"
    "<label>Count <input name=\"Count\" value=\"1\"></label>"
    "<label>File <input type=\"file\" name=\"upload\"></label>"
    "<button type=\"submit\">Run</button></form>"
    "<p><a href=\"api/printer/retrieveLog.php\">Log</a> <a href=\"index.html\">Back</a></p></body></html>\n";

// Extends the plain dashboard page by inserting text before its closing head and body tags, so
// RenderDashboard must go on writing both in this form; a tag that is not found leaves that part
// out. The script comes last in the inserted body, so the elements it fills already exist when it
// runs.
std::string IndexPage(const PrinterModel& model) {
  std::string page = RenderDashboard(model);
  const std::string head =
      "<link rel=\"stylesheet\" href=\"css/dashboard.css\"><link rel=\"icon\" href=\"favicon.ico\">";
  const std::string body =
      "<nav><a href=\"form.html\">Printer tests</a><a href=\"api/printer/retrieveLog.php\">Log</a></nav>"
      "<p id=\"status\">Status: loading</p><p id=\"posted\">Posted: nothing yet</p>"
      "<img class=\"printer\" src=\"images/printer.png\" alt=\"printer\">"
      "<script src=\"js/dashboard.js\"></script>";
  if (const std::size_t at = page.find("</head>"); at != std::string::npos) page.insert(at, head);
  if (const std::size_t at = page.rfind("</body>"); at != std::string::npos) page.insert(at, body);
  return page;
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

constexpr const char* kAllow = "GET, HEAD, OPTIONS, POST, PUT, PATCH, DELETE";

// The whole response. Every answer also carries the connection headers a printer's web server
// sends, which a proxy must not pass on.
std::string Reply(const DashboardRequest& request, int status, const std::string& contentType, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
  // An empty type leaves the header out, as the 204 answers need, having no body.
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  out += "Connection: keep-alive\r\nkeep-alive: timeout=5, max=100\r\nX-Printer-Dashboard: 1\r\n";
  // On the USB stream a message's body is as long as its Content-Length says, so the answer to
  // a HEAD, which has no body, gives 0.
  if (request.method == "HEAD") return out + "Content-Length: 0\r\n\r\n";
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned keeps c >> 4 within 0 to 15; a negative char would index before
  // the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// JSON of what arrived.
std::string Echo(const DashboardRequest& request) {
  nlohmann::json j;
  j["method"] = request.method;
  j["target"] = request.target;
  // Starting from an empty array makes a request without headers give [] and not null; the same
  // holds for fields and files, whose length the page's script reads.
  j["headers"] = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) j["headers"].push_back({name, value});
  j["fields"] = nlohmann::json::array();
  j["files"] = nlohmann::json::array();
  j["bodySize"] = request.body.size();
  const std::string type = request.Header("Content-Type");
  const std::string boundary = HeaderParameter(type, "boundary");
  j["boundary"] = boundary;
  if (Lower(type).rfind("multipart/form-data", 0) == 0) {
    std::vector<FormItem> items;
    // The items read before a fault in the body stay in the list, so they are reported even when
    // multipartValid is false.
    j["multipartValid"] = ParseMultipartBody(request.body, boundary, items);
    for (const FormItem& item : items) {
      // A file input left empty by the user sends filename="", which arrives here as an empty name
      // and is therefore listed as a field.
      if (item.filename.empty()) {
        j["fields"].push_back({item.name, item.content});
      } else {
        j["files"].push_back({{"name", item.name},
                              {"filename", item.filename},
                              {"contentType", item.contentType},
                              {"size", item.content.size()},
                              {"hex", Hex(std::string_view(item.content).substr(0, 4096))}});
      }
    }
  } else {
    j["body"] = request.body;
  }
  // The default error handler throws on text that is not valid UTF-8, and a body can hold any
  // bytes; replace writes a substitute character instead.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Looks for the type anywhere in the value, so parameters such as a charset after it do not
// matter.
bool IsSoapContentType(std::string_view contentType) {
  const std::string type = Lower(contentType);
  for (const char* soap : {"application/soap+xml", "text/xml", "multipart/related", "application/dime"})
    if (type.find(soap) != std::string::npos) return true;
  return false;
}

std::string DashboardRequest::Header(std::string_view name) const {
  const std::string key = Lower(name);
  for (const auto& [n, v] : headers)
    if (Lower(n) == key) return v;
  return {};
}

// Splits the first line and the headers, then takes exactly Content-Length bytes as the body;
// bytes after that are ignored, and without the header the body is empty. On false the request can
// be partly filled, so its contents should not be relied on.
bool ParseDashboardRequest(std::string_view bytes, DashboardRequest& request) {
  request = DashboardRequest{};
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  const std::string_view head = bytes.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t space1 = line.find(' ');
  // Searching from the end finds the space before the version. In "GET / HTTP/1.1" the spaces are
  // at 3 and 5, which leaves "/" as the target.
  const std::size_t space2 = line.rfind(' ');
  if (space1 == std::string_view::npos || space2 <= space1 || line.substr(space2 + 1).rfind("HTTP/", 0) != 0)
    return false;
  request.method = std::string(line.substr(0, space1));
  request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  // lineEnd is the break before the next header. It is npos at once when the request has no
  // headers, since the head was cut before the blank line.
  while (lineEnd != std::string_view::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view header = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(std::string(Trim(header.substr(0, colon))),
                                 std::string(Trim(header.substr(colon + 1))));
  }
  const std::string length = request.Header("Content-Length");
  std::size_t size = 0;
  // The size is compared before each further digit, so a very long number is refused before it can
  // overflow: for a request of 200 bytes, "99999" fails at the fourth digit, when size is 999.
  for (char c : length) {
    if (c < '0' || c > '9' || size > bytes.size()) return false;
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  if (bytes.size() - headEnd - 4 < size) return false;
  request.body = std::string(bytes.substr(headEnd + 4, size));
  return true;
}

// Each turn of the loop reads one part: the two characters after a delimiter, the part's headers
// up to a blank line, then the content up to the next delimiter. Only the closing delimiter gives
// true, and text after it is ignored. On false, items holds the parts completed so far.
bool ParseMultipartBody(std::string_view body, const std::string& boundary, std::vector<FormItem>& items) {
  items.clear();
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + boundary;
  if (body.rfind(delimiter, 0) != 0) return false;
  std::size_t at = delimiter.size();
  for (;;) {
    if (body.substr(at, 2) == "--") return true;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return false;
    at += 2;
    const std::size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string_view::npos) return false;
    FormItem item;
    std::string_view head = body.substr(at, headEnd - at);
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view header = head.substr(0, end);
      head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) return false;
      const std::string name = Lower(Trim(header.substr(0, colon)));
      const std::string_view value = Trim(header.substr(colon + 1));
      if (name == "content-disposition") {
        item.name = HeaderParameter(value, "name");
        item.filename = HeaderParameter(value, "filename");
      } else if (name == "content-type") {
        item.contentType = std::string(value);
      }
    }
    // The line break before a delimiter belongs to the delimiter, so it is searched for with it
    // and kept out of the content. The search starts right after the blank line, so an empty
    // content is found as well.
    const std::size_t next = body.find("\r\n" + delimiter, headEnd + 4);
    if (next == std::string_view::npos) return false;
    item.content = std::string(body.substr(headEnd + 4, next - headEnd - 4));
    items.push_back(std::move(item));
    // Moves past the line break and the delimiter to the two characters that tell whether another
    // part follows. With the boundary "XyZ" that is next + 2 + 5.
    at = next + 2 + delimiter.size();
  }
}

const std::string& DashboardImage() {
  // 296 x 296 RGB with noise: about 256 KiB.
  static const std::string image = MakePng(296, 296, 256);
  return image;
}

const std::string& DashboardStylesheet() {
  static const std::string text = kStylesheet;
  return text;
}

DashboardAnswer AnswerDashboardRequest(std::string_view bytes, const PrinterModel& model) {
  DashboardAnswer answer;
  DashboardRequest request;
  if (!ParseDashboardRequest(bytes, request)) {
    answer.operation = "(bad request)";
    // Parsing may have stored HEAD before it failed, and Reply would then leave out the error
    // text; GET makes sure it is sent.
    request.method = "GET";
    answer.reply = Reply(request, 400, "text/plain", "Bad Request");
    return answer;
  }
  answer.operation = request.method + " " + request.path;
  answer.members["target"] = request.target;
  answer.members["headers"] = nlohmann::json::array();
  for (const auto& [name, value] : request.headers) answer.members["headers"].push_back({name, value});

  const std::string& m = request.method;
  const std::string& path = request.path;
  // Tested before the method checks below, so that PUT, DELETE and the like reach Echo instead of
  // being refused with 405.
  if (path.rfind("/api/", 0) == 0) {
    if (m == "OPTIONS") {
      answer.reply = Reply(request, 204, "", "", {{"Allow", kAllow}});
    } else {
      answer.reply = Reply(request, 200, "application/json", Echo(request));
    }
    return answer;
  }
  if (m == "OPTIONS") {
    answer.reply = Reply(request, 204, "", "", {{"Allow", kAllow}});
    return answer;
  }
  if (m != "GET" && m != "HEAD") {
    answer.reply = Reply(request, 405, "text/plain", "Method Not Allowed", {{"Allow", "GET, HEAD, OPTIONS"}});
    return answer;
  }
  // The comparisons use the path without its query, so "/index.html?lang=de" gets the same page.
  if (path == "/" || path == "/index.html") {
    answer.reply = Reply(request, 200, "text/html; charset=utf-8", IndexPage(model));
  } else if (path == "/form.html") {
    answer.reply = Reply(request, 200, "text/html; charset=utf-8", kFormPage);
  } else if (path == "/status.json") {
    answer.reply = Reply(request, 200, "application/json", model.ToJson().dump(2));
  } else if (path == "/css/dashboard.css") {
    // Both answers carry Vary, so a cache between browser and printer does not hand the gzipped
    // form to a client that did not ask for it.
    if (Lower(request.Header("Accept-Encoding")).find("gzip") != std::string::npos) {
      answer.reply = Reply(request, 200, "text/css", Gzip(DashboardStylesheet()),
                           {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
    } else {
      answer.reply = Reply(request, 200, "text/css", DashboardStylesheet(), {{"Vary", "Accept-Encoding"}});
    }
  } else if (path == "/js/dashboard.js") {
    answer.reply = Reply(request, 200, "application/javascript", kScript);
  } else if (path == "/images/printer.png") {
    answer.reply = Reply(request, 200, "image/png", DashboardImage());
  } else if (path == "/favicon.ico") {
    static const std::string icon = MakeIcon();
    answer.reply = Reply(request, 200, "image/x-icon", icon);
  } else {
    answer.reply = Reply(request, 404, "text/plain", "Not Found");
  }
  return answer;
}

}  // namespace emulator
