// The card output: the record of each archive and copy, written before the archive on the
// pipeline's stream, or as a prefix document beside an archive written to a file.
#include "filters/MSRenderer/CardRecord.h"

#include <cstdio>

#include "common/FilterpipelineData.h"
#include "filters/MSRenderer/MSRendererFilter.h"
#include "trace/Trace.h"
#include "win32/ComputerName.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

std::u16string MakePrefixDocumentName(const std::u16string& portName, ULONG jobId, ULONG archiveNumber,
                                      ULONG copyNumber) {
  if (portName.empty()) {
    TRACE_ERROR("MakePrefixDocumentName: no port name");
    throw static_cast<HRESULT>(E_INVALIDARG);
  }
  // Only the port's own name: a folder in it must not lead the document out of the log folder.
  const std::size_t element = portName.find_last_of(u"\\/:");
  std::u16string base = element == std::u16string::npos ? portName : portName.substr(element + 1);
  // A port that ends in a separator, such as "c:\cards\", leaves nothing after it, and "." or ".."
  // would name a folder, so a fixed name takes their place.
  if (base.empty() || base == u"." || base == u"..") base = u"port";
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "_job%04lu_%04lu_%02lu", static_cast<unsigned long>(jobId),
                static_cast<unsigned long>(archiveNumber), static_cast<unsigned long>(copyNumber));
  const std::u16string tail = win32::Utf8ToUtf16(suffix);
  const std::size_t dot = base.rfind(u'.');
  // A dot at position 0 opens the name and does not start an extension: ".x" keeps its text whole
  // and gets the suffix at its end.
  if (dot == std::u16string::npos || dot == 0) return base + tail + u".prefix.xml";
  return base.substr(0, dot) + tail + base.substr(dot) + u".prefix.xml";
}

// Fills the record for one copy of one archive from the job's settings. The archive must exist and
// have all its members, because it is finished here and a later add throws.
FilterpipelineData MSRendererFilter::FillFilterpipelineData(const JobZipArchive& archive, LONG cardSide,
                                                            ULONG copyNumber, bool last) {
  archive->Finalize();
  FilterpipelineData record;
  InitFilterpipelineData(record);
  // Read after Finalize, since the size has to be that of the finished zip.
  record.zipFileSize = archive->ResultSize();

  // On input the size is the buffer's capacity in characters; if the call fails, the name is left
  // empty and the job goes on.
  DWORD size = kFilterpipelineTextUnits;
  if (!GetComputerNameExW(ComputerNameDnsHostname, record.clientComputerName, &size))
    SetFilterpipelineText(record.clientComputerName, u"");
  record.windowsJobID = printJobId;
  record.sharedPrinter = sharedPrinter ? 1 : 0;
  // The server name starts as the client's own name and is replaced just when the printer is
  // shared and a server name is known.
  SetFilterpipelineText(record.serverComputerName, FilterpipelineText(record.clientComputerName));
  if (sharedPrinter && !serverName.empty()) SetFilterpipelineText(record.serverComputerName, serverName);
  // The two fields together tell the cases apart: one-sided gives side 0 and two-sided 0, front
  // gives 0 and 1, back gives 1 and 1.
  record.cardSide = cardSide != CardSide_OneSided && cardSide != CardSide_Front ? 1 : 0;
  record.twoSidedCard = cardSide == CardSide_Front || cardSide == CardSide_Back ? 1 : 0;
  record.isLastZipInJob = last ? 1 : 0;
  record.inputHopperNumber = cardSettings.inputHopper;
  record.imageOrigin = cardSettings.imageOrigin;
  record.imageOriginPageSizeDTC = cardSettings.imageOriginPageSizeDtc;
  TRACE_INFO("card record: input hopper %d", record.inputHopperNumber);

  record.impresserAction = 0;
  // Only the record marked as last carries the impresser action; in the others it stays 0 and the
  // locations keep their initial values.
  if (printerOptions.impresser && last) {
    record.impresserAction = static_cast<std::uint32_t>(cardSettings.impresser.action);
    record.impresserLocation1 = static_cast<std::uint32_t>(cardSettings.impresser.location1);
    record.impresserLocation2 = static_cast<std::uint32_t>(cardSettings.impresser.location2);
    record.impresserLocation3 = static_cast<std::uint32_t>(cardSettings.impresser.location3);
    TRACE_INFO("card record: impresser action %u at %u, %u, %u", record.impresserAction, record.impresserLocation1,
               record.impresserLocation2, record.impresserLocation3);
  }
  const LaminationSettings& lamination = cardSettings.lamination;
  // The station settings go into every record, while the matching actions below are set in the
  // last one alone.
  record.station1Setting = static_cast<std::uint32_t>(lamination._station1Option);
  record.station2Setting = static_cast<std::uint32_t>(lamination._station2Option);
  if (last) {
    record.laminatorimpresserAction = static_cast<std::uint32_t>(cardSettings.laminatorImpresserAction);
    record.station1Action = static_cast<std::uint32_t>(lamination._station1Option);
    record.station2Action = static_cast<std::uint32_t>(lamination._station2Option);
    record.laminatorDebowAction = static_cast<std::uint32_t>(lamination._debowCard);
    TRACE_INFO("card record: lamination %u, %u, debow %u, laminator impresser %u", record.station1Action,
               record.station2Action, record.laminatorDebowAction, record.laminatorimpresserAction);
  }
  record.colorMode = static_cast<std::uint32_t>(cardSettings.colorMode);
  TRACE_INFO("card record: colour mode %u", record.colorMode);
  const LONG obscure = documentSettings.obscureBlackPanel._index;
  // Index 1 obscures on both sides, 2 on side 0 and 3 on side 1. It tests record.cardSide, which
  // must be set by now; a one-sided card counts as side 0, so index 3 gives 0 there.
  record.obscureBlackPanel =
      obscure == 1 || (obscure == 2 && record.cardSide == 0) || (obscure == 3 && record.cardSide == 1);
  record.cardEjectSide = static_cast<std::uint32_t>(documentSettings.cardEjectSide);
  record.filterError = filterError;
  record.numberOfCopies = static_cast<std::uint32_t>(cardSettings.copies);
  record.copyNumber = copyNumber;
  record.retransferActionPassesFront = static_cast<std::uint32_t>(cardSettings.retransferPassesFront);
  record.retransferActionPassesBack = static_cast<std::uint32_t>(cardSettings.retransferPassesBack);
  record.kPanelMasked = kPanelMasked ? 1 : 0;
  return record;
}

