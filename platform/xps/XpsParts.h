// The part objects of the pipeline: every part of a spool document, and every part a filter makes
// (GetNewEmptyPart), is one of these. A part's content is read when a stream is asked for; a part
// given new content (a closed write stream, SetImageContent) keeps it in memory.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/ComPtr.h"
#include "xps/XpsPackage.h"
#include "xps/filterpipeline.h"

namespace xps {

// Where a part's bytes come from.
class PartContent {
 public:
  static std::shared_ptr<PartContent> FromPackage(std::shared_ptr<const XpsPackage> package, const PackagePart* part);
  static std::shared_ptr<PartContent> FromBytes(std::string bytes);
  // The whole content; a damaged package member fails with the reader's HRESULT (traced with the
  // message naming the part).
  HRESULT Read(std::shared_ptr<const std::string>& bytes) const;

 private:
  std::shared_ptr<const XpsPackage> package_;
  const PackagePart* part_ = nullptr;
  std::shared_ptr<const std::string> bytes_;
};

// A new part object of the kind (Font, Image, ColorProfile, ResourceDictionary, PrintTicket,
// Page; Other gives a part that answers IPartBase only), one reference for the caller.
IUnknown* CreatePart(PartKind kind, std::u16string uri, std::string contentType, std::shared_ptr<PartContent> content);

// A new empty part (Page or Image) and the stream whose bytes become its content when closed.
HRESULT CreateEmptyPartWithStream(PartKind kind, std::u16string uri, std::string contentType, IUnknown** part,
                                  IPrintWriteStream** stream);

// The page object with its ticket and related parts (name and part), in order.
IFixedPage* CreateFixedPage(std::u16string uri, std::shared_ptr<PartContent> content, IPartPrintTicket* ticket,
                            std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related);

IXpsDocument* CreateXpsDocumentPart(std::u16string uri, IPartPrintTicket* ticket);
IFixedDocumentSequence* CreateSequencePart(std::u16string uri, IPartPrintTicket* ticket);
IFixedDocument* CreateDocumentPart(std::u16string uri, IPartPrintTicket* ticket);

// The embedding restriction of an OpenType font (the OS/2 table's fsType bits 1 to 3); an
// obfuscated font is first restored with the key its part name carries. Fonts without an OS/2
// table are installable.
HRESULT FontRestrictionOf(const std::string& fontBytes, bool obfuscated, std::u16string_view partName,
                          EXpsFontRestriction& restriction);

}  // namespace xps
