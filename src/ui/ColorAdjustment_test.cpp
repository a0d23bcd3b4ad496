// Colour adjustment: the feature handler between devmode and ticket, and the page with its
// preview picture.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestPage_testhelper.h"
#include "common/printschema/PrintSchema_testhelper.h"
#include "imaging/wingdi.h"
#include "ui/ColorAdjustmentDevModePrintTicketConverter.h"
#include "ui/ColorAdjustmentPropertyPage.h"

namespace {

// A ticket with a page orientation and no colour feature. It already declares the ns0000 prefix,
// under which the capabilities test looks for the colour features.
constexpr char16_t kTicket[] =
    u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    u"xmlns:ns0000=\"http://schemas.orvanta.example/2009/09/printing/Orvanta\" version=\"1\">"
    u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"
    u"</psf:PrintTicket>";

// Gives each test a converter, a devmode of the smallest accepted size and an 88-byte private
// part. The tests read and write the colour values as raw four-byte numbers at offsets 24 to 40,
// so they also pin the layout of the private part.
class Converter : public PrintSchemaTest {
 protected:
  void SetUp() override {
    PrintSchemaTest::SetUp();
    // Zeroed before the defaults are set, so that a byte the defaults do not touch has the same
    // value in each test.
    part_.fill(0);
    CUiProperties(reinterpret_cast<POEM_DMEXTRAHEADER>(part_.data()), CPrinterInfo(), false).SetDefaults();
    devMode_.dmSize = 220;
  }
  // The result of loadXML is deliberately not checked: the test of a broken ticket needs the
  // document that a failed parse leaves behind.
  static CComPtr<IXMLDOMDocument2> Ticket(const char16_t* xml) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document->loadXML(CComBSTR(xml), &loaded);
    return document;
  }
  LONG Field(std::size_t offset) {
    LONG value = 0;
    // Copied as bytes because the array promises no alignment for a LONG; the offset must leave
    // four bytes before the end of the 88.
    std::memcpy(&value, part_.data() + offset, 4);
    return value;
  }
  void SetFieldAt(std::size_t offset, LONG value) { std::memcpy(part_.data() + offset, &value, 4); }

  std::array<BYTE, 88> part_{};
  DEVMODEW devMode_{};
  CColorAdjustmentDevModePrintTicketConverter converter_;
};

TEST_F(Converter, TicketWithoutColourFeaturesZeroesTheFields) {
  // The fields start at 7 so that a 0 afterwards can only come from the conversion: a feature
  // missing from the ticket counts as 0 and does not keep the devmode's value.
  for (std::size_t offset : {24u, 28u, 32u, 36u, 40u}) SetFieldAt(offset, 7);
  auto ticket = Ticket(kTicket);
  ASSERT_EQ(converter_.ConvertPrintTicketToDevMode(ticket, 220, &devMode_, 88, part_.data()), S_OK);
  for (std::size_t offset : {24u, 28u, 32u, 36u, 40u}) EXPECT_EQ(Field(offset), 0) << offset;
}

// A round trip: three fields go into the ticket as option names, are cleared, and come back from
// the ticket. The values cover both signs and the upper end of the range, 10.
TEST_F(Converter, DevModeValuesBecomeTheTicketsOptionsAndComeBack) {
  SetFieldAt(24, 3);   // brightness
  SetFieldAt(32, -2);  // red
  SetFieldAt(36, 10);  // blue
  auto ticket = Ticket(kTicket);
  ASSERT_EQ(converter_.ConvertDevModeToPrintTicket(220, &devMode_, 88, part_.data(), ticket), S_OK);
  PrintTicketHandler handler(ticket);
  struct Case {
    const char16_t* feature;
    const char16_t* option;
  };
  // Green was not set, yet it is expected as "0": a value of zero is written as an option too and
  // not left out.
  for (const Case& c : {Case{u"JobColorAdjustmentBrightness", u"3"}, Case{u"JobColorAdjustmentRed", u"-2"},
                        Case{u"JobColorAdjustmentBlue", u"10"}, Case{u"JobColorAdjustmentGreen", u"0"}}) {
    BSTR option = nullptr;
    ASSERT_EQ(handler.GetFeatureOption(CComBSTR(c.feature), &option), S_OK);
    EXPECT_EQ(Take(option), c.option);
  }
  // Cleared so that the values checked below can only have come from the ticket.
  for (std::size_t offset : {24u, 32u, 36u}) SetFieldAt(offset, 0);
  ASSERT_EQ(converter_.ConvertPrintTicketToDevMode(ticket, 220, &devMode_, 88, part_.data()), S_OK);
  EXPECT_EQ(Field(24), 3);
  EXPECT_EQ(Field(32), -2);
  EXPECT_EQ(Field(36), 10);
}

