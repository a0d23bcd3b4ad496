// The Qt 6 Widgets front end: a window per property sheet with a tab per page and OK, Cancel and
// Apply; a widget per control, placed from the template's dialog units and showing the control's
// store. Only a person's actions on the widgets reach the dialogs (through ui::UserClick and its
// neighbours, which send what the controls send); what a program changes in a store is shown and
// sends nothing. Message boxes are QMessageBox windows of the window layer's boxes; the wait cursor
// is the application's override cursor.
//
// The application object is made on the thread of the first sheet shown and serves that thread's
// sheets only: a sheet of another thread is refused (traced). Message boxes of any thread are
// shown on the application's thread; a process that shows only boxes gets a thread of the front
// end's own for them.
#include "ui/qt/QtFrontend.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trace/Trace.h"
#include "ui/DialogSurface.h"
#include "ui/Frontend.h"
#include "ui/MessageBox.h"
#include "ui/PropertySheet.h"
#include "ui/Window.h"
#include "ui/WindowTable.h"

namespace {

using ui::ControlState;
using ui::DialogItemKind;

QString ToQt(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQt(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// The pixels a picture holds as an image (empty without pixels).
QPixmap PixmapOf(const ControlState& c) {
  const std::size_t size = static_cast<std::size_t>(c.imageWidth) * static_cast<std::size_t>(c.imageHeight) * 4;
  if (c.imageWidth <= 0 || c.imageHeight <= 0 || c.imagePixels.size() != size) return {};
  QImage image(c.imagePixels.data(), c.imageWidth, c.imageHeight, c.imageWidth * 4, QImage::Format_ARGB32);
  return QPixmap::fromImage(image.copy());
}

// An up-down control: an up and a down arrow; its position is what the store holds.
class UpDown : public QWidget {
 public:
  UpDown(QWidget* parent, HWND control) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int delta : {1, -1}) {
      auto* arrow = new QToolButton(this);
      arrow->setObjectName(delta > 0 ? kQtUpArrowName : kQtDownArrowName);
      arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
      arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      layout->addWidget(arrow);
      QObject::connect(arrow, &QToolButton::clicked, this, [control, delta] { ui::UserArrow(control, delta); });
    }
  }
};

// Windows' dialog base units of a font: the average width of the letters (rounded half up) and the
// height of a line, in pixels.
struct BaseUnits {
  int width = 0;
  int height = 0;
};

BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(letters / 26 + 1) / 2, metrics.height()};
}

