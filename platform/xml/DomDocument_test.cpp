// Loading and saving documents: parse errors leave an empty document, hostile or broken input
// fails cleanly, UTF-16 text with its own declaration loads, files and streams round-trip, and the
// class is reachable through CoCreateInstance.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DomState.h"
#include "DomTestSupport_testhelper.h"
#include "com/ComBase.h"
#include "com/Stream.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/MachineRoot.h"

using namespace xmltest;

namespace {

// The result of one load, copied into plain values so that a test can check it after the document
// and its error object are gone.
struct LoadOutcome {
  HRESULT hr;
  VARIANT_BOOL ok;
  LONG code;
  std::string reason;
  std::string xml;
};

// Loads into a new document on each call, so the serialised text in the result comes from this
// load alone and not from earlier content. A failed load is not an assertion here: the caller
// compares the fields, and only a missing parse error object is reported at once.
LoadOutcome LoadText(const std::string& utf8) {
  CComPtr<IXMLDOMDocument3> doc = NewDocument();
  LoadOutcome o{};
  o.hr = doc->loadXML(B(utf8), &o.ok);
  CComPtr<IXMLDOMParseError> error;
  EXPECT_EQ(doc->get_parseError(&error), S_OK);
  error->get_errorCode(&o.code);
  CComBSTR reason;
  error->get_reason(&reason);
  o.reason = Utf8(reason);
  o.xml = XmlOf(doc.p);
  return o;
}

TEST(DomDocument, BrokenDocumentsFailAndLeaveAnEmptyDocument) {
  // 300 opening tags and 300 closing tags balance, so the text is well formed and only its depth
  // can make the load fail.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  // The last case is given its length, 3 + 1 + 4 = 8 bytes, because a string built from the bare
  // literal would end at the NUL and test the truncated "<a>" instead.
  const std::string cases[] = {
      "",
      "<PrinterInfo><PrinterStatus>2</PrinterStatus>",         // truncated
      "<PrinterInfo><PrinterStatus>2</PrinterInfo>",           // mismatched
      "<a>&undefined;</a>",                                    // entity that no one declared
      "<p:a/>",                                                // undeclared prefix
      "<a/><b/>",                                              // two roots
      "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",         // DTDs are refused
      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/x.dtd\"><a/>",  // nothing is fetched
      deep,                                                    // nesting beyond the bound
      std::string("<a>\0</a>", 8),
  };
  for (const std::string& text : cases) {
    LoadOutcome o = LoadText(text);
    // Bad XML gives S_FALSE, which SUCCEEDED() accepts, so a caller has to compare with S_OK or
    // look at the flag. The message is cut to 60 characters because the deep case is over two
    // thousand characters long.
    EXPECT_EQ(o.hr, S_FALSE) << text.substr(0, 60);
    EXPECT_EQ(o.ok, VARIANT_FALSE);
    EXPECT_NE(o.code, 0);
    EXPECT_FALSE(o.reason.empty());
    EXPECT_EQ(o.xml, "");
  }
  // The loop asks only for some non-zero code. These two pin the exact values for an empty text,
  // which counts as having no root, and for a document type declaration with nothing in it.
  EXPECT_EQ(LoadText("").code, XML_E_MISSINGROOT);
  EXPECT_EQ(LoadText("<!DOCTYPE a><a/>").code, XML_E_DTDPROHIBITED);
}

// A '&' in a namespace declaration (testdata: the document a fuzz run found) is the namespace's
// own character, and the document's serialisation loads again with the same namespace.
TEST(DomDocument, AmpersandInANamespaceDeclaration) {
  const std::string fixture =
      testsupport::ReadFileBytes(testsupport::SourceFolder() + "/platform/xml/testdata/namespace-ampersand.xml");
  // In the second case "&#38;" is a character reference for '&', so the namespace to expect is
  // "urn:a&b" with the reference already resolved.
  const struct {
    std::string text;
    std::string uri;
  } cases[] = {{fixture, "&"}, {"<p:F xmlns:p=\"urn:a&#38;b\"><p:G/></p:F>", "urn:a&b"}};
  for (const auto& c : cases) {
    std::string text = c.text;
    // Round 0 parses the source text and round 1 parses what round 0 serialised. An ampersand
    // written without escaping would break the second parse, and one escaped twice would change
    // the URI.
    for (int round = 0; round < 2; ++round) {
      CComPtr<IXMLDOMDocument3> doc = Parse(text);
      CComPtr<IXMLDOMElement> root;
      ASSERT_EQ(doc->get_documentElement(&root), S_OK) << text;
      CComBSTR uri;
      ASSERT_EQ(root->get_namespaceURI(&uri), S_OK);
      EXPECT_EQ(Utf8(uri), c.uri) << text;
      text = XmlOf(doc.p);
    }
  }
}

TEST(DomDocument, FailedLoadReplacesEarlierContent) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<PrinterInfo><PrinterStatus>2</PrinterStatus></PrinterInfo>");
  // Taken from the first tree and kept across the failed load below, to show that the node
  // outlives its place in the document.
  CComPtr<IXMLDOMNode> held = Select(doc, "PrinterInfo/PrinterStatus");
  ASSERT_TRUE(held);
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(doc->loadXML(B("<PrinterInfo>"), &ok), S_FALSE);
  EXPECT_FALSE(Select(doc, "PrinterInfo/PrinterStatus"));
  CComPtr<IXMLDOMElement> root;
  // No root is reported as S_FALSE, not as an error, which is how the emptied document shows
  // itself.
  EXPECT_EQ(doc->get_documentElement(&root), S_FALSE);
  // A node handed out before stays valid.
  EXPECT_EQ(TextOf(held.p), "2");
  // The parse error says where.
  CComPtr<IXMLDOMParseError> error;
  doc->get_parseError(&error);
  LONG line = 0;
  error->get_line(&line);
  // The text has a single line, so 1 is the only line the error can name.
  EXPECT_EQ(line, 1);
  // A good load clears it.
  ASSERT_EQ(doc->loadXML(B("<a/>"), &ok), S_OK);
  // Drops the first error object before the pointer is used as an out parameter again.
  error = nullptr;
  doc->get_parseError(&error);
  // Starts at -1 so that the 0 checked below must have been written by the call.
  LONG code = -1;
  error->get_errorCode(&code);
  EXPECT_EQ(code, 0);
}

