// The renderer filter: the last filter of the pipeline. One object per job: the pipeline host
// creates it through the module's class factory, calls InitializeFilter, then StartOperation,
// which runs the job loop: every panel page is rendered into the PNG image of its ribbon panel and
// kept in the front or back image set of the current card; a finished card is assembled into one
// to three card archives, each written to the pipeline's byte stream (or a file) once per copy
// after its 500-byte card record; at the end the job's property-bag records are deleted.
//
// The panel renderers (MSRendererFilter_Panels.cpp) each turn one panel page into the PNG file of
// its ribbon panel, upright for the printer (x along the card's short edge at the short-edge DPI,
// y along the long edge at the panel's long-edge DPI).
//
// Failures: the filter's steps throw a failing COM or Windows result as its HRESULT (a plain
// integer), the shared code QZV::hr_error, the archive writer, imaging, colour trap and
// file-system steps std::runtime_error; StartOperation turns each into its result and always
// closes the writer. No half card is written.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "common/ZipArchive.h"
#include "filters/MSRenderer/CardArchive.h"
#include "filters/MSRenderer/CardManifest.h"
#include "filters/MSRenderer/RendererJobSettings.h"
#include "filters/MSRenderer/XpsRasterizationService.h"
#include "filters/MSRenderer/imaging/WicUtil.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "inc/UnknownBase.h"
#include "xps/XpsObjectModel.h"
#include "xps/filterpipeline.h"

class FilterPrintTickets;
struct FilterpipelineData;

// The eight panel images of one card side, each a whole PNG file or empty.
struct SideImageSet {
  std::vector<BYTE> extractedBlack;
  std::vector<BYTE> dithered;
  std::vector<BYTE> inhibitor;
  std::vector<BYTE> k;
  std::vector<BYTE> primer;
  std::vector<BYTE> topcoat;
  std::vector<BYTE> uv;
  std::vector<BYTE> color;

  bool Empty() const;
  // Empties all eight (their storage is released).
  void Clear();
};

// The side code of a card archive: 0 a one-sided card, 1 the front of a two-sided card, 2 the
// back of a two-sided card.
enum CardSide : LONG {
  CardSide_OneSided = 0,
  CardSide_Front = 1,
  CardSide_Back = 2,
};

// Holds the job's run flag; ShutdownOperation clears it from any thread.
class RasterizerCancelCallback : public UnknownBase<IXpsRasterizerNotificationCallback> {
 public:
  RasterizerCancelCallback()
      : UnknownBase<IXpsRasterizerNotificationCallback>(IID_IXpsRasterizerNotificationCallback) {}
  // S_OK while the flag is set, else HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED).
  STDMETHODIMP Continue() override;
  bool Running() const { return run.load(std::memory_order_relaxed); }
  void Stop() { run.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> run{true};
};

// The module's count of live factories, filters and factory locks: DllCanUnloadNow answers S_OK
// only at 0.
LONG RendererModuleObjectCount();
void RendererModuleObjectCreated();
void RendererModuleObjectDestroyed();

class MSRendererFilter : public UnknownBase<IPrintPipelineFilter> {
 public:
  MSRendererFilter();
  ~MSRendererFilter() override;

  // IPrintPipelineFilter.
  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                IPrintPipelineManagerControl* control) override;
  STDMETHODIMP ShutdownOperation() override;
  STDMETHODIMP StartOperation() override;

  // The job loop; throws what ends the job.
  void RunRendererJob();
  void HandleXpsDocumentPart();
  void HandleFixedDocumentPart(IFixedDocument* document, FilterPrintTickets& tickets);
  void HandleFixedDocumentSequencePart(IFixedDocumentSequence* sequence, FilterPrintTickets& tickets);
  // True for "nul" and "nul:" (any case), and for a file ending in ".zip" or ".xps" when another
  // local port exists. The name is lower-cased in place.
  bool IsFileOutputPort(std::u16string& portName);

