/*
 * Gives access by name to the settings in the private part of the devmode and hides the driver
 * items that the plug-in replaces. The constructor derives flags from the printer record and uses
 * them to split the feature layout: present features become readable and writable fields, absent
 * ones join the names to hide. The private part belongs to the caller, and the methods that need
 * it return E_PENDING when it is null. Resetting and copying both end with a header of this
 * build's size, signature and version.
 */
#include "ui/UiProperties.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "filters/common/framework/CXDException.h"
#include "trace/Trace.h"

namespace {

// The class driver's items the plug-in's pages always show in its place.
const char* const kAlwaysHandled[] = {
    "Memory",
    "Resolution",
    "ColorMode",
    "Halftone",
    "PageFrontPrintAndTopcoat",
    "PageFrontTopcoatException",
    "PageBackPrintAndTopcoat",
    "PageBackTopcoatException",
    "JobRibbonType",
    "PageApplyTopcoatToTextAndGraphicsOnly",
    "PageFrontPrintAndErase",
    "PageFrontRetransferPrint",
    "PageFrontRetransferBlockPrint",
    "PageBackRetransferPrint",
    "PageBackRetransferInhibitPrint",
    "JobColorAdjustmentBrightness",
    "JobColorAdjustmentContrast",
    "JobColorAdjustmentRed",
    "JobColorAdjustmentBlue",
    "JobColorAdjustmentGreen",
    "JobPrintMode",
    "JobPrintModeCustomColorDpi",
    "JobPrintModeCustomMonochromeDpi",
    "PageFrontCustomTopcoatBitmap",
    "PageBackCustomTopcoatBitmap",
    "JobLamination1Options",
    "JobLamination2Options",
    "JobDebowCard",
    "JobRewriteCard",
    "JobRetransferPassBack",
    "JobRetransferPassFront",
};

// Most fields count only when they equal 1, but the colour and resolution fields count when
// nonzero. Engine type 1 sets Retransfer and ColorMode; type 0 on an enhanced printer sets
// OneBitBlack and DirectToCardColorMode instead.
PrinterFlags DeriveFlags(const CPrinterInfo& p, bool pooled) {
  using F = PrinterFlag;
  PrinterFlags f;
  const bool retransfer = p.PrintEngineType == 1;
  const bool enhancedDirect = p.PrintEngineType == 0 && p.EnhancedDTCPrinter == 1;
  f[F::SixInputHopper] = p.SixInputhopper == 1;
  f[F::ThreeInThreeOutHopper] = p.ThreeInputThreeOutputHopper == 1;
  // A second station alone also sets Laminator, so SecondLaminator never appears without it.
  f[F::Laminator] = p.L1Laminate == 1 || p.L2Laminate == 1;
  f[F::SecondLaminator] = p.L2Laminate == 1;
  f[F::LaminatorImpresser] = p.LaminatorImpresser == 1;
  f[F::TactileImpresser] = p.TactileImpresser == 1;
  f[F::Pooled] = pooled;
  f[F::Retransfer] = retransfer;
  f[F::OneBitBlack] = enhancedDirect;
  f[F::Retransfer300DpiColor] = retransfer && p.Color300x300 != 0;
  f[F::EmbosserTopping] = p.EmbossModuleTop == 1;
  f[F::ObscureBlackPanel] = p.ObscureBlackPanel == 1;
  f[F::CardEjectSide] = true;
  f[F::ColorMode] = retransfer;
  f[F::DirectToCardColorMode] = enhancedDirect;
  f[F::Dpi600] = p.Color600x600 != 0 || p.Monochrome600x600 != 0;
  return f;
}

// Writes the low byte first and drops what does not fit: 300 in two bytes becomes 2C 01, and -2
// becomes FE FF. The width must not exceed 4, because a shift by 32 bits or more is undefined.
void WriteNumber(BYTE* at, std::size_t width, std::int32_t value) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<BYTE>(static_cast<std::uint32_t>(value) >> (8 * i));
}

}  // namespace

CUiProperties::CUiProperties(POEM_DMEXTRAHEADER privatePart, const CPrinterInfo& printer, bool pooled)
    : _privatePart(privatePart), _flags(DeriveFlags(printer, pooled)) {
  try {
    BuildTables();
  } catch (const std::bad_alloc&) {
    // Empties the tables and reports the failure as the framework's own exception type, carrying
    // E_OUTOFMEMORY.
    _features.clear();
    _handled.clear();
    throw CXDException(E_OUTOFMEMORY);
  }
}

// A feature that fails its presence test gets no field, so reading or writing it returns
// E_INVALIDARG. A name that enters the hide list twice does no more than set the same flag again.
void CUiProperties::BuildTables() {
  for (const PrivateFeature& feature : PrivateFeatureLayout()) {
    if (feature.present(_flags))
      _features[feature.name] = Field{feature.width, feature.offset};
    else
      _handled.emplace_back(feature.name);
  }
  _handled.insert(_handled.end(), std::begin(kAlwaysHandled), std::end(kAlwaysHandled));
}

