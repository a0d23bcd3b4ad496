// What the window tests share: the Qt window and widget of a sheet and its controls, the front
// end, and screenshots saved under the test's output folder.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "testsupport/TestRoot.h"
#include "ui/DialogSurface.h"
#include "ui/Frontend.h"
#include "ui/PropertySheet.h"
#include "ui/qt/QtFrontend.h"

namespace uiwindow {

using ui::ControlState;
using ui::DialogItemKind;

// Finds the Qt objects behind a sheet and its controls and checks them against the stores. The
// front end tags its widgets with the handle they stand for, so SheetWindow picks the window by
// the sheet's handle and WidgetOf searches inside it for a control's. ExpectWidgetsShowTheStores
// builds on both to compare the current page, and ExpectScreenshot saves what is shown. The
// comparison does not process events itself, so callers do that after a change.
inline QString ToQt(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline const Vlq07UiFrontend& TheFrontend() {
  // ASSERT macros cannot be used in a function that returns a value, so a failed request is
  // recorded here and a missing front end is thrown, which gtest reports as a failure of the test.
  EXPECT_TRUE(ui::RequestWindows());
  const Vlq07UiFrontend* frontend = ui::Frontend();
  if (!frontend) throw std::runtime_error("no window front end");
  return *frontend;
}

inline QWidget* SheetWindow(HWND sheet) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->property(kQtSheetProperty).value<quintptr>() == reinterpret_cast<quintptr>(sheet) && !w->isHidden())
      return w;
  return nullptr;
}

inline QWidget* WidgetOf(HWND sheet, HWND control) {
  QWidget* window = SheetWindow(sheet);
  if (!window) return nullptr;
  // Hidden widgets are included, unlike in SheetWindow, so that callers can check visibility
  // themselves.
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->property(kQtControlProperty).value<quintptr>() == reinterpret_cast<quintptr>(control)) return w;
  return nullptr;
}

// Both compared premultiplied, as a pixmap holds them: an icon's edges are partly transparent, and
// going back to straight alpha would round them.
inline QImage StoreImage(const ControlState& c) {
  if (c.imageWidth <= 0 || c.imageHeight <= 0) return {};
  // Four bytes a pixel with no padding: a 16 pixel wide image has rows of 64 bytes. The first
  // QImage only refers to the store's pixels; the conversion makes a copy, so the result may
  // outlive the state.
  return QImage(c.imagePixels.data(), c.imageWidth, c.imageHeight, c.imageWidth * 4, QImage::Format_ARGB32)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

inline QImage ShownImage(const QLabel& label) {
  const QPixmap pixmap = label.pixmap();
  // A label without a picture gives a null image, which equals the null image StoreImage returns
  // for an empty size.
  return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Every widget of the page shown, and the sheet's tabs and Apply, against what the stores hold.
inline void ExpectWidgetsShowTheStores(HWND sheet, const std::string& step) {
  SCOPED_TRACE(step);
  QWidget* window = SheetWindow(sheet);
  ASSERT_NE(window, nullptr);
  auto* tabs = window->findChild<QTabWidget*>(kQtTabsName);
  ASSERT_NE(tabs, nullptr);
  // Asserted before the loop, which uses the tab's index to ask for the page's title.
  ASSERT_EQ(tabs->count(), ui::SheetPageCount(sheet));
  for (int i = 0; i < tabs->count(); ++i) EXPECT_EQ(tabs->tabText(i), ToQt(ui::SheetPageTitle(sheet, i)));
  EXPECT_EQ(tabs->currentIndex(), ui::SheetCurrentPage(sheet));
  auto* apply = window->findChild<QPushButton*>(kQtApplyName);
  ASSERT_NE(apply, nullptr);
  EXPECT_EQ(apply->isEnabled(), ui::SheetApplyEnabled(sheet));

  // Only the current page is compared; a test that wants another page turns to it first.
  const ui::DialogSurface surface(ui::SheetPageDialog(sheet, ui::SheetCurrentPage(sheet)));
  for (HWND control : surface.Controls()) {
    const auto state = surface.State(control);
    ASSERT_TRUE(state);
    QWidget* widget = WidgetOf(sheet, control);
    ASSERT_NE(widget, nullptr) << "control " << surface.Id(control);
    SCOPED_TRACE("control " + std::to_string(surface.Id(control)));
    // isHidden tells whether the widget itself was hidden; isVisible would also be false because
    // of a hidden parent.
    EXPECT_EQ(!widget->isHidden(), state->visible);
    EXPECT_EQ(widget->isEnabled(), state->enabled);
    const QString text = ToQt(state->text);
    switch (state->kind) {
      case DialogItemKind::Static:
      case DialogItemKind::Picture: {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        const QImage stored = StoreImage(*state);
        EXPECT_EQ(ShownImage(*label), stored);
        // A label holds either a picture or text, so the text is compared only for a static
        // control without a stored image.
        if (stored.isNull() && state->kind == DialogItemKind::Static) {
          EXPECT_EQ(label->text(), text);
        }
        break;
      }
      case DialogItemKind::GroupBox: EXPECT_EQ(qobject_cast<QGroupBox*>(widget)->title(), text); break;
      case DialogItemKind::Button: EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), text); break;
      case DialogItemKind::Check:
      case DialogItemKind::Radio: {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), text);
        // Only BST_CHECKED counts as checked; with any other stored value the button must be off.
        EXPECT_EQ(button->isChecked(), state->check == BST_CHECKED);
        break;
      }
      case DialogItemKind::Edit: {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), text);
        break;
      }
      case DialogItemKind::Combo: {
        auto* combo = qobject_cast<QComboBox*>(widget);
        ASSERT_NE(combo, nullptr);
        // Both counts must agree before the loop, as the widget's count is used to index the
        // store's items.
        ASSERT_EQ(combo->count(), static_cast<int>(state->items.size()));
        for (int i = 0; i < combo->count(); ++i)
          EXPECT_EQ(combo->itemText(i), ToQt(state->items[static_cast<std::size_t>(i)]));
        // Qt reports -1 when nothing is chosen, so the store must hold -1 then as well.
        EXPECT_EQ(combo->currentIndex(), state->selection);
        break;
      }
      case DialogItemKind::List: {
        auto* list = qobject_cast<QListWidget*>(widget);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), static_cast<int>(state->items.size()));
        for (int i = 0; i < list->count(); ++i)
          EXPECT_EQ(list->item(i)->text(), ToQt(state->items[static_cast<std::size_t>(i)]));
        break;
      }
      // The position is read as a property by name, so no particular widget class is required.
      case DialogItemKind::Spin: EXPECT_EQ(widget->property("position").toInt(), state->position); break;
    }
  }
}

// Saves the window as it shows now and reads the file back.
inline void ExpectScreenshot(HWND sheet, const char* name) {
  const std::string path = testsupport::TestOutputFolder() + "/" + name;
  ASSERT_TRUE(TheFrontend().saveScreenshot(sheet, path.c_str())) << path;
  const QImage shot(QString::fromStdString(path), "PNG");
  ASSERT_FALSE(shot.isNull()) << path;
  // The picture is in device pixels: a window of 400 by 300 at a ratio of 2 must give 800 by 600.
  // The sheet must still be shown here, since its window is looked up again.
  EXPECT_EQ(shot.size(), SheetWindow(sheet)->size() * SheetWindow(sheet)->devicePixelRatio());
}

}  // namespace uiwindow
