/*
 * Opens an XPS package from a byte buffer through libzip, checks its structure and serves its
 * parts by name. Opening first turns the zip directory into a part map, then gives the parts their
 * content types, then walks from the package relationships to the sequence, its documents and
 * their pages; each pass looks up what the one before it stored, so their order is fixed. Lookups
 * go through PartNameKey, which levels differences in case and escapes. Once opened, the part map
 * and the structure no longer change, so only the shared zip handle and the kept fonts and images
 * need locks.
 */
#include "xps/XpsPackage.h"

#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "xml/DomParser.h"

namespace xps {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string FolderOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string("/") : std::string(name.substr(0, slash + 1));
}

// The relationships part of a part: "/a/b.fpage" -> "/a/_rels/b.fpage.rels"; the package's own
// relationships for "".
std::string RelationshipsPartOf(std::string_view part) {
  if (part.empty() || part == "/") return "/_rels/.rels";
  const std::size_t slash = part.rfind('/');
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Element helpers over libxml2 trees (namespaces are not checked: XPS and OPC documents use one
// namespace each, and old producers differ in which).
bool IsElement(xmlNodePtr node, const char* localName) {
  // Child lists also hold text and comment nodes, such as the white space between elements, so the
  // node type is tested before the name.
  return node && node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(localName)) == 0;
}

std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

struct DocDeleter {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

class Package final : public XpsPackage {
 public:
  Package(std::shared_ptr<const std::string> bytes, const XpsPackageLimits& limits)
      : bytes_(std::move(bytes)), limits_(limits) {}
  ~Package() override {
    // The archive goes in the destructor's body because its zip source still points into bytes_,
    // which is released afterwards with the other members. Discarding closes the handle without
    // writing anything.
    if (zip_) zip_discard(zip_);
  }

  HRESULT Open(std::string& message);

  const XpsStructure& Structure() const override { return structure_; }
  const PackagePart* FindPart(std::string_view name) const override {
    auto it = parts_.find(PartNameKey(name));
    return it == parts_.end() ? nullptr : &it->second;
  }
  HRESULT ReadPart(const PackagePart& part, std::string& content, std::string& message) const override;

 private:
  HRESULT ListMembers(std::string& message);
  HRESULT ReadContentTypes(std::string& message);
  HRESULT ParseMarkup(const std::string& name, DocPtr& doc, std::string& message) const;
  HRESULT ReadRelationships(const std::string& source, std::vector<Relationship>& out, std::string& message) const;
  HRESULT ReadSequence(std::string& message);
  HRESULT ReadDocument(DocumentEntry& document, std::string& message);
  HRESULT ReadPage(PageEntry& page, std::string& message);
  HRESULT RequirePart(const std::string& name, const char* role, const std::string& referrer,
                      std::string& message) const;
  std::string TicketOf(const std::vector<Relationship>& rels) const;

  std::shared_ptr<const std::string> bytes_;
  XpsPackageLimits limits_;
  zip_t* zip_ = nullptr;
  // Guards zip_: a libzip archive, with its open files and its error state, must not be used from
  // two threads at once.
  mutable std::mutex zipLock_;
  // Map nodes do not move, so a pointer returned by FindPart stays valid for the package's life,
  // and ReadSharedPart relies on that address to recognise a part.
  std::map<std::string, PackagePart> parts_;      // by PartNameKey
  std::map<std::string, std::string> defaults_;   // extension (lower case) -> content type
  std::map<std::string, std::string> overrides_;  // part key -> content type
  XpsStructure structure_;
  // Runs on over all documents of the sequence, so maxPages caps the whole package and not each
  // document.
  std::size_t pageCount_ = 0;
};

HRESULT Package::Open(std::string& message) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes_->data(), bytes_->size(), 0, &error);
  if (!source) {
    message = "the spool document cannot be read";
    zip_error_fini(&error);
    return E_OUTOFMEMORY;
  }
  // ZIP_CHECKCONS makes libzip compare the central directory with the local headers, so a mismatch
  // already fails here. On success the archive takes over the source; on failure it is still ours,
  // so the failing branch frees it.
  zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!zip_) {
    zip_source_free(source);
    message = std::string("the spool document is not a zip archive (") + zip_error_strerror(&error) + ")";
    // What that means for the file a user printed.
    const int code = zip_error_code_zip(&error);
    if (code == ZIP_ER_NOZIP)
      message += ": the file is no XPS package, or it is cut short (its zip directory is missing)";
    else if (code == ZIP_ER_INCONS)
      message += ": the package is damaged or cut short (its zip directory does not match its members)";
    zip_error_fini(&error);
    return XPS_PACKAGE_E_MALFORMED;
  }
  zip_error_fini(&error);
  HRESULT hr = ListMembers(message);
  if (SUCCEEDED(hr)) hr = ReadContentTypes(message);
  if (SUCCEEDED(hr)) hr = ReadSequence(message);
  // A zero-byte buffer that libzip accepts as an archive without members gets past the open and
  // fails in ReadContentTypes, whose own message would only say that the content types are
  // missing.
  if (FAILED(hr) && bytes_->empty()) message += ": the spool document is empty (0 bytes), no XPS package";
  return hr;
}

