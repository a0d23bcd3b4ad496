// The resources of the module vlq07UI as the pages use them: each page's dialog template opens as
// a dialog with the controls its page reaches, each icon and bitmap loads at its size, and the
// texts the pages load are there.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/files/FileVersionInfo.h"
#include "imaging/PngDecoder.h"
#include "imaging/UserImages.h"
#include "imaging/wingdi.h"
#include "resources/Resources.h"
#include "ui/DialogSurface.h"
#include "ui/WinUser.h"
#include "ui/uictrl.h"
#include "win32/Module.h"

namespace {

using resources::DialogItemKind;

// Returning FALSE for each message leaves the handling to the dialog manager, so a template opens
// just as it is defined, with no page code altering its controls.
INT_PTR CALLBACK NoProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Loads the module before each test and frees it afterwards. The helpers open templates from
// whatever module_ holds, so a test may point it at another module for a while but must put the
// first handle back before TearDown.
class ModuleResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"vlq07UI.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the handle is still null.
    if (module_) FreeLibrary(module_);
  }
  // The dialog is modeless and has no owner, so the call returns at once and the caller must
  // destroy the window. A null result means that the dialog could not be created, for instance
  // because the module lacks the template.
  HWND Open(int templateId) {
    return CreateDialogParamW(module_, MAKEINTRESOURCEW(templateId), nullptr, NoProcedure, 0);
  }
  // Opens each template the rows name, once, and checks its rows on it.
  template <typename Row, std::size_t N, typename Check>
  void ForEachTemplate(const Row (&rows)[N], Check check) {
    // The set opens each template once however many rows name it, and in ascending order of id,
    // not in row order. The rows of one template therefore need not stand together in a table.
    std::set<int> templates;
    for (const Row& row : rows) templates.insert(row.templateId);
    for (int templateId : templates) {
      SCOPED_TRACE("template " + std::to_string(templateId));
      HWND dialog = Open(templateId);
      // A failed ASSERT leaves only the function it stands in. Here it gives up the remaining
      // templates, while one inside check ends just that row and the loop goes on with the next.
      ASSERT_NE(dialog, nullptr);
      const ui::DialogSurface surface(dialog);
      for (const Row& row : rows)
        if (row.templateId == templateId) check(surface, row);
      // The window goes only after its last row, because the checks look up its child controls.
      // Destroying it also counts as a check, so a dialog that vanished early is reported.
      EXPECT_TRUE(DestroyWindow(dialog));
    }
  }
  HMODULE module_ = nullptr;
};

// A control id means something only together with its template: 1211 is a static text in template
// 183 and a check box in 137, and 1105 occurs in several templates. Rows must therefore be matched
// on both numbers.
struct ControlRow {
  int templateId;
  int id;
  DialogItemKind kind;
};