  // Page rendering (MSRendererFilter_Page.cpp).
  void RenderFixedPage(IFixedPage* page, FilterPrintTickets& tickets, IXpsOMObjectFactory* objectFactory,
                       IOpcFactory* opcFactory);
  void LoadKBlockSettings(bool front);
  void TakeCardMagStripeData(LONG cardIndex);
  // The card of a page number: the number of pages up to it whose card-side record exists and is
  // 0 or 1, minus one (never below 0), kept as a running count.
  LONG CardIndexOfPage(LONG pageNumber);

  // Card assembly (MSRendererFilter_Card.cpp).
  void EmitCard(LONG cardIndex, LONG cardSide);
  void AssembleOneSidedCard(LONG cardIndex);
  void AssembleTwoSidedCard(LONG cardIndex);
  void LoadCardEmbossRecord(LONG cardIndex, SideManifestData& manifest);
  void MergeDitheredIntoK(SideImageSet& set);
  void MergeColorExtractIntoK(SideImageSet& set);
  void AddSideToArchive(const JobZipArchive& archive, SideManifestData& manifest, SideImageSet& set, bool skipTopcoat,
                        bool secondTopcoat, bool rewriteMode, bool front);
  JobZipArchive CreateCardArchive();
  void EmitOneSidedCopies(const JobZipArchive& archive);
  // Empties both side sets, the stripe buffers and the emboss document.
  void ClearCard();

  // Card output (CardRecord.cpp).
  FilterpipelineData FillFilterpipelineData(const JobZipArchive& archive, LONG cardSide, ULONG copyNumber, bool last);
  void WriteCardToStream(const JobZipArchive& archive, const FilterpipelineData& record);
  void EmitCardOutput(const JobZipArchive& archive, LONG cardSide, ULONG copyNumber, bool last);

  // Data documents (CardManifest.cpp).
  void AddMagStripeMembers(const JobZipArchive& archive);
  void AddEmbossMember(const JobZipArchive& archive);

  // Side images (SideImages.cpp).
  // `cloakingArchive`: the archive may carry the side's cloaking images (not the separate topcoat
  // pass of a two-sided card).
  void AddSideImages(const JobZipArchive& archive, SideImageSet& set, bool rewriteMode, bool skipTopcoat,
                     bool secondTopcoat, bool front, bool cloakingArchive = true);
  void AddKPanelMembers(const JobZipArchive& archive, SideImageSet& set, bool rewriteMode, bool front);

