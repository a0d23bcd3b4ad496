// The router's landing server: its start and destruction, the routes, the landing folder's files
// and the printer list.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "ErrorPage.h"
#include "LandingFile.h"
#include "PrinterRouter.h"
#include "ProxyHeaders.h"
#include "ProxyUrl.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/MachineRoot.h"

namespace usb_web_proxy {

namespace {

constexpr ULONGLONG kStartWaitMs = 5000;
constexpr DWORD kStartPollMs = 10;

template <std::size_t N>
void AddHeaders(httplib::Response& response, const std::array<SecurityHeader, N>& headers) {
  for (const auto& [name, value] : headers) response.headers.emplace(std::string(name), std::string(value));
}

// The content type of a landing file by its name's extension.
const char* ContentTypeOf(const std::string& name) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".css", "text/css"},
      {".js", "text/javascript"},  {".json", "application/json"}, {".txt", "text/plain"},
      {".xml", "application/xml"}, {".xliff", "application/xml"}, {".ico", "image/x-icon"},
      {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".svg", "image/svg+xml"},     {".webp", "image/webp"},
      {".woff", "font/woff"},      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
  };
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string extension = name.substr(dot);
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, type] : kTypes)
      if (extension == ext) return type;
  }
  return "application/octet-stream";
}

struct ListEntry {
  std::string serial;
  std::string devicePath;
  int port = 0;
  bool configured = false;
  bool online = false;
};

}  // namespace