TEST_F(Converter, SizesAndPointersAreChecked) {
  auto ticket = Ticket(kTicket);
  struct Case {
    ULONG devModeSize, privateSize;
    HRESULT expected;
  };
  // 219 is one byte below kMinimumDevModeSize. The last case passes the same pointers with good
  // sizes, which shows that the sizes alone caused the two refusals.
  for (const Case& c : {Case{219, 88, E_INVALIDARG}, Case{220, 0, E_INVALIDARG}, Case{220, 88, S_OK}}) {
    EXPECT_EQ(converter_.ConvertPrintTicketToDevMode(ticket, c.devModeSize, &devMode_, c.privateSize, part_.data()),
              c.expected);
    EXPECT_EQ(converter_.ConvertDevModeToPrintTicket(c.devModeSize, &devMode_, c.privateSize, part_.data(), ticket),
              c.expected);
  }
  // The sizes are valid from here on, so E_POINTER can only be due to the null argument; each call
  // has just one.
  EXPECT_EQ(converter_.ConvertPrintTicketToDevMode(nullptr, 220, &devMode_, 88, part_.data()), E_POINTER);
  EXPECT_EQ(converter_.ConvertPrintTicketToDevMode(ticket, 220, nullptr, 88, part_.data()), E_POINTER);
  EXPECT_EQ(converter_.ConvertDevModeToPrintTicket(220, &devMode_, 88, nullptr, ticket), E_POINTER);
  EXPECT_EQ(converter_.ConvertDevModeToPrintTicket(220, &devMode_, 88, part_.data(), nullptr), E_POINTER);
  // A ticket that needs no change is answered with S_NO_CONFLICT, not with S_OK.
  EXPECT_EQ(converter_.ValidatePrintTicket(ticket), S_NO_CONFLICT);
  EXPECT_EQ(converter_.ValidatePrintTicket(nullptr), E_POINTER);
  EXPECT_EQ(converter_.CompletePrintCapabilities(ticket, nullptr), E_POINTER);
}

// The inner element is never closed, so the parse fails and the document has no content. Both
// directions must report the parse error instead of treating it as a ticket without colour
// features, which would zero the fields.
TEST_F(Converter, TicketThatDidNotParseLeavesThePartUnchanged) {
  SetFieldAt(24, 4);
  auto broken = Ticket(u"<psf:PrintTicket><unclosed></psf:PrintTicket>");
  // The whole part is compared, not only the brightness field, so a write to any other byte would
  // show as well.
  const auto before = part_;
  EXPECT_EQ(converter_.ConvertPrintTicketToDevMode(broken, 220, &devMode_, 88, part_.data()),
            HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR));
  EXPECT_EQ(part_, before);
  EXPECT_EQ(converter_.ConvertDevModeToPrintTicket(220, &devMode_, 88, part_.data(), broken),
            HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR));
}

TEST_F(Converter, CapabilitiesGainTheFiveFeatures) {
  auto caps = Load("Capabilities.xml");
  // The ticket may be null here, while null capabilities are refused with E_POINTER in the test of
  // the pointers.
  ASSERT_EQ(converter_.CompletePrintCapabilities(nullptr, caps), S_OK);
  // The query matches by local-name(), so it does not depend on the prefix of the Feature element;
  // the name attribute is plain text and is compared with its prefix.
  EXPECT_EQ(Names(caps, u"//*[local-name()='Feature'][starts-with(@name, 'ns0000:JobColorAdjustment')]").size(), 5u);
}

TEST_F(Converter, HelperWithoutTheCoreInterfaceIsRefused) {
  // A COM object that lacks IPrintCoreHelperUni. The refusal must leave the helper null, so that
  // Helper() does not hand out a pointer of the wrong type.
  printdriver::FakeOemDriverUI notAHelper;
  EXPECT_EQ(converter_.PublishPrintTicketHelperInterface(&notAHelper), E_NOINTERFACE);
  EXPECT_EQ(converter_.Helper(), nullptr);
  EXPECT_EQ(converter_.PublishPrintTicketHelperInterface(nullptr), E_POINTER);
}

