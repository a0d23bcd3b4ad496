// The card-side assembly: a collected card becomes one archive (one-sided card) or one to three
// archives (two-sided card: front, back and a separate topcoat pass), each emitted once per copy.
#include "com/ComBSTR.h"
#include "common/system/HrError.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "filters/MSRenderer/RenderSideOptions.h"
#include "filters/MSRenderer/RendererSettings.h"
#include "filters/common/EmbossPropertyBag.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/imaging/PngPixelMerge.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

// These go into filterError, which each output record of the card carries. 504 marks a card of a
// job that has the job-error mark; 502 covers both a card with nothing to print and an emboss
// document that is not well formed.
constexpr LONG kJobErrorCardError = 504;
constexpr LONG kNothingToPrintCardError = 502;

// PngPixelMerge works on std::string while the panels are byte vectors, so these two copy the same
// bytes across in either direction.
std::string AsString(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<BYTE> AsBytes(const std::string& bytes) { return std::vector<BYTE>(bytes.begin(), bytes.end()); }

void AddManifestText(const JobZipArchive& archive, const SideManifestData& manifest) {
  CheckArchiveAdd(archive->AddMem("manifest.xml", JobManifest(manifest)), "manifest.xml");
}

// Skip topcoat and second topcoat of a side of a two-sided card.
bool SkipTopcoat(bool otherSidePrints, std::uint8_t value) { return otherSidePrints && value == 0; }
// With the flag set, the second topcoat needs a value above 0 and a blank other side; with it
// clear, only a value above 1 counts. Value 1 with the flag set gives true when this side prints
// alone and false when both print; value 2 with the flag clear gives true either way.
bool SecondTopcoat(bool flag, bool otherSidePrints, std::uint8_t value) {
  return flag ? !otherSidePrints && value > 0 : value > 1;
}

}  // namespace

bool SideImageSet::Empty() const {
  return extractedBlack.empty() && dithered.empty() && inhibitor.empty() && k.empty() && primer.empty() &&
         topcoat.empty() && uv.empty() && color.empty();
}

void SideImageSet::Clear() {
  // Swapping with a temporary frees the storage, which clear() would keep. A panel added to the
  // struct has to be listed both here and in Empty().
  for (std::vector<BYTE>* panel : {&extractedBlack, &dithered, &inhibitor, &k, &primer, &topcoat, &uv, &color})
    std::vector<BYTE>().swap(*panel);
}

// Drops what was collected for one card. outputsWritten stays, because it numbers archives across
// the cards of a job.
void MSRendererFilter::ClearCard() {
  frontImages.Clear();
  backImages.Clear();
  std::string().swap(primaryStripe);
  std::string().swap(secondaryStripe);
  std::string().swap(embossDocument);
  embossWellFormed = false;
}

// Picks the assembly by the side code and leaves the collecting state empty on each way out, so
// images, stripes or an error code of one card cannot reach the next. A card without pages is
// dropped along with any stripe data taken for it.
void MSRendererFilter::EmitCard(LONG cardIndex, LONG cardSide) {
  if (!cardHasPages) {
    TRACE_INFO("card %d received no page: nothing to emit", cardIndex);
    ClearCard();
    return;
  }
  TRACE_INFO("emitting card %d, card side %d", cardIndex, cardSide);
  emittingCard = cardIndex;
  kPanelMasked = false;
  filterError = 0;
  try {
    // Built afresh from the job's settings for each card, so one card's escape records do not
    // carry over. It has to come before assembly, which reads the copies, lamination and embosser
    // topping from cardSettings.
    cardSettings =
        ApplyCardEscapeRecords(jobSettings, printerOptions, propertyBag, static_cast<LONG>(printJobId), cardIndex);
    if (cardSide == CardSide_Back) {
      AssembleTwoSidedCard(cardIndex);
    } else {
      if (cardSide != CardSide_OneSided) {
        // The card ended on the front of a two-sided card (or a side code that is not known): it
        // prints as a one-sided card.
        TRACE_WARNING("card %d ends with card side %d: emitted as a one-sided card", cardIndex, cardSide);
        // One-sided assembly reads only frontImages, so a card that holds nothing but back images
        // has them moved there first.
        if (frontImages.Empty()) std::swap(frontImages, backImages);
      }
      AssembleOneSidedCard(cardIndex);
    }
  } catch (...) {
    // The same reset as on success, done before the exception travels on to StartOperation.
    ClearCard();
    filterError = 0;
    cardHasPages = false;
    throw;
  }
  ClearCard();
  filterError = 0;
  cardHasPages = false;
}