// Builds the part map from the zip directory alone, without unpacking anything. Ordinary members
// become parts in the first loop; pieces are collected by part key and joined in the second,
// because they may stand anywhere in the archive and in any order.
HRESULT Package::ListMembers(std::string& message) {
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maxParts) {
    message = "the spool document holds more members than allowed";
    return XPS_PACKAGE_E_TOO_LARGE;
  }
  // Pieces of interleaved parts, by part key: piece number -> (member, last).
  std::map<std::string, std::map<std::uint64_t, std::pair<std::uint64_t, bool>>> pieces;
  std::map<std::string, std::string> pieceNames;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      message = "a member of the spool document cannot be read";
      return XPS_PACKAGE_E_MALFORMED;
    }
    std::string member = stat.name;
    if (member.empty() || member.back() == '/') continue;  // folder entries
    // A size that the directory does not state counts as 0 here; ReadPart still applies the part
    // cap to the bytes that come out.
    const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    if (size > limits_.maxPartBytes) {
      message = "the part /" + member + " is larger than allowed";
      return XPS_PACKAGE_E_TOO_LARGE;
    }
    total += size;
    if (total > limits_.maxPackageBytes) {
      message = "the spool document unpacks to more bytes than allowed (at /" + member + ")";
      return XPS_PACKAGE_E_TOO_LARGE;
    }
    const std::string name = "/" + member;
    // "<part>/[n].piece" or "<part>/[n].last.piece".
    const std::size_t slash = name.rfind('/');
    std::string_view leaf = std::string_view(name).substr(slash + 1);
    // The test slash > 0 demands a part name in front of the piece: "/a/1.fpage/[0].piece" is
    // piece 0 of "/a/1.fpage", while "/[Content_Types].xml" lies in the root and stays an ordinary
    // part.
    if (leaf.size() > 2 && leaf.front() == '[' && slash > 0) {
      const std::size_t close = leaf.find(']');
      std::string_view rest = close == std::string_view::npos ? std::string_view() : leaf.substr(close + 1);
      const bool last = EqualNoCase(rest, ".last.piece");
      if (close != std::string_view::npos && (last || EqualNoCase(rest, ".piece"))) {
        std::uint64_t number = 0;
        std::string_view digits = leaf.substr(1, close - 1);
        // Nine digits at most, so a valid number cannot overflow. "[].piece" and "[x].piece" are
        // refused rather than taken as ordinary parts.
        bool ok = !digits.empty() && digits.size() < 10;
        for (char c : digits) ok = ok && c >= '0' && c <= '9', number = number * 10 + static_cast<unsigned>(c - '0');
        if (!ok) {
          message = "the piece " + name + " has no valid number";
          return XPS_PACKAGE_E_MALFORMED;
        }
        const std::string partName = name.substr(0, slash);
        const std::string key = PartNameKey(partName);
        // emplace leaves an existing entry alone and reports it, so equal numbers are caught even
        // when spelled differently: "[1]" and "[01]" both give 1.
        if (!pieces[key].emplace(number, std::make_pair(static_cast<std::uint64_t>(i), last)).second) {
          message = "the part " + partName + " has two pieces numbered " + std::to_string(number);
          return XPS_PACKAGE_E_MALFORMED;
        }
        pieceNames[key] = partName;
        continue;
      }
    }
    const std::string key = PartNameKey(name);
    if (parts_.count(key)) {
      message = "the part name " + name + " is used twice";
      return XPS_PACKAGE_E_MALFORMED;
    }
    parts_[key] = PackagePart{name, {}, {static_cast<std::uint64_t>(i)}, size};
  }
  for (auto& [key, list] : pieces) {
    const std::string& partName = pieceNames[key];
    if (parts_.count(key)) {
      message = "the part name " + partName + " is used twice";
      return XPS_PACKAGE_E_MALFORMED;
    }
    PackagePart part{partName, {}, {}, 0};
    std::uint64_t expected = 0;
    for (auto& [number, entry] : list) {
      // The inner map runs in number order, so the numbers must be 0, 1, 2 and so on without a
      // gap, with just the highest marked last. Pieces 0 and 2 fail at 2, where 1 is expected;
      // pieces 0 and 1 without a last mark fail at 1, because 1 + 1 equals the list size.
      const bool isLast = number + 1 == list.size();
      if (number != expected++ || entry.second != isLast) {
        message = "the pieces of the part " + partName + " are incomplete";
        return XPS_PACKAGE_E_MALFORMED;
      }
      zip_stat_t stat;
      zip_stat_init(&stat);
      zip_stat_index(zip_, entry.first, 0, &stat);
      part.size += (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
      part.members.push_back(entry.first);
    }
    // The first loop capped each piece by itself. With the default 512 MiB, three pieces of 200
    // MiB pass there and are refused here at 600 MiB.
    if (part.size > limits_.maxPartBytes) {
      message = "the part " + partName + " is larger than allowed";
      return XPS_PACKAGE_E_TOO_LARGE;
    }
    parts_[key] = std::move(part);
  }
  return S_OK;
}