// --- The page ---

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The bitmap's pixels, top row first.
std::vector<Rgb> Pixels(HBITMAP bitmap, LONG& width, LONG& height) {
  BITMAP info{};
  // A null handle or one that is no bitmap gives an empty list and leaves width and height as they
  // were.
  if (!bitmap || GetObjectW(bitmap, sizeof(info), &info) == 0) return {};
  width = info.bmWidth;
  height = info.bmHeight;
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = width;
  // A negative height asks GetDIBits for the rows from the top down; a positive one would give the
  // bottom row first.
  header.bmiHeader.biHeight = -height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  // At 32 bits a pixel the rows need no padding, so width * height * 4 is the exact size.
  std::vector<BYTE> bytes(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), bytes.data(), &header, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  std::vector<Rgb> pixels;
  // The bytes of a pixel are blue, green, red and one unused, so red is at i + 2.
  for (std::size_t i = 0; i < bytes.size(); i += 4) pixels.push_back({bytes[i + 2], bytes[i + 1], bytes[i]});
  return pixels;
}

// The adjustment the page makes of one pixel.
Rgb Adjusted(Rgb p, int brightness, int contrast, int red, int green, int blue) {
  // A pixel with all three channels above 250 stays as it is: 251,251,251 is returned unchanged,
  // while 250,251,251 is adjusted.
  if (p.r > 250 && p.g > 250 && p.b > 250) return p;
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  Rgb q{clamp(p.r + (brightness + red) * 3), clamp(p.g + (brightness + green) * 3),
        clamp(p.b + (brightness + blue) * 3)};
  // Tested again after the shift: 248,248,248 with brightness 1 becomes 251,251,251 and is
  // returned without the contrast step.
  if (q.r > 250 && q.g > 250 && q.b > 250) return q;
  const int percent = contrast * 2 + 100;
  // Contrast scales the distance from 128, and the division cuts toward zero. With contrast -10
  // the percentage is 80, and 109 gives -19 * 80 / 100 = -15, so 113.
  auto scale = [&](int v) { return clamp((v - 128) * percent / 100 + 128); };
  return {scale(q.r), scale(q.g), scale(q.b)};
}

class ColorPageTest : public uitest::PageFixture {
 protected:
  void SetUp() override {
    uitest::PageFixture::SetUp();
    SetUiResourceModule(nullptr);  // the colour page's template is the plug-in's
    // Taken once the sheet's host is set up, so that a later difference comes from the page and
    // its pictures.
    objects_ = imaging::LiveGdiObjectCount();
  }
  std::vector<Rgb> Picture(int id, LONG& width, LONG& height) {
    return Pixels(static_cast<HBITMAP>(host_->Image(id)), width, height);
  }
  // Works out the expected picture from the original one on the same page, so it needs the page
  // shown and both pictures present.
  void ExpectAdjusted(int brightness, int contrast, int red, int green, int blue) {
    LONG w = 0, h = 0, w2 = 0, h2 = 0;
    const auto original = Picture(kOriginalPicture, w, h);
    const auto adjusted = Picture(kAdjustedPicture, w2, h2);
    ASSERT_EQ(w, 270);
    ASSERT_EQ(h, 180);
    // Equal sizes have to be certain before the loop, which uses one index for both lists.
    ASSERT_EQ(adjusted.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
      const Rgb want = Adjusted(original[i], brightness, contrast, red, green, blue);
      ASSERT_EQ(adjusted[i], want) << "pixel " << i << " of " << original[i].r << "," << original[i].g << ","
                                   << original[i].b;
    }
  }
  int objects_ = 0;
};

