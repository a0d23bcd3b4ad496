// The sample card and the three magnetic-stripe test cards, printed by the plug-in itself: a
// devmode built for the card through the PrintTicket API, a device context on the print queue,
// the card drawn with GDI and GDI+, the document ended so that the spooler sends it down the
// driver's XPS pipeline like any other (the test cards' invisible escape texts are taken out by
// the page-preparation filter there).
#pragma once

#include <string>
#include <vector>

#include "com/OleAuto.h"
#include "com/Stream.h"
#include "imaging/gdiplus.h"
#include "imaging/wingdi.h"
#include "spooler/DevMode.h"
#include "win32/WinTypes.h"

// What the rundll32 command line of PrintSampleCard asks for.
struct SampleCardRequest {
  bool valid = false;       // false: the line is refused (see `error`), nothing is printed
  std::string error;        // why the line was refused
  std::u16string printer;   // the first argument
  std::u16string modeWord;  // the second argument, empty when there is none
  int mode = 0;             // the mode of the word; 0 for none or an unknown word
};

// Reads PrintSampleCard's narrow command line: converted from the ANSI code page (bytes that are
// no text there refuse it), split by the Windows rules, the mode word looked up exactly. An empty
// line, quotes only, an unterminated quote or a queue name over 260 characters refuse it.
SampleCardRequest ParseSampleCardCommandLine(const char* commandLine);

// The mode of a mode word (exact, case-sensitive); -1 for a word that is none of the four.
int SampleCardModeOfWord(const std::u16string& word);

class CSampleCardPrinter {
 public:
  enum Mode { kPlain = 0, kIsoMagstripe = 1, kJisMagstripe = 2, kIsoJisMagstripe = 3 };

  // Takes over the printer name (the object keeps a copy and frees the one given; a name that
  // cannot be copied raises E_OUTOFMEMORY) and starts GDI+.
  CSampleCardPrinter(BSTR printerName, int cardMode, int printEngineType);
  virtual ~CSampleCardPrinter();
  CSampleCardPrinter(const CSampleCardPrinter&) = delete;
  CSampleCardPrinter& operator=(const CSampleCardPrinter&) = delete;

  // Builds the devmode and prints the card of the mode. False when the devmode or a
  // magnetic-stripe card failed, the plain card was not submitted, or the mode is unknown.
  bool Print();

  // "%s %.1f %.1f %.1f %.1f?" of the escape's lead and the rectangle (millimetres).
  static std::string FormatTopcoatRemoveEscape(const char* lead, float x, float y, float width, float height);
  // The delta ticket that sets PageFlipFront to None.
  static std::string BuildDeltaTicket();
  // "Driver version: <ProductVersion of this plug-in's module>".
  static std::u16string DriverVersionText();

 private:
  std::vector<BYTE> BuildDevMode(int mode, const std::u16string& printer);
  void SetCardLayout(HANDLE printer, int mode);
  static IStream* CreateTicketStream();

  bool PrintPlainCard(const DEVMODEW* devMode, const std::u16string& printer);
  void PrintIsoMagstripeCard(const DEVMODEW* devMode, const std::u16string& printer);
  void PrintJisMagstripeCard(const DEVMODEW* devMode, const std::u16string& printer);
  void PrintIsoJisMagstripeCard(const DEVMODEW* devMode, const std::u16string& printer);
  // One magnetic-stripe document: the drawers run in order on one context, each drawing a page.
  void PrintMagstripeDocument(const DEVMODEW* devMode, const std::u16string& printer, int mode,
                              const std::vector<void (CSampleCardPrinter::*)(HDC)>& pages);

  void DrawIsoMagstripeTestCard(HDC dc);
  void DrawCompactIsoMagstripeTestCard(HDC dc);
  void DrawJisMagstripeTestCard(HDC dc, bool fontTextAndTopcoat);
  void DrawJisMagstripeFontTestCard(HDC dc) { DrawJisMagstripeTestCard(dc, true); }
  void DrawJisMagstripeEscapeTestCard(HDC dc) { DrawJisMagstripeTestCard(dc, false); }

  void DrawEscapeText(HDC dc, const std::u16string& text, int y, HFONT font = nullptr);
  void WriteIsoTrackEscapes(HDC dc);
  void WriteJisTrackText(HDC dc);
  void WriteJisTrackEscape(HDC dc);
  void WriteJisTopcoatRemoval(HDC dc);
  void WriteIsoTopcoatRemoval(HDC dc);
  void DrawDriverVersion(Gdiplus::Graphics& graphics, const std::u16string& text);

  BSTR printerName_ = nullptr;
  int cardMode_ = 0;
  std::vector<BYTE> devMode_;
  ULONG_PTR gdiplusToken_ = 0;
  Gdiplus::Status gdiplusStatus_ = Gdiplus::GenericError;
  int printEngineType_ = 0;
};