// Moves the card's emboss record from the property bag into embossDocument. Without a record it
// returns early and leaves the manifest and the document as they were. A badly formed document is
// still loaded; only embossWellFormed tells, and the assembly methods act on it.
void MSRendererFilter::LoadCardEmbossRecord(LONG cardIndex, SideManifestData& manifest) {
  EmbossPropertyBag emboss(propertyBag);
  if (!emboss.HasCardEmboss(printJobId, cardIndex)) return;
  manifest.embossTopping = emboss.HasFontOneOrTwoLines(printJobId, cardIndex) && cardSettings.embosserTopping == 0;
  std::string document = emboss.GetCardEmbossXml(printJobId, cardIndex);
  CComBSTR text(std::u16string_view(win32::Utf8ToUtf16(document)));
  // A null string means failed allocation only when there was text to convert; an empty document
  // may give null as well.
  if (!document.empty() && !text) throw QZV::hr_error{E_OUTOFMEMORY};
  // Detach gives up ownership, so text no longer frees the string once the check has it.
  embossWellFormed = IsWellFormedXml(text.Detach());
  CComBSTR key;
  key.Attach(MakeEmbossKey(printJobId, cardIndex));
  // The record is removed once its text has been read; the document is kept from here on only in
  // embossDocument.
  propertyBag->DeleteProperty(key);
  embossDocument = std::move(document);
}

namespace {

// Folds `other` into the K panel: an empty K takes it; an 8-bit gray K the per-pixel minimum;
// otherwise the black of both 1-bit panels. A merge that gives nothing keeps K (traced).
void MergeIntoK(std::vector<BYTE>& k, std::vector<BYTE>& other, const char* what) {
  if (other.empty()) return;
  if (k.empty()) {
    // K takes over the other panel's bytes unchanged, with no decoding; other ends up empty, as it
    // does on the merge path.
    k.swap(other);
    std::vector<BYTE>().swap(other);
    return;
  }
  std::vector<BYTE> result;
  {
    WicUtil wic;
    // Decoding works on a copy, so k still has its PNG bytes for the 1-bit branch and for the case
    // where the merge gives nothing.
    std::vector<BYTE> copy = k;
    CComPtr<IWICBitmap> kBitmap = wic.PngBytesToWicBitmap(copy);
    // In 8-bit gray a lower value is darker, so the minimum keeps the darker pixel: K 200 with
    // other 0 gives 0, K 40 with other 255 stays 40.
    if (Is8bppGray(kBitmap)) {
      std::vector<BYTE> otherCopy = other;
      CComPtr<IWICBitmap> otherBitmap = wic.PngBytesToWicBitmap(otherCopy);
      // Only an HRESULT from merging or encoding is absorbed here. A failure to decode either
      // panel happens outside the try and ends the card, as does an exception of another type.
      try {
        result = wic.WicBitmapToPngBytes(wic.MergeGrayMinimum(kBitmap, otherBitmap));
      } catch (HRESULT hr) {
        TRACE_ERROR("%s: the gray merge failed (0x%08X)", what, static_cast<unsigned>(hr));
        result.clear();
      }
    } else {
      result = AsBytes(PngPixelMerge().MergeKAndColor(AsString(other), AsString(k)));
    }
  }
  if (result.empty())
    TRACE_ERROR("%s: the panels do not merge (%zu and %zu bytes); the K panel stays as it is", what, other.size(),
                k.size());
  else
    k.swap(result);
  // Released whether or not the merge worked, so the panel is not handled again as an image of its
  // own.
  std::vector<BYTE>().swap(other);
}

}  // namespace

void MSRendererFilter::MergeDitheredIntoK(SideImageSet& set) { MergeIntoK(set.k, set.dithered, "MergeDitheredIntoK"); }

// Runs after MergeDitheredIntoK, so with no K page the dithered panel has already become K and the
// extracted black is merged into that. The sizes compared are PNG byte counts, not dimensions; a
// difference is only traced and the merge still goes ahead.
void MSRendererFilter::MergeColorExtractIntoK(SideImageSet& set) {
  if (!set.extractedBlack.empty() && !set.k.empty() && set.extractedBlack.size() != set.k.size())
    TRACE_WARNING("MergeColorExtractIntoK: the extracted black has %zu bytes, K %zu", set.extractedBlack.size(),
                  set.k.size());
  MergeIntoK(set.k, set.extractedBlack, "MergeColorExtractIntoK");
}