TEST_F(ColorPageTest, ShowsTheValuesAndTheUnchangedCard) {
  {
    // The page has its own scope because its destructor deletes the last two bitmaps; the object
    // count is compared only after that.
    CColorAdjustmentPropertyPage page;
    ASSERT_EQ(Add(page), S_OK);
    EXPECT_EQ(host_->PageTitle(0), u"Color Adjustment");
    ASSERT_TRUE(host_->Show(0));
    for (const auto& c : kColorAdjustmentControls) {
      EXPECT_EQ(host_->Text(static_cast<int>(c.edit)), u"0") << c.feature;
      EXPECT_EQ(host_->Position(static_cast<int>(c.spin)), 0) << c.feature;
    }
    ASSERT_NE(host_->Image(kOriginalPicture), nullptr);
    ASSERT_NE(host_->Image(kAdjustedPicture), nullptr);
    ExpectAdjusted(0, 0, 0, 0, 0);
    // Filling the edits while the page opens must not count as a change by the user.
    EXPECT_EQ(host_->Changed(0), 0);
    host_->Cancel();
  }
  EXPECT_EQ(imaging::LiveGdiObjectCount(), objects_);
}

TEST_F(ColorPageTest, BrightnessAndRedShiftThePreview) {
  CColorAdjustmentPropertyPage page;
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  ASSERT_TRUE(host_->Type(1159, u"2"));
  ASSERT_TRUE(host_->Type(1165, u"1"));
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 2);
  EXPECT_EQ(Field("JobColorAdjustmentRed"), 1);
  ExpectAdjusted(2, 0, 1, 0, 0);
  // Checks the test's own formula against numbers worked out by hand: red is 100 + (2 + 1) * 3 =
  // 109, the others 100 + 2 * 3 = 106.
  EXPECT_EQ(Adjusted({100, 100, 100}, 2, 0, 1, 0, 0), (Rgb{109, 106, 106}));
  ASSERT_TRUE(host_->Type(1160, u"-10"));
  ExpectAdjusted(2, -10, 1, 0, 0);
  // Making the preview must not take the focus from the edit being typed in, here contrast.
  EXPECT_EQ(GetFocus(), GetDlgItem(host_->PageDialog(0), 1160));
}

TEST_F(ColorPageTest, RestoreDefaultsZeroesEveryFieldAndShowsTheCard) {
  // Set before the page is added, so the page has to open with stored values and a preview that
  // already follows them.
  SetField("JobColorAdjustmentBrightness", 5);
  SetField("JobColorAdjustmentBlue", -4);
  {
    CColorAdjustmentPropertyPage page;
    ASSERT_EQ(Add(page), S_OK);
    ASSERT_TRUE(host_->Show(0));
    EXPECT_EQ(host_->Text(1159), u"5");
    // Brightness 5 and blue -4 add 15 to red and green but only (5 - 4) * 3 = 3 to blue.
    ExpectAdjusted(5, 0, 0, 0, -4);
    ASSERT_TRUE(host_->Click(kColorRestoreButton));
    for (const auto& c : kColorAdjustmentControls) {
      EXPECT_EQ(Field(c.feature), 0) << c.feature;
      EXPECT_EQ(host_->Text(static_cast<int>(c.edit)), u"0");
      EXPECT_EQ(host_->Position(static_cast<int>(c.spin)), 0);
    }
    EXPECT_EQ(host_->Changed(0), 2);  // brightness and blue changed
    EXPECT_TRUE(host_->ApplyEnabled());
    ExpectAdjusted(0, 0, 0, 0, 0);
    host_->Ok();
  }
  EXPECT_EQ(imaging::LiveGdiObjectCount(), objects_);
}

TEST_F(ColorPageTest, SpinArrowsStepTheValueWithinItsRange) {
  SetField("JobColorAdjustmentGreen", 10);
  CColorAdjustmentPropertyPage page;
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  // Green is already at the upper limit, so the step up must neither alter the field nor mark the
  // page as changed.
  ASSERT_TRUE(host_->Arrow(1168, 1));
  EXPECT_EQ(Field("JobColorAdjustmentGreen"), 10);
  EXPECT_EQ(host_->Changed(0), 0);
  ASSERT_TRUE(host_->Arrow(1168, -1));
  EXPECT_EQ(Field("JobColorAdjustmentGreen"), 9);
  EXPECT_EQ(host_->Text(1167), u"9");
  ExpectAdjusted(0, 0, 0, 9, 0);
}

