/*
 * Exercises the XPS part objects mostly through the COM interfaces a filter sees, using a package
 * built from the "card" fixture and parts created empty. FirstPage opens that package and walks
 * the provider up to the first page; Content reads back what a part shows at that moment, so the
 * page test can compare before and after a write. Two tests go below the interfaces, to
 * PartContent for sharing of inflated bytes and to FontRestrictionOf for raw font data. The tests
 * share no state: each one builds its own package or objects.
 */
#include "xps/XpsParts.h"

#include <gtest/gtest.h>

#include "com/ComBSTR.h"
#include "xps/FakeCommunicator.h"
#include "xps/PackageProvider.h"
#include "xps/PrintStreams.h"
#include "xps/XpsPackage_testhelper.h"

namespace {

// Each call asks for a new stream, so the result is the content from its start as of now. A failed
// GetStream records a test failure and gives an empty string; ASSERT cannot be used because it
// needs a function returning void.
std::string Content(IPartBase* part) {
  CComPtr<IPrintReadStream> stream;
  EXPECT_EQ(part->GetStream(&stream), S_OK);
  std::string bytes;
  if (stream) xps::ReadWholeStream(stream, bytes);
  return bytes;
}

// The first page of the card fixture, from the provider.
CComPtr<IFixedPage> FirstPage() {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  EXPECT_EQ(xps::OpenXpsPackage(
                std::make_shared<const std::string>(xps::test::BuildXpsPackage(xps::test::XpsTestData("card"))), {},
                package, message),
            S_OK);
  CComPtr<IXpsDocumentProvider> provider;
  provider.Attach(xps::CreatePackageProvider(package, std::make_shared<xps::JobState>()));
  // The parts ahead of the first page do not answer IFixedPage and are released at the end of
  // their round. S_OK with a null part means the package has ended. The returned page is used
  // after the provider and the local package pointer are gone, so it has to keep alive whatever it
  // reads from.
  for (;;) {
    CComPtr<IUnknown> part;
    if (FAILED(provider->GetXpsPart(&part)) || !part) return nullptr;
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&page)))) return page;
  }
}

}  // namespace

TEST(XpsParts, RelatedPartsAnswerTheirKindsInOrder) {
  CComPtr<IFixedPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  CComPtr<IXpsPartIterator> iterator;
  ASSERT_EQ(page->GetXpsPartIterator(&iterator), S_OK);
  // One entry per related part, in the order of the page's relationships in the fixture; a change
  // to those relationships needs the same change here.
  std::vector<IID> kinds = {IID_IPartFont, IID_IPartImage, IID_IPartColorProfile, IID_IPartResourceDictionary};
  std::size_t index = 0;
  for (; !iterator->IsDone(); iterator->Next(), ++index) {
    BSTR uri = nullptr;
    CComPtr<IUnknown> part;
    ASSERT_EQ(iterator->Current(&uri, &part), S_OK);
    // Freed ahead of the next ASSERT, which leaves the test at once when it fails.
    SysFreeString(uri);
    void* object = nullptr;
    // Stops the test at a fifth part, before kinds[index] would read past the end.
    ASSERT_LT(index, kinds.size());
    EXPECT_EQ(part->QueryInterface(kinds[index], &object), S_OK) << index;
    // A successful QueryInterface added a reference, and a plain void pointer does not give it
    // back by itself.
    if (object) static_cast<IUnknown*>(object)->Release();
  }
  // Catches an iterator that ends early, which the loop alone would let pass.
  EXPECT_EQ(index, kinds.size());
  CComPtr<IUnknown> font;
  // The letter case differs from the spelling of the same part in the next test: the lookup is
  // expected to ignore case.
  ASSERT_EQ(page->GetPagePart(u"/documents/1/resources/fonts/b1e2c3d4-a5b6-4c7d-8e9f-0a1b2c3d4e5f.ODTTF", &font), S_OK);
  CComPtr<IPartFont2> font2;
  ASSERT_EQ(font->QueryInterface(IID_PPV_ARGS(&font2)), S_OK);
  BSTR type = nullptr;
  EXpsFontOptions options = Font_Normal;
  ASSERT_EQ(font2->GetFontProperties(&type, &options), S_OK);
  EXPECT_EQ(std::u16string(type), u"application/vnd.ms-package.obfuscated-opentype");
  SysFreeString(type);
  EXPECT_EQ(options, Font_Obfusticate);
  // The fixture font allows preview and print embedding only, once restored from its obfuscation.
  EXpsFontRestriction restriction = Xps_Restricted_Font_Editable;
  ASSERT_EQ(font2->GetFontRestriction(&restriction), S_OK);
  EXPECT_EQ(restriction, Xps_Restricted_Font_PreviewPrint);
  // The restriction follows the part's options and content: read as a plain font the obfuscated
  // bytes are no font; obfuscated again, the font it is.
  ASSERT_EQ(font2->SetFontOptions(Font_Normal), S_OK);
  EXPECT_EQ(font2->GetFontRestriction(&restriction), E_INVALIDARG);
  ASSERT_EQ(font2->SetFontOptions(Font_Obfusticate), S_OK);
  ASSERT_EQ(font2->GetFontRestriction(&restriction), S_OK);
  EXPECT_EQ(restriction, Xps_Restricted_Font_PreviewPrint);
}