// Both merges come before AddSideImages, because they change the K panel it is given and empty the
// two source panels.
void MSRendererFilter::AddSideToArchive(const JobZipArchive& archive, SideManifestData& manifest, SideImageSet& set,
                                        bool skipTopcoat, bool secondTopcoat, bool rewriteMode, bool front) {
  MergeDitheredIntoK(set);
  MergeColorExtractIntoK(set);
  AddSideImages(archive, set, rewriteMode, skipTopcoat, secondTopcoat, front);
  AddManifestMember(*archive.archive, manifest);
}

// The null port overrides file output. Callers raise outputsWritten after each call, so the next
// archive gets another number.
JobZipArchive MSRendererFilter::CreateCardArchive() {
  return CreateJobZipArchive(fileOutput && !nullPort, win32::Utf16ToUtf8(portName), printJobId, outputsWritten);
}

// Sends the same archive once per copy, numbered from 1: three copies give 1, 2 and 3. Each is
// marked last because a copy consists of this one archive. The error exits of the two-sided card
// use it too, with the front archive.
void MSRendererFilter::EmitOneSidedCopies(const JobZipArchive& archive) {
  for (LONG copy = 1; copy <= cardSettings.copies; ++copy)
    EmitCardOutput(archive, CardSide_OneSided, static_cast<ULONG>(copy), true);
}

namespace {

// Tells whether the card has work besides its images. Lamination counts only when both stations
// are set: options 1 and 0 do not count. Ask after LoadCardEmbossRecord and before the members are
// added, since adding them empties the buffers tested here.
bool CardHasData(const MSRendererFilter& f) {
  return !f.embossDocument.empty() || !f.primaryStripe.empty() || !f.secondaryStripe.empty() ||
         (f.cardSettings.lamination._station1Option != 0 && f.cardSettings.lamination._station2Option != 0);
}

}  // namespace

// Runs its checks in order of precedence: job error, encode-only without data, nothing to print,
// bad emboss document. A failed check does not throw: the archive goes out without members, once
// per copy, with filterError set, and the job can go on to its next card.
void MSRendererFilter::AssembleOneSidedCard(LONG cardIndex) {
  const RenderSideOptions options = MakeRenderSideOptions(static_cast<std::int32_t>(printerOptions.ribbonTypeCode),
                                                          jobSettings.splitRibbonPanelsMode);
  LoadCardEmbossRecord(cardIndex, frontManifest);
  const JobZipArchive archive = CreateCardArchive();
  outputsWritten += 1;
  const EncodeOnlyOption& encodeOnly = documentSettings.encodeOnly;
  const bool data = CardHasData(*this);

  if (PipelinePropertyBagKeys(propertyBag).GetJobError(static_cast<LONG>(printJobId))) {
    TRACE_ERROR("card %d: the job carries the job-error mark", cardIndex);
    filterError = kJobErrorCardError;
    EmitOneSidedCopies(archive);
    return;
  }
  // Tested before the empty-card check, so an encode-only card without data goes out with just its
  // manifest and no error, even if it has no images.
  if ((encodeOnly.IsAll() || encodeOnly.IsFront()) && !data) {
    AddManifestText(archive, frontManifest);
    EmitOneSidedCopies(archive);
    return;
  }
  if (frontImages.Empty() && !data) {
    TRACE_ERROR("card %d has nothing to print", cardIndex);
    filterError = kNothingToPrintCardError;
    EmitOneSidedCopies(archive);
    return;
  }
  if (!embossDocument.empty() && !embossWellFormed) {
    TRACE_ERROR("card %d: the emboss document is not well formed", cardIndex);
    filterError = kNothingToPrintCardError;
    EmitOneSidedCopies(archive);
    return;
  }
  if (!frontImages.Empty()) {
    // The front prints when encode-only is off or concerns just the back. Otherwise its images are
    // dropped and only the data members and manifest go out.
    if (encodeOnly._index == 0 || encodeOnly.IsBack()) {
      MergeDitheredIntoK(frontImages);
      MergeColorExtractIntoK(frontImages);
      // The SecondTopcoat rule for a card whose other side never prints: value 1 is enough with
      // the flag set, 2 is needed without it.
      const bool second = options.FrontTopcoatFlag ? options.FrontTopcoatValue > 0 : options.FrontTopcoatValue > 1;
      AddSideImages(archive, frontImages, printerOptions.rewriteMode, false, second, true);
    }
    frontImages.Clear();
  }
  if (!primaryStripe.empty() || !secondaryStripe.empty()) AddMagStripeMembers(archive);
  if (!embossDocument.empty()) AddEmbossMember(archive);
  AddManifestText(archive, frontManifest);
  EmitOneSidedCopies(archive);
}

