// The spool document reader: an XPS package (a zip archive of OPC parts) opened from its bytes,
// with its whole structure checked before anything reads a page: the content types, the package
// relationships, the fixed document sequence, its documents and their pages, and each page's
// related parts (fonts, images, colour profiles, resource dictionaries) and the print tickets of
// the sequence, the documents and the pages. Interleaved parts ("[0].piece" ... "[n].last.piece")
// read as one part. Part names compare as OPC compares them: percent-escapes decoded, ASCII
// letters without regard to case.
//
// Opening never reads page markup or resources; a member whose stored data turns out damaged (a
// bad checksum, broken deflate data) fails when it is read, with an HRESULT and a message naming
// the part. Sizes are capped (XpsPackageLimits) so that a small archive cannot unpack into an
// unbounded amount of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win32/WinError.h"

namespace xps {

// Errors of the reader, as HRESULTs.
constexpr HRESULT XPS_PACKAGE_E_MALFORMED = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT XPS_PACKAGE_E_MISSING_PART = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT XPS_PACKAGE_E_TOO_LARGE = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
constexpr HRESULT XPS_PACKAGE_E_DAMAGED = HRESULT_FROM_WIN32(ERROR_CRC);

struct XpsPackageLimits {
  std::uint64_t maxPartBytes = 512ull << 20;   // one part, unpacked
  std::uint64_t maxPackageBytes = 2ull << 30;  // all parts together, unpacked
  std::uint64_t maxMarkupBytes = 64ull << 20;  // one structure or relationship part
  std::size_t maxParts = 100000;
  std::size_t maxPages = 20000;
};

enum class PartKind { Sequence, Document, Page, Font, Image, ColorProfile, ResourceDictionary, PrintTicket, Other };

// The kind of a page's related part by its content type.
PartKind KindOfContentType(std::string_view contentType);

// Content types of the XPS parts.
inline constexpr char kContentTypeSequence[] = "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
inline constexpr char kContentTypeDocument[] = "application/vnd.ms-package.xps-fixeddocument+xml";
inline constexpr char kContentTypePage[] = "application/vnd.ms-package.xps-fixedpage+xml";
inline constexpr char kContentTypePrintTicket[] = "application/vnd.ms-printing.printticket+xml";
inline constexpr char kContentTypeResourceDictionary[] = "application/vnd.ms-package.xps-resourcedictionary+xml";
inline constexpr char kContentTypeColorProfile[] = "application/vnd.ms-color.iccprofile";
inline constexpr char kContentTypeFont[] = "application/vnd.ms-opentype";
inline constexpr char kContentTypeObfuscatedFont[] = "application/vnd.ms-package.obfuscated-opentype";
inline constexpr char kContentTypeRelationships[] = "application/vnd.openxmlformats-package.relationships+xml";

// Relationship types.
inline constexpr char kRelFixedRepresentation[] = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
inline constexpr char kRelRequiredResource[] = "http://schemas.microsoft.com/xps/2005/06/required-resource";
inline constexpr char kRelRestrictedFont[] = "http://schemas.microsoft.com/xps/2005/06/restricted-font";
inline constexpr char kRelPrintTicket[] = "http://schemas.microsoft.com/xps/2005/06/printticket";

struct RelatedPart {
  std::string name;
  PartKind kind = PartKind::Other;
};

struct PageEntry {
  std::string name;
  std::string ticket;                // empty: none
  std::vector<RelatedPart> related;  // in the order of the page's relationships, no ticket
};

struct DocumentEntry {
  std::string name;
  std::string ticket;
  std::vector<PageEntry> pages;
};

struct XpsStructure {
  std::string packageTicket;
  std::string sequence;
  std::string sequenceTicket;
  std::vector<DocumentEntry> documents;
};

// One part: its name as the package spells it (with the leading "/"), its content type and its
// members (several for an interleaved part).
struct PackagePart {
  std::string name;
  std::string contentType;
  std::vector<std::uint64_t> members;
  std::uint64_t size = 0;
};

class XpsPackage {
 public:
  virtual ~XpsPackage() = default;
  virtual const XpsStructure& Structure() const = 0;
  // The part of that name (OPC comparison), or null.
  virtual const PackagePart* FindPart(std::string_view name) const = 0;
  // The part's whole content. Fails with XPS_PACKAGE_E_DAMAGED (or the size cap) and a message
  // naming the part. Safe to call from several threads.
  virtual HRESULT ReadPart(const PackagePart& part, std::string& content, std::string& message) const = 0;
  // The same, shared. Fonts and images are kept by the package once read (at most kKeptParts of
  // at most kKeptBytes together, the oldest let go first): every panel page of a card side and
  // every filter reads the same font part one after another, and it is inflated once. They go
  // with the package. Safe to call from several threads.
  HRESULT ReadSharedPart(const PackagePart& part, std::shared_ptr<const std::string>& content,
                         std::string& message) const;

  static constexpr std::size_t kKeptParts = 4;
  static constexpr std::size_t kKeptBytes = 32u << 20;

 private:
  struct KeptPart {
    const PackagePart* part;
    std::shared_ptr<const std::string> bytes;
  };
  mutable std::mutex keptLock_;
  mutable std::vector<KeptPart> kept_;
};

// Opens and checks the package. On failure `package` stays null and `message` names the part at
// fault.
HRESULT OpenXpsPackage(std::shared_ptr<const std::string> bytes, const XpsPackageLimits& limits,
                       std::shared_ptr<const XpsPackage>& package, std::string& message);

// OPC part-name helpers: the comparison key of a name, and a relationship target resolved
// against its source part ("" source: the package root).
std::string PartNameKey(std::string_view name);
// An absolute part name: "/" then segments that are neither empty, "." nor "..", without "\".
bool IsValidPartName(std::string_view name);
std::string ResolvePartName(std::string_view sourcePart, std::string_view target);

// Text for the markup the writers make: "&", "<", ">" and the double quote escaped.
std::string XmlEscape(std::string_view text);

}  // namespace xps