// Every control a page reaches, by the page's template: the controls it registers and the items it
// writes, shows, hides or takes pictures into.
constexpr ControlRow kPageControls[] = {
    // Printer status.
    {107, 1122, DialogItemKind::Picture},
    {107, 1108, DialogItemKind::Static},
    {107, 1111, DialogItemKind::Static},
    {107, 1123, DialogItemKind::List},
    {107, 1106, DialogItemKind::Button},
    {107, 1107, DialogItemKind::Button},
    {107, 1105, DialogItemKind::Button},
    {107, 1109, DialogItemKind::Button},
    {107, 1110, DialogItemKind::Button},
    {107, 1142, DialogItemKind::Static},
    // Hopper status.
    {340, 1284, DialogItemKind::Static},
    {340, 1287, DialogItemKind::Combo},
    {340, 1288, DialogItemKind::Static},
    {340, 1289, DialogItemKind::Static},
    {340, 1295, DialogItemKind::Picture},
    {340, 1105, DialogItemKind::Button},
    {340, 1142, DialogItemKind::Static},
    // Supplies: each row's icon, label, remaining, part number and description, the groups.
    {183, 1208, DialogItemKind::Picture},
    {183, 1205, DialogItemKind::Static},
    {183, 1211, DialogItemKind::Static},
    {183, 1213, DialogItemKind::Static},
    {183, 1215, DialogItemKind::Static},
    {183, 1224, DialogItemKind::Picture},
    {183, 1226, DialogItemKind::Static},
    {183, 1225, DialogItemKind::Static},
    {183, 1227, DialogItemKind::Static},
    {183, 1228, DialogItemKind::Static},
    {183, 1210, DialogItemKind::GroupBox},
    {183, 1212, DialogItemKind::Picture},
    {183, 1194, DialogItemKind::Static},
    {183, 1197, DialogItemKind::Static},
    {183, 1199, DialogItemKind::Static},
    {183, 1143, DialogItemKind::Picture},
    {183, 1203, DialogItemKind::Static},
    {183, 1206, DialogItemKind::Static},
    {183, 1214, DialogItemKind::Static},
    {183, 1209, DialogItemKind::GroupBox},
    {183, 1207, DialogItemKind::Picture},
    {183, 1193, DialogItemKind::Static},
    {183, 1196, DialogItemKind::Static},
    {183, 1198, DialogItemKind::Static},
    {183, 1218, DialogItemKind::Static},
    {183, 1141, DialogItemKind::Picture},
    {183, 1195, DialogItemKind::Static},
    {183, 1204, DialogItemKind::Static},
    {183, 1202, DialogItemKind::Static},
    {183, 1219, DialogItemKind::Static},
    {183, 1232, DialogItemKind::GroupBox},
    {183, 1233, DialogItemKind::Picture},
    {183, 1200, DialogItemKind::Static},
    {183, 1234, DialogItemKind::Static},
    {183, 1201, DialogItemKind::Static},
    {183, 1229, DialogItemKind::Static},
    {183, 1105, DialogItemKind::Button},
    {183, 1310, DialogItemKind::Button},
    {183, 1142, DialogItemKind::Static},
    // Card counts.
    {138, 1105, DialogItemKind::Button},
    {138, 1261, DialogItemKind::Button},
    {138, 1124, DialogItemKind::Button},
    {138, 1184, DialogItemKind::Combo},
    {138, 1175, DialogItemKind::Picture},
    {138, 1126, DialogItemKind::Static},
    {138, 1132, DialogItemKind::Static},
    {138, 1127, DialogItemKind::Static},
    {138, 1133, DialogItemKind::Static},
    {138, 1128, DialogItemKind::Static},
    {138, 1134, DialogItemKind::Static},
    {138, 1131, DialogItemKind::Static},
    {138, 1137, DialogItemKind::Static},
    {138, 1247, DialogItemKind::Static},
    {138, 1284, DialogItemKind::Static},
    {138, 1142, DialogItemKind::Static},
    // Print area of retransfer printers.
    {338, 1265, DialogItemKind::Radio},
    {338, 1266, DialogItemKind::Radio},
    {338, 1268, DialogItemKind::Combo},
    {338, 1323, DialogItemKind::Check},
    {338, 1256, DialogItemKind::Radio},
    {338, 1257, DialogItemKind::Radio},
    {338, 1259, DialogItemKind::Combo},
    {338, 1324, DialogItemKind::Check},
    {338, 1262, DialogItemKind::Button},
    {338, 1269, DialogItemKind::Picture},
    {338, 1260, DialogItemKind::Picture},
    // Topcoat and print blocking.
    {137, 1146, DialogItemKind::Radio},
    {137, 1148, DialogItemKind::Radio},
    {137, 1147, DialogItemKind::Combo},
    {137, 1216, DialogItemKind::Check},
    {137, 1149, DialogItemKind::Radio},
    {137, 1151, DialogItemKind::Radio},
    {137, 1150, DialogItemKind::Combo},
    {137, 1211, DialogItemKind::Check},
    {137, 1237, DialogItemKind::Radio},
    {137, 1239, DialogItemKind::Radio},
    {137, 1338, DialogItemKind::Check},
    {137, 1221, DialogItemKind::Button},
    {137, 1152, DialogItemKind::Picture},
    {137, 1212, DialogItemKind::Picture},
    {137, 1153, DialogItemKind::Picture},
    {137, 1213, DialogItemKind::Picture},
    {137, 1242, DialogItemKind::Picture},
    {137, 1251, DialogItemKind::GroupBox},
    {137, 1243, DialogItemKind::GroupBox},
    {137, 1254, DialogItemKind::Static},
    {137, 1246, DialogItemKind::Static},
    {137, 1244, DialogItemKind::Static},
    {137, 1245, DialogItemKind::Static},
    // Lamination.
    {189, 1219, DialogItemKind::Check},
    {189, 1217, DialogItemKind::Combo},
    {189, 1218, DialogItemKind::Combo},
    {189, 1342, DialogItemKind::Static},
    {189, 1343, DialogItemKind::Static},
    // Print mode.
    {181, 1176, DialogItemKind::Radio},
    {181, 1177, DialogItemKind::Radio},
    {181, 1178, DialogItemKind::Radio},
    {181, 1179, DialogItemKind::Combo},
    {181, 1180, DialogItemKind::Combo},
    {181, 1181, DialogItemKind::Static},
    {181, 1182, DialogItemKind::Static},
    {181, 1183, DialogItemKind::Button},
    {181, 1228, DialogItemKind::Check},
    {181, 251, DialogItemKind::Static},
    {181, 1224, DialogItemKind::Picture},
    // About.
    {136, 1097, DialogItemKind::Static},
    {136, 1096, DialogItemKind::Static},
    {136, 1098, DialogItemKind::Static},
    // Language.
    {345, 131, DialogItemKind::Static},
    {345, 113, DialogItemKind::Combo},
    {345, 1105, DialogItemKind::Button},
    {345, 1341, DialogItemKind::Static},
    // Colour adjustment.
    {139, 1159, DialogItemKind::Edit},
    {139, 1161, DialogItemKind::Spin},
    {139, 1160, DialogItemKind::Edit},
    {139, 1162, DialogItemKind::Spin},
    {139, 1165, DialogItemKind::Edit},
    {139, 1166, DialogItemKind::Spin},
    {139, 1167, DialogItemKind::Edit},
    {139, 1168, DialogItemKind::Spin},
    {139, 1169, DialogItemKind::Edit},
    {139, 1170, DialogItemKind::Spin},
    {139, 1163, DialogItemKind::Button},
    {139, 1154, DialogItemKind::Picture},
    {139, 1155, DialogItemKind::Picture},
};

