// The user-interface plug-in's cost on each job: the ticket the spooler makes from the queue's
// default devmode for every job (PTOpenProvider, PTConvertDevModeToPrintTicket, PTCloseProvider)
// through the class driver with the plug-in, through the class driver alone (the same
// description without its plug-in, the same devmode), and a bare status request
// ("\Printer.PrinterStatus:Read", the one the plug-in's provider sends) to the same language
// monitor and printer emulator over USB. The figure asked of the plug-in: at most the class
// driver alone plus 1.5 times the bare request. Then the heap of this process before and after a
// run of conversions with the plug-in.
//
//   ui_bench [--repetitions N] [--conversions N] [--heap-conversions N]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "PrintRoad.h"
#include "UiBenchFigures.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Stream.h"
#include "common/BidiPrinterInfo.h"
#include "common/system/CoInitializeGuard.h"
#include "printdriver/DocumentProperties.h"
#include "printdriver/DriverDescription.h"
#include "spooler/FakeSpooler.h"
#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "win32/MachineRoot.h"
#include "xps/prntvpt.h"

namespace fs = std::filesystem;
using uibench::Figures;
using uibench::HeapInUse;
using uibench::Measure;
using uibench::PrintLine;

namespace {

constexpr char16_t kPluginQueue[] = u"Orvanta";  // the road's queue, whose driver names the plug-in
constexpr char16_t kBareQueue[] = u"Orvanta Without Plug-in";
constexpr char16_t kBareDriver[] = u"Orvanta Without Plug-in";
constexpr char16_t kBareDescription[] = u"vlq07drvbare.gpd";
constexpr char16_t kStatusPath[] = u"\\Printer.PrinterStatus:Read";

int Fail(const std::string& what) {
  std::fprintf(stderr, "ui_bench: %s\n", what.c_str());
  return 1;
}

std::string DriverFolder() {
  std::u16string folder;
  spooler::SpoolerStore::GetDriverDirectory(spooler::kDefaultEnvironment, folder);
  return win32::MapPath(folder + u"\\3");
}

// The plug-in module and a second queue on the road's port whose driver has the same description
// without the plug-in.
std::string InstallQueues(const std::string& binFolder) {
  const std::string folder = DriverFolder();
  std::error_code ec;
  fs::copy_file(binFolder + "/libvlq07UI.so", folder + "/libvlq07UI.so", fs::copy_options::overwrite_existing, ec);
  if (ec) return "the plug-in cannot be installed: " + ec.message();
  std::ifstream in(folder + "/vlq07drv.gpd", std::ios::binary);
  std::string description(std::istreambuf_iterator<char>(in), {});
  // The description names a plug-in module that is not there: the class driver works without.
  const std::string plugin = "\"plugin\": \"vlq07UI.dll\"";
  const std::size_t at = description.find(plugin);
  if (at == std::string::npos) return "the installed description names no plug-in";
  description.replace(at, plugin.size(), "\"plugin\": \"vlq07NoPlugin.dll\"");
  std::ofstream(folder + "/vlq07drvbare.gpd", std::ios::binary) << description;
  spooler::DriverRecord road;
  if (spooler::SpoolerStore::GetDriver(u"Orvanta", spooler::kDefaultEnvironment, road) != ERROR_SUCCESS)
    return "the road's driver is not installed";
  spooler::DriverRecord bare = road;
  bare.name = kBareDriver;
  bare.dataFile = kBareDescription;
  if (DWORD e = spooler::SpoolerStore::AddDriver(bare)) return "the bare driver: error " + std::to_string(e);
  spooler::PrinterRecord queue;
  if (spooler::SpoolerStore::GetPrinter(kPluginQueue, queue) != ERROR_SUCCESS) return "the road's queue is missing";
  queue.name = kBareQueue;
  queue.driver = kBareDriver;
  queue.devmode.clear();
  if (DWORD e = spooler::SpoolerStore::AddPrinter(queue)) return "the bare queue: error " + std::to_string(e);
  std::shared_ptr<const printdriver::DriverDescription> check;
  std::string error;
  if (printdriver::QueueDescription(kBareQueue, check, error) != ERROR_SUCCESS || !check)
    return "the description without the plug-in does not read: " + error;
  return {};
}

std::vector<BYTE> DefaultDevMode(const std::u16string& queue) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(queue.c_str(), &printer, nullptr)) {
    std::fprintf(stderr, "ui_bench: the queue does not open (%u)\n", GetLastError());
    return {};
  }
  const LONG size = DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0);
  if (size <= 0) std::fprintf(stderr, "ui_bench: the queue gives no devmode size (%u)\n", GetLastError());
  std::vector<BYTE> dm(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (dm.empty() || DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(dm.data()), nullptr,
                                        DM_OUT_BUFFER) != IDOK)
    dm.clear();
  ClosePrinter(printer);
  return dm;
}

