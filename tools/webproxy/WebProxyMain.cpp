// vlq07-webproxy: the USB web proxy with a plugged printer, for a person, in the foreground. A
// machine root (fresh, or --root DIR) gets the printer emulator plugged in as a USB printer with
// the queue "Orvanta" on "USB001", the spooler daemon with the language monitor, the service and
// status programs and the landing files, and the service installed and started with "-i". It
// prints the landing address and the printer's "ProxyURL"; --screenshot DIR saves Chromium's
// pictures of the landing page and of the printer's dashboard. Ctrl-C runs "-k", then stops the
// spooler daemon and the emulator.
//
//   vlq07-webproxy [--root DIR] [--screenshot DIR]     (--help lists the options)
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "WebProxyRoad.h"
#include "win32/MachineRoot.h"

namespace {

namespace fs = std::filesystem;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage(std::ostream& out) {
  out << "usage: vlq07-webproxy [--root DIR] [--screenshot DIR]\n"
         "  Runs the USB web proxy service with a plugged printer, as the installers leave the machine:\n"
         "  the printer emulator as a USB printer (queue \"Orvanta\" on \"USB001\"), the spooler daemon\n"
         "  with the language monitor, the service started with \"-i\" and its status program. Prints\n"
         "  the landing page's address and the printer's proxy address; Ctrl-C stops it all.\n"
         "options:\n"
         "  --root DIR         the machine root to use (default: a fresh one of this run)\n"
         "  --screenshot DIR   save headless Chromium's pictures of the landing page (landing.png)\n"
         "                     and of the printer's dashboard behind its link (dashboard.png)\n"
         "  --help             this text\n"
         "Exit status: 0 after Ctrl-C, 1 when the road did not start, 2 for bad arguments.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, screenshots;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    }
    if ((arg == "--root" || arg == "--screenshot") && i + 1 < argc) {
      (arg == "--root" ? root : screenshots) = fs::absolute(argv[++i]).string();
    } else {
      std::cerr << "vlq07-webproxy: unknown or incomplete option " << arg << " (--help lists the options)\n";
      return 2;
    }
  }
  if (root.empty()) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    root = win32::MachineFolder("webproxy-runs") + "/" + stamp + "-" + std::to_string(::getpid());
  }
  webproxyroad::RoadOptions options;
  options.root = root;
  options.binFolder = fs::absolute(fs::path(argv[0])).parent_path().string();
  options.staticFolder = VLQ07_LANDING_STATIC_DIR;
  options.progress = [](const std::string& line) { std::cout << line << "\n" << std::flush; };

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  webproxyroad::WebProxyRoad road;
  std::string error;
  if (!road.Start(options, error)) {
    std::cerr << "vlq07-webproxy: " << error << "\n";
    road.Stop();
    return 1;
  }
  const std::string proxy = road.ProxyUrl();
  std::cout << "landing page: " << webproxyroad::kLandingUrl << "\n"
            << "printer " << options.serial << ": ProxyURL " << (proxy.empty() ? "(not published)" : proxy) << "\n";
  if (!screenshots.empty()) {
    fs::create_directories(screenshots);
    webproxyroad::ChromiumRun chromium;
    chromium.profileRoot = root;
    const std::string dom = webproxyroad::RunHeadlessChromium(webproxyroad::kLandingUrl, {"--dump-dom"}, chromium);
    if (dom.empty()) std::cout << "no Chromium found: no screenshots\n";
    webproxyroad::RunHeadlessChromium(webproxyroad::kLandingUrl, {"--screenshot=" + screenshots + "/landing.png"},
                                      chromium);
    const std::string link = webproxyroad::FirstPrinterLink(dom);
    if (!link.empty())
      webproxyroad::RunHeadlessChromium(link, {"--screenshot=" + screenshots + "/dashboard.png"}, chromium);
    std::cout << "screenshots in " << screenshots << (link.empty() ? " (no printer link on the landing page)" : "")
              << "\n";
  }
  std::cout << "running; Ctrl-C stops the service, the spooler daemon and the printer\n" << std::flush;
  while (!g_stop) ::pause();
  road.Stop();
  return 0;
}
