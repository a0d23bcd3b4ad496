/*
 * Takes an XPS package apart into part objects and builds a package from such objects. The
 * provider hands out one part per call, in document order, and ends with a null part. The writer
 * expects the same order, since a page joins the document sent last; it reads a part's bytes as
 * the part arrives and keeps them in memory. CloseSender then adds the relationships and content
 * types, packs it all into a ZIP archive and passes the bytes to the callback. Both sides check
 * the job for cancellation and share their state between threads under a mutex.
 */
#include "xps/PackageProvider.h"

#include <zip.h>

#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "com/ComObject.h"
#include "trace/Trace.h"
#include "win32/WideText.h"
#include "xps/PrintStreams.h"
#include "xps/XpsParts.h"

namespace xps {

namespace {

std::u16string Wide(const std::string& s) { return win32::Utf8ToUtf16(s); }

// A cursor over the package: step_ covers the two parts at the front, then document_, page_ and
// documentSent_ mark the place in the documents. One document of two pages takes six calls:
// document part, sequence, fixed document, page, page, and a null part for the end.
class PackageProvider final : public com::ComObject<IXpsDocumentProvider> {
 public:
  PackageProvider(std::shared_ptr<const XpsPackage> package, std::shared_ptr<JobState> job,
                  std::optional<std::string> jobTicket)
      : package_(std::move(package)), job_(std::move(job)), jobTicket_(std::move(jobTicket)) {}

  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    if (!part) return E_POINTER;
    *part = nullptr;
    if (job_->IsCancelled()) return XPS_E_PRINT_CANCELLED;
    std::lock_guard<std::mutex> lock(lock_);
    const XpsStructure& s = package_->Structure();
    // The step moves on before the part is made, so a creation that fails is not tried again by
    // the next call.
    if (step_ == 0) {
      ++step_;
      *part = CreateXpsDocumentPart(u"/", Ticket(s.packageTicket));
      return *part ? S_OK : E_OUTOFMEMORY;
    }
    if (step_ == 1) {
      ++step_;
      CComPtr<IPartPrintTicket> ticket;
      // A ticket submitted with the job takes the place of the sequence's own and gets a part name
      // of its own. Only an absent value falls back to the package; an empty string still counts
      // as a submitted ticket.
      if (jobTicket_) {
        ticket.Attach(
            static_cast<IPartPrintTicket*>(CreatePart(PartKind::PrintTicket, u"/Metadata/Job_Submitted_PT.xml",
                                                      kContentTypePrintTicket, PartContent::FromBytes(*jobTicket_))));
      } else {
        ticket = Ticket(s.sequenceTicket);
      }
      *part = CreateSequencePart(Wide(s.sequence), ticket);
      return *part ? S_OK : E_OUTOFMEMORY;
    }
    // The loop lets the end of one document lead straight to the next within the same call, so the
    // caller gets no null part in between.
    while (document_ < s.documents.size()) {
      const DocumentEntry& document = s.documents[document_];
      // page_ is 0 both before the document part and before the first page; documentSent_ tells
      // the two apart, and without it the same document would be sent on every call.
      if (page_ == 0 && !documentSent_) {
        documentSent_ = true;
        *part = CreateDocumentPart(Wide(document.name), Ticket(document.ticket));
        return *part ? S_OK : E_OUTOFMEMORY;
      }
      if (page_ < document.pages.size()) {
        const PageEntry& page = document.pages[page_++];
        std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> related;
        for (const RelatedPart& r : page.related) related.emplace_back(Wide(r.name), Related(r));
        *part = CreateFixedPage(Wide(page.name), Content(page.name), Ticket(page.ticket), std::move(related));
        return *part ? S_OK : E_OUTOFMEMORY;
      }
      // Reached once the pages are used up, at once for a document without pages. All of the
      // document's state has to be reset for the next one.
      ++document_;
      page_ = 0;
      documentSent_ = false;
    }
    // The part is still null here, which together with S_OK tells the caller that the package is
    // at its end.
    return S_OK;
  }