// One job's ticket as the spooler makes it.
bool Convert(const std::u16string& queue, std::vector<BYTE>& dm) {
  HPTPROVIDER provider = nullptr;
  if (FAILED(PTOpenProvider(queue.c_str(), 1, &provider))) return false;
  CComPtr<IStream> ticket;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &ticket);
  if (SUCCEEDED(hr))
    hr = PTConvertDevModeToPrintTicket(provider, static_cast<ULONG>(dm.size()), reinterpret_cast<PDEVMODEW>(dm.data()),
                                       kPTJobScope, ticket);
  PTCloseProvider(provider);
  return SUCCEEDED(hr);
}

bool BareRequest() {
  try {
    return !BidiGetAnswer(kPluginQueue, kStatusPath).text.empty();
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5, conversions = 50, heapConversions = 1000;
  if (const int exit = uibench::ParseCounts(
          argc, argv, "ui_bench",
          "ui_bench [--repetitions N] [--conversions N] [--heap-conversions N]\n"
          "  each job's ticket through the class driver with the user-interface plug-in, beside the\n"
          "  class driver alone and a bare status request; then the heap over many conversions\n",
          {{"--repetitions", &repetitions}, {"--conversions", &conversions}, {"--heap-conversions", &heapConversions}});
      exit >= 0)
    return exit;
  std::string folder;
  printroad::RoadOptions options = uibench::BenchRoadOptions("vlq07-ui-bench", folder);
  printroad::PrintRoad road;
  std::string error;
  if (!road.Start(options, error)) return Fail(error);
  if (std::string e = InstallQueues(options.binFolder); !e.empty()) return Fail(e);
  CoInitializeGuard com;
  std::vector<BYTE> withPlugin = DefaultDevMode(kPluginQueue);
  if (withPlugin.empty()) return Fail("the road's queue gives no default devmode");
  // The class driver alone converts its own default devmode: the same settings without the
  // plug-in's part.
  std::vector<BYTE> alone = DefaultDevMode(kBareQueue);
  if (alone.empty()) return Fail("the queue without the plug-in gives no default devmode");
  std::printf("devmode %zu bytes with the plug-in's part, %zu without\n", withPlugin.size(), alone.size());

  bool ok = true;
  // Warm-up: every module loaded, the printer's status cached by the monitor.
  for (int i = 0; i < 10; ++i) ok = Convert(kPluginQueue, withPlugin) && Convert(kBareQueue, alone) && BareRequest();
  if (!Convert(kPluginQueue, withPlugin)) return Fail("the conversion with the plug-in fails");
  if (!Convert(kBareQueue, alone)) return Fail("the conversion without the plug-in fails");
  if (!BareRequest()) return Fail("the bare request fails");
  if (!ok) return Fail("a conversion or the bare request failed during the warm-up");
  const Figures plugin = Measure(
      repetitions, conversions, [&] { return Convert(kPluginQueue, withPlugin); }, ok);
  const Figures driver = Measure(
      repetitions, conversions, [&] { return Convert(kBareQueue, alone); }, ok);
  const Figures bare = Measure(repetitions, conversions, BareRequest, ok);
  if (!ok) return Fail("a conversion or the bare request failed");
  std::printf("per-job conversion, %d repetitions of %d (median per operation):\n", repetitions, conversions);
  PrintLine("class driver with the plug-in", plugin);
  PrintLine("class driver alone", driver);
  PrintLine("bare \\Printer.PrinterStatus:Read request", bare);
  const double ratio = (plugin.median - driver.median) / bare.median;
  std::printf("the plug-in's part over the bare request: %.2f (figure: at most 1.5)\n", ratio);

  // The heap of this process over a run of conversions, with the plug-in and without it.
  for (const auto& [name, queue, devmode] : {std::tuple{"with the plug-in", kPluginQueue, &withPlugin},
                                             std::tuple{"class driver alone", kBareQueue, &alone}}) {
    const std::size_t before = HeapInUse();
    for (int i = 0; i < heapConversions; ++i) ok = Convert(queue, *devmode) && ok;
    const std::size_t after = HeapInUse();
    if (!ok) return Fail("a conversion failed during the heap run");
    std::printf("heap in use over %d conversions %s: %zu -> %zu bytes (%+.1f KiB)\n", heapConversions, name, before,
                after, (static_cast<double>(after) - static_cast<double>(before)) / 1024.0);
  }
  {
    const std::size_t before = HeapInUse();
    for (int i = 0; i < heapConversions; ++i) ok = BareRequest() && ok;
    const std::size_t after = HeapInUse();
    if (!ok) return Fail("a bare request failed during the heap run");
    std::printf("heap in use over %d bare requests: %zu -> %zu bytes (%+.1f KiB)\n", heapConversions, before, after,
                (static_cast<double>(after) - static_cast<double>(before)) / 1024.0);
  }
  road.Stop();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