// A document loaded for every page of a job keeps only its last tree once no node of the earlier
// ones is held; while one is held, the earlier trees stay (the node stays usable).
TEST(DomDocument, EarlierTreesGoWhenNoNodeIsHeld) {
  // This half drives the state directly, where the count of retired trees can be read. Create
  // hands over one reference, which the last Release of this half gives back.
  xml::DomState* state = xml::DomState::Create();
  // A node made for the current tree but linked nowhere in it, so the tree being replaced also has
  // a loose node that the state has to look after.
  state->Detached(xmlNewDocNode(state->Doc(), nullptr, BAD_CAST "cut", nullptr));
  state->ReplaceDoc(xmlNewDoc(BAD_CAST "1.0"));
  EXPECT_EQ(state->RetiredDocuments(), 0u);
  state->AddRef();  // a node wrapper
  state->Detached(xmlNewDocNode(state->Doc(), nullptr, BAD_CAST "cut", nullptr));
  // With two references on the state, both replaced trees are kept, hence the count of 2. Above,
  // with a single reference, the replaced tree went at once and the count stayed 0.
  state->ReplaceDoc(xmlNewDoc(BAD_CAST "1.0"));
  state->ReplaceDoc(xmlNewDoc(BAD_CAST "1.0"));
  EXPECT_EQ(state->RetiredDocuments(), 2u);
  state->Release();
  // The count is read after another replacement because that is the step that must clear the two
  // trees kept so far as well as the one it replaces.
  state->ReplaceDoc(xmlNewDoc(BAD_CAST "1.0"));
  EXPECT_EQ(state->RetiredDocuments(), 0u);
  state->Release();

  // The same rule seen through the DOM interfaces. Pages 2, 3 and 4 are loaded while the node of
  // page 1 is held, and it must still read "1" afterwards.
  CComPtr<IXMLDOMDocument3> doc = Parse("<Ticket><Feature>1</Feature></Ticket>");
  CComPtr<IXMLDOMNode> held = Select(doc, "Ticket/Feature");
  VARIANT_BOOL ok = VARIANT_FALSE;
  for (int page = 2; page < 5; ++page)
    ASSERT_EQ(doc->loadXML(B("<Ticket><Feature>" + std::to_string(page) + "</Feature></Ticket>"), &ok), S_OK);
  EXPECT_EQ(TextOf(held.p), "1");
  // Lets go of the last node of the old trees, so the load of page 5 runs with none held.
  held.Release();
  ASSERT_EQ(doc->loadXML(B("<Ticket><Feature>5</Feature></Ticket>"), &ok), S_OK);
  EXPECT_EQ(TextOf(Select(doc, "Ticket/Feature").p), "5");
}

