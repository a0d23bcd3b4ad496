// The filters' configuration files over any bytes: the first byte picks the file (its low four
// bits) and the side or flags (its high bits), the rest becomes that file in the fuzz process's
// own machine root, and the file's reader takes it.
// - KBlock.INI: the renderer's K-prevention rectangle and gray threshold of either side, and the
//   rectangle in pixels at the renderer's resolutions.
// - RasterizationConverter.INI: the 1-bpp threshold, always within 0..255.
// - ColorTrap.INI: the trap settings of either side, clamped by the trap application's settings
//   into the ranges the trap engine takes, their directions parsed.
// - KMask.INI: the black-panel mask settings for a side, hopper and mask text from the input;
//   every external mask is a plain file of the bitmaps folder, the mask count 2, 3 or 5.
// - PrinterSettings.ini: the options of a queue whose name is the input's first line.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "FuzzMachineRoot.h"
#include "com/ComBase.h"
#include "com/OleAuto.h"
#include "common/files/ConfigFile.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/MSRenderer/XpsRasterizationService.h"
#include "filters/MSRenderer/colortrap/ColorTrapSettings.h"
#include "filters/MSRenderer/colortrap/PrintTrapConfiguration.h"
#include "filters/MSRenderer/colortrap/TrapApplicationSettings.h"
#include "filters/MSRenderer/imaging/WicUtil.h"
#include "filters/MSRenderer/kmask/KPanelMaskSet.h"
#include "filters/common/FilterConfigFiles.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "xps/PropertyBag.h"

namespace {

void WriteFile(int index, std::string_view bytes) {
  const std::filesystem::path path = win32::MapPath(GetConfigFilePath(index));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void KBlock(std::uint8_t pick) {
  MSRendererFilter filter;
  filter.LoadKBlockSettings(pick & 0x10);
  for (double dpi : {300.0, 600.0, 1200.0}) KPreventionToPixels(filter.kPreventionRectangle, dpi, dpi);
}

void RasterizationConverter() {
  XpsRasterizationService service;
  FUZZ_CHECK(service.SettingsPresent());
  FUZZ_CHECK(service.OneBppThreshold() >= 0 && service.OneBppThreshold() <= 255);
}

// One or more of the letters L, R, U and D.
bool IsDirection(const std::u16string& text) {
  return !text.empty() && text.find_first_not_of(u"LRUD") == std::u16string::npos;
}

void ColorTrap(std::uint8_t pick) {
  ColorTrapSide side;
  side.isFront = pick & 0x10 ? 1 : 0;
  ColorTrapSettings settings;
  ReadColorTrapSettings(side, settings);
  TrapApplicationSettings application;
  application.Apply(settings);
  FUZZ_CHECK(application.GetColorPixelSpread() >= 0 && application.GetColorPixelSpread() <= 5);
  FUZZ_CHECK(application.GetMonoPixelSpread() >= 0 && application.GetMonoPixelSpread() <= 5);
  FUZZ_CHECK(application.GetGrayscaleVariance() <= 20);
  FUZZ_CHECK(application.GetParallelRowBlockSize() >= 100 && application.GetParallelRowBlockSize() <= 2000);
  FUZZ_CHECK(application.GetColorToGrayAlgorithm() >= 0 && application.GetColorToGrayAlgorithm() <= 11);
  FUZZ_CHECK(application.GetSpreadGradient() >= 0 && application.GetSpreadGradient() <= 2);
  FUZZ_CHECK(IsDirection(application.GetColorTrapDirection()));
  FUZZ_CHECK(IsDirection(application.GetMonoTrapDirection()));
  PrintTrapConfiguration configuration(
      application.GetColorPixelSpread(), application.GetColorTrapDirection(), application.GetMonoPixelSpread(),
      application.GetMonoTrapDirection(), application.GetGrayscaleVariance(), application.GetWhiteThreshold(),
      application.GetSpreadGradient(), application.GetColorToGrayAlgorithm(), application.GetLeaveGrayOnColorLayer());
  FUZZ_CHECK(configuration.GetColorTrapDirections() != kTrapNone);
  configuration.GetColorGradientTable();
  // The directions as the file spells them, before the clamps.
  ParseTrapDirections(settings.colorTrapDirection);
  ParseTrapDirections(settings.monoTrapDirection);
}

void KMask(std::uint8_t pick, std::uint8_t hopper, const std::u16string& maskText) {
  KPanelMaskSet masks;
  const int result = masks.PrepareKPanelMasks(pick & 0x10, maskText, hopper, pick & 0x20 ? 1 : 0);
  FUZZ_CHECK(result == 0 || result == kKMaskRetransferError);
  FUZZ_CHECK(masks.maskCount == 2 || masks.maskCount == 3 || masks.maskCount == 5);
  for (const auto& [name, path] : masks.externalFiles) {
    if (path.empty()) continue;
    const std::size_t folder = path.rfind(u"\\bitmaps\\");
    FUZZ_CHECK(folder != std::u16string::npos);
    const std::u16string file = path.substr(folder + 9);
    FUZZ_CHECK(!file.empty() && file.find_first_of(u"\\/:") == std::u16string::npos &&
               file.find(u"..") == std::u16string::npos);
  }
}

void PrinterSettings(const std::u16string& queue) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 7;
  FUZZ_CHECK(SUCCEEDED(bag->AddProperty(u"PrintJobId", &value)));
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(queue.data(), static_cast<UINT>(queue.size()));
  FUZZ_CHECK(SUCCEEDED(bag->AddProperty(u"PrinterName", &value)));
  VariantClear(&value);
  PrinterSupplyAndOptions options(bag);
  options.IsPrintToFile();
  try {
    if (options.ReadFilePrinterOptions()) {
      FUZZ_CHECK(options._BestColorLongEdgeDpi == 300 || options._BestColorLongEdgeDpi == 600);
      FUZZ_CHECK(options.GetJobOptionValue(Option_PrintedToFile));
    }
  } catch (HRESULT hr) {
    FUZZ_CHECK(FAILED(hr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseOwnMachineRoot("filter-ini");
  FUZZ_CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t pick = input.Byte();
  switch ((pick & 0x0F) % 5) {
    case 0:
      WriteFile(CONFIG_FILE_KBLOCK, input.Rest());
      KBlock(pick);
      break;
    case 1:
      WriteFile(CONFIG_FILE_RASTERIZATION_CONVERTER, input.Rest());
      RasterizationConverter();
      break;
    case 2:
      WriteFile(CONFIG_FILE_COLOR_TRAP, input.Rest());
      ColorTrap(pick);
      break;
    case 3: {
      // The hopper, then the mask text up to the first line end, then the file.
      const std::uint8_t hopper = input.Byte();
      std::string_view rest = input.Rest();
      const std::size_t end = rest.find('\n');
      const std::u16string maskText = end == std::string_view::npos ? u"" : win32::Utf8ToUtf16(rest.substr(0, end));
      WriteFile(CONFIG_FILE_KMASK, end == std::string_view::npos ? rest : rest.substr(end + 1));
      KMask(pick, hopper, maskText);
      break;
    }
    default: {
      // The queue's name up to the first line end, then the file.
      std::string_view rest = input.Rest();
      const std::size_t end = rest.find('\n');
      const std::u16string queue = end == std::string_view::npos ? u"" : win32::Utf8ToUtf16(rest.substr(0, end));
      WriteFile(CONFIG_FILE_PRINTER_SETTINGS, end == std::string_view::npos ? rest : rest.substr(end + 1));
      PrinterSettings(queue);
      break;
    }
  }
  return 0;
}