namespace {

// Writes until the stream has taken every byte; a stream that takes none fails the job.
void WriteAll(IPrintWriteStream* writer, const void* bytes, std::size_t size, const char* what) {
  const BYTE* p = static_cast<const BYTE*>(bytes);
  while (size > 0) {
    // The cap keeps the length within a ULONG where size_t is wider; a larger buffer goes out in
    // several rounds.
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    ULONG written = 0;
    const HRESULT hr = writer->WriteBytes(p, chunk, &written);
    if (FAILED(hr)) {
      TRACE_ERROR("writing the %s failed (0x%08X)", what, static_cast<unsigned>(hr));
      throw static_cast<HRESULT>(hr);
    }
    // A short write is normal and the loop goes on from the next byte. Zero would repeat forever,
    // and a count above the chunk could make the remaining size wrap around.
    if (written == 0 || written > chunk) {
      TRACE_ERROR("the stream took %lu of %lu bytes of the %s", static_cast<unsigned long>(written),
                  static_cast<unsigned long>(chunk), what);
      throw static_cast<HRESULT>(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
    }
    p += written;
    size -= written;
  }
  TRACE_INFO("wrote the %s", what);
}

// Turns a failed flush into a thrown HRESULT, as WriteAll does for a failed write.
void Flush(IPrintWriteStreamFlush* flush) {
  const HRESULT hr = flush->FlushData();
  if (FAILED(hr)) {
    TRACE_ERROR("FlushData failed (0x%08X)", static_cast<unsigned>(hr));
    throw static_cast<HRESULT>(hr);
  }
}

}  // namespace

// Sends the record ahead of the archive bytes, so that the zip's size is known to the reader
// before the zip arrives. The record must have been filled from this same archive, which also
// finishes it.
void MSRendererFilter::WriteCardToStream(const JobZipArchive& archive, const FilterpipelineData& record) {
  const std::string& bytes = archive->ResultBytes();
  TRACE_INFO("card archive of %zu bytes", bytes.size());
  if (!writer || !flush) {
    TRACE_ERROR("WriteCardToStream: no writer");
    throw static_cast<HRESULT>(E_POINTER);
  }
  const FilterpipelineDataBytes recordBytes = WriteFilterpipelineData(record);
  WriteAll(writer, recordBytes.data(), recordBytes.size(), "card record");
  // Flushed separately, so the record is pushed on before the first archive byte is written.
  Flush(flush);
  WriteAll(writer, bytes.data(), bytes.size(), "card archive");
  Flush(flush);
}

// Filling the record comes first on every path because it also finishes the archive, which is
// needed even where no record is written, as on the null device.
void MSRendererFilter::EmitCardOutput(const JobZipArchive& archive, LONG cardSide, ULONG copyNumber, bool last) {
  const FilterpipelineData record = FillFilterpipelineData(archive, cardSide, copyNumber, last);
  if (!fileOutput) {
    WriteCardToStream(archive, record);
    return;
  }
  // The null device takes nothing: neither archives nor prefix documents are written.
  if (nullPort) return;
  // The archive's own number is used, the same one that went into its file name, so the document
  // and the zip can be matched; the copy number keeps copies of one archive apart.
  const std::u16string name = MakePrefixDocumentName(portName, printJobId, archive.number, copyNumber);
  const std::u16string path = std::u16string(kPrefixDocumentFolder) + u"\\" + name;
  if (!WriteFilterPrefixDocument(record, path)) {
    TRACE_ERROR(u"the prefix document %s cannot be written", path.c_str());
    throw static_cast<HRESULT>(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
  }
}
