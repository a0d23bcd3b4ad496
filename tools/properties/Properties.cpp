// vlq07-properties: the class driver's sheets of a queue as a user opens them. A fresh machine root
// gets the driver and the queue "Orvanta" as the road's installer puts them there, the printer
// emulator runs in this process, and the printer properties (the printer's devmode, level 8) or
// with --document the printing preferences (the user's, level 9) open in the window. After OK the
// settings that changed are listed.
//
//   vlq07-properties [QUEUE] [--document] [--scenario FILE] [--screenshot FILE]
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "PrintRoad.h"
#include "ScenarioLoader.h"
#include "printdriver/ClassDevMode.h"
#include "printdriver/DocumentProperties.h"
#include "printdriver/DriverDescription.h"
#include "printdriver/PluginHost.h"
#include "spooler/winspool.h"
#include "ui/Frontend.h"
#include "ui/PropertySheet.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

namespace fs = std::filesystem;

// The defaults describe a run without arguments. An empty scenarioFile or screenshot means that
// the option was not given, which is how main tests for them later.
struct Options {
  std::string queue = "Orvanta";
  bool document = false;
  std::string scenarioFile;
  std::string screenshot;
};

void Usage(std::ostream& out) {
  out << "usage: vlq07-properties [QUEUE] [--document] [--scenario FILE] [--screenshot FILE]\n"
         "  Opens the printer properties of the queue (default \"Orvanta\") in the window: a fresh\n"
         "  machine root with the driver and its queue as the installer makes them, the printer\n"
         "  emulator in this process. After OK the settings that changed are listed.\n"
         "options:\n"
         "  --document         the printing preferences (the user's settings) instead\n"
         "  --scenario FILE    the printer emulator's scenario (JSON) instead of a direct-to-card printer\n"
         "  --screenshot FILE  show the sheet's first page (\"Advanced\"), save it as a PNG file and\n"
         "                     close the sheet with OK, without waiting for a person\n"
         "  --help             this text\n"
         "Exit status: 0 when the sheet was shown and closed, 1 when it could not be, 2 for bad arguments.\n";
}

// Returns the exit status for bad arguments, so that main can report and leave in one return
// statement.
int BadArguments(const std::string& what) {
  std::cerr << "vlq07-properties: " << what << " (--help lists the options)\n";
  return 2;
}

// The selection as the user would read it: a parameter's value is the number itself, any other
// feature's is an index into its options. An index outside the list still gets a text, so with
// three options a selection of 3 gives "option 3" and -1 gives "option -1".
std::string SelectionText(const printdriver::DescriptionFeature& feature, LONG selection) {
  if (feature.parameter) return std::to_string(selection);
  if (selection >= 0 && static_cast<std::size_t>(selection) < feature.options.size())
    return win32::Utf16ToUtf8(feature.options[static_cast<std::size_t>(selection)].text);
  return "option " + std::to_string(selection);
}