  // Panel renderers (MSRendererFilter_Panels.cpp).
  std::vector<BYTE> RenderYmcPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                   const RendererJobSettings& settings, SHORT rotation);
  std::vector<BYTE> RenderColorExtractPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                            const RendererJobSettings& settings, SHORT rotation);
  std::vector<BYTE> RenderKPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                 const RendererJobSettings& settings, SHORT rotation, INT colorMode);
  std::vector<BYTE> RenderDitherPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                      const RendererJobSettings& settings, SHORT rotation);
  std::vector<BYTE> RenderRetransferDitherPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                                const RendererJobSettings& settings, SHORT rotation);
  // Scales the width down by the whole ratio long / short (nearest neighbour) and stamps
  // (short, long); releases the given bitmap.
  CComPtr<IWICBitmap> ResizeToPanelResolution(CComPtr<IWICBitmap> bitmap, INT shortEdgeDpi, INT longEdgeDpi);

  // The DPI pair of a monochrome panel for a rotation.
  void GetMonochromeDpiPair(const RendererJobSettings& settings, SHORT rotation, float& dpiX, float& dpiY) const;
  // The page's pixel size at (dpiX, dpiY): truncated, in single precision; the first generation
  // takes dpiX for the height as well. A size that is not positive and finite, or that gives more
  // pixels than the imaging layer's cap, is E_INVALIDARG.
  void GetPagePixelSize(IXpsOMPage* page, float dpiX, float dpiY, UINT& width, UINT& height) const;

  // The pipeline.
  CComPtr<IXpsDocumentProvider> reader;
  CComPtr<IPrintWriteStream> writer;
  CComPtr<IPrintWriteStreamFlush> flush;
  CComPtr<IPrintPipelinePropertyBag> propertyBag;
  RasterizerCancelCallback* cancelCallback = nullptr;

  // The job.
  PrinterOptionsSummary printerOptions;
  bool sharedPrinter = false;
  std::u16string portName;
  bool fileOutput = false;
  // The port is the null device: nothing of the job is written anywhere.
  bool nullPort = false;
  std::u16string serverName;
  ULONG printJobId = 0;
  RendererJobSettings jobSettings;
  RendererDocumentSettings documentSettings;
  RendererPageSettings pageSettings;

  // The card being collected.
  SideManifestData frontManifest, backManifest;
  SideImageSet frontImages, backImages;
  std::string embossDocument;
  bool embossWellFormed = false;
  std::string primaryStripe, secondaryStripe;
  ULONG outputsWritten = 0;
  LONG currentCard = 0;
  // The current card received a page.
  bool cardHasPages = false;
  // The card being emitted.
  LONG emittingCard = 0;
  LONG currentSide = 0;
  LONG lastDuplexType = 0;
  // The card's error, on every record of the card; cleared when the card is done.
  LONG filterError = 0;
  // The settings of the card being emitted: the job's, with the card's own escape records.
  RendererJobSettings cardSettings;

  // The running card index: the last page number counted and the card it belongs to.
  LONG countedPage = -1;
  LONG countedCard = -1;

  // Per page.
  // Millimetres from the image origin; all zero when not configured.
  KPreventionRectangle kPreventionRectangle;
  // "colorExtractGrayThreshold": gray levels up to it are black in the colour extract.
  INT colorExtractGrayThreshold = 6;
  bool kPanelMasked = false;
  // The rasterizer takes separate horizontal and vertical DPI values.
  bool secondGenerationRasterizer = true;
  // The direct-to-card K image is sent as 8-bpp gray.
  bool directToCardGrayBlack = false;
  bool sideHasKi = false;
  bool topcoatPageSkipped = false;
  bool ribbon09110001 = false;

 private:
  // Steps 1 to 4 shared by the rotation-aware renderers: the upright bitmap of the page.
  CComPtr<IWICBitmap> RasterizeOriented(WicUtil& wic, XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                        INT shortEdgeDpi, INT longEdgeDpi, SHORT rotation,
                                        XPSRAS_RENDERING_MODE nonTextMode, XPSRAS_RENDERING_MODE textMode);
  // The side set a card side writes into.
  SideImageSet& ImagesOf(bool front) { return front ? frontImages : backImages; }
};

std::vector<BYTE> RenderTopcoatPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation, INT dpiX,
                                     INT dpiY);
// "Inhibitor" and "Primer" pages, both alike: the topcoat rendering at the short-edge DPI.
std::vector<BYTE> RenderSpecialPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page,
                                     const RendererJobSettings& settings, SHORT rotation, const WCHAR* panelName);
std::vector<BYTE> RenderUvPanel(XpsRasterizationService& rasterizer, IXpsOMPage* page, SHORT rotation, INT dpiX,
                                INT dpiY);

// The page number of a panel page's part name: the separator's counter for a name of its form
// ("/Documents/1/Pages/1.Color.0012.fpage" gives 12, a five-digit counter its whole value);
// otherwise, when the name has at least ten characters and the first "." of its last ten is their
// fifth, the number that the four characters before it begin with; else 0.
LONG PageNumberFromPartName(const std::u16string& partName);
// The rotation of a page: landscape 90 (270 flipped); portrait front 0 (180 flipped), back 180
// (0 flipped).
SHORT PageRotation(LONG orientation, bool front, LONG flip);
