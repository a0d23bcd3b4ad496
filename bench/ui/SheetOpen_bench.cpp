// Opening the plug-in's sheets: the printing preferences (DocumentPropertiesW with DM_IN_PROMPT)
// and the printer properties (PrinterProperties), each until its first page is shown and then
// cancelled, headless, with the print system as the spooler daemon in its own process, the
// language monitor and the printer emulator. Beside them the same bidi requests (recorded at one
// opening of each sheet) sent alone by a bare client. The figure asked: at most 2 times the bare
// requests; over many openings the heap of this process and its live GDI objects stay flat.
//
//   ui_sheet_bench [--repetitions N] [--opens N] [--heap-opens N]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "PrintRoad.h"
#include "UiBenchFigures.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/system/CoInitializeGuard.h"
#include "imaging/wingdi.h"
#include "printdriver/DocumentProperties.h"
#include "spooler/SpoolerStore.h"
#include "spooler/bidispl.h"
#include "spooler/winspool.h"
#include "ui/PropertySheetHost.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"

namespace fs = std::filesystem;
using uibench::Figures;
using uibench::HeapInUse;
using uibench::Measure;
using uibench::PrintLine;

namespace {

constexpr char16_t kQueue[] = u"Orvanta";

int Fail(const std::string& what) {
  std::fprintf(stderr, "ui_sheet_bench: %s\n", what.c_str());
  return 1;
}

// One IBidiSpl call as a sheet sent it.
struct Send {
  std::u16string queue, action;
  std::vector<std::u16string> schemas;
};

// The sheet's bidi calls while `open` runs.
template <class Open>
std::vector<Send> Record(Open open) {
  std::mutex lock;
  std::vector<Send> sends;
  spooler::SetBidiSendObserver(
      [&](const std::u16string& queue, const std::u16string& action, const std::vector<std::u16string>& schemas) {
        std::lock_guard guard(lock);
        sends.push_back({queue, action, schemas});
      });
  open();
  spooler::SetBidiSendObserver(nullptr);
  return sends;
}

// The same calls from a bare client: each bound, sent and unbound as the sheet's were.
bool Replay(const std::vector<Send>& sends) {
  for (const Send& send : sends) {
    CComPtr<IBidiSpl> spl;
    if (FAILED(spl.CoCreateInstance(CLSID_BidiSpl)) || FAILED(spl->BindDevice(send.queue.c_str(), BIDI_ACCESS_USER)))
      return false;
    std::vector<CComPtr<IBidiRequest>> requests(send.schemas.size());
    for (std::size_t i = 0; i < send.schemas.size(); ++i)
      if (FAILED(requests[i].CoCreateInstance(CLSID_BidiRequest)) ||
          FAILED(requests[i]->SetSchema(send.schemas[i].c_str())))
        return false;
    HRESULT hr = E_FAIL;
    if (requests.size() == 1) {
      hr = spl->SendRecv(send.action.c_str(), requests[0]);
    } else {
      CComPtr<IBidiRequestContainer> container;
      hr = container.CoCreateInstance(CLSID_BidiRequestContainer);
      for (auto& request : requests)
        if (SUCCEEDED(hr)) hr = container->AddRequest(request);
      if (SUCCEEDED(hr)) hr = spl->MultiSendRecv(send.action.c_str(), container);
    }
    spl->UnbindDevice();
    if (FAILED(hr)) return false;
  }
  return true;
}

void PrintSends(const char* sheet, const std::vector<Send>& sends) {
  std::printf("%s sends %zu bidi calls:", sheet, sends.size());
  for (const Send& send : sends)
    for (const std::u16string& schema : send.schemas) std::printf(" %s", win32::Utf16ToUtf8(schema).c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5, opens = 10, heapOpens = 100;
  if (const int exit = uibench::ParseCounts(
          argc, argv, "ui_sheet_bench",
          "ui_sheet_bench [--repetitions N] [--opens N] [--heap-opens N]\n"
          "  the printing preferences and the printer properties opened until their first page shows,\n"
          "  beside the same bidi requests sent alone; then the heap and live GDI objects over many openings\n",
          {{"--repetitions", &repetitions}, {"--opens", &opens}, {"--heap-opens", &heapOpens}});
      exit >= 0)
    return exit;
  std::string folder;
  printroad::RoadOptions options = uibench::BenchRoadOptions("vlq07-sheet-bench", folder);
  options.spoolerDaemon = true;
  printroad::PrintRoad road;
  std::string error;
  if (!road.Start(options, error)) return Fail(error);
  int result = 0;
  {
    CoInitializeGuard com;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(kQueue, &printer, nullptr)) return Fail("the road's queue does not open");
    const LONG size = DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0);
    if (size <= 0) return Fail("the queue gives no devmode size");
    std::vector<BYTE> devmode(static_cast<std::size_t>(size));
    // Every sheet of this thread is cancelled as soon as it shows its first page.
    int shown = 0;
    ui::PropertySheetHost host([&](ui::PropertySheetHost& h) {
      if (h.PageCount() > 0) ++shown;
      h.Cancel();
    });
    auto preferences = [&] {
      const int before = shown;
      const LONG answer = DocumentPropertiesW(nullptr, printer, nullptr, reinterpret_cast<PDEVMODEW>(devmode.data()),
                                              nullptr, DM_IN_PROMPT | DM_OUT_BUFFER);
      return answer == IDCANCEL && shown == before + 1;
    };
    auto properties = [&] {
      const int before = shown;
      PrinterProperties(nullptr, printer);
      return shown == before + 1;
    };
    bool ok = preferences() && properties();  // every module loaded
    const std::vector<Send> preferenceSends = Record(preferences);
    const std::vector<Send> propertySends = Record(properties);
    if (!ok) {
      result = Fail("a sheet did not open");
    } else {
      PrintSends("the printing preferences", preferenceSends);
      PrintSends("the printer properties", propertySends);
      ok = Replay(preferenceSends) && Replay(propertySends);
      if (!ok) result = Fail("the bare client's requests fail");
    }
    if (result == 0) {
      const Figures doc = Measure(repetitions, opens, preferences, ok);
      const Figures docBare = Measure(
          repetitions, opens, [&] { return Replay(preferenceSends); }, ok);
      const Figures dev = Measure(repetitions, opens, properties, ok);
      const Figures devBare = Measure(
          repetitions, opens, [&] { return Replay(propertySends); }, ok);
      if (!ok) return Fail("a sheet or a bare request failed");
      std::printf("opening a sheet until its first page shows, %d repetitions of %d (median per opening):\n",
                  repetitions, opens);
      PrintLine("printing preferences (DM_IN_PROMPT)", doc);
      PrintLine("  the same bidi requests, bare", docBare);
      PrintLine("printer properties", dev);
      PrintLine("  the same bidi requests, bare", devBare);
      std::printf("printing preferences over their bare requests: %.2f (figure: at most 2)\n",
                  doc.median / docBare.median);
      std::printf("printer properties over their bare requests: %.2f (figure: at most 2)\n",
                  dev.median / devBare.median);

      const std::size_t heapBefore = HeapInUse();
      const int gdiBefore = imaging::LiveGdiObjectCount();
      for (int i = 0; i < heapOpens; ++i) ok = preferences() && properties() && ok;
      const std::size_t heapAfter = HeapInUse();
      const int gdiAfter = imaging::LiveGdiObjectCount();
      if (!ok) return Fail("a sheet failed during the heap run");
      std::printf("over %d openings of both sheets: heap %zu -> %zu bytes (%+.1f KiB), live GDI objects %d -> %d\n",
                  heapOpens, heapBefore, heapAfter,
                  (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1024.0, gdiBefore, gdiAfter);
    }
    ClosePrinter(printer);
  }
  road.Stop();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