// Decides how many archives the card needs, fills them, then sends them copy by copy. The data
// members are placed before the side images, and the manifest fields are set before any manifest
// is written, because a manifest goes into its archive together with its side.
void MSRendererFilter::AssembleTwoSidedCard(LONG cardIndex) {
  const RenderSideOptions options = MakeRenderSideOptions(static_cast<std::int32_t>(printerOptions.ribbonTypeCode),
                                                          jobSettings.splitRibbonPanelsMode);
  const EncodeOnlyOption& encodeOnly = documentSettings.encodeOnly;
  const bool encodeOff = encodeOnly._index == 0;

  // One archive when encode-only covers all or the back; three when encode-only is off, the mode
  // suits the ribbon and a side flagged for separate topcoat has one; otherwise two. For the
  // front, a skipped topcoat page counts as having one.
  int count = 2;
  if (encodeOnly.IsAll() || encodeOnly.IsBack()) {
    count = 1;
  } else if (options.panels.modeSuitsRibbon && encodeOff &&
             (((!frontImages.topcoat.empty() || topcoatPageSkipped) && options.FrontTopcoatFlag) ||
              (!backImages.topcoat.empty() && options.BackTopcoatFlag))) {
    count = 3;
  }
  JobZipArchive archives[3];
  for (int slot = 0; slot < 3; ++slot) {
    if (slot < count) archives[slot] = CreateCardArchive();
    // The counter moves by three for a two-sided card however many archives are made: starting at
    // 4 with a count of 2, the archives take 4 and 5 and the next card starts at 7.
    outputsWritten += 1;
  }
  // Slots at or above count keep a default archive, so any use of back or third has to be tied to
  // count.
  const JobZipArchive& front = archives[0];
  const JobZipArchive& back = archives[1];
  const JobZipArchive& third = archives[2];
  SideManifestData thirdManifest, scratch;
  // Loaded into a scratch manifest because the manifest that gets the topping flag is chosen
  // further down.
  LoadCardEmbossRecord(cardIndex, scratch);
  const bool data = CardHasData(*this);

  if (PipelinePropertyBagKeys(propertyBag).GetJobError(static_cast<LONG>(printJobId))) {
    TRACE_ERROR("card %d: the job carries the job-error mark", cardIndex);
    filterError = kJobErrorCardError;
    EmitOneSidedCopies(front);
    return;
  }
  // Each encode-only side needs images on the opposite side: encode-only front with front images
  // alone and no data ends here with 502. Encode-only for all is left to the check below, which is
  // not an error.
  if (!data && ((encodeOff && frontImages.Empty() && backImages.Empty()) ||
                (encodeOnly.IsFront() && backImages.Empty()) || (encodeOnly.IsBack() && frontImages.Empty()))) {
    TRACE_ERROR("card %d has nothing to print", cardIndex);
    filterError = kNothingToPrintCardError;
    EmitOneSidedCopies(front);
    return;
  }
  // An emboss document that is not well formed fails the card as on a one-sided card.
  if (!embossDocument.empty() && !embossWellFormed) {
    TRACE_ERROR("card %d: the emboss document is not well formed", cardIndex);
    filterError = kNothingToPrintCardError;
    EmitOneSidedCopies(front);
    return;
  }
  if (encodeOnly.IsAll() && !data) {
    AddManifestText(front, frontManifest);
    EmitOneSidedCopies(front);
    return;
  }

  // The back is sent first when the front has no colour, unless both sides are black only. Black
  // front with colour back is reversed; black on both sides is not. The stripes go into whichever
  // archive is sent first.
  const bool reversed =
      count > 1 && !options.panels.front.HasColor &&
      !(options.panels.front.HasBlack && !options.panels.back.HasColor && options.panels.back.HasBlack);
  AddMagStripeMembers(reversed ? back : front);
  if (!embossDocument.empty()) {
    // The emboss document and its topping flag go together: front for one archive, back for two,
    // third for three.
    SideManifestData& lastManifest = count == 1 ? frontManifest : count == 2 ? backManifest : thirdManifest;
    lastManifest.embossTopping = scratch.embossTopping;
    AddEmbossMember(count == 1 ? front : count == 2 ? back : third);
  }
  frontManifest.duplexPrintEncodeSequence = jobSettings.splitRibbonPanelsMode;
  backManifest.duplexPrintEncodeSequence = jobSettings.splitRibbonPanelsMode;

  // Worked out before any images are cleared, as each side's topcoat choice depends on whether the
  // other prints. Encode-only on one side leaves the opposite side printing.
  const bool frontPrints = !frontImages.Empty() && (encodeOff || encodeOnly.IsBack());
  const bool backPrints = !backImages.Empty() && (encodeOff || encodeOnly.IsFront());
  const bool rewrite = printerOptions.rewriteMode;
  // Keeps only the Topcoat panel of a side whose topcoat goes out in the third archive.
  const auto keepTopcoat = [](SideImageSet& set) {
    // The topcoat is moved out first because Clear would release it with the other seven panels.
    std::vector<BYTE> topcoat = std::move(set.topcoat);
    set.Clear();
    set.topcoat = std::move(topcoat);
  };
  if (frontPrints) {
    currentSide = 0;
    AddSideToArchive(front, frontManifest, frontImages, SkipTopcoat(backPrints, options.FrontTopcoatValue),
                     SecondTopcoat(options.FrontTopcoatFlag, backPrints, options.FrontTopcoatValue), rewrite, true);
    // The separate pass below still needs this panel; without it the images are freed as soon as
    // they are in the archive.
    if (count == 3 && options.FrontTopcoatFlag)
      keepTopcoat(frontImages);
    else
      frontImages.Clear();
  } else {
    AddManifestMember(*front.archive, frontManifest);
  }
  if (backPrints) {
    currentSide = 1;
    AddSideToArchive(back, backManifest, backImages, SkipTopcoat(frontPrints, options.BackTopcoatValue),
                     SecondTopcoat(options.BackTopcoatFlag, frontPrints, options.BackTopcoatValue), rewrite, false);
    currentSide = 0;
    if (count == 3 && options.BackTopcoatFlag)
      keepTopcoat(backImages);
    else
      backImages.Clear();
  }
  if (count == 3) {
    // The chosen set holds at most its topcoat by now. The last argument keeps the side's cloaking
    // images out of this pass.
    AddSideImages(third, options.BackTopcoatFlag ? backImages : frontImages, rewrite, false, false, true, false);
    AddManifestMember(*third.archive, thirdManifest);
  }
  frontImages.Clear();
  backImages.Clear();

  // All archives of one copy go out before the next copy starts: two copies of three archives give
  // front, back, third, front, back, third. Exactly one output per copy is marked last: the second
  // of two or the third of three.
  for (LONG copy = 1; copy <= cardSettings.copies; ++copy) {
    const ULONG c = static_cast<ULONG>(copy);
    if (count == 1) {
      EmitCardOutput(front, CardSide_OneSided, c, true);
      continue;
    }
    const LONG thirdSide = options.FrontTopcoatFlag ? CardSide_Front : CardSide_Back;
    if (reversed) {
      EmitCardOutput(back, CardSide_Back, c, false);
      EmitCardOutput(front, CardSide_Front, c, count == 2);
    } else {
      EmitCardOutput(front, CardSide_Front, c, false);
      EmitCardOutput(back, CardSide_Back, c, count == 2);
    }
    if (count == 3) EmitCardOutput(third, thirdSide, c, true);
  }
}

