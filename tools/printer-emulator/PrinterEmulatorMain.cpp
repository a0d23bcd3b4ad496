// vlq07-printer-emulator: the card printer's firmware side in the foreground, until SIGINT or
// SIGTERM. It prints its first line once every front end is ready to serve.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PrinterEmulator.h"
#include "ScenarioLoader.h"

namespace {

// Goes to stdout when asked for with --help, to stderr after a mistake on the command line.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: vlq07-printer-emulator [options]\n"
               "  --address A          loopback address to serve on (127.0.0.0/8; default 127.0.0.1)\n"
               "  --http-port P        protocol port over HTTP (default 9100; 0 a free port; -1 none)\n"
               "  --https-port P       protocol port over HTTPS (default 9111; 0 a free port; -1 none)\n"
               "  --usb-socket PATH    serve the USB transaction stream on this Unix socket\n"
               "  --dashboard-port P   web dashboard port (0 a free port)\n"
               "  --control-port P     control interface port, JSON over HTTP (0 a free port)\n"
               "  --scenario FILE      printer scenario (JSON)\n"
               "  --usb-printer SERIAL attach as a USB printer with this serial number (needs --usb-socket)\n"
               "  --usb-print-class    the USB printer as Windows shows a printing-class printer: its\n"
               "                       USBPRINT child node and its USB Monitor port made at arrival\n"
               "  --usb-lan SERIAL     attach as a USB-LAN network device with this serial number\n"
               "  --out DIR            folder for the printed cards (default under the machine root)\n"
               "  --journal-file       also write the whole request journal to journal.jsonl in the out folder\n"
               "  --help               this text\n");
}

// Takes a whole decimal number from -1 (none) to 65535. "9100x", an empty text and 65536 are
// refused, and port then keeps its default.
bool ReadPort(const char* text, int& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < -1 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

// Exit status: 0 after --help or a stop signal, 1 when the printer cannot start, 2 for a bad
// command line or scenario.
int main(int argc, char** argv) {
  emulator::EmulatorOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // Options without a value must be handled above the check for a following argument; below it
    // they would swallow the next option.
    if (arg == "--journal-file") {
      options.journalFile = true;
      continue;
    }
    if (arg == "--usb-print-class") {
      options.usbPrintClass = true;
      continue;
    }
    // Reached before the name is compared, so an unknown option in last place ends here too; hence
    // the double wording.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "vlq07-printer-emulator: %s needs a value (or is unknown)\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    // The next argument is taken whatever it looks like, which lets "--http-port -1" through.
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--address")
      options.address = value;
    else if (arg == "--http-port")
      ok = ReadPort(value, options.httpPort);
    else if (arg == "--https-port")
      ok = ReadPort(value, options.httpsPort);
    else if (arg == "--usb-socket")
      options.usbSocket = value;
    else if (arg == "--dashboard-port")
      ok = ReadPort(value, options.dashboardPort);
    else if (arg == "--control-port")
      ok = ReadPort(value, options.controlPort);
    else if (arg == "--usb-printer")
      options.usbPrinterSerial = value;
    else if (arg == "--usb-lan")
      options.usbLanSerial = value;
    else if (arg == "--out")
      options.outputFolder = value;
    else if (arg == "--scenario") {
      std::string error;
      if (!emulator::LoadScenarioFile(value, options.scenario, error)) {
        std::fprintf(stderr, "vlq07-printer-emulator: %s\n", error.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "vlq07-printer-emulator: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    // Only the port options can clear ok.
    if (!ok) {
      std::fprintf(stderr, "vlq07-printer-emulator: bad port for %s: %s\n", arg.c_str(), value);
      return 2;
    }
  }

  // The signals are taken by sigwait below; every thread started from here on blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this has to come before Start. In
  // a thread with the signal unblocked, SIGTERM would end the process by its default action and
  // skip Stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with an error, where the default
  // action would end the process.
  std::signal(SIGPIPE, SIG_IGN);

  emulator::PrinterEmulator printer;
  std::string error;
  // options is passed as a copy, so the ports really bound are read back from the printer below.
  if (!printer.Start(options, error)) {
    std::fprintf(stderr, "vlq07-printer-emulator: %s\n", error.c_str());
    return 1;
  }
  // Refers into the running printer; not to be used after Stop.
  const std::string& a = printer.Options().address;
  std::string line = "printer emulator ready:";
  // Start has replaced a 0 by the bound port, so only front ends that are switched off (-1) drop
  // out of the line.
  if (printer.HttpPort() > 0) line += " http://" + a + ":" + std::to_string(printer.HttpPort());
  if (printer.HttpsPort() > 0) line += " https://" + a + ":" + std::to_string(printer.HttpsPort());
  if (!printer.Options().usbSocket.empty()) line += " usb=" + printer.Options().usbSocket;
  if (printer.DashboardPort() > 0)
    line += " dashboard=http://" + a + ":" + std::to_string(printer.DashboardPort()) + "/";
  if (printer.ControlPort() > 0) line += " control=http://" + a + ":" + std::to_string(printer.ControlPort()) + "/";
  line += " out=" + printer.OutputFolder();
  std::printf("%s\n", line.c_str());
  // Stdout into a pipe is buffered in blocks; without the flush, a parent waiting for this line
  // would not see it while sigwait blocks.
  std::fflush(stdout);

  int received = 0;
  // A signal that arrived during Start has stayed pending and is taken here at once.
  sigwait(&stopSignals, &received);
  // Called explicitly so that the message below follows the shutdown; the destructor's own Stop
  // then finds nothing to do.
  printer.Stop();
  std::printf("printer emulator stopped (signal %d)\n", received);
  return 0;
}