 private:
  std::shared_ptr<PartContent> Content(const std::string& name) {
    return PartContent::FromPackage(package_, package_->FindPart(name));
  }
  // An empty name means no ticket and gives a null pointer. Any other name must be that of a part
  // in the package, since the result of FindPart is dereferenced. The new part takes its name as
  // the package spells it.
  CComPtr<IPartPrintTicket> Ticket(const std::string& name) {
    CComPtr<IPartPrintTicket> ticket;
    if (name.empty()) return ticket;
    ticket.Attach(static_cast<IPartPrintTicket*>(CreatePart(PartKind::PrintTicket, Wide(package_->FindPart(name)->name),
                                                            kContentTypePrintTicket, Content(name))));
    return ticket;
  }
  // Gives the same object for the same part name, so a font used on ten pages is created once and
  // the pages share it. The caller holds lock_, which guards the map.
  CComPtr<IUnknown> Related(const RelatedPart& r) {
    const std::string key = PartNameKey(r.name);
    if (auto it = shared_.find(key); it != shared_.end()) return it->second;
    const PackagePart* part = package_->FindPart(r.name);
    CComPtr<IUnknown> object;
    object.Attach(CreatePart(r.kind, Wide(part->name), part->contentType, Content(r.name)));
    shared_[key] = object;
    return object;
  }

  std::shared_ptr<const XpsPackage> package_;
  std::shared_ptr<JobState> job_;
  std::optional<std::string> jobTicket_;
  std::mutex lock_;
  int step_ = 0;
  std::size_t document_ = 0;
  std::size_t page_ = 0;
  bool documentSent_ = false;
  std::map<std::string, CComPtr<IUnknown>> shared_;
};

// --- writer -------------------------------------------------------------------------------

std::string Narrow(BSTR text) {
  // A null BSTR is read as an empty string. The length comes from the BSTR itself, not from a
  // terminator.
  return win32::Utf16ToUtf8(std::u16string_view(text ? text : u"", text ? SysStringLen(text) : 0));
}

std::string RelativeTarget(const std::string& name) { return name; }  // absolute part names are valid targets

struct Rel {
  std::string type;
  std::string target;
};

// The Send methods only collect: bytes in parts_, structure in documents_, and references in
// rels_, rootRels_ and sequenceTicket_. Build turns these into archive members once the sender is
// closed.
class PackageWriter final : public com::ComObject<IXpsDocumentConsumer> {
 public:
  PackageWriter(std::shared_ptr<JobState> job, std::function<HRESULT(std::string&&)> done)
      : job_(std::move(job)), done_(std::move(done)) {}