// Adds the stripe documents and then releases both buffers, including a secondary stripe that was
// left out, so a second call adds nothing.
void MSRendererFilter::AddMagStripeMembers(const JobZipArchive& archive) {
  if (primaryStripe.empty() && secondaryStripe.empty()) return;
  if (!primaryStripe.empty())
    CheckArchiveAdd(
        archive->AddMem(primaryStripe.data(), static_cast<std::uint32_t>(primaryStripe.size()), "MagStripe.xml"),
        "MagStripe.xml");
  if (!secondaryStripe.empty()) {
    // Without a second encoder, a secondary stripe that is the card's only one goes out under the
    // primary's name.
    const char* name = printerOptions.noSecondaryJisEncoder ? "MagStripe.xml" : "SecondaryMagStripe.xml";
    if (printerOptions.noSecondaryJisEncoder && !primaryStripe.empty())
      // One stripe document per name: without a second encoder the primary stripe goes out.
      TRACE_WARNING(
          "the secondary stripe is left out: the printer has no second encoder and the card a primary stripe");
    else
      CheckArchiveAdd(archive->AddMem(secondaryStripe.data(), static_cast<std::uint32_t>(secondaryStripe.size()), name),
                      name);
  }
  std::string().swap(primaryStripe);
  std::string().swap(secondaryStripe);
}

// Does not test for an empty document; callers do that first. The document and its well-formed
// flag are reset together so that the flag never describes a document that is gone.
void MSRendererFilter::AddEmbossMember(const JobZipArchive& archive) {
  CheckArchiveAdd(
      archive->AddMem(embossDocument.data(), static_cast<std::uint32_t>(embossDocument.size()), "Emboss.xml"),
      "Emboss.xml");
  std::string().swap(embossDocument);
  embossWellFormed = false;
}
