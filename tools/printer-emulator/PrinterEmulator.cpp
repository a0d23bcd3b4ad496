/*
 * Assembles the printer from its parts and takes it down again. Start builds everything in a local
 * Parts: the model and the engine first, then the front ends that share that engine, then the USB
 * nodes and the control server. Only a complete set moves into parts_, so a non-null parts_ means
 * running, and an early return destroys what was built so far. Stop shuts the parts down
 * explicitly, the model first. parts_ has no lock of its own, so Start, Stop and the accessors
 * need callers that do not overlap.
 */
#include "PrinterEmulator.h"

#include <arpa/inet.h>
#include <filesystem>

#include "Certificate.h"
#include "ControlServer.h"
#include "Dashboard.h"
#include "FaultModes.h"
#include "HttpFrontEnd.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "SoapEngine.h"
#include "UsbFrontEnd.h"
#include "UsbNodes.h"
#include "win32/MachineRoot.h"

namespace emulator {

// Members are destroyed in reverse order. The journal, the fault modes and the model come before
// the engine that is given references to them, and the engine before its front ends; keep that
// order when adding a part.
struct PrinterEmulator::Parts {
  EmulatorOptions options;
  std::string outputFolder;
  std::string certificateFile;
  Journal journal;
  FaultModes faults;
  std::unique_ptr<PrinterModel> model;
  std::unique_ptr<SoapEngine> engine;
  std::unique_ptr<HttpFrontEnd> http;
  std::unique_ptr<HttpFrontEnd> https;
  std::unique_ptr<UsbFrontEnd> usb;
  std::unique_ptr<DashboardServer> dashboard;
  std::unique_ptr<ControlServer> control;
  std::unique_ptr<UsbNodes> nodes;
};

bool IsLoopbackAddress(const std::string& text) {
  in_addr address{};
  // inet_pton accepts numeric dotted addresses only, so "localhost" is refused.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

PrinterEmulator::PrinterEmulator() = default;

PrinterEmulator::~PrinterEmulator() { Stop(); }

bool PrinterEmulator::Start(EmulatorOptions options, std::string& error) {
  // A second Start replaces the running printer, and does so before the new options are checked: a
  // refused address still leaves the old one stopped.
  Stop();
  if (!IsLoopbackAddress(options.address)) {
    error = "the address must be an IPv4 address in 127.0.0.0/8, not \"" + options.address + "\"";
    return false;
  }
  auto parts = std::make_unique<Parts>();
  // The address is part of the path, so emulators on different loopback addresses do not share a
  // folder.
  const std::string home = win32::MachineFolder("printer-emulator") + "/" + options.address;
  parts->outputFolder = options.outputFolder.empty() ? home + "/cards" : options.outputFolder;
  // home is needed even with an output folder given elsewhere, because the HTTPS certificate is
  // written there.
  if (!win32::CreateFolders(parts->outputFolder) || !win32::CreateFolders(home)) {
    error = "cannot create the output folder " + parts->outputFolder;
    return false;
  }
  if (options.journalFile && !parts->journal.WriteTo(parts->outputFolder + "/journal.jsonl")) {
    error = "cannot write the journal file in " + parts->outputFolder;
    return false;
  }
  parts->model = std::make_unique<PrinterModel>(options.scenario, parts->outputFolder);
  PrinterModel& model = *parts->model;
  // The dashboard callback refers to the model on the heap, which stays where it is when parts
  // moves into parts_.
  parts->engine =
      std::make_unique<SoapEngine>(model, parts->journal, parts->faults, [&model] { return RenderDashboard(model); });
  model.Start();

  if (options.httpPort >= 0) {
    parts->http = std::make_unique<HttpFrontEnd>(*parts->engine, options.address, options.httpPort, "");
    if (!parts->http->Start(error)) return false;
    // Writes the bound port back, so a request for port 0 ends up as a real number in Options()
    // and the endpoints.
    options.httpPort = parts->http->Port();
  }
  if (options.httpsPort >= 0) {
    parts->certificateFile = home + "/server.pem";
    if (!WriteSelfSignedCertificate(parts->certificateFile, options.address, error)) return false;
    parts->https =
        std::make_unique<HttpFrontEnd>(*parts->engine, options.address, options.httpsPort, parts->certificateFile);
    if (!parts->https->Start(error)) return false;
    options.httpsPort = parts->https->Port();
  }
  for (const std::string* serial : {&options.usbPrinterSerial, &options.usbLanSerial}) {
    // An empty serial means "not attached" and skips the check.
    if (!serial->empty() && !IsUsbSerial(*serial)) {
      error = "a USB serial number has 1 to 126 letters, digits, \"-\", \"_\" or \".\", not \"" + *serial + "\"";
      return false;
    }
  }
  if (!options.usbPrinterSerial.empty() && options.usbSocket.empty()) {
    error = "--usb-printer needs --usb-socket (the printer's USB stream)";
    return false;
  }
  if (!options.usbSocket.empty()) {
    parts->usb = std::make_unique<UsbFrontEnd>(*parts->engine, options.usbSocket);
    if (!parts->usb->Start(error)) return false;
  }
  if (options.dashboardPort >= 0) {
    parts->dashboard = std::make_unique<DashboardServer>(model);
    if (!parts->dashboard->Start(options.address, options.dashboardPort, error)) return false;
    options.dashboardPort = parts->dashboard->Port();
  }
  if (!options.usbPrinterSerial.empty() || !options.usbLanSerial.empty()) {
    parts->nodes =
        std::make_unique<UsbNodes>(options.usbPrinterSerial, options.usbSocket, options.usbLanSerial, options.address);
    if (!parts->nodes->Plug(error)) return false;
    // Unplugging the USB device leaves phantom nodes; "replug" (the mode cleared) plugs them in.
    UsbNodes* nodes = parts->nodes.get();
    // The watcher sees each mode by name and acts on "usbUnplug" alone. It has no way to report an
    // error, so a failed replug is dropped.
    parts->faults.Watch([nodes](const std::string& name, bool set) {
      if (name != "usbUnplug") return;
      std::string ignored;
      if (set)
        nodes->Unplug();
      else
        nodes->Plug(ignored);
    });
  }
  if (options.controlPort >= 0) {
    // The nodes are there before the control server answers: its eject acts on them.
    Parts* all = parts.get();
    // The raw pointer stays valid after the move below: the unique_ptr changes hands, the Parts
    // object does not. nodes is tested at call time because it exists only when a USB serial was
    // given.
    parts->control = std::make_unique<ControlServer>(model, parts->journal, parts->faults, [all](std::string& error) {
      if (!all->nodes) {
        error = "the emulator has no USB device";
        return false;
      }
      return all->nodes->Eject(error);
    });
    if (!parts->control->Start(options.address, options.controlPort, error)) return false;
    options.controlPort = parts->control->Port();
  }
  // Stored last, with the real ports filled in.
  parts->options = std::move(options);
  parts_ = std::move(parts);
  return true;
}

bool PrinterEmulator::Start(const std::string& address, EmulatorOptions options, std::string& error) {
  options.address = address;
  return Start(std::move(options), error);
}

void PrinterEmulator::Stop() {
  if (!parts_) return;
  // The model first: long polls end, so the front ends' connection threads can be joined.
  parts_->model->Stop();
  if (parts_->control) parts_->control->Stop();
  if (parts_->dashboard) parts_->dashboard->Stop();
  if (parts_->usb) parts_->usb->Stop();
  if (parts_->https) parts_->https->Stop();
  if (parts_->http) parts_->http->Stop();
  // The watcher holds a bare pointer to the nodes, so it is removed before they are unplugged and
  // destroyed.
  parts_->faults.Watch(nullptr);
  if (parts_->nodes) parts_->nodes->Unplug();
  parts_.reset();
}

bool PrinterEmulator::IsRunning() const { return parts_ != nullptr; }

// Like the accessors below, this reads through parts_ and may be called only while the printer
// runs.
std::string PrinterEmulator::HttpEndpoint() const {
  return "http://" + parts_->options.address + ":" + std::to_string(parts_->options.httpPort);
}

std::string PrinterEmulator::HttpsEndpoint() const {
  return "https://" + parts_->options.address + ":" + std::to_string(parts_->options.httpsPort);
}

const EmulatorOptions& PrinterEmulator::Options() const { return parts_->options; }
int PrinterEmulator::HttpPort() const { return parts_->options.httpPort; }
int PrinterEmulator::HttpsPort() const { return parts_->options.httpsPort; }
int PrinterEmulator::DashboardPort() const { return parts_->options.dashboardPort; }
int PrinterEmulator::ControlPort() const { return parts_->options.controlPort; }
const std::string& PrinterEmulator::OutputFolder() const { return parts_->outputFolder; }
const std::string& PrinterEmulator::CertificateFile() const { return parts_->certificateFile; }
PrinterModel& PrinterEmulator::Model() { return *parts_->model; }
Journal& PrinterEmulator::Log() { return parts_->journal; }
FaultModes& PrinterEmulator::Faults() { return parts_->faults; }

}  // namespace emulator
