// The printer emulator as a whole, to run in a program of its own or inside a test or the main
// job: the printer model, the protocol front ends (HTTP on 9100, HTTPS on 9111, USB stream on a
// Unix socket), the dashboard and the control interface, on one loopback address.
//
// Embedding it (the main job, tools, tests through their fixture):
//   emulator::PrinterEmulator printer;
//   if (!printer.Start("127.0.0.5", options, error)) ...;
//   ... talk to printer.HttpEndpoint() ...
//   printer.Log().Count("TOVL2:StartJob3"); printer.Log().Dump();
//   printer.Stop();
#pragma once

#include <memory>
#include <string>

#include "Scenario.h"

namespace emulator {

class PrinterModel;
class Journal;
class FaultModes;

struct EmulatorOptions {
  std::string address = "127.0.0.1";  // must lie in 127.0.0.0/8
  int httpPort = 9100;                // 0: a free port; -1: no HTTP front end
  int httpsPort = 9111;               // 0: a free port; -1: no HTTPS front end
  std::string usbSocket;              // empty: no USB front end
  // The printer as a USB printer node of the device tree over usbSocket (UsbNodes.h), and as a
  // USB-LAN function with its node and driver entry; empty: not attached that way.
  std::string usbPrinterSerial;
  std::string usbLanSerial;
  // The USB printer shown as Windows shows a printing-class printer (UsbNodes.h).
  bool usbPrintClass = false;
  int dashboardPort = -1;             // 0: a free port; -1: none
  int controlPort = -1;               // 0: a free port; -1: none
  std::string outputFolder;           // empty: <machine root>/printer-emulator/<address>/cards
  // Besides the window of recent requests in memory, the whole journal as JSON lines in
  // <outputFolder>/journal.jsonl.
  bool journalFile = false;
  Scenario scenario = DefaultScenario();
};

// True when text is a dotted IPv4 address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::string& text);

class PrinterEmulator {
 public:
  PrinterEmulator();
  ~PrinterEmulator();
  PrinterEmulator(const PrinterEmulator&) = delete;
  PrinterEmulator& operator=(const PrinterEmulator&) = delete;

  // Starts every front end the options ask for; ready to serve when it returns true. On
  // failure nothing keeps running and error says why.
  bool Start(EmulatorOptions options, std::string& error);
  // The same on `address` (a 127.0.0.0/8 address), whatever options.address says.
  bool Start(const std::string& address, EmulatorOptions options, std::string& error);
  // Stops every front end; the printer can be started again. Nothing happens when it is not running.
  void Stop();
  bool IsRunning() const;

  const EmulatorOptions& Options() const;
  int HttpPort() const;
  int HttpsPort() const;
  int DashboardPort() const;
  int ControlPort() const;
  const std::string& OutputFolder() const;
  const std::string& CertificateFile() const;  // PEM with the key and the certificate
  // "http://<address>:<port>" and "https://<address>:<port>" of the started front ends.
  std::string HttpEndpoint() const;
  std::string HttpsEndpoint() const;

  PrinterModel& Model();
  Journal& Log();
  FaultModes& Faults();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace emulator