// Appends the members one after the other, so the pieces of an interleaved part join in the order
// ListMembers stored. The lock is held for the whole part, so concurrent reads of one package wait
// for each other. The part must come from this package, since its member numbers index this
// archive.
HRESULT Package::ReadPart(const PackagePart& part, std::string& content, std::string& message) const {
  content.clear();
  std::lock_guard<std::mutex> lock(zipLock_);
  for (std::uint64_t member : part.members) {
    zip_file_t* file = zip_fopen_index(zip_, member, 0);
    if (!file) {
      message = "the part " + part.name + " cannot be unpacked (" + zip_strerror(zip_) + ")";
      return XPS_PACKAGE_E_DAMAGED;
    }
    char buffer[65536];
    for (;;) {
      const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
      // libzip compares the checksum when it reaches the end of a member, so the loop has to read
      // until 0, and a bad checksum shows up here after data was already appended; hence the
      // clear.
      if (got < 0) {
        message = "the part " + part.name + " is damaged (" + zip_file_strerror(file) + ")";
        zip_fclose(file);
        content.clear();
        return XPS_PACKAGE_E_DAMAGED;
      }
      if (got == 0) break;
      // Counts the bytes really unpacked, over all pieces, because the sizes ListMembers checked
      // are only what the zip directory claims.
      if (content.size() + static_cast<std::size_t>(got) > limits_.maxPartBytes) {
        message = "the part " + part.name + " unpacks to more bytes than allowed";
        zip_fclose(file);
        content.clear();
        return XPS_PACKAGE_E_TOO_LARGE;
      }
      content.append(buffer, static_cast<std::size_t>(got));
    }
    if (zip_fclose(file) != 0) {
      message = "the part " + part.name + " is damaged";
      content.clear();
      return XPS_PACKAGE_E_DAMAGED;
    }
  }
  return S_OK;
}