// One page's controls as widgets.
class PageView : public QWidget {
 public:
  PageView(QWidget* parent, HWND dialog) : QWidget(parent), _dialog(dialog) {
    const ui::DialogSurface surface(dialog);
    QFont font(ToQt(surface.FontFace()));
    font.setPointSize(surface.FontSize() > 0 ? surface.FontSize() : 8);
    setFont(font);
    _units = BaseUnitsOf(font);
    setFixedSize(ui::DialogUnitsToPixelsX(surface.Width(), _units.width),
                 ui::DialogUnitsToPixelsY(surface.Height(), _units.height));
    for (HWND control : surface.Controls()) {
      auto state = surface.State(control);
      if (!state) continue;
      QWidget* widget = Make(control, *state);
      widget->setProperty(kQtControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(control)));
      widget->setGeometry(
          ui::DialogUnitsToPixelsX(state->x, _units.width), ui::DialogUnitsToPixelsY(state->y, _units.height),
          ui::DialogUnitsToPixelsX(state->width, _units.width), ui::DialogUnitsToPixelsY(state->height, _units.height));
      // A combo box's rectangle reaches down over its dropped list; the box itself is one line.
      if (state->kind == DialogItemKind::Combo) widget->resize(widget->width(), widget->sizeHint().height());
      if (state->kind == DialogItemKind::GroupBox) widget->lower();
      _widgets.insert({control, widget});
      Show(widget, *state);
    }
  }

  HWND Dialog() const { return _dialog; }

  void Refresh(HWND control) {
    auto it = _widgets.find(control);
    if (it == _widgets.end()) return;
    auto state = ui::DialogSurface(_dialog).State(control);
    if (!state) {
      it->second->hide();  // the control was destroyed
      return;
    }
    Show(it->second, *state);
  }

 private:
  QWidget* Make(HWND control, const ControlState& c) {
    switch (c.kind) {
      case DialogItemKind::Static: {
        auto* label = new QLabel(this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
      }
      case DialogItemKind::GroupBox: return new QGroupBox(this);
      case DialogItemKind::Button: {
        auto* button = new QPushButton(this);
        connect(button, &QPushButton::clicked, this, [this, control] { Acted(control, ui::UserClick(control)); });
        return button;
      }
      case DialogItemKind::Check: {
        auto* box = new QCheckBox(this);
        connect(box, &QCheckBox::clicked, this, [this, control] { Acted(control, ui::UserClick(control)); });
        return box;
      }
      case DialogItemKind::Radio: {
        auto* radio = new QRadioButton(this);
        radio->setAutoExclusive(false);  // the store clears the group
        connect(radio, &QRadioButton::clicked, this, [this, control] { Acted(control, ui::UserClick(control)); });
        return radio;
      }
      case DialogItemKind::Edit: {
        auto* edit = new QLineEdit(this);
        connect(edit, &QLineEdit::textEdited, this,
                [this, control](const QString& text) { Acted(control, ui::UserType(control, FromQt(text))); });
        return edit;
      }
      case DialogItemKind::Combo: {
        auto* combo = new QComboBox(this);
        connect(combo, &QComboBox::activated, this,
                [this, control](int index) { Acted(control, ui::UserChoose(control, index)); });
        return combo;
      }
      case DialogItemKind::List: return new QListWidget(this);
      case DialogItemKind::Spin: return new UpDown(this, control);
      case DialogItemKind::Picture: return new QLabel(this);
    }
    return new QWidget(this);
  }

  // After a person's action the widget shows the store again: the action may have been refused
  // or changed (a check box's group, an edit's limit).
  void Acted(HWND control, bool) { Refresh(control); }

  void Show(QWidget* widget, const ControlState& c) {
    const QSignalBlocker quiet(widget);
    widget->setVisible(c.visible);
    widget->setEnabled(c.enabled);
    const QString text = ToQt(c.text);
    switch (c.kind) {
      case DialogItemKind::Static:
      case DialogItemKind::Picture: {
        auto* label = static_cast<QLabel*>(widget);
        const QPixmap picture = PixmapOf(c);
        label->setScaledContents(!picture.isNull());  // the image fills the control's rectangle
        if (!picture.isNull()) {
          label->setPixmap(picture);
        } else if (c.kind == DialogItemKind::Static) {
          label->setText(text);
        } else {
          label->clear();
        }
        break;
      }
      case DialogItemKind::GroupBox: static_cast<QGroupBox*>(widget)->setTitle(text); break;
      case DialogItemKind::Button: static_cast<QPushButton*>(widget)->setText(text); break;
      case DialogItemKind::Check:
      case DialogItemKind::Radio: {
        auto* button = static_cast<QAbstractButton*>(widget);
        button->setText(text);
        button->setChecked(c.check == BST_CHECKED);
        break;
      }
      case DialogItemKind::Edit: {
        auto* edit = static_cast<QLineEdit*>(widget);
        edit->setMaxLength(static_cast<int>(std::min<UINT>(c.limit, 32767)));
        if (edit->text() != text) edit->setText(text);
        break;
      }
      case DialogItemKind::Combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        QStringList items;
        for (const auto& item : c.items) items << ToQt(item);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        if (shown != items) {
          combo->clear();
          combo->addItems(items);
        }
        combo->setCurrentIndex(c.selection);
        break;
      }
      case DialogItemKind::List: {
        auto* list = static_cast<QListWidget*>(widget);
        list->clear();
        for (const auto& item : c.items) list->addItem(ToQt(item));
        break;
      }
      case DialogItemKind::Spin: widget->setProperty("position", c.position); break;
    }
  }

  HWND _dialog;
  BaseUnits _units;
  std::map<HWND, QWidget*> _widgets;
};

class SheetWindow;
class DialogWindow;

struct FrontendState {
  QApplication* app = nullptr;
  std::map<HWND, SheetWindow*> windows;
  std::map<HWND, DialogWindow*> dialogs;
  std::vector<SheetWindow*> closed;  // deleted at the next safe point
  bool waitCursor = false;
};

