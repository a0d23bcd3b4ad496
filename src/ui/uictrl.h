// The controls of the plug-in's pages: each binds one dialog control to one setting, a check box,
// combo box or radio button to a class driver item, a numeric edit, spin control or text edit to
// a field of the private devmode part, a push button to an action. Pages own them and forward the
// dialog's activation, initialisation, command and notification messages to them.
#pragma once

#include <string>

#include "printdriver/PrinterUi.h"
#include "ui/UiProperties.h"

class CUiControl {
 public:
  CUiControl(const char* keyword, DWORD controlId) : _keyword(keyword), _controlId(controlId) {}
  virtual ~CUiControl();
  CUiControl(const CUiControl&) = delete;
  CUiControl& operator=(const CUiControl&) = delete;

  // Keeps the interface with a reference of its own (releasing the one held before); E_POINTER for
  // null. The parameter block and model are kept as pointers; null gives E_POINTER.
  virtual HRESULT SetDriverUI(IPrintOemDriverUI* driverUI);
  virtual HRESULT SetOemCuiParam(OEMCUIPPARAM* param);
  virtual HRESULT SetUiProperties(CUiProperties* properties);
  virtual HRESULT OnSetActive(HWND dialog) = 0;
  virtual HRESULT OnInitDialog(HWND dialog);
  virtual HRESULT OnCommand(HWND dialog, WORD code);
  virtual HRESULT OnNotify(HWND dialog, NMHDR* header);

  const char* Keyword() const { return _keyword; }
  DWORD ControlId() const { return _controlId; }

 protected:
  // PSM_CHANGED or PSM_UNCHANGED to the sheet, the dialog's parent.
  void TellSheet(HWND dialog, UINT message) const;
  // Commits a new selection of the control's class driver item (check box, combo box, radio).
  HRESULT CommitItemSelection(HWND dialog, LONG value);
  // The item of the control's keyword, for activation: E_PENDING without parameter block or model.
  HRESULT FindItem(OPTITEM** item) const;
  HRESULT NotImplemented(const char* what, int code) const;

  IPrintOemDriverUI* _driverUI = nullptr;
  OEMCUIPPARAM* _param = nullptr;
  CUiProperties* _properties = nullptr;
  const char* _keyword;
  DWORD _controlId;
};

class CUiCheckBox : public CUiControl {
 public:
  using CUiControl::CUiControl;
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnClicked(HWND dialog);
  virtual BOOL IsChecked(HWND dialog);
  virtual HRESULT OnCheckChanged(HWND dialog, LONG state);
};

class CUiComboBox : public CUiControl {
 public:
  using CUiControl::CUiControl;
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnSelChange(HWND dialog);
  virtual HRESULT OnSelectionChanged(HWND dialog, LONG index);
  // Appends string `stringId` of the UI resource module (at most 256 characters) to the list.
  HRESULT AddString(HWND dialog, UINT stringId);
};

class CUiRadioButton : public CUiControl {
 public:
  CUiRadioButton(const char* keyword, DWORD controlId, LONG optionIndex)
      : CUiControl(keyword, controlId), _optionIndex(optionIndex) {}
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnClicked(HWND dialog);

 protected:
  LONG _optionIndex;
};

class CUiPushButton : public CUiControl {
 public:
  using CUiControl::CUiControl;
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnClicked(HWND dialog) = 0;
};

// A 32-bit private field shown as a decimal number in an edit, with a spin control as partner.
class CUiNumberEdit : public CUiControl {
 public:
  CUiNumberEdit(const char* keyword, LONG minimum, LONG maximum, DWORD editId, DWORD spinId)
      : CUiControl(keyword, editId), _minimum(minimum), _maximum(maximum), _firstId(editId), _secondId(spinId) {}
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnChanged(HWND dialog);
  virtual LONG Clamp(LONG value);

  LONG Minimum() const { return _minimum; }
  LONG Maximum() const { return _maximum; }
  DWORD FirstId() const { return _firstId; }
  DWORD SecondId() const { return _secondId; }

 protected:
  LONG _minimum, _maximum;
  DWORD _firstId, _secondId;
};

// The spin control of a numeric edit: built from the edit's description, its own id first.
class CUiSpinEdit : public CUiControl {
 public:
  explicit CUiSpinEdit(const CUiNumberEdit& edit)
      : CUiControl(edit.Keyword(), edit.SecondId()),
        _minimum(edit.Minimum()),
        _maximum(edit.Maximum()),
        _firstId(edit.SecondId()),
        _secondId(edit.FirstId()) {}
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnNotify(HWND dialog, NMHDR* header) override;
  virtual LONG Clamp(LONG value);
  virtual HRESULT OnDeltaPos(HWND dialog, NMUPDOWN* change);

 protected:
  LONG _minimum, _maximum;
  DWORD _firstId, _secondId;
};

// A wide-text private field of `length` characters.
class CUiTextEdit : public CUiControl {
 public:
  CUiTextEdit(const char* keyword, DWORD editId, DWORD length)
      : CUiControl(keyword, editId), _length(length), _editId(editId) {}
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnChanged(HWND dialog);

 protected:
  DWORD _length;
  DWORD _editId;
};

// "Ask Printer for Update": clicks a hidden trigger button on activation and when pressed.
class CTriggerUpdateButton : public CUiControl {
 public:
  CTriggerUpdateButton(const char* keyword, DWORD controlId, DWORD triggerId)
      : CUiControl(keyword, controlId), _triggerId(triggerId) {}
  HRESULT OnSetActive(HWND dialog) override;
  HRESULT OnCommand(HWND dialog, WORD code) override;
  virtual HRESULT OnClicked(HWND dialog);

 protected:
  DWORD _triggerId;
};

inline constexpr int kUpdateButtonId = 1105;
inline constexpr int kLastUpdateTextId = 1142;
inline constexpr UINT kAskingPrinterString = 164;
inline constexpr UINT kLastUpdatePrefixString = 165;

// Selects option `selection` of "PaperSize" and enables only the ID-1 option of the print engine.
void SelectPaperSize(OEMCUIPPARAM* param, LONG selection, bool retransfer);
// The paper size of the print engine in the items and in the printer's default devmode. S_OK.
HRESULT ApplyPrinterPaperSize(OEMCUIPPARAM* param, int printEngineType, const std::u16string& printerName);
// The string of the module; empty (traced) when it cannot be loaded.
void LoadUiString(std::u16string& text, HINSTANCE module, UINT stringId);
bool IsButtonChecked(HWND dialog, int controlId);
// The "Last update" field: now, or string 165 followed by the text. 0x80070006 without it.
HRESULT SetLastUpdateText(HWND dialog, bool now, const std::u16string& text);
