/*
 * Rewrites the markup of a panel page so that it keeps only what its panel prints: black on K,
 * marker grey on UV, and the rest on the color panel. WritePanelMarkup loads the page into a DOM,
 * has WalkMarkup go through it and saves the result to the page's write stream. For each node the
 * walk asks the panel's ShouldRemove, which both decides and edits: it has the node removed, or
 * keeps it, possibly with its paints replaced, and calls Mark for nodes that count as content. The
 * rules of the three panels depend on each other, since what one drops another has to keep. The
 * PageResources must be filled before the walk, because image paints are looked up there.
 */
#include "PanelPageWriter.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "CXDException.h"
#include "PathGeometryParser.h"
#include "SequentialWriteAdapter.h"
#include "com/ComBSTR.h"
#include "com/OleAuto.h"
#include "trace/Trace.h"
#include "win32/WideText.h"

namespace {

using Attribute = std::optional<std::u16string>;

// Folds ASCII letters only, independent of the locale, which is enough for hex digits.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The qualified name, prefix included, so the comparisons in the ShouldRemove methods match
// elements written without a prefix.
std::u16string NodeName(IXMLDOMNode* node) {
  CComBSTR name;
  const HRESULT hr = node->get_nodeName(&name);
  if (FAILED(hr)) throw CXDException(hr);
  return name ? std::u16string(name, name.Length()) : std::u16string();
}

// The attribute's text; absent when the element has none or the DOM cannot read it (traced).
Attribute GetAttributeValue(IXMLDOMElement* element, const char16_t* name) {
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = element->getAttribute(CComBSTR(name), &value);
  if (FAILED(hr)) {
    TRACE_ERROR(u"the attribute %s cannot be read: 0x%08X", name, static_cast<unsigned>(hr));
    VariantClear(&value);
    return std::nullopt;
  }
  Attribute text;
  // A missing attribute comes back as S_FALSE without a string. One that is present but empty
  // gives an empty text instead, so callers still treat it as a paint.
  if (hr == S_OK && value.vt == VT_BSTR)
    text = value.bstrVal ? std::u16string(value.bstrVal, SysStringLen(value.bstrVal)) : std::u16string();
  VariantClear(&value);
  return text;
}

void SetAttribute(IXMLDOMElement* element, const char16_t* name, const char16_t* text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text);
  if (!value.bstrVal) throw CXDException(E_OUTOFMEMORY);
  const HRESULT hr = element->setAttribute(CComBSTR(name), value);
  // Cleared before the result is tested, so the string is freed when the call failed and the
  // exception leaves.
  VariantClear(&value);
  if (FAILED(hr)) throw CXDException(hr);
}

void RemoveAttribute(IXMLDOMElement* element, const char16_t* name) {
  const HRESULT hr = element->removeAttribute(CComBSTR(name));
  if (FAILED(hr)) throw CXDException(hr);
}

// Opaque white still covers what was painted before it, so a recoloured shape goes on hiding what
// lies beneath. Transparent leaves that area untouched.
constexpr char16_t kWhite[] = u"#ffffffff";
constexpr char16_t kTransparent[] = u"#00ffffff";
constexpr char16_t kBlackOut[] = u"#ff000000";

// Looks only at the element's own Opacity; without one it counts as opaque. An enclosing
// translucent Canvas is dealt with by the panel writers.
bool IsTranslucent(IXMLDOMElement* element) {
  const Attribute opacity = GetAttributeValue(element, u"Opacity");
  return opacity && IsTranslucentOpacity(*opacity);
}

// The first child of a property element: its name and, for an ImageBrush, its "ImageSource".
struct FirstChild {
  std::u16string name;
  Attribute imageSource;
};
std::optional<FirstChild> GetFirstChild(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> child;
  const HRESULT hr = node->get_firstChild(&child);
  if (FAILED(hr)) throw CXDException(hr);
  if (!child) return std::nullopt;
  FirstChild first{NodeName(child), std::nullopt};
  if (first.name == u"ImageBrush") {
    CComPtr<IXMLDOMElement> element;
    if (SUCCEEDED(child->QueryInterface(IID_PPV_ARGS(&element))) && element)
      first.imageSource = GetAttributeValue(element, u"ImageSource");
  }
  return first;
}

// Reads the leading decimal number of the text; 0 when it has none.
double LeadingNumber(const std::u16string& text) {
  // "0.5 x" gives 0.5 and "x" gives 0, which ConvertHairlineBar treats like a missing thickness.
  const std::string narrow = win32::Utf16ToUtf8(text);
  return std::strtod(narrow.c_str(), nullptr);
}

}  // namespace

