/*
 * Opens packages built in memory from the card fixture and checks what the reader makes of them.
 * The good fixture and an interleaved variant must open with the expected structure and content;
 * variants with members removed, replaced, renamed or damaged must fail with the right HRESULT and
 * a message that names the cause. Most failures have to come from OpenXpsPackage itself, while
 * damaged page data may surface only in ReadPart. The name helpers are tested directly at the end.
 */
#include "xps/XpsPackage.h"

#include <gtest/gtest.h>

#include "xps/XpsPackage_testhelper.h"

namespace {

using xps::test::Members;

// The package shares ownership of this string, so a zip built as a temporary in the call stays
// alive as long as the package needs it.
std::shared_ptr<const std::string> Bytes(std::string bytes) {
  return std::make_shared<const std::string>(std::move(bytes));
}

Members CardMembers() { return xps::test::ReadFolder(xps::test::XpsTestData("card")); }

// Takes the members by value, so the caller's set stays whole for the next case. Names are zip
// member names without a leading slash; a name that matches nothing changes nothing, and the case
// would then open successfully and fail its test.
Members Without(Members members, const std::string& name) {
  std::erase_if(members, [&](const auto& m) { return m.first == name; });
  return members;
}

Members Replacing(Members members, const std::string& name, const std::string& bytes) {
  for (auto& m : members)
    if (m.first == name) m.second = bytes;
  return members;
}

}  // namespace

TEST(XpsPackage, CardFixtureHasItsStructureWithResourcesAndTickets) {
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  ASSERT_EQ(
      xps::OpenXpsPackage(Bytes(xps::test::BuildXpsPackage(xps::test::XpsTestData("card"))), {}, package, message),
      S_OK)
      << message;
  const xps::XpsStructure& s = package->Structure();
  EXPECT_EQ(s.sequence, "/FixedDocumentSequence.fdseq");
  EXPECT_EQ(s.sequenceTicket, "/Metadata/Job_PT.xml");
  ASSERT_EQ(s.documents.size(), 1u);
  EXPECT_EQ(s.documents[0].ticket, "/Documents/1/Metadata/Doc_PT.xml");
  ASSERT_EQ(s.documents[0].pages.size(), 2u);
  const xps::PageEntry& page = s.documents[0].pages[0];
  EXPECT_EQ(page.name, "/Documents/1/Pages/1.fpage");
  EXPECT_EQ(page.ticket, "/Documents/1/Metadata/Page1_PT.xml");
  // The ticket is also a relationship of the page but is held in page.ticket, so it does not count
  // among these four. Their order is that of the page's relationships.
  ASSERT_EQ(page.related.size(), 4u);
  EXPECT_EQ(page.related[0].kind, xps::PartKind::Font);
  EXPECT_EQ(page.related[1].kind, xps::PartKind::Image);
  EXPECT_EQ(page.related[2].kind, xps::PartKind::ColorProfile);
  EXPECT_EQ(page.related[3].kind, xps::PartKind::ResourceDictionary);
  EXPECT_EQ(s.documents[0].pages[1].ticket, "");
}

TEST(XpsPackage, InterleavedPieceJoinIntoOnePart) {
  const Members members = CardMembers();
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  // The fixed document is split as well as the page, so opening already depends on joined pieces:
  // its markup parses only if ReadPart puts them together in order.
  ASSERT_EQ(xps::OpenXpsPackage(Bytes(xps::test::ZipMembers(members, {{"Documents/1/Pages/1.fpage", 3},
                                                                      {"Documents/1/FixedDocument.fdoc", 2}})),
                                {}, package, message),
            S_OK)
      << message;
  const xps::PackagePart* part = package->FindPart("/documents/1/PAGES/1.fpage");  // names compare as OPC does
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->members.size(), 3u);
  std::string content;
  ASSERT_EQ(package->ReadPart(*part, content, message), S_OK);
  for (const auto& [name, bytes] : members) {
    if (name == "Documents/1/Pages/1.fpage") {
      EXPECT_EQ(content, bytes);
    }
  }
}