// Finds, size-checks, unpacks and parses one structure part. On success doc owns a tree that has a
// root element, which lets the callers walk root->children without a null test.
HRESULT Package::ParseMarkup(const std::string& name, DocPtr& doc, std::string& message) const {
  const PackagePart* part = FindPart(name);
  if (!part) {
    message = "the part " + name + " is missing";
    return XPS_PACKAGE_E_MISSING_PART;
  }
  if (part->size > limits_.maxMarkupBytes) {
    message = "the part " + name + " is larger than allowed";
    return XPS_PACKAGE_E_TOO_LARGE;
  }
  std::string content;
  HRESULT hr = ReadPart(*part, content, message);
  if (FAILED(hr)) return hr;
  xml::QuietLibxml quiet;
  xml::ParseErrorInfo error;
  xml::ParseRequest request;
  request.bytes = content;
  doc.reset(xml::ParseDocument(request, &error));
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    doc.reset();
    message = "the part " + name + " is not well-formed XML";
    return XPS_PACKAGE_E_MALFORMED;
  }
  return S_OK;
}

// Reads the list, then gives the parts their types: an Override for the part's name wins over the
// Default for its extension, and a part with neither keeps an empty type, which KindOfContentType
// maps to Other.
HRESULT Package::ReadContentTypes(std::string& message) {
  DocPtr doc;
  HRESULT hr = ParseMarkup("/[Content_Types].xml", doc, message);
  if (FAILED(hr)) return hr;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (!IsElement(root, "Types")) {
    message = "the part /[Content_Types].xml is not a list of content types";
    return XPS_PACKAGE_E_MALFORMED;
  }
  for (xmlNodePtr node = root->children; node; node = node->next) {
    if (IsElement(node, "Default")) {
      std::string extension = Attribute(node, "Extension");
      std::transform(extension.begin(), extension.end(), extension.begin(), Lower);
      defaults_[extension] = Attribute(node, "ContentType");
    } else if (IsElement(node, "Override")) {
      overrides_[PartNameKey(Attribute(node, "PartName"))] = Attribute(node, "ContentType");
    }
  }
  // The list itself is not kept as a part, but it can leave the map only now, since ParseMarkup
  // finds it through that map.
  parts_.erase(PartNameKey("/[Content_Types].xml"));
  for (auto& [key, part] : parts_) {
    if (auto it = overrides_.find(key); it != overrides_.end()) {
      part.contentType = it->second;
      continue;
    }
    const std::size_t slash = part.name.rfind('/');
    const std::size_t dot = part.name.rfind('.');
    // The dot must follow the last slash: "/a.b/c" has no extension, "/a/1.FPAGE" has "fpage" and
    // "/_rels/.rels" has "rels".
    if (dot != std::string::npos && dot > slash) {
      std::string extension = part.name.substr(dot + 1);
      std::transform(extension.begin(), extension.end(), extension.begin(), Lower);
      if (auto it = defaults_.find(extension); it != defaults_.end()) part.contentType = it->second;
    }
  }
  return S_OK;
}

// Returns the internal relationships in file order, with their targets resolved to part names.
// Whether those parts exist is not checked here; callers use RequirePart for the ones they follow.
HRESULT Package::ReadRelationships(const std::string& source, std::vector<Relationship>& out,
                                   std::string& message) const {
  out.clear();
  const std::string relsName = RelationshipsPartOf(source);
  if (!FindPart(relsName)) return S_OK;  // a part without relationships
  DocPtr doc;
  HRESULT hr = ParseMarkup(relsName, doc, message);
  if (FAILED(hr)) return hr;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (!IsElement(root, "Relationships")) {
    message = "the part " + relsName + " is not a list of relationships";
    return XPS_PACKAGE_E_MALFORMED;
  }
  for (xmlNodePtr node = root->children; node; node = node->next) {
    if (!IsElement(node, "Relationship")) continue;
    if (EqualNoCase(Attribute(node, "TargetMode"), "External")) continue;
    const std::string target = Attribute(node, "Target");
    if (target.empty()) {
      message = "a relationship of " + source + " has no target";
      return XPS_PACKAGE_E_MALFORMED;
    }
    // Targets are relative to the source part, not to its relationships part: for "/a/b.fpage" the
    // target "c.png" means "/a/c.png", not "/a/_rels/c.png".
    out.push_back({Attribute(node, "Type"), ResolvePartName(source, target)});
  }
  return S_OK;
}

