// The object model's part names, pages and resources.
#include "xps/XpsObjectModel.h"

#include <gtest/gtest.h>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "win32/WideText.h"

namespace {

// Creates both factories through CoCreateInstance rather than directly, so the class registration
// is exercised along with the objects.
class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&om)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&opc)), S_OK);
  }
  void TearDown() override {
    // The factories have to go before CoUninitialize. Left to the fixture's destructor, they would
    // be released after COM had been shut down, since TearDown runs first.
    om.Release();
    opc.Release();
    CoUninitialize();
  }
  CComPtr<IStream> Stream(const std::string& bytes) {
    CComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // The factory reads from the current position, so without this rewind it would see an empty
    // stream.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
  }
  CComPtr<IXpsOMObjectFactory> om;
  CComPtr<IOpcFactory> opc;
};

TEST_F(ObjectModel, PartNamesMustBeAbsolutePaths) {
  struct Case {
    const char16_t* name;
    HRESULT expected;
  } cases[] = {
      {u"/Documents/1/Pages/1.fpage", S_OK},
      {u"/a", S_OK},
      {u"Documents/1.fpage", OPC_E_NONCONFORMING_URI},
      {u"/a//b", OPC_E_NONCONFORMING_URI},
      {u"/a/", OPC_E_NONCONFORMING_URI},
      {u"/a/../b", OPC_E_NONCONFORMING_URI},
      {u"/", OPC_E_NONCONFORMING_URI},
      {u"", OPC_E_NONCONFORMING_URI},
      {u"/a\\b", OPC_E_NONCONFORMING_URI},
  };
  // The pointer is new for each case, so no result carries over, and the name is printed with a
  // failure to show which case it was.
  for (const auto& c : cases) {
    CComPtr<IOpcPartUri> uri;
    EXPECT_EQ(opc->CreatePartUri(c.name, &uri), c.expected) << win32::Utf16ToUtf8(c.name);
    // An accepted name must also come back unchanged; a refused one has no object to ask.
    if (c.expected == S_OK) {
      EXPECT_EQ(xps::PartNameText(uri), c.name);
    }
  }
}

TEST_F(ObjectModel, PageKeepsItsMarkupSizeAndResources) {
  // The CRLF and the indentation would show up any rewriting of the markup, since an XML parser
  // turns CRLF into a single line feed. The height of -3 checks that a size that is not positive
  // is reported rather than refused.
  const std::string markup =
      "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"204.16\" Height=\"-3\">\r\n  "
      "<Canvas/></FixedPage>";
  CComPtr<IOpcPartUri> name;
  ASSERT_EQ(opc->CreatePartUri(u"/p.fpage", &name), S_OK);
  CComPtr<IXpsOMPartResources> resources;
  ASSERT_EQ(om->CreatePartResources(&resources), S_OK);
  CComPtr<IXpsOMPage> page;
  ASSERT_EQ(om->CreatePageFromStream(Stream(markup), name, resources, FALSE, &page), S_OK);
  XPS_SIZE size{};
  ASSERT_EQ(page->GetPageDimensions(&size), S_OK);
  EXPECT_FLOAT_EQ(size.width, 204.16f);
  EXPECT_FLOAT_EQ(size.height, -3.0f);
  CComPtr<IStream> out;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
  ASSERT_EQ(page->Write(out, FALSE), S_OK);
  LARGE_INTEGER zero{};
  // Write left the position at the end, and ReadWholeStream starts from the current position.
  out->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string written;
  ASSERT_EQ(xps::ReadWholeStream(out, written), S_OK);
  EXPECT_EQ(written, markup);
  CComPtr<IXpsOMPartResources> held;
  ASSERT_EQ(page->GetPartResources(&held), S_OK);
  // Compares pointers: the page must hold the very object it was given, not a copy.
  EXPECT_EQ(held.p, resources.p);
}

TEST_F(ObjectModel, ResourcesKeepTheirBytesNameAndKind) {
  CComPtr<IOpcPartUri> name;
  ASSERT_EQ(opc->CreatePartUri(u"/f.odttf", &name), S_OK);
  CComPtr<IXpsOMFontResource> font;
  ASSERT_EQ(om->CreateFontResource(Stream("font bytes"), XPS_FONT_EMBEDDING_OBFUSCATED, name, FALSE, &font), S_OK);
  XPS_FONT_EMBEDDING embedding{};
  ASSERT_EQ(font->GetEmbeddingOption(&embedding), S_OK);
  EXPECT_EQ(embedding, XPS_FONT_EMBEDDING_OBFUSCATED);
  CComPtr<IStream> stream;
  ASSERT_EQ(font->GetStream(&stream), S_OK);
  std::string bytes;
  ASSERT_EQ(xps::ReadWholeStream(stream, bytes), S_OK);
  EXPECT_EQ(bytes, "font bytes");
  CComPtr<IXpsOMFontResource> bad;
  // The values 9 here and 0 below lie on either side of the enumerations, which run from 1 to 4
  // for fonts and 1 to 5 for images.
  EXPECT_EQ(om->CreateFontResource(Stream("x"), static_cast<XPS_FONT_EMBEDDING>(9), name, FALSE, &bad), E_INVALIDARG);
  CComPtr<IXpsOMImageResource> image;
  EXPECT_EQ(om->CreateImageResource(Stream("x"), static_cast<XPS_IMAGE_TYPE>(0), name, &image), E_INVALIDARG);
  CComPtr<IXpsOMRemoteDictionaryResource> dictionary;
  // The markup is well-formed, so it is the root element's name that causes the refusal.
  EXPECT_EQ(om->CreateRemoteDictionaryResourceFromStream(Stream("<Canvas/>"), name, nullptr, &dictionary),
            XPS_E_INVALID_MARKUP);

  CComPtr<IXpsOMPartResources> resources;
  ASSERT_EQ(om->CreatePartResources(&resources), S_OK);
  CComPtr<IXpsOMFontResourceCollection> fonts;
  ASSERT_EQ(resources->GetFontResources(&fonts), S_OK);
  ASSERT_EQ(fonts->Append(font), S_OK);
  UINT32 count = 0;
  fonts->GetCount(&count);
  EXPECT_EQ(count, 1u);
  CComPtr<IXpsOMFontResource> first, past;
  EXPECT_EQ(fonts->GetAt(0, &first), S_OK);
  EXPECT_EQ(first.p, font.p);
  // With one font in the list, index 1 equals the count and is the first index out of bounds.
  EXPECT_EQ(fonts->GetAt(1, &past), E_BOUNDS);
}

}  // namespace
