/*
 * Checks the XLIFF reader in two layers. Tables of documents go straight to ParseXliff, one for
 * usable files with the exact result expected and one for unusable files, where a problem must be
 * named and nothing else delivered. The last test goes through LoadXliffFile with real files in a
 * temporary folder, and watches the trace for the files that are refused.
 */
#include "Xliff.h"

#include <gtest/gtest.h>

#include "LandingFile.h"
#include "LandingTestFiles_testhelper.h"
#include "trace/TraceCapture.h"

using namespace usb_web_proxy;

namespace {
// Builds elements inside each other, so Nested(2) is "<e><e></e></e>". UnusableFiles uses 200
// levels to go past the parser's depth limit with XML that is otherwise well-formed.
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<e>";
  for (int i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}
}  // namespace

TEST(ParseXliff, UsableFiles) {
  // `skipped` counts units, not faults. In the case with 3, one unit has no target, one has no
  // "resname" and one has an empty "resname"; the fourth, with a note before its target, is read.
  // The case with two "body" and two "file" elements shows that only the first of each counts, so
  // "late" and the second locale are missing from the result.
  struct Case {
    const char* what;
    std::string xml;
    std::string locale;
    TranslationTexts texts;
    std::size_t skipped;
  } cases[] = {
      {"units in order",
       landing_test::XliffDocument("fr", {{"page_title", "Proxy"}, {"col_status", "\xC3\x89tat"}}),
       "fr",
       {{"page_title", "Proxy"}, {"col_status", "\xC3\x89tat"}},
       0},
      {"a repeated key keeps the later text",
       landing_test::XliffDocument("de", {{"k", "first"}, {"k", "second"}}),
       "de",
       {{"k", "second"}},
       0},
      {"entities are processed",
       landing_test::XliffDocument("fr", {{"k", "a &amp; b &lt;c&gt; &apos;d&apos; &quot;e&quot; &#233;&#x41;"}}),
       "fr",
       {{"k",
         "a & b <c> 'd' \"e\" \xC3\xA9"
         "A"}},
       0},
      {"white space is kept",
       landing_test::XliffDocument("fr", {{"k", "  two  spaces \n line "}}),
       "fr",
       {{"k", "  two  spaces \n line "}},
       0},
      {"an empty target is an empty text",
       "<x><file target-language=\"de\"><body><trans-unit resname=\"k\"><target/></trans-unit>"
       "<trans-unit resname=\"j\"><target></target></trans-unit></body></file></x>",
       "de",
       {{"j", ""}, {"k", ""}},
       0},
      {"units without a key or a target are skipped",
       "<x><file target-language=\"de\"><body>"
       "<trans-unit resname=\"a\"><source>A</source></trans-unit>"
       "<trans-unit><target>no key</target></trans-unit>"
       "<trans-unit resname=\"\"><target>empty key</target></trans-unit>"
       "<trans-unit resname=\"b\"><note>n</note><target>B</target></trans-unit>"
       "</body></file></x>",
       "de",
       {{"b", "B"}},
       3},
      {"any root name, other elements and attributes ignored",
       "<?xml version=\"1.0\"?><!-- c --><root a=\"1\"><header/><file original=\"p\" target-language=\"fr-CA\">"
       "<group/><body><note>n</note><trans-unit id=\"1\" resname=\"k\"><target state=\"final\">T</target>"
       "</trans-unit><other resname=\"o\"><target>O</target></other></body><body><trans-unit resname=\"late\">"
       "<target>L</target></trans-unit></body></file><file target-language=\"de\"/></root>",
       "fr-CA",
       {{"k", "T"}},
       0},
      {"a UTF-8 byte order mark",
       "\xEF\xBB\xBF" + landing_test::XliffDocument("de", {{"k", "v"}}),
       "de",
       {{"k", "v"}},
       0},
      {"no units: a locale without texts", "<x><file target-language=\"de\"><body/></file></x>", "de", {}, 0},
      {"a DOCTYPE's entities are not expanded",
       "<!DOCTYPE x [<!ENTITY big \"BIGBIGBIG\"><!ENTITY more \"&big;&big;\">]>"
       "<x><file target-language=\"de\"><body><trans-unit resname=\"k\"><target>&more;</target></trans-unit>"
       "</body></file></x>",
       "de",
       {{"k", "&more;"}},
       0},
      {"an unterminated reference stays as written",
       "<x><file target-language=\"de\"><body><trans-unit resname=\"k\"><target>a &amp b</target></trans-unit>"
       "</body></file></x>",
       "de",
       {{"k", "a &amp b"}},
       0},
  };
  for (const Case& c : cases) {
    const XliffTranslations result = ParseXliff(c.xml);
    // The problem is compared first, so that a document refused by mistake shows its reason next
    // to the case's name.
    EXPECT_EQ(result.problem, "") << c.what;
    EXPECT_EQ(result.locale, c.locale) << c.what;
    EXPECT_EQ(result.texts, c.texts) << c.what;
    EXPECT_EQ(result.skippedUnits, c.skipped) << c.what;
  }
}

