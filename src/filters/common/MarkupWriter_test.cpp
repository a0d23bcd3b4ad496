/*
 * Checks the escaping, in both its string and BSTR forms, and the stream writing against a fake
 * stream that takes a limited number of bytes per call or refuses outright.
 */
#include "filters/common/MarkupWriter.h"

#include <gtest/gtest.h>

#include <string>

#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "xps/PrintStreams.h"

namespace {

// A write stream whose bytes the test reads after closing it; `chunk` limits each write.
class ShortWriteStream : public IPrintWriteStream {
 public:
  // Meant to live on the stack: the reference counts are fixed numbers and Release destroys
  // nothing. A chunk of 0 makes WriteBytes succeed while taking no bytes.
  explicit ShortWriteStream(ULONG chunk, bool fail = false) : chunk_(chunk), fail_(fail) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP WriteBytes(const void* buffer, ULONG count, ULONG* written) override {
    if (fail_) return E_ACCESSDENIED;
    const ULONG n = count < chunk_ ? count : chunk_;
    bytes.append(static_cast<const char*>(buffer), n);
    *written = n;
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override {}
  std::string bytes;

 private:
  ULONG chunk_;
  bool fail_;
};

TEST(MarkupWriter, EscapesEveryMarkupCharacter) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"a&b<c>\"d'", u"a&amp;b&lt;c&gt;&quot;d&apos;"}, {u"&amp;", u"&amp;amp;"}, {u"<<>>", u"&lt;&lt;&gt;&gt;"},
      {u"tab\there\r\n", u"tab&#9;here&#13;&#10;"},      {u"plain", u"plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeXmlText(c.in), c.out);
    BSTR text = SysAllocString(c.in.c_str());
    ASSERT_EQ(EscapeXmlText(&text), S_OK);
    EXPECT_EQ(std::u16string(text), c.out);
    SysFreeString(text);
  }
  // The cast picks the BSTR overload, which a bare nullptr would not name clearly.
  EXPECT_EQ(EscapeXmlText(static_cast<BSTR*>(nullptr)), E_POINTER);
  BSTR empty = nullptr;
  EXPECT_EQ(EscapeXmlText(&empty), S_OK);
  EXPECT_EQ(empty, nullptr);
}

TEST(MarkupWriter, WritesUtf8UntilDone) {
  // One byte per call forces six calls and splits the two bytes of the accented letter between two
  // of them.
  ShortWriteStream stream(1);
  ASSERT_EQ(WriteStringToStream(u"\u00e9<a/>", &stream), S_OK);
  EXPECT_EQ(stream.bytes, "\xC3\xA9<a/>");

  ShortWriteStream empty(100);
  EXPECT_EQ(WriteStringToStream(u"", &empty), E_FAIL);
  EXPECT_TRUE(empty.bytes.empty());
  EXPECT_EQ(WriteStringToStream(static_cast<const WCHAR*>(nullptr), &empty), E_POINTER);
  EXPECT_EQ(WriteStringToStream(u"x", nullptr), E_POINTER);

  // A stream that reports success without progress must end in E_FAIL, whereas the failing
  // stream's own HRESULT comes through unchanged.
  ShortWriteStream stalled(0);
  EXPECT_EQ(WriteMarkupToStream(u"<Path/>", &stalled), E_FAIL);
  ShortWriteStream failing(10, true);
  EXPECT_EQ(WriteMarkupToStream(u"<Path/>", &failing), E_ACCESSDENIED);
}

}  // namespace
