/*
 * Moves the two station options and the debow flag between a print ticket and a LaminationSettings
 * record. The option tables tie each number to its ticket text by position, so Read, Write and the
 * trace text agree only as long as the order of the tables is kept. Read stops early when station
 * 1 cannot be understood, and Write checks all three values before it touches the ticket.
 */
#include "filters/common/LaminationPrintTicketHandler.h"

#include <array>

#include "filters/common/FeatureOptionTable.h"
#include "trace/Trace.h"
#include "win32/Format.h"

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Five options and an empty sixth slot.
constexpr std::array<const WCHAR*, 6> kStationOptions = {u"Donotapply", u"Side1",      u"Side2",
                                                         u"BothSides",  u"Side1twice", nullptr};
// Kept apart from the array's size of 6: index 5 is the null slot, which Write must refuse and
// LaminationOptionName must not return as text.
constexpr LONG kStationOptionCount = 5;
constexpr std::array<const WCHAR*, 2> kDebowOptions = {u"OFF", u"ON"};

}  // namespace

HRESULT LaminationPrintTicketHandler::Read(LaminationSettings* settings) {
  if (!settings) return E_POINTER;
  *settings = LaminationSettings{};

  CComBSTR station1(u"JobLamination1Options");
  HRESULT hr = ReadFeatureOptionIndex(*this, station1, kStationOptions, &settings->_station1Option);
  if (FAILED(hr)) return hr;
  // S_FALSE reports an option that is not in the table. It is a success code, so FAILED does not
  // catch it, and only station 1 turns it into an error; for station 2 and debow the reading goes
  // on with 0.
  if (hr == S_FALSE) {
    TRACE_WARNING(u"Lamination: station 1's option is unknown; the other features are not read");
    return kNotFound;
  }
  CComBSTR station2(u"JobLamination2Options");
  hr = ReadFeatureOptionIndex(*this, station2, kStationOptions, &settings->_station2Option);
  if (FAILED(hr)) return hr;
  CComBSTR debow(u"JobDebowCard");
  hr = ReadFeatureOptionIndex(*this, debow, kDebowOptions, &settings->_debowCard);
  if (FAILED(hr)) return hr;
  TRACE_VERBOSE(u"Lamination: %s", LaminationSettingsText(*settings).c_str());
  return S_OK;
}

HRESULT LaminationPrintTicketHandler::Write(const LaminationSettings* settings) {
  if (!settings) return E_POINTER;
  // The sixth station slot holds no option, so only the five options can be written.
  const auto station = [](LONG option) { return static_cast<ULONG>(option) < kStationOptionCount; };
  // The cast to unsigned turns a negative number into a very large one, so one comparison refuses
  // both -1 and 5. The check must come before the table below, which uses the values as array
  // indexes.
  if (!station(settings->_station1Option) || !station(settings->_station2Option) ||
      static_cast<ULONG>(settings->_debowCard) > 1) {
    TRACE_ERROR(u"Lamination: cannot write stations %d, %d and debow %d", static_cast<int>(settings->_station1Option),
                static_cast<int>(settings->_station2Option), static_cast<int>(settings->_debowCard));
    return E_INVALIDARG;
  }
  TRACE_VERBOSE(u"Lamination: writing %s", LaminationSettingsText(*settings).c_str());
  const struct {
    const WCHAR* feature;
    const WCHAR* option;
  } writes[] = {
      {u"JobLamination1Options", kStationOptions[settings->_station1Option]},
      {u"JobLamination2Options", kStationOptions[settings->_station2Option]},
      {u"JobDebowCard", kDebowOptions[settings->_debowCard]},
  };
  for (const auto& w : writes) {
    CComBSTR feature(w.feature);
    const HRESULT hr = WriteFeatureOption(feature, w.option);
    if (FAILED(hr)) {
      TRACE_ERROR(u"Lamination: writing %s failed with 0x%08X", w.feature, static_cast<unsigned>(hr));
      return hr;
    }
  }
  return S_OK;
}

HRESULT LaminationPrintTicketHandler::WriteFeatureOption(BSTR featureName, const WCHAR* optionText) {
  return WriteFeatureOptionText(*this, featureName, optionText);
}

const WCHAR* LaminationOptionName(LONG option) {
  if (option >= 0 && option < kStationOptionCount) return kStationOptions[option];
  // Index 5 gets a text of its own because its table entry is null and could not be formatted with
  // %s.
  if (option == kStationOptionCount) return u"InvalidOption";
  TRACE_ERROR(u"LaminationOptionName: no station option %d", static_cast<int>(option));
  // Falling back to a real text means that callers can format the result without a null check.
  return kStationOptions[0];
}

std::u16string LaminationSettingsText(const LaminationSettings& settings) {
  return win32::FormatWide(u"_debowCard: %s; _Station1Option: %s; _Station2Option: %s",
                           settings._debowCard != 0 ? u"ON" : u"OFF", LaminationOptionName(settings._station1Option),
                           LaminationOptionName(settings._station2Option));
}