// The length selects the notation: 7 characters for #RRGGBB, 9 for #AARRGGBB, where alpha must be
// ff. "#FF000000" is black, "#80000000" is not, and neither is a colour name or a text with blanks
// around it.
bool IsBlackColor(const std::u16string& text) {
  std::u16string_view t(text);
  if (t.size() == 7) return t.substr(1) == u"000000";
  if (t.size() == 9) return EqualsNoCase(t.substr(0, 3), u"#ff") && t.substr(3) == u"000000";
  return false;
}

bool IsWhiteColor(const std::u16string& text) {
  std::u16string_view t(text);
  if (t.size() == 7) return EqualsNoCase(t.substr(1), u"ffffff");
  if (t.size() == 9) return EqualsNoCase(t.substr(0, 3), u"#ff") && EqualsNoCase(t.substr(3), u"ffffff");
  return false;
}

// Unlike the black and white tests, this one trims the text first: " #ffd9d9d9 " is trimmed and
// raised to "#FFD9D9D9" and matches. Text of blanks alone does not.
bool IsUvMarkerColor(const std::u16string& text) {
  const std::size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return false;
  const std::size_t last = text.find_last_not_of(u" \t\r\n");
  std::u16string t = text.substr(first, last - first + 1);
  for (char16_t& c : t) c = Upper(c);
  if (t.size() == 9) return t.substr(0, 3) == u"#FF" && t.substr(3) == u"D9D9D9";
  if (t.size() == 7) return t.substr(1) == u"D9D9D9";
  return false;
}

bool IsTranslucentOpacity(const std::u16string& text) {
  const std::string narrow = win32::Utf16ToUtf8(text);
  const char* begin = narrow.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  // An empty text, "abc", "0.5x" and NaN, the one value unequal to itself, all end here, whereas
  // "1.0 " passes because trailing blanks were skipped.
  if (end == begin || (end && *end) || value != value) return true;  // no number: translucent
  return value < 1.0;
}

// Failures of the streams, of loading and of saving are returned, while those met during the walk
// are thrown as CXDException.
HRESULT PanelMarkupWriter::WritePanelMarkup() {
  CComPtr<IPrintWriteStream> output;
  HRESULT hr = panelPage.page->GetWriteStream(&output);
  if (FAILED(hr)) return hr;
  if (!output) return E_FAIL;
  CComPtr<IPrintReadStream> input;
  hr = panelPage.page->GetStream(&input);
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMDocument2> document;
  hr = LoadPageMarkup(input, &document);
  if (FAILED(hr)) {
    CComBSTR uri;
    panelPage.page->GetUri(&uri);
    TRACE_ERROR(u"the markup of %s cannot be read: 0x%08X", uri ? static_cast<const WCHAR*>(uri) : u"?",
                static_cast<unsigned>(hr));
    return hr;
  }
  WalkMarkup(document);
  CComPtr<ISequentialStream> adapter;
  adapter.Attach(new SequentialWriteAdapter(output));
  VARIANT target;
  VariantInit(&target);
  target.vt = VT_UNKNOWN;
  target.punkVal = adapter;
  hr = document->save(target);
  if (FAILED(hr)) return hr;
  // Closed only after the whole document was saved; the failure paths above return without
  // closing.
  output->Close();
  return S_OK;
}

void PanelMarkupWriter::WalkMarkup(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> child;
  HRESULT hr = node->get_firstChild(&child);
  if (FAILED(hr)) throw CXDException(hr);
  while (child) {
    CComPtr<IXMLDOMNode> next;
    // Fetched before the child may be removed, since a removed node no longer has siblings to
    // continue from.
    hr = child->get_nextSibling(&next);
    if (FAILED(hr)) throw CXDException(hr);
    // Asked before the children are visited, so a removed element takes its whole subtree with it
    // and nothing inside it is marked.
    if (ShouldRemove(child)) {
      CComPtr<IXMLDOMNode> removed;
      hr = node->removeChild(child, &removed);
      if (FAILED(hr)) throw CXDException(hr);
    } else {
      VARIANT_BOOL hasChildren = VARIANT_FALSE;
      hr = child->hasChildNodes(&hasChildren);
      if (FAILED(hr)) throw CXDException(hr);
      // Descends through WalkChild rather than directly, so that a panel can change its state
      // around a subtree, as ColorPanelWriter does.
      if (hasChildren == VARIANT_TRUE) WalkChild(child);
    }
    child = next;
  }
}