// The plug-in module and a language module in its place: the pages take their templates from
// whichever is the UI resource module.
TEST_F(ModuleResources, EachPagesTemplateOpensWithTheControlsItsPageReaches) {
  // Counts the distinct templates of the table. Without this, losing all rows of one page would go
  // unnoticed, as ForEachTemplate would simply open one dialog fewer. A page added to the table
  // changes the number.
  std::set<int> templates;
  for (const auto& row : kPageControls) templates.insert(row.templateId);
  EXPECT_EQ(templates.size(), 11u);
  // As a data file the module is mapped without running its code, which is enough to read dialog
  // templates from it.
  HMODULE german = LoadLibraryExW(u"vlq07UIDEU.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(german, nullptr);
  // Remembers the handle from SetUp, since module_ is overwritten for each module in the loop.
  HMODULE plugin = module_;
  for (HMODULE module : {plugin, german}) {
    SCOPED_TRACE(module == german ? "vlq07UIDEU" : "vlq07UI");
    // Open reads module_, so this assignment decides where the templates of this pass come from.
    // The trace above names the module in a failure message, because both passes check the same
    // rows.
    module_ = module;
    ForEachTemplate(kPageControls, [](const ui::DialogSurface& surface, const ControlRow& row) {
      const auto state = surface.State(row.id);
      // The kind below can be read only from a state that exists. The ASSERT ends this call of the
      // lambda, so a missing control is reported once and the next row is still checked.
      ASSERT_TRUE(state.has_value()) << "control " << row.id;
      EXPECT_EQ(state->kind, row.kind) << "control " << row.id << " is a "
                                       << resources::DialogItemKindName(state->kind);
      // Besides the surface's own lookup, the control must be found by GetDlgItem on the dialog,
      // as page code addresses controls by id through the window functions.
      EXPECT_NE(GetDlgItem(surface.Dialog(), row.id), nullptr) << "control " << row.id;
    });
  }
  // Must happen before the fixture's TearDown. Otherwise that would free the language module's
  // handle a second time and leave the plug-in module loaded.
  module_ = plugin;
  FreeLibrary(german);
}

// Texts are compared in full, blanks included, so a group title such as " Test " needs its blank
// on either side. A row with -1 names no particular control and says only that such a label exists
// in its template.
struct TextRow {
  int templateId;
  int id;  // -1: a label without an id, found by its text
  const char16_t* text;
};

// The texts the templates show before a page writes anything: buttons, choices, groups and labels.
constexpr TextRow kTemplateTexts[] = {
    {107, 1106, u"Print Sample Card"},
    {107, 1107, u"Print Mag Stripe Test Card"},
    {107, 1105, u"Ask Printer for Update"},
    {107, 1109, u"Configure Printer"},
    {107, 1110, u"Download Log"},
    {107, -1, u"Printer Status:"},
    {107, -1, u"Port Type:"},
    {107, -1, u"Printer Information:"},
    {107, -1, u" Test "},
    {107, -1, u"Last update: "},
    {340, 1284, u"Select Hopper"},
    {340, 1288, u"Input"},
    {340, 1289, u"Card Present"},
    {340, 1105, u"Ask Printer for Update"},
    {340, -1, u"Type"},
    {340, -1, u"Status"},
    {340, -1, u"Last update: "},
    {183, 1205, u"Print Ribbon"},
    {183, 1226, u"Retransfer Film"},
    {183, 1210, u"Laminator"},
    {183, 1194, u"L1 Overlay"},
    {183, 1203, u"L2 Overlay"},
    {183, 1209, u"Embosser / Indent"},
    {183, 1193, u"Indent Ribbon"},
    {183, 1195, u"Topper Foil"},
    {183, 1232, u"Tactile Impresser"},
    {183, 1200, u"Impresser Foil"},
    {183, 1105, u"Ask Printer for Update"},
    {183, 1310, u"Printer Supplies"},
    {183, -1, u"Printer"},
    {183, -1, u"Remaining"},
    {183, -1, u"Part Number"},
    {183, -1, u"Description"},
    {183, -1, u"Last update: "},
    {138, 1105, u"Ask Printer for Update"},
    {138, 1261, u"Clean Printer"},
    {138, 1284, u"Input Hopper"},
    {138, -1, u"Printer Card Counts"},
    {138, -1, u"Current"},
    {138, -1, u"Total"},
    {138, -1, u"Picked"},
    {138, -1, u"Completed"},
    {138, -1, u"Rejected"},
    {138, -1, u"Lost"},
    {138, -1, u"Since last cleaned"},
    {138, -1, u"Last update: "},
    {338, 1265, u"Print entire side of card."},
    {338, 1266, u"Block printing over this area:"},
    {338, 1323, u"Apply additional layers of retransfer material"},
    {338, 1256, u"Print entire side of card."},
    {338, 1257, u"Block printing over this area:"},
    {338, 1324, u"Apply additional layers of retransfer material"},
    {338, 1262, u"Restore Defaults"},
    {338, -1, u"Print Blocking"},
    {137, 1146, u"Print and topcoat entire side of card."},
    {137, 1148, u"Block printing and topcoat over this area:"},
    {137, 1216, u"Ignore topcoat selection.  Use my bitmap for topcoat."},
    {137, 1149, u"Print and topcoat entire side of card."},
    {137, 1151, u"Block printing and topcoat over this area:"},
    {137, 1211, u"Ignore topcoat selection.  Use my bitmap for topcoat."},
    {137, 1237, u"Erase and print entire side of card"},
    {137, 1239, u"Use my bitmap for erasing the card"},
    {137, 1338, u"Apply topcoat to only text and graphics"},
    {137, 1221, u"Restore Defaults"},
    {137, 1251, u" Front Side Print Area "},
    {137, 1243, u" Back Side Print Area "},
    {137, 1254, u"Print Blocking"},
    {137, 1246, u"Print Blocking"},
    {137, 1244, u"Topcoat Blocking"},
    {137, 1245, u"Topcoat Blocking"},
    {189, 1219, u"Debow card "},
    {189, 1342, u"Topcoat and Veltrane laminate should only be applied to card"},
    {189, 1343, u"printing that does not include the \u201CT\u201D panel."},
    {189, -1, u"Laminate card:"},
    {189, -1, u"L1"},
    {189, -1, u"L2"},
    {181, 1176, u"Always use standard resolution (300x300 dpi)"},
    {181, 1177, u"Always use best possible resolution"},
    {181, 1178, u"Custom"},
    {181, 1181, u"Color"},
    {181, 1182, u"Monochrome"},
    {181, 1228, u"Print using rewritable cards"},
    {181, -1, u"Print Resolution"},
    {181, -1, u"Rewrite"},
    {345, 131, u"Language"},
    {345, 1105, u"Ask Printer For Update"},
    {139, 1163, u"Restore Defaults"},
    {139, -1, u"Brightness"},
    {139, -1, u"Contrast"},
    {139, -1, u"Red"},
    {139, -1, u"Green"},
    {139, -1, u"Blue"},
    {139, -1, u"Original"},
    {139, -1, u"Adjusted"},
};

TEST_F(ModuleResources, TemplatesShowTheirTextsBeforeThePageWritesAnything) {
  ForEachTemplate(kTemplateTexts, [](const ui::DialogSurface& surface, const TextRow& row) {
    // Labels without an id all answer to -1, so none can be looked up singly. The row passes if at
    // least one of them shows exactly this text; two rows with the same text would both be met by
    // one label.
    if (row.id == -1) {
      bool found = false;
      for (HWND control : surface.Controls())
        found = found || (surface.Id(control) == -1 && surface.State(control)->text == row.text);
      EXPECT_TRUE(found) << "no label";
      return;
    }
    const auto state = surface.State(row.id);
    ASSERT_TRUE(state.has_value()) << "control " << row.id;
    // Letter case and outer blanks count here. Template 345 says "Ask Printer For Update" where
    // the others write "for", and "Debow card " ends in a blank, so tidying either text in a
    // template fails the test.
    EXPECT_EQ(state->text, row.text) << "control " << row.id;
  });
}

TEST_F(ModuleResources, TheStatusPageIs400By258DialogUnits) {
  HWND dialog = Open(107);
  ASSERT_NE(dialog, nullptr);
  const ui::DialogSurface surface(dialog);
  // Dialog units follow the dialog's font, so 400 by 258 is not a size in pixels.
  EXPECT_EQ(surface.Width(), 400);
  EXPECT_EQ(surface.Height(), 258);
  DestroyWindow(dialog);
}

// The hidden helper buttons the pages click themselves, and the notice the print-mode page shows
// only for a printer with rewritable cards, start hidden; the card-count helper is enabled only
// for its click.
TEST_F(ModuleResources, HelperItemsStartHidden) {
  // Each row gives the two window states separately, as they do not depend on each other: 1183 and
  // 251 are hidden yet enabled, while 1124 is hidden and disabled as well.
  struct Row {
    int templateId, id;
    bool visible, enabled;
  };
  for (const Row& row : {Row{138, 1124, false, false}, Row{181, 1183, false, true}, Row{181, 251, false, true}}) {
    SCOPED_TRACE(std::to_string(row.templateId) + "/" + std::to_string(row.id));
    // Opened anew for each row, so template 181 is created twice and both of its items are seen in
    // their starting state.
    HWND dialog = Open(row.templateId);
    ASSERT_NE(dialog, nullptr);
    HWND item = GetDlgItem(dialog, row.id);
    ASSERT_NE(item, nullptr);
    // The window functions return a BOOL in which any nonzero value means true. Comparing with
    // FALSE turns it into a real bool that can be compared with the row.
    EXPECT_EQ(IsWindowVisible(item) != FALSE, row.visible);
    EXPECT_EQ(IsWindowEnabled(item) != FALSE, row.enabled);
    DestroyWindow(dialog);
  }
}

// Each side's choice is a radio group of its own: choosing on one side leaves the other's alone.
TEST_F(ModuleResources, EachSidesRadioButtonsAreAGroupOfTheirOwn) {
  struct Row {
    int templateId;
    int first, second;  // two radios of one group
    int other;          // a radio of another group, or 0
  };
  // The first row clicks 1265, then 1256 on the other side, then 1266. Afterwards 1266 must be
  // checked, 1265 cleared and 1256 still checked. Template 137 has three groups, and its rows go
  // round them so that each is once the group under test and once the other one. Template 181 has
  // a single group here, hence the 0.
  const Row rows[] = {
      {338, 1265, 1266, 1256}, {338, 1256, 1257, 1265}, {137, 1146, 1148, 1237},
      {137, 1237, 1239, 1149}, {137, 1149, 1151, 1146}, {181, 1178, 1177, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.templateId) + ": " + std::to_string(row.first) + ", " + std::to_string(row.second));
    HWND dialog = Open(row.templateId);
    ASSERT_NE(dialog, nullptr);
    // BM_CLICK makes the button act as if the user had pressed it, so an automatic radio button
    // also clears the rest of its group. Setting the check state directly would mark the button
    // and leave its neighbours alone, and the grouping would not be tested.
    SendDlgItemMessageW(dialog, row.first, BM_CLICK, 0, 0);
    // Clicked between the two choices of the first group on purpose: were both groups one, the
    // next click would clear this button and the last check would fail. A 0 skips the step.
    if (row.other) SendDlgItemMessageW(dialog, row.other, BM_CLICK, 0, 0);
    SendDlgItemMessageW(dialog, row.second, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, row.second), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, row.first), BST_UNCHECKED);
    if (row.other) {
      EXPECT_EQ(IsDlgButtonChecked(dialog, row.other), BST_CHECKED);
    }
    DestroyWindow(dialog);
  }
}