TEST(DomDocument, Utf16TextWithItsOwnDeclaration) {
  // U+1F600 lies outside the basic plane and takes two UTF-16 units, so the text also checks that
  // surrogate pairs survive parsing and serialising.
  std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\u00e9\">\u20ac\U0001F600</a>";
  CComPtr<IXMLDOMDocument3> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(CComBSTR(std::u16string_view(text)), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  CComBSTR xml;
  ASSERT_EQ(doc->get_xml(&xml), S_OK);
  // get_xml returns UTF-16 text, and the encoding name is left out of its declaration. The
  // declaration and the root element each end in CRLF.
  EXPECT_EQ(std::u16string(xml, xml.Length()), u"<?xml version=\"1.0\"?>\r\n<a b=\"\u00e9\">\u20ac\U0001F600</a>\r\n");
  // A declaration naming another encoding is only a name for text that is already UTF-16.
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u20ac</a>"), &ok), S_OK);
  CComPtr<IXMLDOMNode> a = Select(doc, "/a");
  ASSERT_TRUE(a);
  CComBSTR t;
  a->get_text(&t);
  // The euro sign does not exist in ISO-8859-1, so getting it back shows that the declared
  // encoding was not used to decode the text.
  EXPECT_EQ(std::u16string(t, t.Length()), u"\u20ac");
}

TEST(DomDocument, ValidateReportsNothingToValidateAgainst) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<a/>");
  CComPtr<IXMLDOMParseError> error;
  // A document without a DTD is not a failed call: validate returns S_FALSE and puts the reason
  // into the error object it hands out.
  EXPECT_EQ(doc->validate(&error), S_FALSE);
  LONG code = 0;
  error->get_errorCode(&code);
  EXPECT_EQ(code, XML_E_NODTD);
  // The code is a signed LONG and this value has its top bit set, so it is compared as a DWORD.
  EXPECT_EQ(static_cast<DWORD>(code), 0xC00CE224u);

  CComPtr<IXMLDOMDocument3> empty = NewDocument();
  VARIANT_BOOL ok;
  // The unclosed tag makes the load fail and leaves no root. validate must then report something
  // other than the missing DTD, as the last check demands.
  empty->loadXML(B("<a>"), &ok);
  error = nullptr;
  EXPECT_EQ(empty->validate(&error), S_FALSE);
  error->get_errorCode(&code);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, XML_E_NODTD);
}

std::string ReadFile(const std::string& path) { return testsupport::ReadFileBytes(path); }