FrontendState& State() {
  static auto* state = new FrontendState();
  return *state;
}

class SheetWindow : public QWidget {
 public:
  explicit SheetWindow(HWND sheet) : _sheet(sheet) {
    setProperty(kQtSheetProperty, QVariant::fromValue(reinterpret_cast<quintptr>(sheet)));
    setWindowTitle(ToQt(ui::SheetTitle(sheet)));
    auto* layout = new QVBoxLayout(this);
    _tabs = new QTabWidget(this);
    _tabs->setObjectName(kQtTabsName);
    layout->addWidget(_tabs);
    for (int i = 0; i < ui::SheetPageCount(sheet); ++i) {
      auto* holder = new QWidget(_tabs);
      const resources::DialogTemplate* dialog = ui::SheetPageTemplate(sheet, i);
      if (dialog) {
        QFont font(ToQt(dialog->fontFace));
        font.setPointSize(dialog->fontSize > 0 ? dialog->fontSize : 8);
        const BaseUnits units = BaseUnitsOf(font);
        holder->setMinimumSize(ui::DialogUnitsToPixelsX(dialog->width, units.width),
                               ui::DialogUnitsToPixelsY(dialog->height, units.height));
      }
      _tabs->addTab(holder, ToQt(ui::SheetPageTitle(sheet, i)));
      _views.push_back(nullptr);
    }
    auto* buttons = new QDialogButtonBox(this);
    _ok = buttons->addButton(QDialogButtonBox::Ok);
    _cancel = buttons->addButton(QDialogButtonBox::Cancel);
    _apply = buttons->addButton(QDialogButtonBox::Apply);
    _ok->setObjectName(kQtOkName);
    _cancel->setObjectName(kQtCancelName);
    _apply->setObjectName(kQtApplyName);
    layout->addWidget(buttons);
    connect(_ok, &QPushButton::clicked, this, [this] { ui::PressSheetButton(_sheet, ui::SheetButton::Ok); });
    connect(_cancel, &QPushButton::clicked, this, [this] { ui::PressSheetButton(_sheet, ui::SheetButton::Cancel); });
    connect(_apply, &QPushButton::clicked, this, [this] { ui::PressSheetButton(_sheet, ui::SheetButton::Apply); });
    connect(_tabs, &QTabWidget::currentChanged, this, [this](int index) {
      if (_syncing) return;
      ui::SelectSheetPage(_sheet, index);
      Sync();
    });
    Sync();
  }

  HWND Sheet() const { return _sheet; }

  // Shows what the sheet holds: the pages made, the page shown, Apply; closes when it closed.
  void Sync() {
    if (_gone) return;
    if (ui::SheetClosed(_sheet)) {
      Retire();
      return;
    }
    _syncing = true;
    for (int i = 0; i < static_cast<int>(_views.size()); ++i) {
      HWND dialog = ui::SheetPageDialog(_sheet, i);
      PageView*& view = _views[static_cast<std::size_t>(i)];
      if (view && view->Dialog() != dialog) {
        delete view;
        view = nullptr;
      }
      if (!view && dialog) {
        view = new PageView(_tabs->widget(i), dialog);
        view->show();
      }
    }
    const int current = ui::SheetCurrentPage(_sheet);
    if (current >= 0 && current != _tabs->currentIndex()) _tabs->setCurrentIndex(current);
    _apply->setEnabled(ui::SheetApplyEnabled(_sheet));
    _syncing = false;
  }

  void RefreshControl(HWND dialog, HWND control) {
    for (PageView* view : _views)
      if (view && view->Dialog() == dialog) view->Refresh(control);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!_gone && !ui::SheetClosed(_sheet)) ui::PressSheetButton(_sheet, ui::SheetButton::Cancel);
    event->accept();
  }

 private:
  // The sheet closed: the window goes (deleted at the next safe point, not inside its own
  // handlers).
  void Retire() {
    _gone = true;
    hide();
    FrontendState& s = State();
    s.windows.erase(_sheet);
    s.closed.push_back(this);
  }

  HWND _sheet;
  QTabWidget* _tabs = nullptr;
  QPushButton *_ok = nullptr, *_cancel = nullptr, *_apply = nullptr;
  std::vector<PageView*> _views;
  bool _syncing = false;
  bool _gone = false;
};

