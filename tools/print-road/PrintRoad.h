// The whole print road of a card document, as a user of the driver meets it: a machine root made
// as the installer makes it (the driver with its pipeline configuration, filter modules and
// default print ticket in the driver directory, the filters' classes, the language monitor, the
// queue "Orvanta" on a USB or network port), the print system and the printer emulator started
// in this process, and each document submitted as an application submits it
// (StartDocPrinter / WritePrinter / EndDocPrinter of the XPS package). The print system's job
// runner runs the driver's filter pipeline, the language monitor prints card by card, and Print
// returns when the job has ended, following the job's status in the spooler and the printer's
// events, with what the printer received for each card.
//
// The tool of `./run print` and the road's tests drive the same class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PrinterEmulator.h"

namespace printroad {

// The printer of the road: the emulator's printer as a direct-to-card model (print engine 1)
// with a YMCKT ribbon, so each card side gets its colour, black and topcoat panels.
emulator::Scenario DirectToCardScenario();

// How a message the printer raises is answered when nobody is asked.
enum class OnMessage { kCancel, kResume };

// A fault of the road's printer, as a user meets it: a printer whose job queue is offline, a
// ribbon that runs out on the first card (condition 171, the ribbon at 0 %, the card held until
// the job is resumed), a USB cable pulled while a card is printing (after its colour panel) and
// plugged in again once the printer's USB device has gone away.
enum class PrinterFault { kNone, kOffline, kRibbonOut, kUsbUnplug };

// The fault of a name ("offline", "ribbon-out", "usb-unplug"); false for another name.
bool PrinterFaultOf(const std::string& name, PrinterFault& fault);

struct RoadOptions {
  bool network = false;               // the Standard TCP/IP port "VLQ07 Network Port", else USB001
  bool https = false;                 // on the network port, the protocol over HTTPS (port 9111)
  std::string address = "127.0.0.1";  // the printer's loopback address
  std::string root;                   // the machine root to make (a fresh folder)
  std::string outFolder;              // where the printer writes its cards; empty: in the root
  std::string binFolder;              // the built deliverables (libvlq07*.so)
  std::string sourceFolder;           // the source tree (the driver's configuration files)
  std::uint32_t copies = 1;
  std::string ticket;  // a print ticket merged into each document's job ticket
  OnMessage onMessage = OnMessage::kCancel;
  // Asks the user about a message the printer raised (its text, as the job's status shows it);
  // when set, the notification library waits for this answer instead of answering by onMessage.
  std::function<OnMessage(const std::string& message)> ask;
  PrinterFault fault = PrinterFault::kNone;
  emulator::Scenario scenario = DirectToCardScenario();
  // One line per step (the pipeline, the job's status, the printer's jobs and conditions).
  std::function<void(const std::string&)> progress;
  // How long one document's job may go without progress (its status in the print system, the
  // card records handed to the language monitor, the printer's jobs and job requests) before the
  // road stops waiting for it (milliseconds). A job that moves is waited for however long it takes.
  std::uint32_t jobStallMs = 180000;
  // The print system as the spooler daemon (vlq07-spooler) in a process of its own, in place of
  // the one embedded in this process.
  bool spoolerDaemon = false;
  // A road over a machine root the installers set up: the root is taken as it is (no driver, port
  // or queue made; the installers may make them while the road runs, as the USB install service
  // does when a printer arrives) and the documents go to this queue. The printer serves its
  // network front end on its address (port 9100), where the installed port leads, unless it is
  // attached as a printing-class printer (usbPrintClassSerial).
  std::u16string installedQueue;
  // The printer attached as a USB-LAN device with this USB serial number (its node and the
  // USB-LAN driver's record of its address); with installedQueue only.
  std::string usbLanSerial;
  // The printer attached as a USB printing-class printer with this USB serial number, over its USB
  // stream alone: its nodes as Windows shows them and the USB Monitor port its arrival makes
  // ("USBnnn"), where the installed queue leads; with installedQueue only.
  std::string usbPrintClassSerial;
};

// One file the printer wrote for a card side.
struct CardItem {
  std::string name;  // "Color.png", "MagStripe.xml", ...
  std::string path;  // absolute
  std::uint64_t bytes = 0;
  // Panels (PNG): their size in pixels, bits per pixel and resolution (dots per inch).
  bool image = false;
  unsigned width = 0, height = 0, bitsPerPixel = 0, dpiX = 0, dpiY = 0;
};

struct CardSide {
  std::string side;  // "front", "back"
  std::vector<CardItem> items;
  std::string preview;  // the printer's preview PNG of the side (empty when none)
};

struct PrintedCard {
  int number = 0;
  std::string folder;
  bool finished = false, failed = false, cancelled = false;
  std::vector<std::string> actions;  // the printer's action types of the card, in order
  std::vector<CardSide> sides;
  std::vector<CardItem> cardItems;  // data documents of the card itself (not of a side)
};

struct StageTime {
  std::string stage;
  double milliseconds = 0;
};

struct DocumentResult {
  std::string document;
  std::uint32_t jobId = 0;
  bool ok = false;           // every card printed
  std::string failedStage;   // "submission", "pipeline", "printer", ...
  std::string message;       // the filter's or the printer's message
  std::vector<std::string> printerMessages;  // the messages the printer raised, as shown
  std::uint32_t status = 0;  // the job's last JOB_STATUS_ bits
  std::string statusText;
  std::vector<PrintedCard> cards;
  std::vector<StageTime> stages;
};

class PrintRoad {
 public:
  PrintRoad();
  ~PrintRoad();
  PrintRoad(const PrintRoad&) = delete;
  PrintRoad& operator=(const PrintRoad&) = delete;