bool IsType(const std::string& type, std::string_view microsoft, std::string_view leaf) {
  if (type == microsoft) return true;
  // OpenXPS spells the same relationships under its own namespace.
  return type == std::string("http://schemas.openxps.org/oxps/v1.0/") + std::string(leaf);
}

std::string Package::TicketOf(const std::vector<Relationship>& rels) const {
  for (const auto& rel : rels)
    if (IsType(rel.type, kRelPrintTicket, "printticket")) return rel.target;
  return {};
}

HRESULT Package::RequirePart(const std::string& name, const char* role, const std::string& referrer,
                             std::string& message) const {
  if (FindPart(name)) return S_OK;
  message = std::string("the ") + role + " " + name + " named by " + referrer + " is missing";
  return XPS_PACKAGE_E_MISSING_PART;
}

// Goes depth first: each DocumentReference is read with all its pages before the next one. A
// reference is checked before it is followed, so the walk stops at the first bad part. That can
// leave structure_ partly filled, which OpenXpsPackage hides by dropping the object.
HRESULT Package::ReadSequence(std::string& message) {
  std::vector<Relationship> rels;
  HRESULT hr = ReadRelationships("", rels, message);
  if (FAILED(hr)) return hr;
  for (const auto& rel : rels)
    if (IsType(rel.type, kRelFixedRepresentation, "fixedrepresentation")) structure_.sequence = rel.target;
  structure_.packageTicket = TicketOf(rels);
  if (structure_.sequence.empty()) {
    message = "the spool document names no fixed document sequence";
    return XPS_PACKAGE_E_MISSING_PART;
  }
  if (FAILED(hr = RequirePart(structure_.sequence, "fixed document sequence", "the package", message))) return hr;
  if (!structure_.packageTicket.empty() &&
      FAILED(hr = RequirePart(structure_.packageTicket, "print ticket", "the package", message)))
    return hr;
  // From here on the name is spelled as in the zip, not as in the relationship. RequirePart has
  // passed, so FindPart is not null.
  structure_.sequence = FindPart(structure_.sequence)->name;
  if (FAILED(hr = ReadRelationships(structure_.sequence, rels, message))) return hr;
  structure_.sequenceTicket = TicketOf(rels);
  if (!structure_.sequenceTicket.empty() &&
      FAILED(hr = RequirePart(structure_.sequenceTicket, "print ticket", structure_.sequence, message)))
    return hr;
  DocPtr doc;
  if (FAILED(hr = ParseMarkup(structure_.sequence, doc, message))) return hr;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (!IsElement(root, "FixedDocumentSequence")) {
    message = "the part " + structure_.sequence + " is not a fixed document sequence";
    return XPS_PACKAGE_E_MALFORMED;
  }
  for (xmlNodePtr node = root->children; node; node = node->next) {
    if (!IsElement(node, "DocumentReference")) continue;
    DocumentEntry document;
    document.name = ResolvePartName(structure_.sequence, Attribute(node, "Source"));
    if (FAILED(hr = RequirePart(document.name, "fixed document", structure_.sequence, message))) return hr;
    document.name = FindPart(document.name)->name;
    if (FAILED(hr = ReadDocument(document, message))) return hr;
    structure_.documents.push_back(std::move(document));
  }
  if (structure_.documents.empty()) {
    message = "the fixed document sequence " + structure_.sequence + " holds no document";
    return XPS_PACKAGE_E_MISSING_PART;
  }
  return S_OK;
}

