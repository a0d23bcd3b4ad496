// Test helpers for the print-ticket feature handlers: the ticket fixtures of
// src/filters/common/testdata as DOM documents, and what the tests look at in them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/printschema/PrintSchema_testhelper.h"
#include "common/printschema/PrintTicketHandler.h"
#include "filters/common/FeatureOptionTable.h"

// What a read gives for a feature or option that the ticket lacks.
inline constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// A change a test makes to a fixture before reading it.
struct TicketEdit {
  const char16_t* feature;
  const char16_t* option;  // null: the feature is removed
};

class FilterTicketTest : public PrintSchemaTest {
 protected:
  // Sets each feature's option, or removes the feature, through the handler.
  static void ApplyEdits(PrintTicketHandler& handler, const std::vector<TicketEdit>& edits) {
    for (const TicketEdit& e : edits) {
      if (e.option)
        ASSERT_EQ(WriteFeatureOptionText(handler, CComBSTR(e.feature), e.option), S_OK);
      else
        handler.RemoveFeature(CComBSTR(e.feature));
    }
  }

  // A fixture of src/filters/common/testdata as a document.
  static CComPtr<IXMLDOMDocument2> LoadTicket(const std::string& name) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    if (!document) return document;
    VARIANT path;
    VariantInit(&path);
    path.vt = VT_BSTR;
    path.bstrVal =
        CComBSTR(testsupport::SourceFolder().append("/src/filters/common/testdata/").append(name).c_str()).Detach();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->load(path, &loaded), S_OK) << name;
    VariantClear(&path);
    return document;
  }

  // The whole document's text.
  static std::u16string DocumentXml(IXMLDOMDocument2* document) { return Xml(document); }

  // The "name" attribute of the ticket root's last element child.
  static std::u16string LastFeatureName(IXMLDOMDocument2* document) {
    CComPtr<IXMLDOMElement> root;
    document->get_documentElement(&root);
    CComPtr<IXMLDOMNode> last;
    if (root) root->get_lastChild(&last);
    while (last) {  // white space may follow the last element
      DOMNodeType type = NODE_INVALID;
      last->get_nodeType(&type);
      if (type == NODE_ELEMENT) break;
      CComPtr<IXMLDOMNode> previous;
      last->get_previousSibling(&previous);
      last = previous;
    }
    CComPtr<IXMLDOMElement> element;
    if (last) last.QueryInterface(&element);
    VARIANT value;
    VariantInit(&value);
    std::u16string name;
    if (element && element->getAttribute(CComBSTR(u"name"), &value) == S_OK && value.vt == VT_BSTR)
      name = Text(value.bstrVal);
    VariantClear(&value);
    return name;
  }

  // The option names of every feature of that qualified name, in document order.
  static std::vector<std::u16string> OptionsOf(IXMLDOMDocument2* document, const std::u16string& feature) {
    const std::u16string query = u"/psf:PrintTicket/psf:Feature[@name='" + feature + u"']/psf:Option";
    return Names(document, query.c_str());
  }
};
