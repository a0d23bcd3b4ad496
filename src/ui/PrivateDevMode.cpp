/*
 * Holds the table that describes the private devmode block: for each feature its name, offset,
 * width, default and a test of whether a given printer has it. Callers get a read-only view of it
 * from PrivateFeatureLayout and call a row's test with the printer's flags to see whether the
 * field applies. The table and its tests are constant and keep no state.
 */
#include "ui/PrivateDevMode.h"

namespace {

using F = PrinterFlag;

bool Always(const PrinterFlags&) { return true; }
bool NotRetransfer(const PrinterFlags& f) { return !f[F::Retransfer]; }
bool Retransfer(const PrinterFlags& f) { return f[F::Retransfer]; }
bool OneBitBlack(const PrinterFlags& f) { return f[F::OneBitBlack]; }
// The three-in-three-out hopper takes precedence: with both flags set this is false and
// ThreeInThreeOut true, so at most one of the two slot fields applies.
bool MultiHopper(const PrinterFlags& f) { return f[F::SixInputHopper] && !f[F::ThreeInThreeOutHopper]; }
bool ThreeInThreeOut(const PrinterFlags& f) { return f[F::ThreeInThreeOutHopper]; }
// A pooled queue counts as having the impresser, whatever its own flag says; the tactile impresser
// below follows the same rule.
bool LaminatorImpresser(const PrinterFlags& f) { return f[F::LaminatorImpresser] || f[F::Pooled]; }
bool TactileImpresser(const PrinterFlags& f) { return f[F::TactileImpresser] || f[F::Pooled]; }
bool EmbosserTopping(const PrinterFlags& f) { return f[F::EmbosserTopping]; }
bool ObscureBlackPanel(const PrinterFlags& f) { return f[F::ObscureBlackPanel]; }
bool CardEjectSide(const PrinterFlags& f) { return f[F::CardEjectSide]; }
bool ColorMode(const PrinterFlags& f) { return f[F::ColorMode]; }
bool DirectToCardColorMode(const PrinterFlags& f) { return f[F::DirectToCardColorMode]; }

constexpr std::optional<std::int32_t> kNotSet = std::nullopt;

// Rows must stay in offset order without overlapping. The first field follows the 12-byte header
// and the last ends at 86, inside the 88 bytes. Unlisted offsets, such as 15, 16 and 44 to 51, are
// gaps. Moving a field would misread devmodes that are already stored.
const PrivateFeature kLayout[] = {
    {"PageFlipFront", 12, 1, 0, Always},
    {"PageFlipBack", 13, 1, 0, Always},
    {"DocumentEncodeOnly", 14, 1, 0, Always},
    {"JobSplitRibbonPanels", 17, 1, 0, NotRetransfer},
    {"DocumentPrintBlack1BPP", 18, 1, 0, OneBitBlack},
    {"JobColorAdjustmentBrightness", 24, 4, 0, Always},
    {"JobColorAdjustmentContrast", 28, 4, 0, Always},
    {"JobColorAdjustmentRed", 32, 4, 0, Always},
    {"JobColorAdjustmentBlue", 36, 4, 0, Always},
    {"JobColorAdjustmentGreen", 40, 4, 0, Always},
    {"JobUseMultiHopperSlot", 52, 4, kNotSet, MultiHopper},
    {"JobUseThreeInputThreeOutputHopperSlot", 56, 4, kNotSet, ThreeInThreeOut},
    {"PageFrontPrintAndTopcoat", 60, 1, 0, Always},
    {"PageFrontTopcoatException", 61, 1, 1, Always},
    {"PageFrontCustomTopcoatBitmap", 62, 1, 0, Always},
    {"PageBackPrintAndTopcoat", 63, 1, 0, Always},
    {"PageBackTopcoatException", 64, 1, 0, Always},
    {"PageBackCustomTopcoatBitmap", 65, 1, kNotSet, Always},
    {"PageApplyTopcoatToTextAndGraphicsOnly", 66, 1, 0, Always},
    {"PageFrontPrintAndErase", 67, 1, kNotSet, Always},
    {"JobLamination1Options", 70, 1, 0, Always},
    {"JobLamination2Options", 71, 1, 0, Always},
    {"JobDebowCard", 72, 1, 0, Always},
    {"JobLaminatorImpressCard", 73, 1, 0, LaminatorImpresser},
    {"JobImpressCard", 74, 1, 0, TactileImpresser},
    {"JobImpressCount", 75, 1, kNotSet, TactileImpresser},
    {"DocumentPrintBlackImagePixelsUsingMonochrome", 76, 1, 0, Always},
    {"JobRewriteCard", 77, 1, 0, Always},
    {"PageBackRetransferPrint", 78, 1, 0, Always},
    {"PageBackRetransferInhibitPrint", 79, 1, 0, Always},
    {"JobEmbosserTopping", 80, 1, kNotSet, EmbosserTopping},
    {"DocumentObscureBlackPanel", 81, 1, 0, ObscureBlackPanel},
    {"DocumentCardEjectSide", 82, 1, 0, CardEjectSide},
    {"DocumentColorMode", 83, 1, 0, ColorMode},
    {"DocumentColorModeDS", 84, 1, 0, DirectToCardColorMode},
    {"JobRibbonPanels", 85, 1, 0, Retransfer},
};

}  // namespace

std::span<const PrivateFeature> PrivateFeatureLayout() { return kLayout; }