HRESULT Package::ReadDocument(DocumentEntry& document, std::string& message) {
  std::vector<Relationship> rels;
  HRESULT hr = ReadRelationships(document.name, rels, message);
  if (FAILED(hr)) return hr;
  document.ticket = TicketOf(rels);
  if (!document.ticket.empty() && FAILED(hr = RequirePart(document.ticket, "print ticket", document.name, message)))
    return hr;
  DocPtr doc;
  if (FAILED(hr = ParseMarkup(document.name, doc, message))) return hr;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (!IsElement(root, "FixedDocument")) {
    message = "the part " + document.name + " is not a fixed document";
    return XPS_PACKAGE_E_MALFORMED;
  }
  for (xmlNodePtr node = root->children; node; node = node->next) {
    if (!IsElement(node, "PageContent")) continue;
    // Counted before the page is resolved or read, so an overlong list stops early: with maxPages
    // 1 the second PageContent gives 2 > 1 and fails.
    if (++pageCount_ > limits_.maxPages) {
      message = "the spool document holds more pages than allowed (at " + document.name + ")";
      return XPS_PACKAGE_E_TOO_LARGE;
    }
    PageEntry page;
    page.name = ResolvePartName(document.name, Attribute(node, "Source"));
    if (FAILED(hr = RequirePart(page.name, "fixed page", document.name, message))) return hr;
    page.name = FindPart(page.name)->name;
    if (FAILED(hr = ReadPage(page, message))) return hr;
    document.pages.push_back(std::move(page));
  }
  if (document.pages.empty()) {
    message = "the fixed document " + document.name + " holds no page";
    return XPS_PACKAGE_E_MISSING_PART;
  }
  return S_OK;
}

// Works from the page's relationships alone; the page markup is not unpacked, so damage in it
// shows only when the page is read. Relationships of other types are passed over without checking
// their targets.
HRESULT Package::ReadPage(PageEntry& page, std::string& message) {
  std::vector<Relationship> rels;
  HRESULT hr = ReadRelationships(page.name, rels, message);
  if (FAILED(hr)) return hr;
  std::set<std::string> seen;
  for (const auto& rel : rels) {
    const bool ticket = IsType(rel.type, kRelPrintTicket, "printticket");
    const bool resource = IsType(rel.type, kRelRequiredResource, "required-resource") ||
                          IsType(rel.type, kRelRestrictedFont, "restricted-font");
    if (!ticket && !resource) continue;
    if (FAILED(hr = RequirePart(rel.target, ticket ? "print ticket" : "resource", page.name, message))) return hr;
    const PackagePart* part = FindPart(rel.target);
    if (ticket) {
      page.ticket = part->name;
      continue;
    }
    // Two relationships may lead to one part, for instance as a required resource and as a
    // restricted font; only the first puts it into related.
    if (!seen.insert(PartNameKey(part->name)).second) continue;
    page.related.push_back({part->name, KindOfContentType(part->contentType)});
  }
  return S_OK;
}

}  // namespace

// Compares the bare media type in lower case: "Image/PNG; q=1" becomes "image/png" and counts as
// an Image by its prefix. Constants added to the comparison must therefore be lower case.
PartKind KindOfContentType(std::string_view contentType) {
  std::string type(contentType);
  std::transform(type.begin(), type.end(), type.begin(), Lower);
  if (const std::size_t semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type == kContentTypeSequence) return PartKind::Sequence;
  if (type == kContentTypeDocument) return PartKind::Document;
  if (type == kContentTypePage) return PartKind::Page;
  if (type == kContentTypePrintTicket) return PartKind::PrintTicket;
  if (type == kContentTypeResourceDictionary) return PartKind::ResourceDictionary;
  if (type == kContentTypeColorProfile) return PartKind::ColorProfile;
  if (type == kContentTypeFont || type == kContentTypeObfuscatedFont || type == "application/x-font-ttf" ||
      type == "application/vnd.ms-package.obfuscated-opentype" || type == "application/vnd.ms-opentype")
    return PartKind::Font;
  if (type.rfind("image/", 0) == 0) return PartKind::Image;
  return PartKind::Other;
}

