/*
 * Turns a side's colour PNG into a trapped colour page and a K panel by running TrapApplication on
 * it with the side's settings. On false, trappedColorPng is empty if there was no colour page, and
 * otherwise holds the untrapped page.
 */
#include "filters/MSRenderer/colortrap/ApplyColorTrap.h"

#include <string>

#include "filters/MSRenderer/colortrap/TrapApplication.h"
#include "filters/common/imaging/PngPixelMerge.h"
#include "trace/Trace.h"

bool ApplyColorTrap(const ColorTrapSide& side, const std::vector<BYTE>& colorPng, std::vector<BYTE>& trappedColorPng,
                    std::vector<BYTE>& kPanelPng) {
  if (colorPng.empty()) {
    TRACE_ERROR("ApplyColorTrap: failure, the side has no colour page to trap");
    trappedColorPng.clear();
    return false;
  }
  CComPtr<IStream> stream = CreatePngStream(std::string(colorPng.begin(), colorPng.end()));
  // Rewinds the stream so that reading starts at the first byte of the PNG.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ColorTrapSettings settings;
  ReadColorTrapSettings(side, settings);
  bool trapped = false;
  {
    // The block destroys the application before its result is judged and trappedColorPng is
    // perhaps overwritten.
    TrapApplication application(stream, settings);
    trapped = application.Run(trappedColorPng, kPanelPng);
  }
  if (!trapped) {
    TRACE_ERROR(
        "ApplyColorTrap: failure, the colour page (%zu bytes) gives no trapped layers; the side keeps its images",
        colorPng.size());
    trappedColorPng = colorPng;
    return false;
  }
  TRACE_INFO("ApplyColorTrap: sucess (%s side)", side.isFront ? "front" : "back");
  return true;
}