// Loads each icon twice, at its own size and at 24 x 24, and looks at the pixels as well as the
// measurements, since an icon of the right size could still be blank or have lost its
// transparency.
TEST_F(ModuleResources, EachIconLoadsAtItsSize) {
  struct Row {
    int id, size;
  };
  // The status icons and the rewritable-card icon are shown at 24 x 24, the card pictures are 32 x 32.
  const Row rows[] = {{151, 24}, {156, 24}, {157, 24}, {158, 24}, {160, 24}, {165, 32}, {168, 32}, {170, 24},
                      {171, 24}, {172, 24}, {174, 32}, {175, 24}, {178, 32}, {185, 24}, {187, 32}, {1229, 24}};
  // Compared with the count at the end, this shows that the test gave back each icon it loaded, so
  // the live count works as a leak check.
  const int liveBefore = imaging::LiveIconCount();
  for (const Row& row : rows) {
    SCOPED_TRACE("icon " + std::to_string(row.id));
    // Zero asks for the size stored in the resource, as no default-size flag is passed, and 24
    // asks for scaling. Icon 165 thus comes back as 32 x 32 first and as 24 x 24 the second time,
    // while icon 151 is 24 x 24 both times.
    for (int asked : {0, 24}) {
      // Loaded without the shared flag, so the handle belongs to the test and has to be released
      // with DestroyIcon.
      auto icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(row.id), IMAGE_ICON, asked, asked, 0));
      ASSERT_NE(icon, nullptr);
      int width = 0, height = 0;
      std::vector<BYTE> pixels;
      ASSERT_TRUE(imaging::IconPixels(icon, width, height, pixels));
      EXPECT_EQ(width, asked ? asked : row.size);
      EXPECT_EQ(height, asked ? asked : row.size);
      // A picture on a transparent ground: some pixels opaque, the corners see-through.
      bool opaque = false;
      // A pixel takes four bytes with its opacity last, so starting at 3 and stepping by 4 reads
      // the opacity alone: bytes 3, 7, 11 and so on. One fully opaque pixel is enough.
      for (std::size_t i = 3; i < pixels.size(); i += 4) opaque = opaque || pixels[i] == 255;
      EXPECT_TRUE(opaque);
      // Byte 3 is the opacity of the first pixel, which lies in a corner of the picture; 0 means
      // fully transparent. It stands for all corners, the others not being read.
      EXPECT_EQ(pixels[3], 0);
      EXPECT_TRUE(DestroyIcon(icon));
    }
  }
  EXPECT_EQ(imaging::LiveIconCount(), liveBefore);
}