// Decodes each escape once, then folds case: "/My%20Page" gives "/my page", and "%2520" gives
// "%20". A finished key must not be passed through again, since a second pass could change it. A
// missing leading slash is added, so "a" and "/a" are equal, and an incomplete escape stays
// literal.
std::string PartNameKey(std::string_view name) {
  std::string key;
  key.reserve(name.size() + 1);
  if (name.empty() || name.front() != '/') key.push_back('/');
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 && HexValue(name[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
      i += 2;
    } else if (c == '\\') {
      c = '/';
    }
    key.push_back(Lower(c));
  }
  return key;
}

bool IsValidPartName(std::string_view name) {
  if (name.size() < 2 || name.front() != '/' || name.back() == '/') return false;
  if (name.find('\\') != std::string_view::npos) return false;
  std::size_t start = 1;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// Joins the target to the source's folder, then treats the segments as a stack: "/a/b/1.fpage"
// with "../c.png" pushes a and b, drops b and pushes c.png, giving "/a/c.png". Segments are cut
// from index 1, so a source with folders must begin with "/". Case and escapes stay; PartNameKey
// levels them at lookup.
std::string ResolvePartName(std::string_view sourcePart, std::string_view target) {
  std::string path = !target.empty() && target.front() == '/'
                         ? std::string(target)
                         : FolderOf(sourcePart.empty() ? "/" : sourcePart) + std::string(target);
  if (const std::size_t fragment = path.find_first_of("#?"); fragment != std::string::npos) path.resize(fragment);
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == "..") {
      // At the root ".." has nothing to drop and is ignored, so "../../x.png" from "/a.fpage"
      // gives "/x.png" and no target climbs out of the package.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string resolved;
  for (const auto& segment : segments) resolved += "/" + segment;
  return resolved.empty() ? "/" : resolved;
}

// Unpacks with keptLock_ released, so a long read does not hold up hits on kept parts; two threads
// may then unpack the same part, and only one copy is kept. Parts are recognised by address, so
// pass the object FindPart returned, not a copy. On failure content is left as it was.
HRESULT XpsPackage::ReadSharedPart(const PackagePart& part, std::shared_ptr<const std::string>& content,
                                   std::string& message) const {
  {
    std::lock_guard<std::mutex> lock(keptLock_);
    for (const KeptPart& kept : kept_)
      if (kept.part == &part) {
        content = kept.bytes;
        return S_OK;
      }
  }
  auto bytes = std::make_shared<std::string>();
  if (const HRESULT hr = ReadPart(part, *bytes, message); FAILED(hr)) return hr;
  content = bytes;
  const PartKind kind = KindOfContentType(part.contentType);
  if ((kind != PartKind::Font && kind != PartKind::Image) || bytes->size() > kKeptBytes) return S_OK;
  std::lock_guard<std::mutex> lock(keptLock_);
  std::size_t total = bytes->size();
  for (const KeptPart& kept : kept_) {
    if (kept.part == &part) return S_OK;  // another thread read it meanwhile
    total += kept.bytes->size();
  }
  // total already includes the new part: 20 MiB kept and 15 MiB new make 35, over 32, so the 20 go
  // and 15 remain. A hit does not move its entry, so the order is that of insertion. A dropped
  // buffer lives on while a caller still holds it.
  while (!kept_.empty() && (kept_.size() >= kKeptParts || total > kKeptBytes)) {
    total -= kept_.front().bytes->size();
    kept_.erase(kept_.begin());
  }
  kept_.push_back({&part, content});
  return S_OK;
}

// Hands the package out only after Open has succeeded; otherwise the local object dies here and
// its destructor closes the archive. A null buffer gives E_POINTER with an empty message.
HRESULT OpenXpsPackage(std::shared_ptr<const std::string> bytes, const XpsPackageLimits& limits,
                       std::shared_ptr<const XpsPackage>& package, std::string& message) {
  package.reset();
  message.clear();
  if (!bytes) return E_POINTER;
  auto opened = std::make_shared<Package>(std::move(bytes), limits);
  const HRESULT hr = opened->Open(message);
  if (FAILED(hr)) return hr;
  package = std::move(opened);
  return S_OK;
}

// Goes through the input once, so the "&" of an escape just written is not escaped again. The
// single quote stays as it is, so attribute values must stand in double quotes.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace xps
