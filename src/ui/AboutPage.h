// The two pages that close the plug-in's sheets: About (the product line and copyright of the
// plug-in's version block) and the language of the driver's texts.
#pragma once

#include <string>

#include "ui/StatusPropertyPage.h"

inline constexpr WORD kAboutTemplate = 136;
inline constexpr WORD kAboutTitle = 132;
inline constexpr int kAboutProductLine = 1097;
inline constexpr int kAboutCopyright = 1096;
inline constexpr WORD kLanguageTemplate = 345;
inline constexpr WORD kLanguageTitle = 129;
inline constexpr int kLanguageList = 113;
inline constexpr int kLanguageNotice = 1341;

// The stored values of the language list, by list position.
inline constexpr const char16_t* LanguageCodeList[16] = {u"Use System Language",
                                                         u"ARA",
                                                         u"CHS",
                                                         u"CHT",
                                                         u"CSY",
                                                         u"ENU",
                                                         u"FRA",
                                                         u"DEU",
                                                         u"ITA",
                                                         u"JPN",
                                                         u"KOR",
                                                         u"PLK",
                                                         u"PTB",
                                                         u"ROM",
                                                         u"RUS",
                                                         u"ESN"};

// The list position of the stored language ("ENU" when none is stored; 0 for a value not in the
// list, compared case-sensitively).
int ReadLanguageSelection();
// Stores the entry at the position; a position outside the list writes nothing.
void WriteLanguageSelection(int position);

// The product line of a version block: "%s %s" of name and version, then " - " and the comment
// when there is one.
std::string AboutProductLine(const std::string& name, const std::string& version, const std::string& comment);

// A text of the About page, set when the dialog is initialised.
class CAboutText : public CUiControl {
 public:
  CAboutText(DWORD item, std::u16string text) : CUiControl("", item), _text(std::move(text)) {}
  HRESULT OnSetActive(HWND) override { return S_OK; }
  HRESULT OnInitDialog(HWND dialog) override;

 private:
  std::u16string _text;
};

class CAboutPage : public CDocPropertyPage {
 public:
  CAboutPage();
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
};

class CLanguagePage : public CStatusPropertyPage {
 public:
  CLanguagePage(HANDLE printer, std::u16string printerName);
  HRESULT GetTemplate(WORD* templateId, WORD* titleId) override;
  HRESULT Refresh() override;
  HRESULT UpdateDisplay() override { return S_OK; }
  // The sheet applies its changes: the language shown is stored.
  HRESULT OnApply(HWND dialog) override;
  void FillLanguageList();

  bool Filled() const { return !_notFilled; }

 private:
  bool _notFilled = true;
};
