// The USB web proxy as the installers leave a machine with a plugged printer: a machine root, the
// printer emulator program plugged in as a USB printer, the port "USB001" of its node with the
// queue "Orvanta" and the language monitor, the print spooler daemon (whose monitor opens the port
// and publishes its relay as "SimpleCommPort"), the service program and the status program in the
// driver directory's "3" folder, the landing files under ProgramData, and the service installed
// and started with "-i". Every program runs in a process of its own.
//
// Shared by `./run webproxy` and the whole-road test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace webproxyroad {

struct RoadOptions {
  std::string root;                          // the machine root (a fresh folder, or one to reuse)
  std::string binFolder;                     // the built programs
  std::string staticFolder;                  // the landing files of the build tree
  std::string printerAddress = "127.0.0.1";  // the emulator's loopback address (its control port)
  std::uint16_t controlPort = 8790;          // the emulator's control interface
  std::string serial = "ROAD0001";           // the printer's USB serial number
  std::function<void(const std::string&)> progress;
};

// The landing page's address (the landing server answers the host names "localhost" and
// "127.0.0.1").
inline constexpr char kLandingUrl[] = "http://localhost:8630/";

class WebProxyRoad {
 public:
  WebProxyRoad() = default;
  ~WebProxyRoad();
  WebProxyRoad(const WebProxyRoad&) = delete;
  WebProxyRoad& operator=(const WebProxyRoad&) = delete;

  // Makes the road up to the running service. False with what failed.
  bool Start(const RoadOptions& options, std::string& error);
  // The service program's run with the switch ("-k", "-i", ...): its exit code (-1: not started).
  int RunService(const std::string& option);
  // "-k" once the service was started, waiting until it reports STOPPED: the exit code of "-k"
  // (-1 when the road did not start the service or stopped it already).
  int StopService();
  // StopService, then the spooler daemon and the emulator stopped by their process ids. Twice
  // harmless.
  void Stop();

  // The printer's "ProxyURL" as the service published it (empty until then).
  std::string ProxyUrl() const;
  // The landing server's printer list (its JSON), empty when it does not answer.
  static std::string PrinterList();
  // Sets or clears a fault mode of the emulator ("usbUnplug"); false when it refused.
  bool SetFault(const std::string& name, bool on);

  pid_t EmulatorPid() const { return emulator_; }
  pid_t SpoolerPid() const { return spooler_; }
  const std::string& DriverFolder() const { return driverFolder_; }

 private:
  void Tell(const std::string& line) const;
  RoadOptions options_;
  std::string driverFolder_;  // the driver directory's "3" folder (Linux path)
  pid_t emulator_ = -1, spooler_ = -1;
  bool serviceStarted_ = false;
};

// Starts a program with the arguments in a process of its own with this process's environment;
// its process id, or -1.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args);
// SIGTERM to a program this process started, and its exit code (128 + the signal otherwise).
int StopProgram(pid_t pid);

// How headless Chromium is run: the program, where its profiles go, the address every host name
// maps to, its virtual time budget and where its standard error goes.
struct ChromiumRun {
  std::string program;  // empty: /usr/bin/chromium or /usr/bin/chromium-browser
  std::string profileRoot;
  std::string hostAddress = "127.0.0.1";
  int virtualTimeMs = 5000;
  std::string errorFile;  // empty: a file beside the profile
};
// Runs headless Chromium on the URL with a fresh profile, "localhost" and every name under
// ".localhost" mapped to the host address and every other name unresolvable, the extra arguments
// given; what it printed on standard output (the DOM with --dump-dom). Empty when there is no
// Chromium.
std::string RunHeadlessChromium(const std::string& url, const std::vector<std::string>& extra, const ChromiumRun& run);
// The first link of the landing page's printer rows in the DOM Chromium dumped ("http://...").
std::string FirstPrinterLink(const std::string& dom);

}  // namespace webproxyroad