// A font or image part read again, by another page's part object or another filter, is the bytes
// read the first time (inflated once); a page's markup is read anew each time.
TEST(XpsParts, FontsAndImagesAreInflatedOnceForTheirPackage) {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  ASSERT_EQ(xps::OpenXpsPackage(
                std::make_shared<const std::string>(xps::test::BuildXpsPackage(xps::test::XpsTestData("card"))), {},
                package, message),
            S_OK);
  const struct {
    const char* part;
    bool shared;
  } kCases[] = {
      {"/Documents/1/Resources/Fonts/B1E2C3D4-A5B6-4C7D-8E9F-0A1B2C3D4E5F.odttf", true},
      {"/Documents/1/Pages/1.fpage", false},
  };
  for (const auto& c : kCases) {
    const xps::PackagePart* part = package->FindPart(c.part);
    ASSERT_NE(part, nullptr) << c.part;
    std::shared_ptr<const std::string> first, second;
    // Every call builds a separate PartContent, so a shared string can only come from something
    // that outlives that object.
    ASSERT_EQ(xps::PartContent::FromPackage(package, part)->Read(first), S_OK) << c.part;
    ASSERT_EQ(xps::PartContent::FromPackage(package, part)->Read(second), S_OK) << c.part;
    EXPECT_EQ(*first, *second) << c.part;
    EXPECT_FALSE(first->empty()) << c.part;
    // Compares addresses, not text. Both pointers still hold their strings here, so equal
    // addresses cannot come from memory being reused.
    EXPECT_EQ(first.get() == second.get(), c.shared) << c.part;
  }
}

TEST(XpsParts, PageShowsItsLastClosedContentAndCanBeSentOnWithNewContent) {
  CComPtr<IFixedPage> page = FirstPage();
  ASSERT_NE(page, nullptr);
  const std::string original = Content(page);
  CComPtr<IPrintWriteStream> writer;
  ASSERT_EQ(page->GetWriteStream(&writer), S_OK);
  ULONG written = 0;
  // 12 is the length of "<FixedPage/>" without its terminating null.
  writer->WriteBytes("<FixedPage/>", 12, &written);
  EXPECT_EQ(Content(page), original);  // still open
  writer->Close();
  EXPECT_EQ(Content(page), "<FixedPage/>");
  EXPECT_EQ(writer->WriteBytes("x", 1, &written), E_UNEXPECTED);

  CComPtr<IPartImage> image;
  CComPtr<IPrintWriteStream> imageWriter;
  CComPtr<IUnknown> created;
  // Created as image/png, so the image/jpeg read back below shows that SetImageContent replaced
  // the first type.
  ASSERT_EQ(xps::CreateEmptyPartWithStream(xps::PartKind::Image, u"/Documents/1/Resources/new.jpg", "image/png",
                                           &created, &imageWriter),
            S_OK);
  ASSERT_EQ(created->QueryInterface(IID_PPV_ARGS(&image)), S_OK);
  image->SetImageContent(CComBSTR(u"image/jpeg"));
  BSTR type = nullptr;
  image->GetImageProperties(&type);
  EXPECT_EQ(std::u16string(type), u"image/jpeg");
  SysFreeString(type);
  // The image's own write stream is still open and nothing was written to it; the page accepts the
  // part all the same.
  EXPECT_EQ(page->SetPagePart(image), S_OK);
  CComPtr<IUnknown> found;
  EXPECT_EQ(page->GetPagePart(u"/Documents/1/Resources/new.jpg", &found), S_OK);
  EXPECT_EQ(page->DeleteResource(u"/Documents/1/Resources/new.jpg"), S_OK);
  // The second deletion finds nothing, which proves that the first one took the part away.
  EXPECT_EQ(page->DeleteResource(u"/Documents/1/Resources/new.jpg"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST(XpsParts, FontsThatAreNotOpenTypeOrWronglyNamedAreRefused) {
  EXpsFontRestriction restriction;
  EXPECT_EQ(xps::FontRestrictionOf("short", false, u"/f.ttf", restriction), E_INVALIDARG);
  EXPECT_EQ(xps::FontRestrictionOf(std::string(64, '\0'), true, u"/Fonts/not-a-guid.odttf", restriction), E_INVALIDARG);
  // A font without an OS/2 table is installable.
  std::string sfnt("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12);
  // The explicit length 12 keeps the zero bytes; without it the string would end at the first byte
  // and be empty.
  EXPECT_EQ(xps::FontRestrictionOf(sfnt, false, u"/f.ttf", restriction), S_OK);
  EXPECT_EQ(restriction, Xps_Restricted_Font_Installable);
}

TEST(XpsParts, ReaderOfNoKnownInterface) {
  CComPtr<IUnknown> reader;
  reader.Attach(new xps::test::UnansweringReader);
  CComPtr<IInterFilterCommunicator> communicator;
  communicator.Attach(new xps::test::FakeCommunicator(reader, nullptr));
  void* got = nullptr;
  // RequestReader succeeds whatever the reader supports; the caller learns that only from the
  // QueryInterface calls that follow.
  ASSERT_EQ(communicator->RequestReader(&got), S_OK);
  CComPtr<IUnknown> object;
  object.Attach(static_cast<IUnknown*>(got));
  void* provider = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IXpsDocumentProvider, &provider), E_NOINTERFACE);
  EXPECT_EQ(object->QueryInterface(IID_IPrintReadStream, &provider), E_NOINTERFACE);
  // The communicator was built with a null writer, so asking for one is an error, not a null
  // result.
  EXPECT_EQ(communicator->RequestWriter(&got), E_UNEXPECTED);
}