  // Makes the machine root, starts the printer, installs the driver and its queue and starts the
  // print system (over an installed root: the printer and the print system alone). False with a
  // message naming the step that failed.
  bool Start(const RoadOptions& options, std::string& error);
  // Makes the machine root and installs the driver into it as Start does (its files, classes,
  // monitor and record), without the printer, the queue and the print system; Stop leaves the root.
  bool InstallDriver(const RoadOptions& options, std::string& error);
  // Prints one document (the bytes of an XPS package) and waits for its job's end.
  DocumentResult Print(const std::string& name, const std::string& package);
  // Prints a card stream as the renderer writes it (card records and their archives) as a raw
  // job, without the filter pipeline: the language monitor and the printer alone.
  DocumentResult PrintCardStream(const std::string& name, const std::string& stream);
  // Runs "<system folder>\cmd.exe " + arguments as the installers run their programs
  // (RunCmdCommand, which waits for the command), then follows the job the command submitted to
  // the print system until its end, and for `cards` cards (-1: as many as its card stream held on
  // its way to the port, which only the embedded print system counts). A command that could not be
  // started or submitted no job fails at "submission".
  DocumentResult RunCommand(const std::u16string& arguments, int cards = -1);
  // Runs an installer's step that prints on the way (an install flow whose settings ask for a
  // sample card), then follows the job it submitted as RunCommand does. A step that returns false
  // (its failure in the text) or submitted no job fails at "submission".
  DocumentResult RunInstallStep(const std::string& name, const std::function<bool(std::string& failure)>& step,
                                int cards = -1);
  // Stops the print system and the printer.
  void Stop();

  emulator::PrinterEmulator& Printer();
  const std::string& OutputFolder() const;

 private:
  // Submits the bytes with the datatype and waits for the job's end and for `cards` cards (-1: as
  // many as the job's card stream held on its way to the port).
  DocumentResult Submit(const std::string& name, const std::string& bytes, const char16_t* datatype, int cards);

  // Follows one job from its submission by `spool` (its job number, or 0 with the failure) to its
  // end, with what the printer made of it.
  DocumentResult Follow(const std::string& name, int cards,
                        const std::function<std::uint32_t(std::string& failure)>& spool);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads an XPS document: a package file, or a folder of its parts (packed here; a font part its
// pages name that the folder lacks is taken from fonts-dejavu-core). False with a message for a
// path that is missing or cannot be read. A package file is taken as it is: the print system's
// package reader checks it when it is printed, and its refusal is the job's message.
bool LoadDocument(const std::string& path, std::string& package, std::string& error);

// True when the ticket is well-formed XML whose root is a print ticket; else false with a message.
bool CheckTicket(const std::string& ticket, std::string& error);

// Merges a print ticket (its features and parameters win) into the package's job ticket, adding
// one when the package has none. False with a message for a ticket that is not well formed.
bool MergeJobTicket(std::string& package, const std::string& ticket, std::string& error);

}  // namespace printroad
