// The control interface for tests and the main job: JSON over HTTP on a loopback port.
//   GET  /journal              every request received (Journal.h); DELETE /journal empties it
//   GET  /status               the printer model as JSON
//   POST /conditions           {"code", "severity", "module", "primary", "client", "jobId", ...}: raise
//   POST /conditions/resolve   {"code"}
//   POST /supplies             {"index", "percentRemain", "installed", ...}
//   POST /states               {"powerState", "jobQueueState", "lockState", "printerState", "password"}
//   POST /busy                 {"times", "millisecondsToWait"}: StartJob refusals
//   POST /actions/refuse       {"type", "times"}: SubmitAction answered success false
//   POST /messages             {"requestedBeforeResponse", "response"}
//   POST /hold                 {"maxSeconds"}: holds a status request at most that long (-1: no cap)
//   POST /restart              the markers start again from small numbers (a printer restart)
//   POST /faults               {"name", "times" (-1: until cleared), "operation", "value"}
//   DELETE /faults             clears every fault mode; DELETE /faults/<name> clears one
//   GET  /faults               the active fault modes
// Errors answer 400 with {"error": "..."}.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace emulator {

class FaultModes;
class Journal;
class PrinterModel;

class ControlServer {
 public:
  ControlServer(PrinterModel& model, Journal& journal, FaultModes& faults);
  ~ControlServer();
  bool Start(const std::string& address, int port, std::string& error);
  void Stop();
  int Port() const { return port_; }

 private:
  PrinterModel& model_;
  Journal& journal_;
  FaultModes& faults_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace emulator