TEST(XpsPackage, BadInputFailsBeforeAnyPartIsReadNamingThePart) {
  const Members card = CardMembers();
  const std::string good = xps::test::ZipMembers(card);
  std::string bigPage(4096, ' ');
  struct Case {
    const char* what;
    std::string bytes;
    xps::XpsPackageLimits limits;
    HRESULT hr;
    const char* named;  // text the message holds
  };
  // ListMembers reports the first member over the cap, so the 4096 blanks of the page are named
  // only while the members ahead of it in the archive stay within 2048 bytes.
  xps::XpsPackageLimits small;
  small.maxPartBytes = 2048;
  xps::XpsPackageLimits fewPages;
  // The fixture has two pages, so the second one raises the count to 2, over the cap of 1.
  fewPages.maxPages = 1;
  xps::XpsPackageLimits smallTotal;
  smallTotal.maxPackageBytes = 1024;
  // Half an archive counts as "not a zip" because the zip directory stands at the end and is cut
  // off. Without "_rels/.rels" the reader sees an empty relationship list, which is no error in
  // itself, so the failure comes from the sequence that nobody names.
  const Case cases[] = {
      {"not a zip", "this is not an archive", {}, xps::XPS_PACKAGE_E_MALFORMED, "not a zip"},
      {"truncated", good.substr(0, good.size() / 2), {}, xps::XPS_PACKAGE_E_MALFORMED, "not a zip"},
      {"no content types",
       xps::test::ZipMembers(Without(card, "[Content_Types].xml")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "[Content_Types].xml"},
      {"no sequence relationship",
       xps::test::ZipMembers(Without(card, "_rels/.rels")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "no fixed document sequence"},
      {"missing sequence",
       xps::test::ZipMembers(Without(card, "FixedDocumentSequence.fdseq")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "/FixedDocumentSequence.fdseq"},
      {"missing document",
       xps::test::ZipMembers(Without(card, "Documents/1/FixedDocument.fdoc")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "/Documents/1/FixedDocument.fdoc"},
      {"missing page",
       xps::test::ZipMembers(Without(card, "Documents/1/Pages/2.fpage")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "/Documents/1/Pages/2.fpage"},
      {"missing resource",
       xps::test::ZipMembers(Without(card, "Documents/1/Resources/Images/logo.png")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "/Documents/1/Resources/Images/logo.png"},
      {"missing page ticket",
       xps::test::ZipMembers(Without(card, "Documents/1/Metadata/Page1_PT.xml")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "Page1_PT.xml"},
      {"missing job ticket",
       xps::test::ZipMembers(Without(card, "Metadata/Job_PT.xml")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "Job_PT.xml"},
      {"malformed document",
       xps::test::ZipMembers(Replacing(card, "Documents/1/FixedDocument.fdoc", "<FixedDocument><Page")),
       {},
       xps::XPS_PACKAGE_E_MALFORMED,
       "/Documents/1/FixedDocument.fdoc"},
      {"document without pages",
       xps::test::ZipMembers(Replacing(card, "Documents/1/FixedDocument.fdoc", "<FixedDocument/>")),
       {},
       xps::XPS_PACKAGE_E_MISSING_PART,
       "holds no page"},
      {"member over the cap", xps::test::ZipMembers(Replacing(card, "Documents/1/Pages/2.fpage", bigPage)), small,
       xps::XPS_PACKAGE_E_TOO_LARGE, "/Documents/1/Pages/2.fpage"},
      {"package over the cap", good, smallTotal, xps::XPS_PACKAGE_E_TOO_LARGE, "more bytes than allowed"},
      {"more pages than the cap", good, fewPages, xps::XPS_PACKAGE_E_TOO_LARGE, "more pages than allowed"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<const xps::XpsPackage> package;
    std::string message;
    EXPECT_EQ(xps::OpenXpsPackage(Bytes(c.bytes), c.limits, package, message), c.hr) << c.what;
    EXPECT_EQ(package, nullptr) << c.what;
    EXPECT_NE(message.find(c.named), std::string::npos) << c.what << ": " << message;
  }
}

TEST(XpsPackage, PiecesWithoutTheirLastPieceAreRefused) {
  std::string zip = xps::test::ZipMembers(CardMembers(), {{"Documents/1/Pages/1.fpage", 2}});
  // Rename the last piece so that it is an ordinary piece: the part has no end.
  const std::string last = "[1].last.piece";
  // The new name has the same 14 characters, so the offsets in the zip stay right, and both copies
  // change alike, so the consistency check still passes. ListMembers then takes "[1].lastxpiece"
  // for a part of its own, and piece 0 is left alone without a last mark, which makes the page
  // incomplete.
  const std::size_t at = zip.find(last);
  ASSERT_NE(at, std::string::npos);
  // The name appears in the local header and in the central directory.
  for (std::size_t p = at; p != std::string::npos; p = zip.find(last, p + 1))
    zip.replace(p, last.size(), "[1].lastxpiece");
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  const HRESULT hr = xps::OpenXpsPackage(Bytes(zip), {}, package, message);
  EXPECT_TRUE(FAILED(hr)) << message;
  EXPECT_EQ(package, nullptr);
}

TEST(XpsPackage, DamagedMemberFailsWhenReadNamingThePart) {
  const Members card = CardMembers();
  std::string zip = xps::test::ZipMembers(Replacing(card, "Documents/1/Pages/2.fpage", std::string(3000, 'x')));
  // Flip bytes inside the page's compressed data: the structure still opens, the read fails.
  const std::string name = "Documents/1/Pages/2.fpage";
  const std::size_t header = zip.find(name);
  ASSERT_NE(header, std::string::npos);
  // In a local header the name is followed by the extra field, if there is one, and then by the
  // data. The 4 moves the damage a few bytes beyond the name.
  const std::size_t data = header + name.size() + 4;
  // XOR with a value other than zero changes each of the six bytes, whatever it held.
  for (std::size_t i = 0; i < 6; ++i) zip[data + i] = static_cast<char>(zip[data + i] ^ 0x5A);
  std::shared_ptr<const xps::XpsPackage> package;
  std::string message;
  // Opening succeeds because it reads the page's relationships but not its markup, and the headers
  // that libzip compares are untouched.
  ASSERT_EQ(xps::OpenXpsPackage(Bytes(zip), {}, package, message), S_OK) << message;
  std::string content;
  const HRESULT hr = package->ReadPart(*package->FindPart("/" + name), content, message);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(message.find("/Documents/1/Pages/2.fpage"), std::string::npos) << message;
  EXPECT_TRUE(content.empty());
}

TEST(XpsPackage, PartNamesResolveAndCompareAsOpcDoes) {
  EXPECT_EQ(xps::ResolvePartName("/Documents/1/Pages/1.fpage", "../Resources/a.png"), "/Documents/1/Resources/a.png");
  EXPECT_EQ(xps::ResolvePartName("/Documents/1/Pages/1.fpage", "/x/./y.png"), "/x/y.png");
  EXPECT_EQ(xps::ResolvePartName("", "FixedDocumentSequence.fdseq"), "/FixedDocumentSequence.fdseq");
  EXPECT_EQ(xps::PartNameKey("/Documents/My%20Page.fpage"), xps::PartNameKey("/documents/my page.FPAGE"));
  EXPECT_NE(xps::PartNameKey("/a/b.fpage"), xps::PartNameKey("/a/c.fpage"));
  // Each of these breaks one rule: no name, no segment, no leading slash, a "..", an empty
  // segment, a ".", a backslash, a closing slash.
  for (const char* bad : {"", "/", "a.png", "/a/../b.png", "/a//b.png", "/a/./b.png", "/a\\b.png", "/a/"})
    EXPECT_FALSE(xps::IsValidPartName(bad)) << bad;
  EXPECT_TRUE(xps::IsValidPartName("/Documents/1/Pages/1.fpage"));
}