// ---- K panel ----

KPanelWriter::KPanelWriter(PanelPage& page, const PageResources& resources, const RibbonPanelInfo& layout,
                           bool backSide)
    : PanelMarkupWriter(page, resources) {
  const PanelTraits& side = backSide ? layout.back : layout.front;
  sideHasUv = side.HasSpecial;
  // True when the side prints black but no color. Text of other colours is then turned black
  // instead of white, as no color panel would show it.
  kOnlySide = side.HasBlack && !side.HasColor;
}

bool KPanelWriter::IsK(const std::u16string& paint) const { return IsBlackColor(paint) || resources.IsKImage(paint); }

bool KPanelWriter::ShouldRemove(IXMLDOMNode* node) {
  CComPtr<IXMLDOMElement> element;
  // Text, comments and other nodes that are no elements are kept as they are.
  if (FAILED(node->QueryInterface(IID_PPV_ARGS(&element))) || !element) return false;
  const std::u16string name = NodeName(node);
  // A translucent Canvas goes with all its content. ColorPanelWriter::WalkChild is the
  // counterpart: it keeps the black inside such a Canvas on the color panel.
  if (name == u"Canvas") return IsTranslucent(element);
  if (name == u"Glyphs") {
    if (IsTranslucent(element)) return true;
    const Attribute fill = GetAttributeValue(element, u"Fill");
    if (!fill) return true;
    if (IsBlackColor(*fill) || IsWhiteColor(*fill)) {
      Mark();
      return false;
    }
    // Comes before the marker test, so on such a side even marker grey text prints in black.
    if (kOnlySide) {
      SetAttribute(element, u"Fill", kBlackOut);
      Mark();
      return false;
    }
    if (sideHasUv && IsUvMarkerColor(*fill)) return true;
    // Coloured text stays as white without a Mark, so by itself it does not count as content here.
    SetAttribute(element, u"Fill", kWhite);
    return false;
  }
  if (name == u"Path") {
    const Attribute fill = GetAttributeValue(element, u"Fill");
    const Attribute stroke = GetAttributeValue(element, u"Stroke");
    // Without paint attributes the paint may come from a Path.Fill child, which is judged when the
    // walk reaches it.
    if (!fill && !stroke) return false;
    auto grey = [&](const Attribute& paint) { return sideHasUv && paint && IsUvMarkerColor(*paint); };
    if (!fill) {
      if (IsK(*stroke)) {
        Mark();
        return false;
      }
      if (grey(stroke)) return true;
      SetAttribute(element, u"Stroke", kWhite);
      Mark();
      return false;
    }
    const bool fillUvImage = sideHasUv && resources.IsUvImage(*fill);
    if (!stroke) {
      if (IsK(*fill)) {
        Mark();
        return false;
      }
      if (grey(fill) || fillUvImage) return true;
      SetAttribute(element, u"Fill", kWhite);
      Mark();
      return false;
    }
    if (IsK(*fill) && IsK(*stroke)) {
      ConvertHairlineBar(element);
      Mark();
      return false;
    }
    // One marker paint removes the whole path, even if the other paint is black. With a black fill
    // and a stroke of "#ffd9d9d9", the color panel still keeps the path.
    if (grey(stroke) || grey(fill) || fillUvImage) return true;
    // At most one paint is K at this point: a red fill with a black stroke becomes a white fill
    // with the stroke unchanged.
    if (!IsK(*fill)) SetAttribute(element, u"Fill", kWhite);
    if (!IsK(*stroke)) SetAttribute(element, u"Stroke", kWhite);
    Mark();
    return false;
  }
  if (name == u"Path.Fill") {
    const auto first = GetFirstChild(node);
    if (!first) return false;  // an empty property element is kept
    if (first->name == u"LinearGradientBrush" || first->name == u"RadialGradientBrush") return true;
    if (first->name == u"ImageBrush") {
      if (first->imageSource && resources.IsKImage(*first->imageSource)) {
        Mark();
        return false;
      }
      return true;
    }
    // Other brushes are kept for now; a SolidColorBrush is judged by the next case when the walk
    // descends to it.
    return false;
  }
  if (name == u"SolidColorBrush") {
    // A brush in a property element paints like a Fill: opaque black prints on this panel.
    if (IsTranslucent(element)) return true;
    const Attribute color = GetAttributeValue(element, u"Color");
    if (!color) return true;
    if (IsBlackColor(*color)) {
      Mark();
      return false;
    }
    // Turned white without a Mark, as with coloured text.
    SetAttribute(element, u"Color", kWhite);
    return false;
  }
  return false;
}

