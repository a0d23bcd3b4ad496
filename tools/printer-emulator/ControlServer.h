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
//   POST /eject                the safe removal of the emulator's USB devices, as the user's "eject"
//                              asks for it: {"removed": true}, or {"removed": false} when a process
//                              holding the device open vetoed it (the device stays); 400 without
//                              a plugged USB device. "usbUnplug" set and cleared plugs it in again.
// Errors answer 400 with {"error": "..."}.
#pragma once

#include <functional>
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
  // `eject`: the safe removal of the USB devices (true: removed; false with `error` empty: vetoed;
  // false with an error: nothing to eject); null when the emulator has none.
  using Eject = std::function<bool(std::string& error)>;
  ControlServer(PrinterModel& model, Journal& journal, FaultModes& faults, Eject eject = nullptr);
  ~ControlServer();
  bool Start(const std::string& address, int port, std::string& error);
  void Stop();
  int Port() const { return port_; }

 private:
  PrinterModel& model_;
  Journal& journal_;
  FaultModes& faults_;
  Eject eject_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace emulator