TEST_F(ModuleResources, EachBitmapLoadsAtItsSize) {
  struct Row {
    int id, width, height;
    bool monochrome;
  };
  // The colour preview, and the sample card's logo (black and white) and portrait.
  for (const Row& row : {Row{180, 270, 180, false}, Row{192, 258, 144, true}, Row{193, 335, 421, false}}) {
    SCOPED_TRACE("bitmap " + std::to_string(row.id));
    // Each picture is read in two ways: first as a bitmap handle, which gives its size, then from
    // the raw resource, which gives its colours. The zeros ask for the stored size, so the numbers
    // below are those of the picture itself.
    auto bitmap = static_cast<HBITMAP>(LoadImageW(module_, MAKEINTRESOURCEW(row.id), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info{};
    // GetObjectW returns the number of bytes it stored and 0 on failure, so the fields of info are
    // compared only after they were really filled.
    ASSERT_NE(GetObjectW(bitmap, sizeof(info), &info), 0);
    EXPECT_EQ(info.bmWidth, row.width);
    EXPECT_EQ(info.bmHeight, row.height);
    EXPECT_TRUE(DeleteObject(bitmap));

    // The resource is filed under the bitmap type but its content is PNG data, so the bytes go
    // straight to the PNG decoder. Replacing it with an ordinary bitmap would fail this part of
    // the test.
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(row.id), RT_BITMAP);
    ASSERT_NE(found, nullptr);
    imaging::DecodedImage image;
    std::string error;
    // The pointer from LockResource needs no release and stays valid while the module is loaded.
    // It carries no length, so SizeofResource supplies the limit for the decoder.
    ASSERT_TRUE(imaging::DecodePng(static_cast<const BYTE*>(LockResource(LoadResource(module_, found))),
                                   SizeofResource(module_, found), image, error))
        << error;
    // Each flag stays set once a single pixel has met it. A pixel of 128, 128, 128 sets grey, and
    // one of 200, 10, 10 sets coloured; pure black and pure white set neither of those.
    bool black = false, white = false, grey = false, coloured = false;
    // Pixels are four bytes in the order blue, green, red and a fourth that is not looked at. The
    // i + 3 bound keeps the loop inside the buffer even if its last pixel were incomplete.
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      const BYTE b = image.pixels[i], g = image.pixels[i + 1], r = image.pixels[i + 2];
      black = black || (r == 0 && g == 0 && b == 0);
      white = white || (r == 255 && g == 255 && b == 255);
      grey = grey || (r == g && g == b && r != 0 && r != 255);
      coloured = coloured || r != g || g != b;
    }
    // Black and white means that both occur and nothing else does. The two checks work together: a
    // picture made only of greys fails whichever kind its row expects, the first check rejecting
    // it as monochrome and the second as coloured.
    EXPECT_EQ(black && white && !grey && !coloured, row.monochrome);
    EXPECT_EQ(coloured, !row.monochrome);
  }
}