// Turns a black bar with a black stroke thinner than 1 into a plain filled rectangle that takes
// the stroke's thickness into account. A path that misses one of the conditions up to the cap test
// is left unchanged.
void KPanelWriter::ConvertHairlineBar(IXMLDOMElement* element) {
  const Attribute fill = GetAttributeValue(element, u"Fill");
  const Attribute stroke = GetAttributeValue(element, u"Stroke");
  // The caller's IsK also accepts K images, so both paints are tested again for being the colour
  // black.
  if (!fill || !stroke || !IsBlackColor(*fill) || !IsBlackColor(*stroke)) return;
  const Attribute data = GetAttributeValue(element, u"Data");
  // Parsed with thickness 0 first, to learn whether the bare outline is a bar.
  if (!data || !PathGeometryParser(*data, 0).isBar) return;
  const Attribute thicknessText = GetAttributeValue(element, u"StrokeThickness");
  const double t = thicknessText ? LeadingNumber(*thicknessText) : 0;
  // A missing thickness, one that is no number, and one of 1 or more all leave the path as it is.
  if (t == 0 || t >= 1) return;
  // All three attributes must be written out; if one is missing, the stroke stays.
  for (const char16_t* cap : {u"StrokeLineJoin", u"StrokeStartLineCap", u"StrokeEndLineCap"})
    if (!GetAttributeValue(element, cap)) return;
  // The stroke goes because its thickness is handed to the second parse below; left in place, it
  // would be painted on top of the new rectangle.
  for (const char16_t* attribute :
       {u"Stroke", u"StrokeThickness", u"StrokeLineJoin", u"StrokeStartLineCap", u"StrokeEndLineCap"})
    RemoveAttribute(element, attribute);
  const Attribute again = GetAttributeValue(element, u"Data");
  if (!again) {
    TRACE_WARNING(u"a hairline bar lost its Data");
    return;
  }
  PathGeometryParser bar(*again, static_cast<float>(t));
  if (!bar.isBar) {
    TRACE_WARNING(u"a hairline bar is no bar with its stroke");
    return;
  }
  SetAttribute(element, u"Data", FormatBarRectangle(bar).c_str());
}

// ---- Color panel ----

ColorPanelWriter::ColorPanelWriter(PanelPage& page, const PageResources& resources, const RibbonPanelInfo& layout,
                                   bool backSide, LONG printEngine, bool printBlackImagePixels)
    : PanelMarkupWriter(page, resources) {
  const PanelTraits& side = backSide ? layout.back : layout.front;
  sideHasUv = side.HasSpecial;
  // False means that black stays on the color panel. On a side with black and color, printEngine 1
  // together with printBlackImagePixels gives false; if either does not hold, the result is true.
  extractBlack = side.HasBlack && !(printEngine == 1 && printBlackImagePixels && side.HasColor);
}

void ColorPanelWriter::WalkChild(IXMLDOMNode* child) {
  CComPtr<IXMLDOMElement> element;
  // With extractBlack already false, a nested translucent Canvas takes the plain path below. So
  // only the outermost one restores the flag, and an inner one cannot switch it back on too early.
  if (extractBlack && NodeName(child) == u"Canvas" && SUCCEEDED(child->QueryInterface(IID_PPV_ARGS(&element))) &&
      element && IsTranslucent(element)) {
    // The K panel drops a translucent Canvas entirely, so the black inside it has to be printed
    // here.
    extractBlack = false;
    try {
      WalkMarkup(child);
    } catch (...) {
      // Restored on an exception too, so the writer does not keep the changed flag.
      extractBlack = true;
      throw;
    }
    extractBlack = true;
    return;
  }
  WalkMarkup(child);
}

