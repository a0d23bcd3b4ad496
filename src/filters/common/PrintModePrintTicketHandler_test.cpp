/*
 * Runs the print mode reader over ticket fixtures with single features changed or removed, then
 * checks the trace text and the mapping to dots per inch. Each table row gives the ticket, its
 * edits, the two printer flags and the expected result with its three positions.
 */
#include "filters/common/PrintModePrintTicketHandler.h"

#include <vector>

#include "filters/common/FilterTicket_testhelper.h"

namespace {

using PrintModePrintTicketHandlerTest = FilterTicketTest;

TEST_F(PrintModePrintTicketHandlerTest, ReadsModeAndResolutions) {
  constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  // JobTicket.xml holds "Custom", colour "_300x600" and monochrome "_300x1200".
  const struct {
    const char* fixture;
    // An edit with a null value takes the feature out of the ticket, which is how the rows reach
    // the not-found results. With the monochrome feature gone, the mode and colour read before it
    // stay in the record (2, 1, 0) although the call fails. With the colour one gone, the later
    // monochrome lookup decides the result, unless the ribbon flag skips it.
    std::vector<TicketEdit> edits;
    bool uv;
    bool dtc600;
    HRESULT hr;
    LONG mode, color, monochrome;
  } cases[] = {
      {"JobTicket.xml", {}, false, false, S_OK, 2, 1, 2},
      {"JobTicket.xml", {}, false, true, S_OK, 2, 4, 6},
      {"JobTicket.xml", {}, true, true, S_OK, 2, 4, 2},
      {"JobTicket.xml", {{u"JobPrintModeCustomColorDpi", u"_300x300"}}, false, true, S_OK, 2, 3, 6},
      {"JobTicket.xml", {{u"JobPrintModeCustomColorDpi", u"_600x600"}}, false, false, S_OK, 2, 0, 2},
      {"JobTicket.xml", {{u"JobPrintModeCustomMonochromeDpi", u"_300x600"}}, false, true, S_OK, 2, 4, 5},
      {"JobTicket.xml", {{u"JobPrintModeCustomMonochromeDpi", nullptr}}, true, false, S_OK, 2, 1, 2},
      {"JobTicket.xml", {{u"JobPrintModeCustomMonochromeDpi", nullptr}}, false, false, kNotFound, 2, 1, 0},
      {"JobTicket.xml", {{u"JobPrintModeCustomColorDpi", nullptr}}, false, false, S_OK, 2, 0, 2},
      {"JobTicket.xml", {{u"JobPrintModeCustomColorDpi", nullptr}}, true, false, kNotFound, 2, 0, 2},
      {"JobTicket.xml", {{u"JobPrintMode", u"Standard"}}, false, false, S_OK, 0, 0, 0},
      {"JobTicket.xml", {{u"JobPrintMode", u"Standard"}}, false, true, S_OK, 0, 4, 4},
      {"JobTicket.xml", {{u"JobPrintMode", u"BestPossible"}}, false, true, S_OK, 1, 4, 4},
      {"JobTicket.xml", {{u"JobPrintMode", u"BestPossible"}}, true, false, S_OK, 1, 0, 0},
      {"JobTicket.xml", {{u"JobPrintMode", u"custom"}}, false, true, S_OK, 0, 0, 0},
      {"UnlistedTicket.xml", {}, false, false, S_OK, 0, 0, 0},
      {"EmptyTicket.xml", {}, false, true, kNotFound, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The ticket is loaded again for each row, so one row's edits cannot reach the next.
    CComPtr<IXMLDOMDocument2> ticket = LoadTicket(c.fixture);
    PrintModePrintTicketHandler handler(ticket);
    ApplyEdits(handler, c.edits);
    // Starting from 7 shows that Read resets all three values, also when it fails.
    PrintModeSettings settings{7, 7, 7};
    EXPECT_EQ(handler.Read(&settings, c.uv, c.dtc600), c.hr) << PrintModeSettingsText(settings).size();
    EXPECT_EQ(settings._printMode, c.mode);
    EXPECT_EQ(settings._colorDpi, c.color);
    EXPECT_EQ(settings._monochromeDpi, c.monochrome);
  }
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  EXPECT_EQ(PrintModePrintTicketHandler(ticket).Read(nullptr, false, false), E_POINTER);
}

TEST(PrintModeSettingsText, NamesModeAndResolutions) {
  // Position 6 lies past the five-entry list, so its text falls back to "_300x300".
  EXPECT_EQ(PrintModeSettingsText({2, 4, 6}),
            u"_PrintModeSetting: Custom; _ColorDpi: _600x600; _MonochromeDpi: _300x300");
  EXPECT_EQ(PrintModeSettingsText({1, 3, 2}),
            u"_PrintModeSetting: BestPossible; _ColorDpi: _600x300; _MonochromeDpi: _300x1200");
  EXPECT_EQ(PrintModeSettingsText({-1, 0, 1}),
            u"_PrintModeSetting: Standard; _ColorDpi: _300x300; _MonochromeDpi: _300x600");
}

// The best value 1200 and the default 450 differ, so each result shows which branch gave it: 5 and
// 6 take the best, 7 and -1 the default.
TEST(CustomResolutionLongEdgeDpi, MapsEveryPosition) {
  const struct {
    LONG resolution;
    LONG dpi;
  } cases[] = {{0, 300}, {3, 300}, {1, 600}, {4, 600}, {2, 1200}, {5, 1200}, {6, 1200}, {7, 450}, {-1, 450}};
  for (const auto& c : cases) EXPECT_EQ(CustomResolutionLongEdgeDpi(c.resolution, 1200, 450), c.dpi) << c.resolution;
  // With the best at 600 and the default at 300, 600 proves that position 6 follows the argument
  // and not a fixed 1200.
  EXPECT_EQ(CustomResolutionLongEdgeDpi(6, 600, 300), 600);
}

}  // namespace
