/*
 * Moves the five colour-adjustment values between a settings record and the features of a print
 * ticket. One table pairs feature names with record members and drives both directions, and a
 * second table holds the option texts, used for parsing as well as for writing. Reading is
 * lenient: a feature that fails leaves its value at 0 and the rest are still read. Writing is
 * strict: it checks the range, builds the replacement, and only then removes the old feature,
 * stopping at the first error.
 */
#include "common/coloradjustment/ColorAdjustmentSettings.h"

#include <array>
#include <string_view>

#include "trace/Trace.h"
#include "win32/Format.h"
#include "win32/Locale.h"

namespace {

// Position i stands for i up to 10, and for 10 - i beyond.
constexpr std::array<const WCHAR*, 21> kOptionTable = {u"0",  u"1",  u"2",  u"3",  u"4",  u"5",  u"6",
                                                       u"7",  u"8",  u"9",  u"10", u"-1", u"-2", u"-3",
                                                       u"-4", u"-5", u"-6", u"-7", u"-8", u"-9", u"-10"};

// These bounds have to agree with the option table, because ColorAdjustmentOptionText checks them
// and then indexes it directly.
constexpr LONG kLowest = -10;
constexpr LONG kHighest = 10;

// The pointer to member lets one loop reach a different value of the record on each turn.
struct FeatureField {
  const WCHAR* feature;
  LONG ColorAdjustmentSettings::*field;
};

// The order of reading and of writing.
constexpr std::array<FeatureField, 5> kFeatures = {{
    {u"JobColorAdjustmentBrightness", &ColorAdjustmentSettings::_brightness},
    {u"JobColorAdjustmentContrast", &ColorAdjustmentSettings::_contrast},
    {u"JobColorAdjustmentRed", &ColorAdjustmentSettings::_R},
    {u"JobColorAdjustmentGreen", &ColorAdjustmentSettings::_G},
    {u"JobColorAdjustmentBlue", &ColorAdjustmentSettings::_B},
}};

}  // namespace

HRESULT ReadColorAdjustment(PrintTicketHandler* handler, ColorAdjustmentSettings* settings) {
  if (!settings) return E_POINTER;
  *settings = ColorAdjustmentSettings{};
  if (!handler) return S_OK;
  for (const FeatureField& f : kFeatures) {
    CComBSTR feature(f.feature);
    BSTR option = nullptr;
    // On success the text passes to ParseColorAdjustmentOption, which frees it, so it must not be
    // used or freed here afterwards.
    HRESULT hr = handler->GetFeatureOption(feature, &option);
    if (SUCCEEDED(hr)) {
      settings->*f.field = ParseColorAdjustmentOption(option);
    } else {
      TRACE_WARNING(u"ReadColorAdjustment: %s reads as 0 (0x%08X)", f.feature, static_cast<unsigned>(hr));
    }
  }
  return S_OK;
}

LONG ParseColorAdjustmentOption(BSTR optionText) {
  const std::u16string_view text = com::BstrView(optionText);
  LONG value = 0;
  bool found = false;
  for (size_t i = 0; i < kOptionTable.size() && !found; ++i) {
    // The text has to match a table entry as a whole, so numerically equal spellings such as "05"
    // or "+5" are not found and give 0.
    if (CompareStringW(LOCALE_USER_DEFAULT, 0, text.data(), static_cast<int>(text.size()), kOptionTable[i], -1) ==
        CSTR_EQUAL) {
      // Entry 17, for example, is "-7" and gives 10 - 17 = -7.
      value = i <= 10 ? static_cast<LONG>(i) : 10 - static_cast<LONG>(i);
      found = true;
    }
  }
  if (!found)
    TRACE_WARNING(u"ParseColorAdjustmentOption: '%s' is not a colour-adjustment option",
                  text.empty() ? u"" : optionText);
  // Freed after the trace above, which still prints the text. SysFreeString accepts null.
  SysFreeString(optionText);
  return value;
}

const WCHAR* ColorAdjustmentOptionText(LONG value) {
  if (value < kLowest || value > kHighest) return nullptr;
  // The inverse of the parser's mapping: -7 goes to entry 10 + 7 = 17.
  return kOptionTable[value >= 0 ? value : 10 - value];
}

HRESULT WriteColorAdjustmentOption(PrintTicketHandler* handler, BSTR featureName, LONG value) {
  if (!handler) return E_POINTER;
  const WCHAR* optionText = ColorAdjustmentOptionText(value);
  if (!optionText) {
    TRACE_ERROR(u"WriteColorAdjustmentOption: %s: %d is outside -10..10", featureName ? featureName : u"",
                static_cast<int>(value));
    return E_INVALIDARG;
  }
  // The new feature is built, and the ticket's root found, before the old feature goes, so that
  // a failure never leaves the ticket without the setting.
  CComPtr<IXMLDOMElement> feature;
  CComPtr<IXMLDOMElement> option;
  HRESULT hr = handler->AddFeatureOption(featureName, &feature, &option);
  // The option's name is the private prefix followed by the number, for example "ns0000:7".
  CComBSTR optionName(std::u16string_view(com::BstrView(handler->PrivatePrefix())));
  optionName += optionText;
  CComBSTR name(u"name");
  if (SUCCEEDED(hr)) hr = handler->SetNodeAttribute(option, name, nullptr, optionName);
  CComBSTR rootQuery(com::BstrView(handler->FrameworkPrefix()));
  rootQuery += u"PrintTicket";
  CComPtr<IXMLDOMNode> root;
  if (SUCCEEDED(hr)) {
    hr = handler->SelectSingleNode(rootQuery, &root);
    // S_FALSE means that no node matched, yet it passes SUCCEEDED. Turning it into an error stops
    // the old feature from being removed while root is null.
    if (hr == S_FALSE) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  if (SUCCEEDED(hr)) {
    // Removing before appending keeps a single feature of this name in the ticket. From here on, a
    // failed append can no longer bring the old one back.
    handler->RemoveFeature(featureName);
    CComPtr<IXMLDOMNode> appended;
    hr = root->appendChild(feature, &appended);
  }
  if (FAILED(hr))
    TRACE_ERROR(u"WriteColorAdjustmentOption: %s: 0x%08X", featureName ? featureName : u"", static_cast<unsigned>(hr));
  return hr;
}

HRESULT WriteColorAdjustment(PrintTicketHandler* handler, const ColorAdjustmentSettings* settings) {
  if (!settings) return E_POINTER;
  for (const FeatureField& f : kFeatures) {
    CComBSTR feature(f.feature);
    HRESULT hr = WriteColorAdjustmentOption(handler, feature, settings->*f.field);
    // Features written before the failure keep their new values; nothing is rolled back.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::string ColorAdjustmentSettingsText(const ColorAdjustmentSettings& settings) {
  // Green is printed before blue, although the record declares _B before _G.
  return win32::FormatNarrow("_brightness: %d; _contrast: %d; _R: %d; _G: %d; _B: %d",
                             static_cast<int>(settings._brightness), static_cast<int>(settings._contrast),
                             static_cast<int>(settings._R), static_cast<int>(settings._G),
                             static_cast<int>(settings._B));
}