// A top-level dialog's window: the dialog's controls, no buttons of the window's own.
class DialogWindow : public QWidget {
 public:
  explicit DialogWindow(HWND dialog) : _dialog(dialog) {
    setProperty(kQtDialogProperty, QVariant::fromValue(reinterpret_cast<quintptr>(dialog)));
    auto window = ui::FindWindow(dialog);
    setWindowTitle(ToQt(window ? window->text : std::u16string()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new PageView(this, dialog);
    layout->addWidget(_view);
    setFixedSize(_view->size());
  }

  // Shows the dialog as it stands: shown or hidden, and gone once it is destroyed.
  void Sync() {
    auto window = ui::FindWindow(_dialog);
    if (!window) {
      Retire();
      return;
    }
    setVisible(window->control.visible);
  }

  void RefreshControl(HWND control) { _view->Refresh(control); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The dialog decides: its window goes when the dialog is destroyed.
    event->ignore();
    PostMessageW(_dialog, WM_CLOSE, 0, 0);
  }

 private:
  void Retire() {
    hide();
    State().dialogs.erase(_dialog);
    deleteLater();
  }

  HWND _dialog;
  PageView* _view = nullptr;
};

void DeleteClosedWindows() {
  FrontendState& s = State();
  std::vector<SheetWindow*> closed;
  closed.swap(s.closed);
  for (SheetWindow* window : closed) delete window;
}

// A change of a store or a sheet, on the application's thread.
void Changed(HWND handle) {
  FrontendState& s = State();
  auto sheet = s.windows.find(handle);
  if (sheet != s.windows.end()) {
    sheet->second->Sync();
    return;
  }
  auto shown = s.dialogs.find(handle);
  if (shown != s.dialogs.end()) {
    shown->second->Sync();
    return;
  }
  auto window = ui::FindWindow(handle);
  if (!window || window->kind != ui::WindowKind::Control) return;
  auto dialog = ui::FindWindow(window->parent);
  if (!dialog) return;
  auto topLevel = s.dialogs.find(dialog->handle);
  if (topLevel != s.dialogs.end()) {
    topLevel->second->RefreshControl(handle);
    return;
  }
  auto owner = s.windows.find(dialog->parent);
  if (owner != s.windows.end()) owner->second->RefreshControl(dialog->handle, handle);
}

bool OnAppThread() {
  const FrontendState& s = State();
  return s.app && QThread::currentThread() == s.app->thread();
}

// The application object, made on this thread when there is none; false (traced) when there is
// no display.
bool MakeApplication() {
  FrontendState& s = State();
  if (!s.app) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      s.app = existing;
    } else {
      // Qt ends the process when it has no display to connect to: ask for none then.
      if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        TRACE_ERROR("windows cannot be shown: there is no display (DISPLAY is not set)");
        return false;
      }
      static int argc = 1;
      static char name[] = "vlq07";
      static char* argv[] = {name, nullptr};
      s.app = new QApplication(argc, argv);
    }
    ui::SetStateObserver([](HWND handle) {
      FrontendState& st = State();
      if (OnAppThread()) {
        Changed(handle);
      } else if (st.app) {
        QMetaObject::invokeMethod(
            st.app, [handle] { Changed(handle); }, Qt::QueuedConnection);
      }
    });
  }
  return true;
}

// The application object on this thread; false (traced) when windows cannot be shown here.
bool EnsureApplication() {
  if (!MakeApplication()) return false;
  if (!OnAppThread()) {
    TRACE_ERROR("sheets are shown on the thread of the first window only");
    return false;
  }
  return true;
}