// Every text a page loads from the module is there.
TEST_F(ModuleResources, EveryStringThePagesLoadIsThere) {
  // The numbers have gaps, for example 111 and 113, and the test says nothing about those left
  // out. A page that starts to load another text needs its id added here, or a missing string
  // would show up only as an empty text in the page.
  const int ids[] = {101,  102,  103,  104,  105,  106,  107,  108,  109,  110,  112,  114,  115,  116,  117,  118,
                     119,  120,  121,  122,  123,  124,  125,  126,  127,  128,  129,  132,  133,  134,  135,  136,
                     137,  138,  140,  141,  142,  146,  149,  151,  152,  155,  156,  158,  159,  161,  162,  163,
                     164,  165,  167,  170,  171,  172,  173,  174,  175,  176,  178,  179,  180,  186,  187,  188,
                     189,  190,  191,  192,  193,  194,  195,  196,  197,  198,  199,  200,  201,  202,  204,  205,
                     206,  207,  208,  210,  211,  212,  213,  215,  216,  217,  218,  219,  220,  221,  222,  223,
                     224,  232,  233,  234,  235,  236,  240,  241,  244,  248,  249,  250,  251,  255,  256,  257,
                     258,  259,  302,  303,  304,  305,  306,  307,  308,  309,  310,  311,  312,  313,  314,  315,
                     316,  317,  318,  319,  320,  321,  334,  341,  346,  347,  348,  1223, 1225, 1226, 1227, 1248,
                     1249, 1263, 1283, 1286, 1291, 1292, 1293, 1294, 1296, 1297, 1299, 1300, 1301, 1302, 1303, 1304,
                     1305, 1306, 1307, 1308, 1309, 1317, 1319, 1321, 1322, 1325, 1328, 1329, 1334, 1335, 1441};
  for (int id : ids) {
    // A new string for each id, so that a text left from the previous round cannot make a failed
    // load look like a success.
    std::u16string text;
    LoadUiString(text, module_, static_cast<UINT>(id));
    EXPECT_FALSE(text.empty()) << "string " << id;
  }
}

