// The plug-in's private devmode part: an 88-byte block that the class driver appends to every
// devmode of the printer. It starts with OEM_DMEXTRAHEADER (size 88, signature 0x74C22A0D,
// version 1) and holds one field per private print-schema feature at a fixed offset, a byte or a
// 32-bit little-endian signed number. Which features a printer's block holds depends on the
// printer (PrivateFeature::present, over the UI model's printer flags).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "win32/WinTypes.h"

inline constexpr DWORD kPrivateDevModeSize = 88;
inline constexpr DWORD kPrivateDevModeSignature = 0x74C22A0D;
inline constexpr DWORD kPrivateDevModeVersion = 1;

// The printer flags a feature's presence depends on (numbered as the UI model numbers them).
enum class PrinterFlag : int {
  SixInputHopper = 1,
  ThreeInThreeOutHopper,
  Laminator,
  SecondLaminator,
  LaminatorImpresser,
  TactileImpresser,
  Pooled,
  Retransfer,
  OneBitBlack,
  Retransfer300DpiColor,
  EmbosserTopping,
  ObscureBlackPanel,
  CardEjectSide,
  ColorMode,
  DirectToCardColorMode,
  Dpi600,
};

struct PrinterFlags {
  bool values[16] = {};
  bool operator[](PrinterFlag flag) const { return values[static_cast<int>(flag) - 1]; }
  bool& operator[](PrinterFlag flag) { return values[static_cast<int>(flag) - 1]; }
};

struct PrivateFeature {
  const char* name;
  std::size_t offset;
  std::size_t width;                    // 1 or 4
  std::optional<std::int32_t> initial;  // the default; none: the class driver's bytes stay
  bool (*present)(const PrinterFlags&);
};

// Every feature of the block, in offset order.
std::span<const PrivateFeature> PrivateFeatureLayout();