bool ShowSheet(HWND sheet) {
  if (!EnsureApplication()) return false;
  DeleteClosedWindows();
  if (ui::SheetClosed(sheet)) return false;
  FrontendState& s = State();
  auto it = s.windows.find(sheet);
  SheetWindow* window = it != s.windows.end() ? it->second : nullptr;
  if (!window) {
    window = new SheetWindow(sheet);
    s.windows.insert({sheet, window});
  }
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

void RunSheet(HWND sheet) {
  if (!ShowSheet(sheet)) return;
  FrontendState& s = State();
  while (!ui::SheetClosed(sheet) && s.windows.count(sheet))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  DeleteClosedWindows();
}

void ProcessEvents() {
  if (!OnAppThread()) return;
  QCoreApplication::processEvents();
  DeleteClosedWindows();
}

bool SaveScreenshot(HWND sheet, const char* path) {
  if (!OnAppThread() || !path) return false;
  FrontendState& s = State();
  auto it = s.windows.find(sheet);
  if (it == s.windows.end()) return false;
  QCoreApplication::processEvents();
  return it->second->grab().save(QString::fromUtf8(path), "PNG");
}

bool ShowDialog(HWND dialog) {
  if (!EnsureApplication()) return false;
  auto window = ui::FindWindow(dialog);
  if (!window || window->kind != ui::WindowKind::Dialog) return false;
  FrontendState& s = State();
  auto it = s.dialogs.find(dialog);
  DialogWindow* shown = it != s.dialogs.end() ? it->second : nullptr;
  if (!shown) {
    shown = new DialogWindow(dialog);
    s.dialogs.insert({dialog, shown});
  }
  shown->Sync();
  if (window->control.visible) {
    shown->raise();
    shown->activateWindow();
  }
  return true;
}

bool SaveDialogScreenshot(HWND dialog, const char* path) {
  if (!OnAppThread() || !path) return false;
  QCoreApplication::processEvents();
  FrontendState& s = State();
  auto it = s.dialogs.find(dialog);
  return it != s.dialogs.end() && it->second->grab().save(QString::fromUtf8(path), "PNG");
}

// A message box's window: a QMessageBox with the box's buttons. A press goes to the box's button
// control; the window stays until the box ends (closeMessageBox), so Help keeps it, and a box
// that ignores WM_CLOSE stays when a person closes its window.
class BoxWindow : public QMessageBox {
 public:
  explicit BoxWindow(HWND box) : _box(box) {
    setProperty(kQtMessageBoxProperty, QVariant::fromValue(reinterpret_cast<quintptr>(box)));
    auto window = ui::FindWindow(box);
    auto text = ui::FindChild(box, ui::kMessageBoxTextId);
    setWindowTitle(ToQt(window ? window->text : std::u16string()));
    setText(ToQt(text ? text->control.text : std::u16string()));
    UINT style = 0;
    std::vector<ui::MessageBoxButton> buttons;
    ui::ReadMessageBox(box, style, buttons);
    switch (style & 0xF0) {
      case MB_ICONERROR: setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: setIcon(QMessageBox::Question); break;
      case MB_ICONWARNING: setIcon(QMessageBox::Warning); break;
      case MB_ICONINFORMATION: setIcon(QMessageBox::Information); break;
    }
    if (style & MB_RTLREADING) setLayoutDirection(Qt::RightToLeft);
    if (style & MB_TOPMOST) setWindowFlag(Qt::WindowStaysOnTopHint);
    static const std::map<int, QMessageBox::StandardButton> kStandard = {
        {IDOK, QMessageBox::Ok},       {IDCANCEL, QMessageBox::Cancel}, {IDABORT, QMessageBox::Abort},
        {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}, {IDYES, QMessageBox::Yes},
        {IDNO, QMessageBox::No},       {IDHELP, QMessageBox::Help}};
    for (const ui::MessageBoxButton& b : buttons) {
      auto standard = kStandard.find(b.id);
      QAbstractButton* button = standard != kStandard.end()
                                    ? static_cast<QAbstractButton*>(addButton(standard->second))
                                    : static_cast<QAbstractButton*>(addButton(ToQt(b.text), QMessageBox::AcceptRole));
      button->setObjectName(QStringLiteral("vlq07Button%1").arg(b.id));
      _ids.insert({button, b.id});
    }
    // A press goes to the box only: QMessageBox's own handling (which ends and hides it) is cut off.
    if (auto* row = findChild<QDialogButtonBox*>()) {
      QObject::disconnect(row, nullptr, this, nullptr);
      connect(row, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        auto it = _ids.find(button);
        if (it != _ids.end()) ui::PressButton(_box, it->second);
      });
    }
    setModal(false);
  }

  HWND Box() const { return _box; }

  // The box ended: the window goes.
  void Retire() {
    hide();
    deleteLater();
  }

 protected:
  void done(int) override {}
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    PostMessageW(_box, WM_CLOSE, 0, 0);
  }

 private:
  HWND _box;
  std::map<QAbstractButton*, int> _ids;
};

