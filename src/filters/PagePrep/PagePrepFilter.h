// The page-preparation filter, first in the driver's pipeline: per job it builds the print-ticket
// state, gathers the printer's options into the property bag and stores the job facts the later
// filters read (image origin, rewrite mode); per fixed document it reads the document's flags;
// per fixed page it numbers the card sides, writes the page flags and rewrites the page markup
// through EscapeSaxHandler, which takes the printer escapes out into property-bag records.
// Every part is passed on to the next filter.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "DuplexPrintTicketHandler.h"
#include "MagStripeFontResources.h"
#include "com/ComPtr.h"
#include "filters/common/FilterPrintTickets.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "inc/UnknownBase.h"
#include "xps/filterpipeline.h"

// The module's count of live filter and class-factory objects and server locks.
LONG PagePrepObjectCount();
void PagePrepObjectCreated();
void PagePrepObjectDestroyed();

// The job's page size and engine facts that ReadJobSettings derives.
struct PagePrepJobSettings {
  LONG pageWidth = 54160;  // micrometres
  LONG pageHeight = 85910;
  bool imageOrigin = false;
  bool cardSizeFlag = false;
  DuplexOption duplex;
  LONG rewriteRequest = 0;
};

class PagePrepFilter : public UnknownBase<IPrintPipelineFilter> {
 public:
  PagePrepFilter();
  ~PagePrepFilter() override;

  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* propertyBag,
                                IPrintPipelineManagerControl* managerControl) override;
  STDMETHODIMP ShutdownOperation() override;
  STDMETHODIMP StartOperation() override;

 protected:
  void RunPartLoop();
  void CreateFilterPrintTickets();
  void ReadPrintJobId();
  void ProcessSequence(IFixedDocumentSequence* sequence);
  void ProcessDocument(IFixedDocument* document);
  void PreparePage(IFixedPage* page);
  // Sends the front page of a two-sided card held back until its back page has been parsed.
  void SendHeldPage();
  PagePrepJobSettings ReadJobSettings(LONG printEngine);
  void ApplyRewriteMode(PrinterSupplyAndOptions& options, LONG rewriteRequest);
  void ReadDocumentSettings();
  void LoadTicket(IStream* ticket);
  // Tells the pipeline once that this filter is done.
  void SignalFilterFinished();

  CComPtr<IPrintPipelinePropertyBag> _propertyBag;
  std::atomic<bool> RunningFlag{true};
  CComPtr<IXpsDocumentProvider> _reader;
  CComPtr<IXpsDocumentConsumer> _writer;
  CComPtr<IPrintPipelineManagerControl> _managerControl;
  std::atomic<bool> _finishedSignalled{false};
  PrinterOptionsSummary _printerOptions;
  ULONG _printJobId = 0;
  DuplexOption _duplexOption;
  LONG _rewriteRequest = 0;
  bool _retransferCardSizeFlag = false;
  LONG _printBlackImagePixels = 0;
  LONG _printBlack1Bpp = 0;
  LONG _applyTopcoatToTextAndGraphicsOnly = 0;
  LONG _currentCardIndex = 0;
  bool _cardStart = true;
  LONG _pageCounter = 0;
  // The zero-based index of the current fixed document in the job (-1 before the first).
  LONG _documentIndex = -1;
  std::shared_ptr<FilterPrintTickets> _tickets;
  CComPtr<IFixedPage> _heldFrontPage;
  // The magnetic-stripe kind of every font part of the job examined so far.
  MagStripeFontResources::FontKindCache _fontKinds;
};