  // Accepts the object but writes nothing of it to the package.
  STDMETHODIMP SendXpsUnknown(IUnknown*) override { return job_->IsCancelled() ? XPS_E_PRINT_CANCELLED : S_OK; }
  STDMETHODIMP SendXpsDocument(IXpsDocument* document) override {
    if (!document) return E_POINTER;
    CComPtr<IPartPrintTicket> ticket;
    // A ticket is optional: a failing GetPrintTicket is treated like a missing ticket, while a
    // ticket that cannot be stored fails the call.
    if (SUCCEEDED(document->GetPrintTicket(&ticket)) && ticket) {
      std::string name;
      HRESULT hr = AddPart(ticket, kContentTypePrintTicket, name);
      if (FAILED(hr)) return hr;
      rootRels_.push_back({kRelPrintTicket, name});
    }
    return S_OK;
  }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* sequence) override {
    if (!sequence) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    BSTR uri = nullptr;
    HRESULT hr = sequence->GetUri(&uri);
    if (FAILED(hr)) return hr;
    sequence_ = Narrow(uri);
    SysFreeString(uri);
    if (!IsValidPartName(sequence_)) return E_INVALIDARG;
    CComPtr<IPartPrintTicket> ticket;
    if (SUCCEEDED(sequence->GetPrintTicket(&ticket)) && ticket) {
      std::string name;
      if (FAILED(hr = AddPartLocked(ticket, kContentTypePrintTicket, name))) return hr;
      sequenceTicket_ = name;
    }
    return S_OK;
  }
  STDMETHODIMP SendFixedDocument(IFixedDocument* document) override {
    if (!document) return E_POINTER;
    std::lock_guard<std::mutex> lock(lock_);
    BSTR uri = nullptr;
    HRESULT hr = document->GetUri(&uri);
    if (FAILED(hr)) return hr;
    Document entry;
    entry.name = Narrow(uri);
    SysFreeString(uri);
    if (!IsValidPartName(entry.name)) return E_INVALIDARG;
    CComPtr<IPartPrintTicket> ticket;
    if (SUCCEEDED(document->GetPrintTicket(&ticket)) && ticket) {
      if (FAILED(hr = AddPartLocked(ticket, kContentTypePrintTicket, entry.ticket))) return hr;
    }
    // Added only after its ticket is stored, so a send that failed leaves no document behind for
    // later pages to join.
    documents_.push_back(std::move(entry));
    return S_OK;
  }
  STDMETHODIMP SendFixedPage(IFixedPage* page) override {
    if (!page) return E_POINTER;
    if (job_->IsCancelled()) return XPS_E_PRINT_CANCELLED;
    std::lock_guard<std::mutex> lock(lock_);
    // A page that arrives before any document gets one with a default name, as back() below needs
    // an entry.
    if (documents_.empty()) documents_.push_back({"/Documents/1/FixedDocument.fdoc", {}, {}});
    std::string name;
    HRESULT hr = AddPartLocked(page, kContentTypePage, name);
    if (FAILED(hr)) return hr;
    std::vector<Rel> rels;
    CComPtr<IPartPrintTicket> ticket;
    if (SUCCEEDED(page->GetPrintTicket(&ticket)) && ticket) {
      std::string ticketName;
      if (FAILED(hr = AddPartLocked(ticket, kContentTypePrintTicket, ticketName))) return hr;
      rels.push_back({kRelPrintTicket, ticketName});
    }
    CComPtr<IXpsPartIterator> iterator;
    if (FAILED(hr = page->GetXpsPartIterator(&iterator))) return hr;
    for (; !iterator->IsDone(); iterator->Next()) {
      BSTR uri = nullptr;
      CComPtr<IUnknown> related;
      if (FAILED(hr = iterator->Current(&uri, &related))) return hr;
      // The iterator's name is not used; AddPartLocked asks the part itself for its name.
      SysFreeString(uri);
      CComPtr<IPartBase> base;
      std::string contentType;
      CComPtr<IPartFont> font;
      CComPtr<IPartImage> image;
      BSTR type = nullptr;
      // The interface an object answers decides its kind. Fonts and images report their own
      // content type, while colour profiles and resource dictionaries get a fixed one.
      if (SUCCEEDED(related->QueryInterface(IID_PPV_ARGS(&font)))) {
        EXpsFontOptions options;
        if (SUCCEEDED(font->GetFontProperties(&type, &options))) contentType = Narrow(type);
        base = static_cast<IPartBase*>(font.p);
      } else if (SUCCEEDED(related->QueryInterface(IID_PPV_ARGS(&image)))) {
        if (SUCCEEDED(image->GetImageProperties(&type))) contentType = Narrow(type);
        base = static_cast<IPartBase*>(image.p);
      } else {
        CComPtr<IPartColorProfile> profile;
        CComPtr<IPartResourceDictionary> dictionary;
        if (SUCCEEDED(related->QueryInterface(IID_PPV_ARGS(&profile)))) {
          contentType = kContentTypeColorProfile;
          base = static_cast<IPartBase*>(profile.p);
        } else if (SUCCEEDED(related->QueryInterface(IID_PPV_ARGS(&dictionary)))) {
          contentType = kContentTypeResourceDictionary;
          base = static_cast<IPartBase*>(dictionary.p);
        }
      }
      SysFreeString(type);
      // An object of none of the four kinds is left out, and the page goes on without it.
      if (!base) continue;
      std::string relatedName;
      if (FAILED(hr = AddPartLocked(base, contentType, relatedName))) return hr;
      // Added even when the part was stored for an earlier page, so each page that uses a shared
      // font refers to it.
      rels.push_back({kRelRequiredResource, relatedName});
    }
    // The page is listed in its document only after its ticket and related parts have been stored.
    documents_.back().pages.push_back(name);
    if (!rels.empty()) rels_[name] = std::move(rels);
    return S_OK;
  }
  // Builds the package once; later calls return S_OK without calling done_ again. closed_ is set
  // before Build, which moves data out of the members and so cannot run twice. The callback runs
  // after the lock is released, so it may call the writer without a deadlock.
  STDMETHODIMP CloseSender() override {
    std::string package;
    HRESULT hr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (closed_) return S_OK;
      closed_ = true;
      hr = Build(package);
    }
    if (FAILED(hr)) return hr;
    return done_(std::move(package));
  }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** object, IPrintWriteStream** stream) override {
    return NewEmptyPart(*job_, uri, riid, object, stream);
  }

 private:
  struct Document {
    std::string name;
    std::string ticket;
    std::vector<std::string> pages;
  };

  // For callers that do not hold lock_. Methods that hold it must use AddPartLocked, as a
  // std::mutex cannot be locked twice by one thread.
  HRESULT AddPart(IPartBase* part, const std::string& contentType, std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    return AddPartLocked(part, contentType, name);
  }
  // Reads the part once (a part named twice, such as a shared font, is written once).
  HRESULT AddPartLocked(IPartBase* part, const std::string& contentType, std::string& name) {
    BSTR uri = nullptr;
    HRESULT hr = part->GetUri(&uri);
    if (FAILED(hr)) return hr;
    name = Narrow(uri);
    SysFreeString(uri);
    // Part names become the archive's member names: only absolute OPC names are written.
    if (!IsValidPartName(name)) {
      TRACE_ERROR("package writer: %s is no part name", name.c_str());
      return E_INVALIDARG;
    }
    const std::string key = PartNameKey(name);
    // The name is already filled in here, so the caller can refer to the part even though its
    // bytes are not read again.
    if (written_.count(key)) return S_OK;
    CComPtr<IPrintReadStream> stream;
    if (FAILED(hr = part->GetStream(&stream))) return hr;
    std::string bytes;
    if (FAILED(hr = ReadWholeStream(stream, bytes))) return hr;
    // Marked only after the whole stream was read, so a part whose reading failed can be sent
    // again.
    written_[key] = true;
    parts_.push_back({name, contentType, std::move(bytes)});
    return S_OK;
  }

  // The ids R1, R2 and so on restart with each call, since they need to be unique only within one
  // relationships part.
  static std::string RelsXml(const std::vector<Rel>& rels) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int id = 0;
    for (const Rel& rel : rels)
      xml += "<Relationship Id=\"R" + std::to_string(++id) + "\" Type=\"" + rel.type + "\" Target=\"" +
             XmlEscape(RelativeTarget(rel.target)) + "\"/>";
    return xml + "</Relationships>";
  }
  // Puts the name into a _rels folder beside the part: /Documents/1/FixedDocument.fdoc gives
  // /Documents/1/_rels/FixedDocument.fdoc.rels.
  static std::string RelsNameOf(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
  }

  HRESULT Build(std::string& out) {
    if (sequence_.empty()) sequence_ = "/FixedDocumentSequence.fdseq";
    std::string seq = "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
    for (const Document& d : documents_) {
      seq += "<DocumentReference Source=\"" + XmlEscape(d.name) + "\"/>";
      std::string doc = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
      for (const std::string& p : d.pages) doc += "<PageContent Source=\"" + XmlEscape(p) + "\"/>";
      doc += "</FixedDocument>";
      // Part names start with a slash but ZIP member names do not, hence substr(1) for files_,
      // while overrides_ keeps the full name.
      files_.push_back({d.name.substr(1), std::move(doc)});
      overrides_.push_back({d.name, kContentTypeDocument});
      if (!d.ticket.empty()) files_.push_back({RelsNameOf(d.name).substr(1), RelsXml({{kRelPrintTicket, d.ticket}})});
    }
    seq += "</FixedDocumentSequence>";
    files_.push_back({sequence_.substr(1), std::move(seq)});
    overrides_.push_back({sequence_, kContentTypeSequence});
    if (!sequenceTicket_.empty())
      files_.push_back({RelsNameOf(sequence_).substr(1), RelsXml({{kRelPrintTicket, sequenceTicket_}})});
    // The root relationship to the sequence is where a reader of the package starts.
    std::vector<Rel> root = {{kRelFixedRepresentation, sequence_}};
    root.insert(root.end(), rootRels_.begin(), rootRels_.end());
    files_.push_back({"_rels/.rels", RelsXml(root)});
    for (auto& [page, rels] : rels_) files_.push_back({RelsNameOf(page).substr(1), RelsXml(rels)});
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"" +
        std::string(kContentTypeRelationships) + "\"/>";
    // Only the rels extension has a default type, so each stored part needs an override of its
    // own.
    for (const auto& p : parts_) overrides_.push_back({p.name, p.contentType});
    for (const auto& [name, type] : overrides_)
      types += "<Override PartName=\"" + XmlEscape(name) + "\" ContentType=\"" + XmlEscape(type) + "\"/>";
    types += "</Types>";
    files_.insert(files_.begin(), {"[Content_Types].xml", std::move(types)});
    for (auto& p : parts_) files_.push_back({p.name.substr(1), std::move(p.bytes)});

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
      if (target) zip_source_free(target);
      return E_OUTOFMEMORY;
    }
    // Closing or discarding the archive gives up its reference to the target. The extra one keeps
    // the buffer readable afterwards, and each way out below has to free it.
    zip_source_keep(target);
    for (const auto& [name, bytes] : files_) {
      // The last argument 0 leaves the bytes with files_. libzip reads them only in zip_close, so
      // files_ must not change before that.
      zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
      if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // The archive owns the source only once zip_file_add has succeeded; until then it is freed
        // here.
        if (source) zip_source_free(source);
        TRACE_ERROR("package writer: cannot add %s", name.c_str());
        zip_discard(zip);
        zip_source_free(target);
        return E_FAIL;
      }
    }
    // The archive is written here, and a failed close leaves it open, so it still has to be
    // discarded.
    if (zip_close(zip) != 0) {
      zip_discard(zip);
      zip_source_free(target);
      return E_FAIL;
    }
    HRESULT hr = E_FAIL;
    if (zip_source_open(target) == 0) {
      // The position at the end gives the size; then the source is rewound for reading. A read of
      // fewer bytes than that leaves the result at E_FAIL.
      zip_source_seek(target, 0, SEEK_END);
      const zip_int64_t size = zip_source_tell(target);
      zip_source_seek(target, 0, SEEK_SET);
      out.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
      if (size >= 0 && zip_source_read(target, out.data(), out.size()) == size) hr = S_OK;
      zip_source_close(target);
    }
    zip_source_free(target);
    return hr;
  }

  struct StoredPart {
    std::string name;
    std::string contentType;
    std::string bytes;
  };

  std::shared_ptr<JobState> job_;
  std::function<HRESULT(std::string&&)> done_;
  std::mutex lock_;
  bool closed_ = false;
  std::string sequence_;
  std::string sequenceTicket_;
  std::vector<Rel> rootRels_;
  std::vector<Document> documents_;
  std::map<std::string, std::vector<Rel>> rels_;
  // Keyed by PartNameKey; only the presence of a key counts, as the value stored is always true.
  std::map<std::string, bool> written_;
  std::vector<StoredPart> parts_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::pair<std::string, std::string>> overrides_;
};

}  // namespace

IXpsDocumentProvider* CreatePackageProvider(std::shared_ptr<const XpsPackage> package, std::shared_ptr<JobState> job,
                                            std::optional<std::string> jobTicket) {
  return new (std::nothrow) PackageProvider(std::move(package), std::move(job), std::move(jobTicket));
}

IXpsDocumentConsumer* CreatePackageWriter(std::shared_ptr<JobState> job, std::function<HRESULT(std::string&&)> done) {
  return new (std::nothrow) PackageWriter(std::move(job), std::move(done));
}

}  // namespace xps