bool ColorPanelWriter::ShouldRemove(IXMLDOMNode* node) {
  CComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_PPV_ARGS(&element))) || !element) return false;
  const std::u16string name = NodeName(node);
  auto grey = [&](const std::u16string& paint) { return sideHasUv && IsUvMarkerColor(paint); };
  auto black = [&](const std::u16string& paint) { return extractBlack && IsBlackColor(paint); };
  if (name == u"Glyphs") {
    // Translucent text is left to this panel whatever its colour, as the K and UV panels both
    // remove it.
    if (IsTranslucent(element)) {
      Mark();
      return false;
    }
    const Attribute fill = GetAttributeValue(element, u"Fill");
    if (fill && (black(*fill) || grey(*fill))) return true;
    Mark();
    return false;
  }
  if (name == u"Path") {
    const Attribute fill = GetAttributeValue(element, u"Fill");
    const Attribute stroke = GetAttributeValue(element, u"Stroke");
    if (!fill && !stroke) return false;
    if (!fill) {
      if (black(*stroke) || grey(*stroke)) return true;
      Mark();
      return false;
    }
    // A K image as fill decides for the whole path, whatever its stroke is.
    if (resources.IsKImage(*fill)) {
      if (extractBlack) return true;
      Mark();
      return false;
    }
    if (sideHasUv && resources.IsUvImage(*fill)) return true;
    if (!stroke) {
      if (black(*fill) || grey(*fill)) return true;
      Mark();
      return false;
    }
    if (extractBlack) {
      const bool fillBlack = IsBlackColor(*fill), strokeBlack = IsBlackColor(*stroke);
      if (fillBlack && strokeBlack) return true;
      // With only one of the two paints black, the path stays here unchanged, including its black
      // part.
      if (fillBlack != strokeBlack) {
        Mark();
        return false;
      }
    }
    const bool fillGrey = grey(*fill), strokeGrey = grey(*stroke);
    if (fillGrey && strokeGrey) return true;
    // Only the marker paint is blanked out: a grey fill with a red stroke keeps the stroke and
    // leaves the inside unpainted.
    if (fillGrey) SetAttribute(element, u"Fill", kTransparent);
    if (strokeGrey) SetAttribute(element, u"Stroke", kTransparent);
    Mark();
    return false;
  }
  if (name == u"Path.Fill") {
    const auto first = GetFirstChild(node);
    // A SolidColorBrush is not judged here but when the walk reaches it as a node of its own.
    if (!first || first->name != u"ImageBrush") return false;
    if (first->imageSource) {
      if (extractBlack && resources.IsKImage(*first->imageSource)) return true;
      if (sideHasUv && resources.IsUvImage(*first->imageSource)) return true;
    }
    Mark();
    return false;
  }
  if (name == u"SolidColorBrush") {
    if (IsTranslucent(element)) {
      Mark();
      return false;
    }
    const Attribute color = GetAttributeValue(element, u"Color");
    if (color && (black(*color) || grey(*color))) return true;
    Mark();
    return false;
  }
  return false;
}

// ---- UV panel ----

bool UvPanelWriter::ShouldRemove(IXMLDOMNode* node) {
  CComPtr<IXMLDOMElement> element;
  if (FAILED(node->QueryInterface(IID_PPV_ARGS(&element))) || !element) return false;
  const std::u16string name = NodeName(node);
  // Text and solid brushes follow the same rule and differ only in the attribute that holds the
  // paint.
  if (name == u"Glyphs" || name == u"SolidColorBrush") {
    const char16_t* paint = name == u"Glyphs" ? u"Fill" : u"Color";
    if (IsTranslucent(element)) return true;
    const Attribute value = GetAttributeValue(element, paint);
    if (!value) return true;
    // Other colours become white and still count as content, so they can cover marker grey painted
    // before them.
    if (!IsUvMarkerColor(*value)) SetAttribute(element, paint, kWhite);
    Mark();
    return false;
  }
  if (name == u"Path") {
    const Attribute fill = GetAttributeValue(element, u"Fill");
    const Attribute stroke = GetAttributeValue(element, u"Stroke");
    if (!fill && !stroke) return false;
    // A UV image survives only as the path's sole paint. If there is a stroke as well, the image
    // fill fails the colour test below and becomes white.
    if ((fill && !stroke && resources.IsUvImage(*fill)) || (!fill && stroke && resources.IsUvImage(*stroke))) {
      Mark();
      return false;
    }
    if (fill && !IsUvMarkerColor(*fill)) SetAttribute(element, u"Fill", kWhite);
    if (stroke && !IsUvMarkerColor(*stroke)) SetAttribute(element, u"Stroke", kWhite);
    Mark();
    return false;
  }
  if (name == u"Path.Fill") {
    const auto first = GetFirstChild(node);
    if (!first) return false;
    if (first->name == u"LinearGradientBrush" || first->name == u"RadialGradientBrush") return true;
    if (first->name == u"ImageBrush") {
      // Only brushes that show a UV image remain; one without an ImageSource is removed like one
      // naming another image.
      if (first->imageSource && resources.IsUvImage(*first->imageSource)) {
        Mark();
        return false;
      }
      return true;
    }
    return false;
  }
  // A Canvas ends here even when it is translucent: it is kept, and its children are judged one by
  // one.
  return false;
}