TEST(DomDocument, SaveAndLoadFiles) {
  std::string folder = testsupport::MakeTempFolder("xmlsave");
  CComPtr<IXMLDOMDocument3> doc = Parse("<?xml version='1.0'?><!--c--><r a=\"1\">x &amp; y</r>");
  std::string path = folder + "/doc.xml";
  ASSERT_EQ(doc->save(VarText(path)), S_OK);
  // Saving normalises the markup outside the root: the single quotes of the declaration become
  // double quotes, and the declaration, the comment and the root each end in CRLF. The ampersand
  // in the text stays escaped.
  EXPECT_EQ(ReadFile(path), "<?xml version=\"1.0\"?>\r\n<!--c-->\r\n<r a=\"1\">x &amp; y</r>\r\n");

  CComPtr<IXMLDOMDocument3> back = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(back->load(VarText(path), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(XmlOf(back.p), XmlOf(doc.p));

  // A Windows path lands under the machine root.
  ASSERT_TRUE(win32::CreateFolders(testsupport::TestMachineRoot() + "/c/XPSDriverLog"));
  // "c:\" maps to the folder "c" under the test's machine root. The folder was created first
  // because save does not create missing ones, as the NoSuchFolder case below shows.
  ASSERT_EQ(doc->save(VarText("c:\\XPSDriverLog\\PrinterInfo.xml")), S_OK);
  EXPECT_EQ(ReadFile(testsupport::TestMachineRoot() + "/c/XPSDriverLog/PrinterInfo.xml"), ReadFile(path));
  back = NewDocument();
  ASSERT_EQ(back->load(VarText("c:\\XPSDriverLog\\PrinterInfo.xml"), &ok), S_OK);

  // Saving into a missing folder fails; loading a missing file is a failed load.
  EXPECT_EQ(doc->save(VarText("c:\\NoSuchFolder\\x.xml")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(back->load(VarText(folder + "/missing.xml"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  CComPtr<IXMLDOMParseError> error;
  back->get_parseError(&error);
  LONG code = 0;
  error->get_errorCode(&code);
  // A missing file goes the same way as bad XML, S_FALSE and a parse error, so the code is what
  // tells the two apart.
  EXPECT_EQ(code, XML_E_OBJECTNOTFOUND);
  // Nothing is fetched from the network.
  EXPECT_EQ(back->load(VarText("http://127.0.0.1:9/x.xml"), &ok), S_FALSE);
}

TEST(DomDocument, SaveInTheDeclaredEncoding) {
  std::string folder = testsupport::MakeTempFolder("xmlenc");
  // "\xC3\xA9" is the UTF-8 form of U+00E9. The declared encoding matters when the document is
  // saved: the same letter becomes two bytes in the UTF-16 file and the single byte E9 in the
  // Latin-1 file further down.
  CComPtr<IXMLDOMDocument3> doc = Parse("<?xml version='1.0' encoding='UTF-16'?><a>\xC3\xA9</a>");
  ASSERT_EQ(doc->save(VarText(folder + "/u16.xml")), S_OK);
  std::string bytes = ReadFile(folder + "/u16.xml");
  std::u16string expected = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a>\u00e9</a>\r\n";
  // Must hold before the next line, which reads expected.size() two-byte units straight from the
  // buffer. The expected text starts with the byte order mark, so the mark is part of the size.
  ASSERT_EQ(bytes.size(), expected.size() * 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), expected.size()), expected);
  CComPtr<IXMLDOMDocument3> back = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(back->load(VarText(folder + "/u16.xml"), &ok), S_OK);
  EXPECT_EQ(TextOf(Select(back, "/a").p), "\xC3\xA9");

  doc = Parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>");
  ASSERT_EQ(doc->save(VarText(folder + "/latin1.xml")), S_OK);
  EXPECT_EQ(ReadFile(folder + "/latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>\xE9</a>\r\n");
}

TEST(DomDocument, StreamsInAndOut) {
  CComPtr<IXMLDOMDocument3> doc = Parse("<r><a>1</a></r>");
  CComPtr<IStream> stream;
  // TRUE makes the stream free its memory when its last reference goes, so the test has no handle
  // to release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(doc->save(VarUnknown(stream)), S_OK);
  LARGE_INTEGER start{};
  // Saving leaves the position behind the last byte written. Without going back to the start, load
  // would find nothing to read.
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  CComPtr<IXMLDOMDocument3> back = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(back->load(VarUnknown(stream), &ok), S_OK);
  EXPECT_EQ(XmlOf(back.p), "<r><a>1</a></r>\r\n");

  // The document's own stream is its saved form.
  CComPtr<IStream> own;
  ASSERT_EQ(doc->QueryInterface(IID_PPV_ARGS(&own)), S_OK);
  char buffer[64] = {};
  ULONG read = 0;
  // Read may return S_FALSE when it delivers fewer bytes than asked for, as here with 17 of 64, so
  // any success code is accepted and the count tells how much of the buffer is text.
  ASSERT_TRUE(SUCCEEDED(own->Read(buffer, sizeof(buffer), &read)));
  EXPECT_EQ(std::string(buffer, read), "<r><a>1</a></r>\r\n");

  // A stream that is not well formed is a failed load, not an error of the stream.
  CComPtr<IStream> broken;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &broken), S_OK);
  ULONG written = 0;
  // Six bytes are exactly "<r><a>" without the terminating NUL, so the two unclosed elements are
  // what makes the load fail.
  broken->Write("<r><a>", 6, &written);
  broken->Seek(start, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(back->load(VarUnknown(broken), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST(DomDocument, CreatedThroughCoCreateInstance) {
  // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this thread.
  // That answer needs its CoUninitialize as well.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  CComPtr<IXMLDOMDocument2> doc;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&doc)), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(doc->put_async(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc->loadXML(B("<a/>"), &ok), S_OK);
  CComPtr<IXMLDOMDocument3> third;
  EXPECT_EQ(doc->QueryInterface(IID_PPV_ARGS(&third)), S_OK);
  CComPtr<IXMLDOMElement> notAnElement;
  // A document is also a node but not an element, so asking it for the element interface has to be
  // refused.
  EXPECT_EQ(doc->QueryInterface(IID_PPV_ARGS(&notAnElement)), E_NOINTERFACE);
  CComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&reader)), S_OK);
  CoUninitialize();
}

}  // namespace
