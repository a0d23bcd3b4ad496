// The panel page writers: each rewrites the markup of one panel page (a full copy of the input
// page) so that it keeps only what its panel prints, and marks the page when something printable
// is left. The K page keeps black (and pure black-and-white images) and whitens or drops the
// rest; the UV page keeps the UV marker grey; the Color page drops what went to the other two.
#pragma once

#include <string>

#include "PageResources.h"
#include "com/ComPtr.h"
#include "filters/common/RibbonPanelInfo.h"
#include "xml/msxml6.h"
#include "xps/filterpipeline.h"

// One panel page of an input page: the new fixed page and whether it holds anything printable.
struct PanelPage {
  CComPtr<IFixedPage> page;
  bool hasContent = false;
};

// The colour tests on attribute text: only "#rrggbb" and "#aarrggbb" forms are known.
bool IsBlackColor(const std::u16string& text);
bool IsWhiteColor(const std::u16string& text);
bool IsUvMarkerColor(const std::u16string& text);
// An "Opacity" below 1; a value that is no number counts as translucent too.
bool IsTranslucentOpacity(const std::u16string& text);

class PanelMarkupWriter {
 public:
  PanelMarkupWriter(PanelPage& panelPage, const PageResources& resources)
      : panelPage(panelPage), resources(resources) {}
  virtual ~PanelMarkupWriter() = default;

  // Rewrites the panel page's markup; the page's markup that the DOM cannot parse is E_FAIL.
  HRESULT WritePanelMarkup();

 protected:
  // Removes the children for which ShouldRemove holds and walks the others.
  virtual void WalkMarkup(IXMLDOMNode* node);
  virtual void WalkChild(IXMLDOMNode* child) { WalkMarkup(child); }
  virtual bool ShouldRemove(IXMLDOMNode* node) = 0;
  void Mark() { panelPage.hasContent = true; }

  PanelPage& panelPage;
  PageResources resources;
};

class KPanelWriter : public PanelMarkupWriter {
 public:
  KPanelWriter(PanelPage& page, const PageResources& resources, const RibbonPanelInfo& layout, bool backSide);

 protected:
  bool ShouldRemove(IXMLDOMNode* node) override;

 private:
  bool IsK(const std::u16string& paint) const;
  void ConvertHairlineBar(IXMLDOMElement* element);
  bool sideHasUv;
  bool kOnlySide;
};

class ColorPanelWriter : public PanelMarkupWriter {
 public:
  ColorPanelWriter(PanelPage& page, const PageResources& resources, const RibbonPanelInfo& layout, bool backSide,
                   LONG printEngine, bool printBlackImagePixels);

 protected:
  bool ShouldRemove(IXMLDOMNode* node) override;
  // Black inside a translucent Canvas stays on the colour page: the K page drops such a Canvas.
  void WalkChild(IXMLDOMNode* child) override;

 private:
  bool sideHasUv;
  bool extractBlack;
};

class UvPanelWriter : public PanelMarkupWriter {
 public:
  using PanelMarkupWriter::PanelMarkupWriter;

 protected:
  bool ShouldRemove(IXMLDOMNode* node) override;
};
