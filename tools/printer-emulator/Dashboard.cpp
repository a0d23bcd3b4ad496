/*
 * Turns the state of a PrinterModel into one HTML page and serves it over HTTP from a background
 * thread. Start registers one handler for the page and one for the raw JSON, then begins to
 * listen; both call ToJson again for each request, so nothing is cached between requests. The
 * handlers run on the HTTP server's threads and read the model through a stored reference, so the
 * model must outlive the server. Stop ends the listening, and the destructor calls it too.
 */
#include "Dashboard.h"

#include <httplib.h>

#include "HttplibListen.h"
#include "PrinterModel.h"
#include "XmlEscape.h"

namespace emulator {

namespace {

// In these tables the position of a name is the number the model's JSON holds for that state, so a
// powerState of 2 shows as "Reset deferred". Inserting an entry shifts the meaning of the numbers
// after it.
const char* const kPowerStates[] = {"On", "Reset", "Reset deferred", "Shutdown", "Shutdown deferred"};
const char* const kQueueStates[] = {"Online", "Suspended", "Offline"};
const char* const kPrinterStates[] = {"Idle", "Busy", "Suspended", "Paused", "Initialize", "Shutdown"};
const char* const kSeverities[] = {"Emergency", "Alert",  "Critical",    "Error",
                                   "Warning",   "Notice", "Information", "Debug"};

// N comes from the array itself, so a table can grow without a change here. The sign is tested
// before the cast, which would turn a negative value into a huge index: with the five power
// states, 4 gives "Shutdown deferred", while 5 and -1 give "?".
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "?";
}

}  // namespace

std::string RenderDashboard(const PrinterModel& model) {
  // On a const json, operator[] requires the key to exist, so each key read below must be present
  // in what ToJson returns.
  const nlohmann::json s = model.ToJson();
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                     EscapeXml(s["model"].get<std::string>()) +
                     "</title><style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
                     "td,th{border:1px solid #ccc;padding:2px 8px}</style></head><body>";
  page += "<h1>" + EscapeXml(s["manufacturer"].get<std::string>()) + " " + EscapeXml(s["model"].get<std::string>()) +
          "</h1>";
  page += "<p>Printer: " + std::string(NameOf(kPrinterStates, s["printerState"].get<int>())) +
          " &middot; Power: " + NameOf(kPowerStates, s["powerState"].get<int>()) +
          " &middot; Queue: " + NameOf(kQueueStates, s["jobQueueState"].get<int>()) + " &middot; " +
          (s["lockState"].get<int>() == 0 ? "Locked" : "Unlocked") +
          " &middot; Cards: " + std::to_string(s["cards"].get<int>()) + "</p>";
  page += "<h2>Supplies</h2><table><tr><th>Code</th><th>Module</th><th>Remaining</th><th>Serial</th></tr>";
  for (const auto& su : s["supplies"])
    page += "<tr><td>" + std::to_string(su["supplyCode"].get<unsigned>()) + "</td><td>" +
            EscapeXml(su["module"].get<std::string>()) + "</td><td>" +
            std::to_string(su["percentRemain"].get<unsigned>()) + "%</td><td>" +
            EscapeXml(su["serialNumber"].get<std::string>()) + "</td></tr>";
  page += "</table><h2>Conditions</h2><table><tr><th>Code</th><th>Severity</th><th>State</th><th>Module</th></tr>";
  for (const auto& c : s["conditions"])
    page += "<tr><td>" + std::to_string(c["code"].get<unsigned>()) + "</td><td>" +
            NameOf(kSeverities, c["severity"].get<int>()) + "</td><td>" +
            (c["resolved"].get<bool>() ? "Resolved" : "Unresolved") + "</td><td>" +
            EscapeXml(c["module"].get<std::string>()) + "</td></tr>";
  page += "</table><h2>Jobs</h2><table><tr><th>Client</th><th>Job</th><th>State</th><th>Actions</th></tr>";
  for (const auto& j : s["jobs"]) {
    std::string actions;
    for (const auto& a : j["actions"]) actions += EscapeXml(a["type"].get<std::string>()) + " ";
    page += "<tr><td>" + EscapeXml(j["client"].get<std::string>()) + "</td><td>" +
            std::to_string(j["id"].get<unsigned>()) + "</td><td>" + std::to_string(j["state"].get<int>()) +
            "</td><td>" + actions + "</td></tr>";
  }
  page += "</table><h2>Counters</h2><table>";
  // A json object keeps its keys sorted, so the counters appear in order of name.
  for (const auto& [name, value] : s["counters"].items())
    page += "<tr><td>" + EscapeXml(name) + "</td><td>" + std::to_string(value.get<unsigned>()) + "</td></tr>";
  page += "</table></body></html>\n";
  return page;
}

DashboardServer::DashboardServer(PrinterModel& model) : model_(model) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// at the latest.
DashboardServer::~DashboardServer() { Stop(); }

bool DashboardServer::Start(const std::string& address, int port, std::string& error) {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  server_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(RenderDashboard(model_), "text/html; charset=utf-8");
  });
  server_->Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(model_.ToJson().dump(2), "application/json");
  });
  // Both routes are registered by now, before the first connection can arrive.
  port_ = ListenInBackground(*server_, address, port, thread_);
  if (port_ <= 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + " for the dashboard";
    server_.reset();
    return false;
  }
  return true;
}

// The order matters: stop() makes the listening call return, which lets the join finish, and the
// server is destroyed only once its thread no longer uses it. A second call finds no server and no
// joinable thread and does nothing.
void DashboardServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace emulator