TEST_F(ColorPageTest, AMissingEditEndsRestoreWithInvalidHandle) {
  CColorAdjustmentPropertyPage page;
  ASSERT_EQ(Add(page), S_OK);
  ASSERT_TRUE(host_->Show(0));
  // Blue is fourth in the control table, so the restore loop sets brightness, contrast and red and
  // then fails.
  DestroyWindow(GetDlgItem(host_->PageDialog(0), 1169));  // blue
  // The button is called directly because the dialog procedure only traces a handler's result and
  // does not pass it on.
  auto* restore = static_cast<CUiPushButton*>(page.Control(kColorRestoreButton));
  EXPECT_EQ(restore->OnClicked(host_->PageDialog(0)), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  LONG w = 0, h = 0;
  EXPECT_FALSE(Picture(kAdjustedPicture, w, h).empty());  // the preview still stands
}

// Both pages in a modal sheet, driven as a person would: the brightness up arrow, "-3" in red, OK.
struct SheetRun {
  uitest::PageFixture* fixture;
  CColorAdjustmentPropertyPage* color;
  uitest::TestPage* test;
};

TEST_F(ColorPageTest, BothPagesInAModalSheetApplyOnOk) {
  uitest::PageRecord record;
  CColorAdjustmentPropertyPage color;
  uitest::TestPage test(record);
  for (CDocPropertyPage* page : {static_cast<CDocPropertyPage*>(&color), static_cast<CDocPropertyPage*>(&test)}) {
    Bind(*page);
  }
  // An ASSERT inside the callback leaves only the callback, so this flag tells the test whether
  // the steps ran as far as the OK button.
  bool checked = false;
  ui::PropertySheetHost modal([&](ui::PropertySheetHost& sheet) {
    ASSERT_EQ(sheet.PageCount(), 2);
    LONG w = 0, h = 0;
    const auto original = Pixels(static_cast<HBITMAP>(sheet.Image(kOriginalPicture)), w, h);
    // The arrow is on the spin, and the edit beside it must follow; the next step goes the other
    // way, from the typed text to the spin.
    ASSERT_TRUE(sheet.Arrow(1161, 1));
    EXPECT_EQ(sheet.Text(1159), u"1");
    ASSERT_TRUE(sheet.Type(1165, u"-3"));
    EXPECT_EQ(sheet.Position(1166), -3);
    EXPECT_TRUE(sheet.ApplyEnabled());
    // Only a difference is checked, since ExpectAdjusted reads the fixture's own sheet and not
    // this modal one.
    EXPECT_NE(Pixels(static_cast<HBITMAP>(sheet.Image(kAdjustedPicture)), w, h), original);
    SetUiResourceModule(pages_);  // the test page's template is in the test pages module
    ASSERT_TRUE(sheet.Show(1));
    SetUiResourceModule(nullptr);
    ASSERT_TRUE(sheet.Click(uitest::kPress));
    checked = true;
    ASSERT_TRUE(sheet.Ok());
  });
  SheetRun run{this, &color, &test};
  SetUiResourceModule(nullptr);
  // The colour page is added with the plug-in as resource module, the test page with the test
  // pages module: the owner adds them in that order.
  struct Owner {
    static LONG Call(PROPSHEETUI_INFO* info, LPARAM) {
      // Pages are added for the INIT reason only; the other calls are answered with success and do
      // nothing.
      if (info->Reason != PROPSHEETUI_REASON_INIT) return 1;
      // A static function of a local struct cannot reach the test's variables, so they come as the
      // LPARAM given to CommonPropertySheetUIW, which the sheet passes on in lParamInit.
      auto* r = reinterpret_cast<SheetRun*>(info->lParamInit);
      if (FAILED(r->color->AddPage(info))) return -1;
      HMODULE pages = GetModuleHandleW(u"vlq07uitestpages.dll");
      SetUiResourceModule(pages);
      const HRESULT hr = r->test->AddPage(info);
      // Reset before the result is looked at, so the module is restored when adding the page fails
      // too.
      SetUiResourceModule(nullptr);
      return SUCCEEDED(hr) ? 1 : -1;
    }
  };
  DWORD result = 0;
  // Returns only when the sheet is closed, so the steps of the callback are over before the fields
  // are checked.
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, Owner::Call, reinterpret_cast<LPARAM>(&run), &result), CPSUI_OK);
  EXPECT_TRUE(checked);
  EXPECT_EQ(Field("JobColorAdjustmentBrightness"), 1);
  EXPECT_EQ(Field("JobColorAdjustmentRed"), -3);
  EXPECT_EQ(record.applies, 1);
  EXPECT_EQ(record.presses, 1);
}

}  // namespace