// The texts that are put together with others keep their blanks and their format.
TEST_F(ModuleResources, TextsThatArePutTogetherKeepTheirBlanksAndFormats) {
  struct Row {
    int id;
    const char16_t* text;
  };
  // The outer blanks are part of the texts because another text is joined on: 165 followed by
  // "Printer pooling" reads "Information not available - Printer pooling". In the warming-up texts
  // %d takes the percentage and %% prints one percent sign, so 40 turns 1263 into " - Printer
  // warming up. 40% complete." A translation or edit that drops the %d would lose the number.
  const Row rows[] = {
      {140, u" %"},
      {152, u"Model: "},
      {164, u"Requesting update from printer..."},
      {165, u"Information not available - "},
      {223, u" - Unlocked"},
      {258, u"Activity log downloaded successfully to: "},
      {1248, u" - Laminator warming up. %d%% complete."},
      {1263, u" - Printer warming up. %d%% complete."},
      {1299, u" - Tactile Impresser warming up. %d%% complete."},
      {1321, u"Color Mode:"},
      {1441, u"Multi-card hopper, Three input, Three output, Exception slot"},
  };
  for (const Row& row : rows) {
    // Declared inside the loop for the same reason as in the test above: a failed load must leave
    // nothing that could match.
    std::u16string text;
    LoadUiString(text, module_, static_cast<UINT>(row.id));
    EXPECT_EQ(text, row.text) << "string " << row.id;
  }
}

// The About page's product line and copyright come from the module's version block.
TEST_F(ModuleResources, TheVersionBlockHoldsWhatTheAboutPageShows) {
  CFileVersionInfo version;
  // The block is read by file name and not through module_. Nothing below makes sense without it,
  // so a failed load ends the test here.
  ASSERT_TRUE(version.Load("vlq07UI.dll"));
  EXPECT_EQ(version.QueryString("ProductName"), "Orvanta");
  // The version only has to be present, so a new version number does not break the test. The other
  // fields are compared in full and must be changed here together with the version block.
  EXPECT_FALSE(version.QueryString("ProductVersion").empty());
  EXPECT_EQ(version.QueryString("Comments"), "Card printer driver user interface");
  EXPECT_EQ(version.QueryString("LegalCopyright"), "Copyright (C) 2026 Mirelda. All rights reserved.");
  EXPECT_EQ(version.QueryString("OriginalFilename"), "vlq07UI.dll");
}

}  // namespace