std::map<HWND, BoxWindow*>& Boxes() {
  static auto* boxes = new std::map<HWND, BoxWindow*>();
  return *boxes;
}

void OpenBox(HWND box) {
  DeleteClosedWindows();
  if (Boxes().count(box)) return;
  auto* window = new BoxWindow(box);
  Boxes().insert({box, window});
  window->show();
  window->raise();
  window->activateWindow();
}

void CloseBox(HWND box) {
  auto it = Boxes().find(box);
  if (it == Boxes().end()) return;
  BoxWindow* window = it->second;
  Boxes().erase(it);
  window->Retire();
}

// The front end's own thread for a process whose windows are only message boxes: it holds the
// application object and runs its event loop until the process ends.
class GuiThread {
 public:
  bool Start() {
    std::unique_lock lock(_mutex);
    if (_started) return _ready;
    _started = true;
    _thread = std::thread([this] {
      const bool made = MakeApplication();
      {
        std::lock_guard inner(_mutex);
        _ready = made;
        _done = true;
      }
      _changed.notify_all();
      if (!made) return;
      // Boxes come and go; the loop runs until the process ends.
      QGuiApplication::setQuitOnLastWindowClosed(false);
      while (!_stopping) QCoreApplication::exec();
    });
    _changed.wait(lock, [this] { return _done; });
    if (!_ready) {
      _thread.join();
      return false;
    }
    std::atexit([] { TheGuiThread().Stop(); });
    return true;
  }

  static GuiThread& TheGuiThread() {
    static auto* thread = new GuiThread();
    return *thread;
  }

 private:
  void Stop() {
    if (!_thread.joinable()) return;
    _stopping = true;
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); });
    _thread.join();
  }

  std::mutex _mutex;
  std::condition_variable _changed;
  bool _started = false, _done = false, _ready = false;
  std::atomic<bool> _stopping{false};
  std::thread _thread;
};

bool ShowMessageBox(HWND box) {
  FrontendState& s = State();
  if (!s.app && !qobject_cast<QApplication*>(QCoreApplication::instance()) && !GuiThread::TheGuiThread().Start())
    return false;
  if (!s.app && !MakeApplication()) return false;  // the application made by its program
  if (OnAppThread()) {
    OpenBox(box);
  } else {
    QMetaObject::invokeMethod(
        s.app, [box] { OpenBox(box); }, Qt::QueuedConnection);
  }
  return true;
}

void CloseMessageBox(HWND box) {
  FrontendState& s = State();
  if (OnAppThread()) {
    CloseBox(box);
  } else if (s.app) {
    QMetaObject::invokeMethod(
        s.app, [box] { CloseBox(box); }, Qt::QueuedConnection);
  }
}

bool IsFrontendThread() { return OnAppThread(); }

void WaitEvents() {
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  DeleteClosedWindows();
}

void Wake() {
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] {}, Qt::QueuedConnection);
}

bool SaveMessageBoxScreenshot(HWND box, const char* path) {
  if (!OnAppThread() || !path) return false;
  QCoreApplication::processEvents();
  auto it = Boxes().find(box);
  return it != Boxes().end() && it->second->grab().save(QString::fromUtf8(path), "PNG");
}

void CursorChanged(HCURSOR cursor) {
  if (!OnAppThread()) return;
  FrontendState& s = State();
  const bool wait = cursor == ui::WaitCursor();
  if (wait && !s.waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!wait && s.waitCursor) QApplication::restoreOverrideCursor();
  s.waitCursor = wait;
}

const Vlq07UiFrontend kFrontend{RunSheet,
                                CursorChanged,
                                ShowSheet,
                                ProcessEvents,
                                SaveScreenshot,
                                ShowMessageBox,
                                CloseMessageBox,
                                IsFrontendThread,
                                WaitEvents,
                                Wake,
                                SaveMessageBoxScreenshot,
                                ShowDialog,
                                SaveDialogScreenshot};

}  // namespace

extern "C" __attribute__((visibility("default"))) const Vlq07UiFrontend* Vlq07UiFrontendEntry() { return &kFrontend; }
