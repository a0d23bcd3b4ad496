#include "CardPackage.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "common/ZipArchive.h"
#include "common/printschema/CardPackageNames.h"
#include "common/system/CoInitializeGuard.h"
#include "trace/Trace.h"
#include "win32/CodePage.h"
#include "win32/Format.h"
#include "win32/WideText.h"
#include "xml/msxml6.h"

namespace {

// The total of all panel files of one package.
constexpr std::uint64_t kMaxPackageContent = 256u << 20;

struct KindWord {
  const char16_t* word;
  std::int32_t kind;
};

// Tested in this order; the first word the name contains gives the kind.
constexpr KindWord kKindWords[] = {
    {u"Color", PanelColor},
    {u"RewriteErase", PanelRewritableErase},
    {u"RewriteData", PanelRewritableData},
    {u"K", PanelMonochromeText},
    {u"Topcoat2", PanelTopcoat2},
    {u"Topcoat", PanelTopcoat},
    {u"UV", PanelFluorescent},
    {u"Primer", PanelPrimer},
    {u"Inhibitor", PanelInhibitor},
    {u"HeatSeal", PanelHeatSeal},
    {u"Peeloff", PanelPeelOff},
    {u"SecondaryMagStripe", PanelSecondaryMagStripe},
    {u"MagStripe", PanelMagStripe},
    {u"Emboss", PanelEmboss},
    {u"Cloak_", PanelCloak},
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

std::int32_t DecimalOf(BSTR text) {
  const std::string narrow = text ? win32::Utf16ToUtf8(std::u16string(text, SysStringLen(text))) : std::string();
  return static_cast<std::int32_t>(std::atol(narrow.c_str()));
}

// A signed decimal number that fits 32 bits, surrounded by blanks at most.
bool ParseInt32(const char* text, std::int32_t& value) {
  if (!text) return false;
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  if (*end != '\0') return false;
  value = static_cast<std::int32_t>(n);
  return true;
}

// Runs the query and hands each node found to `take`.
template <typename Take>
HRESULT ForEachNode(IXMLDOMDocument2* document, const std::u16string& query, Take take) {
  CComBSTR q(query.c_str());
  CComPtr<IXMLDOMNodeList> nodes;
  HRESULT hr = document->selectNodes(q, &nodes);
  if (FAILED(hr)) {
    TRACE_ERROR(u"CardPackageManifest::Parse: selectNodes %s failed (0x%08x)", query.c_str(), unsigned(hr));
    return hr;
  }
  if (hr != S_OK || !nodes) return S_OK;
  long count = 0;
  nodes->get_length(&count);
  for (long i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> node;
    if (nodes->get_item(i, &node) != S_OK || !node) continue;
    hr = take(node.p);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT NodeText(IXMLDOMNode* node, CComBSTR& text) {
  BSTR value = nullptr;
  HRESULT hr = node->get_text(&value);
  if (FAILED(hr)) {
    TRACE_ERROR("CardPackageManifest::Parse: get_text failed (0x%08x)", unsigned(hr));
    return hr;
  }
  text.Attach(value);
  return S_OK;
}

void FreePanel(CardPanel& panel) {
  std::free(const_cast<char*>(panel.data));
  panel.data = nullptr;
  panel.size = 0;
}

}  // namespace

std::int32_t PanelKindFromName(const std::u16string& name) {
  for (const KindWord& w : kKindWords)
    if (name.find(w.word) != std::u16string::npos) return w.kind;
  TRACE_ERROR(u"PanelKindFromName: no panel kind in the name %s", name.c_str());
  return PanelMonochromeGraphics;
}

bool IsManifestName(const std::string& name) { return Lower(name) == kManifestFileName; }

HRESULT CardPackageManifest::Read(const void* bytes, std::size_t length) {
  m_manifestCount = 0;
  std::shared_ptr<ZipArchive> archive;
  std::vector<ZipEntryInfo> entries;
  try {
    archive = ZipArchive::OpenMemory(bytes, length);
    entries = archive->List();
  } catch (const std::exception& e) {
    TRACE_ERROR("CardPackageManifest::Read: %s", e.what());
    return S_OK;
  }
  const ZipEntryInfo* manifest = nullptr;
  for (const ZipEntryInfo& entry : entries) {
    if (!IsManifestName(entry.name)) continue;
    if (++m_manifestCount == 1) manifest = &entry;
  }
  if (!manifest) return S_OK;
  std::string content;
  try {
    content = archive->ReadEntry(manifest->fileIndex);
  } catch (const std::exception& e) {
    TRACE_ERROR("CardPackageManifest::Read: %s", e.what());
    return E_FAIL;
  }
  // The manifest is text of the thread's ANSI code page.
  const int units = content.empty()
                        ? 0
                        : MultiByteToWideChar(CP_ACP, 0, content.data(), static_cast<int>(content.size()), nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, content.data(), static_cast<int>(content.size()), wide.data(), units);
  CComBSTR text(static_cast<int>(wide.size()), wide.c_str());
  return Parse(text);
}

HRESULT CardPackageManifest::Parse(BSTR text) {
  CoInitializeGuard com;
  m_resolutions.clear();
  HRESULT hr = S_OK;
  {
    CComPtr<IXMLDOMDocument2> document;
    hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                          reinterpret_cast<void**>(&document));
    if (FAILED(hr)) {
      TRACE_ERROR("CardPackageManifest::Parse: no XML document (0x%08x)", unsigned(hr));
      return hr;
    }
    document->put_async(VARIANT_FALSE);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    hr = document->loadXML(text, &loaded);
    if (FAILED(hr) || loaded != VARIANT_TRUE) {
      TRACE_ERROR("CardPackageManifest::Parse: the manifest is not well formed (0x%08x)", unsigned(hr));
      return FAILED(hr) ? hr : E_FAIL;
    }
    VARIANT language;
    VariantInit(&language);
    language.vt = VT_BSTR;
    language.bstrVal = SysAllocString(u"XPath");
    CComBSTR property(u"SelectionLanguage");
    hr = document->setProperty(property, language);
    VariantClear(&language);
    if (FAILED(hr)) {
      TRACE_ERROR("CardPackageManifest::Parse: setProperty failed (0x%08x)", unsigned(hr));
      return hr;
    }

    const std::u16string root = win32::Utf8ToUtf16(kManifestRoot);
    // Per panel: the element named like the panel's file holds its two resolutions.
    for (int which = 0; which < 2 && SUCCEEDED(hr); ++which) {
      const std::string& element = which == 0 ? kManifestShortEdgeDpi : kManifestLongEdgeDpi;
      const std::u16string query = win32::FormatWide(u"%s/*/%s", root.c_str(), win32::Utf8ToUtf16(element).c_str());
      hr = ForEachNode(document, query, [&](IXMLDOMNode* node) -> HRESULT {
        CComPtr<IXMLDOMNode> parent;
        HRESULT r = node->get_parentNode(&parent);
        if (FAILED(r) || !parent) return FAILED(r) ? r : S_OK;
        BSTR baseName = nullptr;
        r = parent->get_baseName(&baseName);
        if (FAILED(r)) return r;
        CComBSTR name;
        name.Attach(baseName);
        CComBSTR value;
        r = NodeText(node, value);
        if (FAILED(r)) return r;
        const std::string panel = baseName ? win32::Utf16ToUtf8(std::u16string(baseName, SysStringLen(baseName))) : "";
        auto it = m_resolutions.try_emplace(panel, kDefaultDpi, kDefaultDpi).first;
        (which == 0 ? it->second.first : it->second.second) = DecimalOf(value);
        return S_OK;
      });
    }
    // The two job values directly under the root: the first one found counts.
    for (int which = 0; which < 2 && SUCCEEDED(hr); ++which) {
      const std::string& element = which == 0 ? kManifestEmbossTopping : kManifestDuplexPrintEncodeSequence;
      const std::u16string query = win32::FormatWide(u"%s/%s", root.c_str(), win32::Utf8ToUtf16(element).c_str());
      bool first = true;
      hr = ForEachNode(document, query, [&](IXMLDOMNode* node) -> HRESULT {
        if (!first) return S_OK;
        first = false;
        CComBSTR value;
        HRESULT r = NodeText(node, value);
        if (FAILED(r)) return r;
        if (which == 0)
          m_embossTopping = DecimalOf(value) != 0;
        else
          m_duplexSequence = DecimalOf(value);
        return S_OK;
      });
    }
  }
  CoFreeUnusedLibrariesEx(120000, 0);
  return hr;
}

const std::pair<std::int32_t, std::int32_t>* CardPackageManifest::Find(const std::string& name) const {
  auto it = m_resolutions.find(name);
  if (it == m_resolutions.end() && !name.empty() && name[0] == 'K') it = m_resolutions.find("K.png");
  return it == m_resolutions.end() ? nullptr : &it->second;
}

std::int32_t CardPackageManifest::ShortEdgeDpi(const std::string& name) const {
  const auto* pair = Find(name);
  return pair ? pair->first : kDefaultDpi;
}

std::int32_t CardPackageManifest::LongEdgeDpi(const std::string& name) const {
  const auto* pair = Find(name);
  return pair ? pair->second : kDefaultDpi;
}

bool ParseEmbossDocument(const char* bytes, std::size_t length, std::int32_t& horz, std::string& text) {
  horz = 0;
  text.clear();
  if (!bytes) return false;
  tinyxml2::XMLDocument document;
  if (document.Parse(bytes, length) != tinyxml2::XML_SUCCESS) {
    TRACE_ERROR("ParseEmbossDocument: %s", document.ErrorStr());
    return false;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  const tinyxml2::XMLElement* line = root ? root->FirstChildElement() : nullptr;
  if (!line) return false;
  if (const tinyxml2::XMLElement* h = line->FirstChildElement("horz"); h && h->GetText()) {
    if (!ParseInt32(h->GetText(), horz)) {
      TRACE_ERROR("ParseEmbossDocument: horz \"%s\" is no 32-bit decimal number; 0 is used", h->GetText());
      horz = 0;
    }
  }
  const tinyxml2::XMLElement* data = line->FirstChildElement("stringData");
  if (!data || !data->GetText()) return false;
  text = data->GetText();
  return true;
}

std::string PanelBaseName(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") base = "panel";
  return base;
}

void FreeCardPanels(CardSideJob& job) {
  if (job.panels) {
    for (std::int32_t i = 0; i < job.panelCount; ++i) FreePanel(job.panels[i]);
    std::free(job.panels);
  }
  job.panels = nullptr;
  job.panelCount = 0;
}

namespace {

// One panel from one file. False for an emboss document of an indenter that gives no text.
bool FillPanelEntry(CardPanel& panel, const std::string& name, char* data, std::uint32_t size,
                    const CardPackageManifest& manifest, bool indent) {
  panel.kind = PanelKindFromName(win32::Utf8ToUtf16(name));
  panel.data = data;
  panel.size = static_cast<std::int32_t>(size);
  panel.duplexSequence = manifest.DuplexSequence();
  panel.embossValue = panel.indentValue = 0;
  panel.filePath = nullptr;
  if (panel.kind != PanelEmboss) {
    panel.resolutionX = manifest.ShortEdgeDpi(name);
    panel.resolutionY = manifest.LongEdgeDpi(name);
    return true;
  }
  panel.resolutionX = panel.resolutionY = 0;
  if (!indent) {
    panel.embossValue = manifest.EmbossTopping() ? 1 : 0;
    return true;
  }
  panel.kind = PanelIndent;
  std::int32_t horz = 0;
  std::string text;
  if (!ParseEmbossDocument(data, size, horz, text)) {
    TRACE_ERROR("FillPanelEntry: the emboss document %s gives no indent text", name.c_str());
    return false;
  }
  panel.indentValue = horz;
  char* buffer = static_cast<char*>(std::calloc(text.size() + 1, 1));
  FreePanel(panel);
  if (!buffer) {
    TRACE_ERROR("FillPanelEntry: no memory for the indent text of %s", name.c_str());
    return true;
  }
  std::memcpy(buffer, text.data(), text.size());
  panel.data = buffer;
  panel.size = static_cast<std::int32_t>(text.size());
  return true;
}

bool ReadPanels(const void* bytes, std::size_t length, CardSideJob& job, std::uint8_t side,
                const CardPackageReadOptions& options) {
  CardPackageManifest manifest;
  if (FAILED(manifest.Read(bytes, length))) return false;
  if (manifest.ManifestCount() != 1) {
    TRACE_ERROR("ReadCardPackage: the package holds %d manifests, not one", manifest.ManifestCount());
    return false;
  }
  std::shared_ptr<ZipArchive> archive = ZipArchive::OpenMemory(bytes, length);
  const std::vector<ZipEntryInfo> entries = archive->List();

  // Every size is checked before anything is allocated.
  std::uint64_t total = 0;
  for (const ZipEntryInfo& entry : entries) {
    if (IsManifestName(entry.name)) continue;
    const std::uint64_t limit = std::min<std::uint64_t>(kMaxPanelFileSize, std::uint64_t(length) * kMaxPackRatio);
    total += entry.uncompressedSize;
    if (entry.uncompressedSize > limit || total > kMaxPackageContent) {
      TRACE_ERROR("ReadCardPackage: the entry %s claims %llu bytes, more than a package of %zu bytes can hold",
                  entry.name.c_str(), static_cast<unsigned long long>(entry.uncompressedSize), length);
      return false;
    }
  }

  job.panels = static_cast<CardPanel*>(std::calloc(entries.size() ? entries.size() : 1, sizeof(CardPanel)));
  job.panelCount = 0;
  if (!job.panels) {
    TRACE_ERROR("ReadCardPackage: no memory for %zu panels", entries.size());
    return false;
  }
  for (const ZipEntryInfo& entry : entries) {
    if (IsManifestName(entry.name)) continue;
    const std::string content = archive->ReadEntry(entry.fileIndex);
    const std::size_t size = content.size();
    char* data = static_cast<char*>(std::calloc(size ? 2 * size : 1, 1));
    if (!data) {
      TRACE_ERROR("ReadCardPackage: no memory for the %zu bytes of %s", size, entry.name.c_str());
      return false;
    }
    std::memcpy(data, content.data(), size);
    if (options.dump) options.dump(entry.name, data, static_cast<std::uint32_t>(size));
    CardPanel& panel = job.panels[job.panelCount++];
    const bool filled =
        FillPanelEntry(panel, entry.name, data, static_cast<std::uint32_t>(size), manifest, options.indent);
    panel.side = panel.kind == PanelMagStripe ? 2 : panel.kind == PanelSecondaryMagStripe ? 1 : side == 1 ? 2 : 1;
    if (!filled) return false;
  }
  return true;
}

}  // namespace

bool ReadCardPackageData(const void* bytes, std::size_t length, CardSideJob& job, std::uint8_t side,
                         const CardPackageReadOptions& options) {
  job.panels = nullptr;
  job.panelCount = 0;
  bool ok = false;
  try {
    ok = ReadPanels(bytes, length, job, side, options);
  } catch (const std::exception& e) {
    TRACE_ERROR("ReadCardPackage: %s", e.what());
    ok = false;
  } catch (...) {
    TRACE_ERROR("ReadCardPackage: unexpected exception");
    ok = false;
  }
  TRACE_INFO("ReadCardPackage: %s, %d panels", ok ? "TRUE" : "FALSE", job.panelCount);
  if (!ok) FreeCardPanels(job);
  return ok;
}
