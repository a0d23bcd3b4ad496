// Test helpers for the print-schema handlers: the ticket and capabilities fixtures of
// src/common/testdata loaded as DOM documents, and the few reads the tests make of them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/OleAuto_testhelper.h"
#include "com/Variant.h"
#include "testsupport/TestRoot.h"
#include "xml/msxml6.h"

// A test whose thread has a COM apartment, with the fixture loader.
class PrintSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // A fixture of src/common/testdata as a document.
  static CComPtr<IXMLDOMDocument2> Load(const std::string& name) {
    CComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument60), S_OK);
    if (!document) return document;
    VARIANT path;
    VariantInit(&path);
    path.vt = VT_BSTR;
    path.bstrVal = CComBSTR(testsupport::SourceFolder().append("/src/common/testdata/").append(name).c_str()).Detach();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->load(path, &loaded), S_OK) << name;
    VariantClear(&path);
    return document;
  }

  static std::u16string Xml(IXMLDOMNode* node) {
    BSTR xml = nullptr;
    node->get_xml(&xml);
    return Take(xml);
  }

  // The "name" attributes of the elements the query selects, in document order.
  static std::vector<std::u16string> Names(IXMLDOMDocument2* document, const char16_t* query) {
    std::vector<std::u16string> names;
    CComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(document->selectNodes(CComBSTR(query), &nodes)) || !nodes) return names;
    long count = 0;
    nodes->get_length(&count);
    for (long i = 0; i < count; ++i) {
      CComPtr<IXMLDOMNode> node;
      nodes->get_item(i, &node);
      CComPtr<IXMLDOMElement> element;
      node.QueryInterface(&element);
      VARIANT value;
      VariantInit(&value);
      if (element && element->getAttribute(CComBSTR(u"name"), &value) == S_OK && value.vt == VT_BSTR)
        names.push_back(Text(value.bstrVal));
      VariantClear(&value);
    }
    return names;
  }
};
