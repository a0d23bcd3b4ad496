/*
 * Exercises the helper functions against fake streams, fake spooler queues, the registry and real
 * handles, checking returned text, reference identity and thrown HRESULTs. TrickleStream forces
 * the copy helper to loop over short reads, and ReadAll drains the copy from wherever it stands,
 * so a copy not left at its start fails the comparison. Several tests change state outside
 * themselves, such as the registry version, the installed queues or the thread's token. The
 * impersonation test therefore reverts before it closes its token.
 */
#include "filters/common/FilterHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "com/ComObject.h"
#include "spooler/FakeSpooler.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Registry.h"
#include "win32/Token.h"
#include "xps/PrintStreams.h"

namespace {

// A read stream that gives at most three bytes a read.
class TrickleStream final : public com::ComObject<IPrintReadStream> {
 public:
  explicit TrickleStream(std::string bytes) : bytes_(std::move(bytes)) {}
  // Any origin other than end or current counts from the start. With 52 bytes, an end-relative
  // move of -2 lands on 50.
  STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override {
    const LONGLONG base = origin == STREAM_SEEK_END   ? static_cast<LONGLONG>(bytes_.size())
                          : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(at_)
                                                      : 0;
    at_ = static_cast<std::size_t>(base + move);
    if (position) *position = at_;
    return S_OK;
  }
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* end) override {
    // The inner min keeps the unsigned subtraction at 0 rather than wrapping when the position
    // lies past the end. The 52-byte ticket of the first test takes 18 full-sized requests: 17
    // reads of three bytes, then one of a single byte that also reports the end.
    const std::size_t count = std::min<std::size_t>({requested, 3, bytes_.size() - std::min(at_, bytes_.size())});
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    *read = static_cast<ULONG>(count);
    *end = at_ >= bytes_.size();
    return S_OK;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Reads on from the current position without seeking, so a copy left at its end would come back as
// an empty string.
std::string ReadAll(IStream* stream) {
  std::string out;
  char buffer[64];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
  return out;
}

}  // namespace

TEST(FilterHelpers, ReadStreamInShortPiecesIsAssembledWholeFromItsStart) {
  const std::string content = "<psf:PrintTicket>eleven bytes more</psf:PrintTicket>";
  CComPtr<TrickleStream> source;
  source.Attach(new TrickleStream(content));
  ULONGLONG ignored = 0;
  // Five bytes in, a copy that began at the current position would lose "<psf:" and fail the
  // comparison.
  source->Seek(5, STREAM_SEEK_SET, &ignored);  // wherever it stood
  CComPtr<IStream> copy;
  copy.Attach(CopyReadStreamToMemory(source));
  EXPECT_EQ(ReadAll(copy), content);
}

TEST(FilterHelpers, EmptyPartCopiesToAnEmptyStream) {
  CComPtr<IPrintReadStream> empty;
  ASSERT_EQ(xps::CreateMemoryReadStream(std::make_shared<const std::string>(), &empty), S_OK);
  CComPtr<IStream> copy;
  copy.Attach(CopyReadStreamToMemoryStream(empty));
  // An empty source must still give a stream object; a null pointer would not count as an empty
  // copy.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadAll(copy), "");
}

// The text is checked before the registry is touched, because the second half replaces 10.0 with
// 6.1. The last two expectations hold only if GetOsVersion reads the registry again on its second
// call.
TEST(FilterHelpers, OsVersionTextOfTheMachine) {
  EXPECT_EQ(
      FormatOsVersionXml(GetOsVersion()),
      "<OSVersionInfoEx><MajorVersion>10</MajorVersion><MinorVersion>0</MinorVersion><BuildNumber>19045</BuildNumber>"
      "<PlatformId>2</PlatformId><ServicePackMajor>0</ServicePackMajor><ServicePackMinor>0</ServicePackMinor>"
      "<SuiteMask>00000100</SuiteMask><ProductType>00000001</ProductType></OSVersionInfoEx>");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD major = 6, minor = 1;
  RegSetValueExW(key, u"CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
  RegSetValueExW(key, u"CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
  RegCloseKey(key);
  const RTL_OSVERSIONINFOEXW version = GetOsVersion();
  EXPECT_EQ(version.dwMajorVersion, 6u);
  EXPECT_EQ(version.dwMinorVersion, 1u);
}

TEST(FilterHelpers, BidiPortsOfTheSpoolersQueues) {
  struct Case {
    const char16_t* queue;
    const char16_t* port;
    DWORD attributes;
    bool bidi;
  };
  // The first three queues have the bidi attribute set, so their false can come only from the port
  // name; "A.XPS" also covers the upper-case spelling. The two USB ports have neutral names, which
  // leaves the attribute to decide.
  const Case cases[] = {
      {u"File", u"C:\\Cards\\A.XPS", PRINTER_ATTRIBUTE_ENABLE_BIDI, false},
      {u"Zip", u"c:\\out\\cards.zip", PRINTER_ATTRIBUTE_ENABLE_BIDI, false},
      {u"Null", u"nul:", PRINTER_ATTRIBUTE_ENABLE_BIDI, false},
      {u"Usb bidi", u"USB001", PRINTER_ATTRIBUTE_ENABLE_BIDI, true},
      {u"Usb plain", u"USB002", 0, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(spooler::InstallFakeQueue({c.queue, c.port, u"Orvanta", c.attributes}), ERROR_SUCCESS);
    // The callee frees the name, so each call gets a freshly allocated string and nothing is freed
    // here.
    EXPECT_EQ(IsBidiCapablePort(SysAllocString(c.queue)), c.bidi) << std::u16string(c.queue).size();
  }
  EXPECT_TRUE(IsBidiCapablePort(SysAllocString(u"No such printer")));
}

TEST(FilterHelpers, ImpersonationOfAHandleThatIsNoTokenThrowsTheConvertedError) {
  // An event is a valid handle of the wrong kind, so the failure comes from the impersonation call
  // itself and not from a null or closed handle.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  try {
    ImpersonateUser(event);
    FAIL() << "no exception";
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  }
  CloseHandle(event);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ImpersonateUser(token);
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), win32::TokenIdentity(token));
  RevertImpersonation();
  // A null identity means that the thread has no token of its own again. Later tests on this
  // thread would otherwise run under the impersonated one.
  EXPECT_EQ(win32::CurrentThreadTokenIdentity(), nullptr);
  CloseHandle(token);
}

TEST(FilterHelpers, SessionWithoutAProviderFailsAtItsFirstMerge) {
  PrintTicketApiSession session(u"No such printer", nullptr);
  // Construction has to succeed without a provider; the error surfaces only at the merge below.
  EXPECT_EQ(session.Provider(), nullptr);
  CComPtr<IStream> base, result;
  CreateStreamOnHGlobal(nullptr, TRUE, &base);
  CreateStreamOnHGlobal(nullptr, TRUE, &result);
  EXPECT_THROW(session.MergeAndValidatePrintTicket(base, base, kPTJobScope, result), HRESULT);
  // The two non-ASCII letters become two bytes each: U+00FC gives C3 BC and U+00DF gives C3 9F.
  // The final "e" sits in its own literal because it is a hex digit and would otherwise be read as
  // part of the \x9f escape.
  EXPECT_EQ(widetoutf8(u"Gr\u00fc\u00dfe"),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
}