// The settings the sheet works on: the user's (else the printer's) or the printer's devmode.
std::vector<BYTE> Settings(const std::u16string& queue, const printdriver::DriverDescription& description,
                           printdriver::PluginHost& plugin, bool document) {
  // main calls this once before the sheet opens and once after it closes, with the same arguments,
  // so that the two results can be compared feature by feature.
  return printdriver::ValidDevMode(description, plugin, printdriver::StoredDevMode(queue, document));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool queueGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the current option and moves i past it, so that the loop does not
    // read it again as a queue name. False when nothing follows or when what follows is empty.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return !into.empty();
    };
    if (arg == "--help" || arg == "-h") {
      Usage(std::cout);
      return 0;
    } else if (arg == "--document") {
      options.document = true;
    } else if (arg == "--scenario") {
      if (!value(options.scenarioFile)) return BadArguments("--scenario needs a file");
    } else if (arg == "--screenshot") {
      if (!value(options.screenshot)) return BadArguments("--screenshot needs a file");
    } else if (arg.rfind("--", 0) == 0) {
      // Has to come after the known options, since it catches whatever else begins with "--". A
      // word with a single dash, apart from -h, passes on and is taken as the queue's name.
      return BadArguments("unknown option " + arg);
    } else if (queueGiven) {
      return BadArguments("one queue only");
    } else {
      options.queue = arg;
      // The flag is needed because queue already holds a default, so its content cannot tell
      // whether a name was given.
      queueGiven = true;
    }
  }
  // Reached with an explicit "" on the command line; without a queue argument the default stands.
  if (options.queue.empty()) return BadArguments("the queue's name is empty");

  printroad::RoadOptions road;
  // The scenario, the screenshot's folder and the window are checked before anything of the run
  // exists, so these failures can return directly with nothing to stop or remove.
  if (!options.scenarioFile.empty()) {
    std::string error;
    if (!emulator::LoadScenarioFile(options.scenarioFile, road.scenario, error)) {
      std::cerr << "vlq07-properties: " << options.scenarioFile << ": " << error << "\n";
      return 1;
    }
  }
  if (!options.screenshot.empty()) {
    // Made absolute first because a bare name such as "sheet.png" has an empty parent path; this
    // way its folder is the current directory.
    const fs::path folder = fs::absolute(options.screenshot).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      std::cerr << "vlq07-properties: " << options.screenshot << ": its folder does not exist\n";
      return 1;
    }
  }
  // Asked before the road starts, so that a machine without a display fails early instead of after
  // the whole setup.
  if (!ui::RequestWindows()) {
    std::cerr << "vlq07-properties: no window can be shown (the Qt front end did not load, or there is no display)\n";
    return 1;
  }

  // The stamp takes 15 characters and a terminator, such as 20240131-094500. The process id after
  // it keeps apart two runs started within the same second.
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  const std::string run = win32::MachineFolder("properties-runs") + "/" + stamp + "-" + std::to_string(::getpid());
  // Root and cards both lie below run, so that finish clears them with a single removal.
  road.root = run + "/root";
  road.outFolder = run + "/cards";
  road.binFolder = fs::absolute(fs::path(argv[0])).parent_path().string();
  road.sourceFolder = VLQ07_SOURCE_DIR;

  printroad::PrintRoad printRoad;
  std::string error;
  // Every return from here on goes through finish. The road is stopped first because it works in
  // the folder that is removed next; a failed removal is ignored and leaves the exit status as it
  // was.
  auto finish = [&](int status) {
    printRoad.Stop();
    std::error_code ec;
    fs::remove_all(run, ec);
    return status;
  };
  // A failed start also goes through finish, which stops what was already running and removes the
  // folder.
  if (!printRoad.Start(road, error)) {
    std::cerr << "vlq07-properties: " << error << "\n";
    return finish(1);
  }

  const std::u16string queue = win32::Utf8ToUtf16(options.queue);
  // Full access includes the right to administer the printer, which the Windows spooler API asks
  // for when a printer's own settings are changed.
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(queue.c_str(), &printer, &access)) {
    std::cerr << "vlq07-properties: the queue \"" << options.queue << "\" cannot be opened (error " << GetLastError()
              << ")\n";
    return finish(1);
  }
  std::shared_ptr<const printdriver::DriverDescription> description;
  // A nonzero result is the error code, with its text in error. Zero does not promise a
  // description, so the pointer is tested separately below.
  if (DWORD e = printdriver::QueueDescription(queue, description, error)) {
    std::cerr << "vlq07-properties: " << error << " (error " << e << ")\n";
    ClosePrinter(printer);
    return finish(1);
  }
  if (!description) {
    std::cerr << "vlq07-properties: the driver of \"" << options.queue << "\" has no driver description\n";
    ClosePrinter(printer);
    return finish(1);
  }
  // The host gets a plain pointer. description is declared earlier and therefore destroyed later,
  // so it outlives the host.
  printdriver::PluginHost plugin(queue, description.get());
  // Must be read before the sheet opens, because OK stores new settings over these.
  const std::vector<BYTE> before = Settings(queue, *description, plugin, options.document);

  // With --screenshot the sheet is shown, saved and closed with OK by this program.
  bool saved = false;
  std::string shownPage;
  if (!options.screenshot.empty()) {
    const Vlq07UiFrontend* frontend = ui::Frontend();
    // The runner holds references to locals of main, so it is taken out again as soon as the sheet
    // call returns. If the sheet cannot be shown, it leaves with saved still false.
    ui::SetSheetRunner([&](HWND sheet) {
      if (!frontend->showSheet(sheet)) return;
      // Handling one event can queue others, such as layout and then painting, so several rounds
      // run before the picture is taken.
      for (int i = 0; i < 20; ++i) frontend->processEvents();
      shownPage = win32::Utf16ToUtf8(ui::SheetPageTitle(sheet, ui::SheetCurrentPage(sheet)));
      saved = frontend->saveScreenshot(sheet, options.screenshot.c_str());
      // OK is pressed even when saving failed, since nobody is there to close the sheet; saved
      // carries the failure out to the check below.
      ui::PressSheetButton(sheet, ui::SheetButton::Ok);
      frontend->processEvents();
    });
  }
  const BOOL shown = options.document ? PrintingPreferences(nullptr, printer) : PrinterProperties(nullptr, printer);
  // Read at once, because the clean-up calls that follow could overwrite the thread's last error.
  const DWORD lastError = GetLastError();
  ui::SetSheetRunner(nullptr);
  ClosePrinter(printer);
  if (!shown) {
    std::cerr << "vlq07-properties: the sheet could not be shown or its settings not stored (error " << lastError
              << ")\n";
    return finish(1);
  }
  if (!options.screenshot.empty()) {
    // Tested only after the sheet's own result, so a sheet that failed is reported as that and not
    // as a missing picture.
    if (!saved) {
      std::cerr << "vlq07-properties: " << options.screenshot << ": the window could not be saved\n";
      return finish(1);
    }
    std::cout << "page \"" << shownPage << "\" saved to " << options.screenshot << "\n";
  }

  // Read from the store again, so the list below shows what was really kept and not what the sheet
  // displayed.
  const std::vector<BYTE> after = Settings(queue, *description, plugin, options.document);
  int changed = 0;
  for (std::size_t i = 0; i < description->features.size(); ++i) {
    const printdriver::DescriptionFeature& feature = description->features[i];
    // Both lookups use the same description and index, so the two numbers mean the same feature.
    // Comparing selections rather than raw bytes leaves out devmode differences that belong to no
    // feature.
    const LONG old = printdriver::GetSelection(*description, before, i);
    const LONG now = printdriver::GetSelection(*description, after, i);
    if (old == now) continue;
    // A parameter changed from 3 to 5 is listed as its feature's text followed by ": 3 -> 5".
    std::cout << win32::Utf16ToUtf8(feature.text) << ": " << SelectionText(feature, old) << " -> "
              << SelectionText(feature, now) << "\n";
    ++changed;
  }
  if (changed == 0) std::cout << "nothing changed\n";
  // Flushed here so that the list is out before finish takes the road down.
  std::cout << std::flush;
  return finish(0);
}
