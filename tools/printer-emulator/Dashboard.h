// The printer's small web dashboard: one page with the printer's identity, states, supplies,
// conditions, jobs and counters. Served on its own port (cpp-httplib), and on the protocol port and
// the USB stream for GET requests.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace emulator {

class PrinterModel;

std::string RenderDashboard(const PrinterModel& model);

class DashboardServer {
 public:
  explicit DashboardServer(PrinterModel& model);
  ~DashboardServer();
  bool Start(const std::string& address, int port, std::string& error);
  void Stop();
  int Port() const { return port_; }

 private:
  PrinterModel& model_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace emulator