TEST(ParseXliff, UnusableFiles) {
  // The cases follow the parser's checks from the outside in: the XML itself, the root, the "file"
  // element, its language, the body. The last one is refused for its depth alone.
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"not XML", "page_title=Proxy"},
      {"not well-formed", "<x><file target-language=\"de\"><body></file></x>"},
      {"a comment only", "<!-- nothing -->"},
      {"no file element", "<x><body><trans-unit resname=\"k\"><target>v</target></trans-unit></body></x>"},
      {"file deeper than the root's child", "<x><y><file target-language=\"de\"><body/></file></y></x>"},
      {"no target-language",
       "<x><file><body><trans-unit resname=\"k\"><target>v</target></trans-unit></body></file></x>"},
      {"an empty target-language",
       "<x><file target-language=\"\"><body><trans-unit "
       "resname=\"k\"><target>v</target></trans-unit></body></file></x>"},
      {"no body",
       "<x><file target-language=\"de\"><trans-unit resname=\"k\"><target>v</target></trans-unit></file></x>"},
      {"nesting deeper than the parser allows",
       "<x><file target-language=\"de\"><body><trans-unit resname=\"k\"><target>" + Nested(200) +
           "</target></trans-unit></body></file></x>"},
  };
  for (const Case& c : cases) {
    const XliffTranslations result = ParseXliff(c.xml);
    // Only the presence of a reason is checked, as part of the wording comes from the XML library.
    EXPECT_NE(result.problem, "") << c.what;
    EXPECT_EQ(result.locale, "") << c.what;
    // Case "no body" has a complete unit outside a body, so this also shows that units are not
    // picked up from elsewhere.
    EXPECT_TRUE(result.texts.empty()) << c.what;
  }
}

TEST(LoadXliffFile, FilesOnDisk) {
  const std::string folder = testsupport::MakeTempFolder("xliff");
  const std::string good = folder + "/de.xliff";
  landing_test::WriteFile(good, landing_test::XliffDocument("de", {{"k", "v"}}));
  XliffTranslations loaded = LoadXliffFile(good);
  EXPECT_EQ(loaded.locale, "de");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(loaded.texts, (TranslationTexts{{"k", "v"}}));

  // Installed after the good file was loaded, so it holds only what the failing loads trace.
  trace::TraceCapture capture;
  loaded = LoadXliffFile(folder + "/missing.xliff");
  EXPECT_EQ(loaded.locale, "");
  EXPECT_TRUE(capture.Contains("missing.xliff")) << "the unreadable file is traced";

  // A file of exactly the limit is read; one byte more and it is not.
  const std::string head = landing_test::XliffDocument("fr", {{"k", "v"}});
  // Trailing spaces after the root element are valid XML, so the padding changes the size and not
  // the content. The result has exactly kMaxLandingFileSize bytes; the document itself must be
  // shorter than that, or the unsigned subtraction would wrap around.
  std::string padded = head + std::string(kMaxLandingFileSize - head.size(), ' ');
  landing_test::WriteFile(folder + "/limit.xliff", padded);
  EXPECT_EQ(LoadXliffFile(folder + "/limit.xliff").locale, "fr");
  // The same content with one more space, so the size is the only reason left to refuse it.
  landing_test::WriteFile(folder + "/over.xliff", padded + " ");
  // Drops the trace of the missing file, so that the check below sees this load alone.
  capture.Clear();
  loaded = LoadXliffFile(folder + "/over.xliff");
  EXPECT_EQ(loaded.locale, "");
  EXPECT_TRUE(loaded.texts.empty());
  EXPECT_TRUE(capture.Contains("over.xliff"));

  // A folder under the file's name is not read.
  std::filesystem::create_directories(folder + "/dir.xliff");
  // The path exists but is a folder, and the outcome is an empty locale, as for a file that is
  // missing.
  EXPECT_EQ(LoadXliffFile(folder + "/dir.xliff").locale, "");
}