bool PrinterRouter::Start() {
  std::lock_guard startLock(startMutex);
  if (server && server->is_running()) return true;
  if (enumerator && !enumerator->Start()) {
    TRACE_ERROR("landing server: the USB device enumerator did not start");
    return false;
  }

  server = std::make_unique<httplib::Server>();
  // The proxies' exclusive bind: no other process may bind the landing port beside this one.
  server->set_socket_options(&HttpReverseProxy::AllowExclusivePort);
  // A page of another site whose name resolves to the loopback address is no local page: only
  // the server's own names are answered.
  server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value_count("Host") == 1 && IsLocalServerHost(request.get_header_value("Host"), host, port))
      return httplib::Server::HandlerResponse::Unhandled;
    TRACE_WARNING("landing server: refused %s %s (Host \"%s\")", request.method.c_str(), request.target.c_str(),
                  request.get_header_value("Host").c_str());
    response.status = 403;
    response.set_content(BuildErrorPage(403, "forbidden"), "text/html");
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Get("/", [this](const httplib::Request& rq, httplib::Response& rs) { HandleLandingPage(rq, rs); });
  server->Get("/printers", [this](const httplib::Request& rq, httplib::Response& rs) { HandlePrinterList(rq, rs); });
  if (!landingFolder.empty()) {
    struct stat info {};
    const std::string local = win32::MapPath(landingFolder);
    if (::stat(local.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      server->Get("/static/(.+)",
                  [this](const httplib::Request& rq, httplib::Response& rs) { HandleStaticFile(rq, rs); });
    else
      TRACE_ERROR("landing server: the landing folder %s is no folder; no static files", landingFolder.c_str());
    server->Get("/favicon.ico", [this](const httplib::Request& rq, httplib::Response& rs) { HandleFavicon(rq, rs); });
  }

  if (!server->bind_to_port(host, port)) {
    TRACE_ERROR("landing server: %s:%d cannot be bound", host.c_str(), port);
    return false;
  }
  if (listenThread.joinable()) listenThread.join();
  listenThread = std::thread([this] { ListenThread(); });
  const ULONGLONG deadline = GetTickCount64() + kStartWaitMs;
  while (!server->is_running()) {
    if (GetTickCount64() >= deadline) {
      TRACE_ERROR("landing server %s:%d: the listener did not start", host.c_str(), port);
      server->stop();
      if (listenThread.joinable()) listenThread.join();
      return false;
    }
    Sleep(kStartPollMs);
  }
  return true;
}

void PrinterRouter::ListenThread() {
  TRACE_INFO("landing server listens on %s:%d", host.c_str(), port);
  try {
    server->listen_after_bind();
  } catch (const std::exception& e) {
    TRACE_ERROR("landing server: accept loop failed: %s", e.what());
  } catch (...) {
    TRACE_ERROR("landing server: accept loop failed");
  }
}

PrinterRouter::~PrinterRouter() {
  // The accept loop ends with its listening socket.
  if (server) server->stop();
  if (listenThread.joinable()) listenThread.join();
  // The callbacks write through the ProxyURL store, which is the same object as the enumerator:
  // releasing one reference would not stop the watchers, so they are stopped first and no
  // callback runs after this.
  if (enumerator) enumerator->Stop();
  translations.clear();
  proxyUrlStore.reset();
  enumerator.reset();
  page = LandingTemplate{};
  landingFolder.clear();
  server.reset();
  proxies.clear();
}

void PrinterRouter::HandleLandingPage(const httplib::Request& request, httplib::Response& response) {
  std::string locale = request.get_param_value("locale");
  if (locale.empty()) locale = "en";
  {
    std::lock_guard lock(translationMutex);
    currentLocale = locale;
  }
  TRACE_INFO("landing server: page in locale \"%s\"", locale.c_str());
  response.set_content(RenderLandingPage(locale), "text/html");
  AddHeaders(response, PAGE_SECURITY_HEADERS);
}

void PrinterRouter::HandlePrinterList(const httplib::Request&, httplib::Response& response) {
  TRACE_INFO("landing server: printer list");
  response.set_content(BuildPrinterListJson(), "application/json");
  AddHeaders(response, PAGE_SECURITY_HEADERS);
}

void PrinterRouter::HandleFavicon(const httplib::Request&, httplib::Response& response) {
  SendLandingFile("ico/favicon.ico", "image/x-icon", response);
}

void PrinterRouter::HandleStaticFile(const httplib::Request& request, httplib::Response& response) {
  const std::string relative = request.matches[1];
  SendLandingFile(relative, ContentTypeOf(relative), response);
}

void PrinterRouter::SendLandingFile(const std::string& relative, const char* contentType, httplib::Response& response) {
  std::string bytes, problem;
  if (ReadLandingFolderFile(landingFolder, relative, bytes, problem) != LandingFileResult::kRead) {
    TRACE_WARNING("landing server: file %s not served: %s", relative.c_str(), problem.c_str());
    response.status = 404;
    return;
  }
  TRACE_INFO("landing server: file %s served", relative.c_str());
  response.set_content(std::move(bytes), contentType);
  AddHeaders(response, STATIC_SECURITY_HEADERS);
}

std::string PrinterRouter::RenderLandingPage(const std::string& locale) {
  std::vector<LandingRow> rows;
  {
    std::lock_guard lock(registryMutex);
    for (const auto& [serial, proxy] : proxies)
      if (!proxy->stopped) rows.push_back({serial, proxy->Port(), proxy->online, proxy->IsConfigured()});
  }
  // The rows are sorted by port as the page is made.
  return usb_web_proxy::RenderLandingPage(page, translations, locale, std::move(rows));
}

std::string PrinterRouter::BuildPrinterListJson() {
  std::vector<ListEntry> entries;
  {
    std::lock_guard lock(registryMutex);
    for (const auto& [serial, proxy] : proxies)
      if (!proxy->stopped)
        entries.push_back({serial, proxy->GetDevicePath(), proxy->Port(), proxy->IsConfigured(), proxy->online});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ListEntry& a, const ListEntry& b) { return a.port < b.port; });
  // Members of an object come out in the order of their names.
  nlohmann::json list = nlohmann::json::array();
  for (const ListEntry& e : entries) {
    list.push_back({{"serial", e.serial},
                    {"name", enumerator ? enumerator->FindPrinterName(e.devicePath) : std::string()},
                    {"port", e.port},
                    {"url", BuildProxyUrl(e.serial, e.port)},
                    {"configured", e.configured},
                    {"online", e.online},
                    {"version", 1}});
  }
  // Bytes that are no UTF-8 cannot come from the device tree or the spooler; should any, they
  // are replaced rather than failing the answer.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace usb_web_proxy