HRESULT CUiProperties::GetFeatureValue(const char* name, void* buffer, std::size_t length) const {
  if (!_privatePart) return E_PENDING;
  try {
    auto it = name ? _features.find(name) : _features.end();
    if (it == _features.end() || !buffer) return E_INVALIDARG;
    // Reading demands the exact width, so the caller's buffer is either filled completely or left
    // alone.
    if (length != it->second.size) return kInsufficientBuffer;
    std::memcpy(buffer, reinterpret_cast<const BYTE*>(_privatePart) + it->second.offset, length);
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CUiProperties::SetFeatureValue(const char* name, const void* data, std::size_t length) {
  if (!_privatePart) return E_PENDING;
  try {
    auto it = name ? _features.find(name) : _features.end();
    if (it == _features.end() || !data) return E_INVALIDARG;
    // Writing accepts fewer bytes than the field has and leaves the rest as they were: the single
    // byte 05 written over a four-byte 0x102 gives 0x105.
    if (length > it->second.size) return kInsufficientBuffer;
    std::memcpy(reinterpret_cast<BYTE*>(_privatePart) + it->second.offset, data, length);
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CUiProperties::WriteHeader() {
  if (!_privatePart) return E_PENDING;
  _privatePart->dwSize = kPrivateDevModeSize;
  _privatePart->dwSignature = kPrivateDevModeSignature;
  _privatePart->dwVersion = kPrivateDevModeVersion;
  return S_OK;
}

// Touches only features that are present and have an initial value; other fields keep their bytes.
HRESULT CUiProperties::SetDefaults() {
  if (!_privatePart) return E_PENDING;
  WriteHeader();
  auto* bytes = reinterpret_cast<BYTE*>(_privatePart);
  for (const PrivateFeature& feature : PrivateFeatureLayout())
    if (feature.initial && feature.present(_flags))
      WriteNumber(bytes + feature.offset, feature.width, *feature.initial);
  // Cleared after the loop, so zero wins over any default written at these two offsets.
  bytes[16] = 0;
  bytes[17] = 0;
  return S_OK;
}

HRESULT CUiProperties::CopyFrom(const CUiProperties* other) {
  if (!other) return E_POINTER;
  if (!_privatePart || !other->_privatePart) return E_PENDING;
  // Without the expected signature the source's fields mean nothing here, so none are copied.
  if (other->_privatePart->dwSignature != kPrivateDevModeSignature) return SetDefaults();
  // Defaults go in first to cover a shorter source: if it is 20 bytes smaller, the last 20 bytes
  // keep their defaults. The minimum below also stops a larger source from running past this part.
  SetDefaults();
  const std::size_t size = std::min<std::size_t>(kPrivateDevModeSize, other->_privatePart->dwSize);
  if (other->_privatePart != _privatePart) std::memmove(_privatePart, other->_privatePart, size);
  // The copy brought the source's size and version along, so the header is written again.
  return WriteHeader();
}

HRESULT CUiProperties::Validate() { return WriteHeader(); }

HRESULT CUiProperties::HideHandledFeatures(OEMCUIPPARAM* param) {
  if (!param) return E_POINTER;
  if (!param->pDrvOptItems) return E_PENDING;
  for (const std::string& name : _handled) {
    OPTITEM* item = nullptr;
    const HRESULT hr = FindDriverOptItem(param, name.c_str(), &item);
    // A driver need not offer every item. Any other failure stops the loop, with the items before
    // it already hidden.
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) continue;
    if (FAILED(hr)) return hr;
    item->Flags |= OPTIF_HIDE;
  }
  OPTITEM* colorMode = nullptr;
  // The colour mode item is optional too, so its absence still counts as success.
  if (FAILED(FindDriverOptItem(param, "DocumentColorModeDS", &colorMode))) return S_OK;
  if (!colorMode->pOptType || !colorMode->pOptType->pOptParam) return S_OK;
  OPTTYPE& type = *colorMode->pOptType;
  for (WORD i = 0; i < type.Count; ++i) {
    OPTPARAM& option = type.pOptParam[i];
    if (!option.pData || std::u16string_view(option.pData) != u"NQ/HX") continue;
    if (_flags[PrinterFlag::Dpi600]) {
      option.Flags |= OPTPF_DISABLED;
      // A disabled option must not stay selected; the choice falls back to the first option and
      // the item is marked as changed.
      if (colorMode->Sel == i) {
        colorMode->Sel = 0;
        colorMode->Flags |= OPTIF_CHANGED;
      }
    } else {
      // Lifts a disable bit that is already set on the driver's item when the printer has no 600
      // dpi mode.
      option.Flags &= static_cast<BYTE>(~OPTPF_DISABLED);
    }
  }
  return S_OK;
}

// The result points into the driver's own data and is not a copy. Items without user data have no
// keyword and give null.
const char* DriverOptItemKeyword(const OPTITEM* item) {
  if (!item || !item->UserData) return nullptr;
  return reinterpret_cast<const USERDATA*>(item->UserData)->pKeyWordName;
}

// Compares only as many characters as the keyword has, so "Memory" would also find "MemoryX", and
// the first match in driver order wins. The output is written only on success.
HRESULT FindDriverOptItem(const OEMCUIPPARAM* param, const char* keyword, OPTITEM** item) {
  if (!param || !param->pDrvOptItems || !keyword || !item) return E_INVALIDARG;
  const std::size_t length = std::strlen(keyword);
  for (DWORD i = 0; i < param->cDrvOptItems; ++i) {
    const char* name = DriverOptItemKeyword(&param->pDrvOptItems[i]);
    if (name && std::strncmp(name, keyword, length) == 0) {
      *item = &param->pDrvOptItems[i];
      return S_OK;
    }
  }
  TRACE_WARNING("FindDriverOptItem: no item for %s", keyword);
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}
