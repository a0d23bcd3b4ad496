// The three stream adapters over real pipeline streams (a read stream that counts its seeks, a
// collecting write stream).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CXDException.h"
#include "PrintReadStreamAdapter.h"
#include "SequentialReadAdapter.h"
#include "SequentialWriteAdapter.h"
#include "com/ComBase.h"
#include "com/ComObject.h"
#include "xps/PrintStreams.h"

namespace {

// A memory read stream that counts the calls made to it.
class CountingReadStream final : public com::ComObject<IPrintReadStream> {
 public:
  // The bytes move into a shared string that is handed to the inner stream, so the caller's
  // argument need not outlive the constructor.
  explicit CountingReadStream(std::string bytes) {
    xps::CreateMemoryReadStream(std::make_shared<const std::string>(std::move(bytes)), &inner_);
  }
  STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override {
    ++seeks;
    return inner_->Seek(move, origin, position);
  }
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    ++reads;
    return inner_->ReadBytes(buffer, requested, read, endOfFile);
  }
  int seeks = 0;
  int reads = 0;

 private:
  CComPtr<IPrintReadStream> inner_;
};

// One set of adapters for a case. Each is held by its interface, so the cases go through the same
// virtual calls as a real caller.
struct Fixture {
  CComPtr<CountingReadStream> source;
  CComPtr<IStream> stream;                // PrintReadStreamAdapter
  CComPtr<ISequentialStream> sequential;  // SequentialReadAdapter
  CComPtr<ISequentialStream> writer;      // SequentialWriteAdapter
  // Gets one entry per closed write stream, holding all the bytes written to it. It is shared
  // because the stream's callback needs it too.
  std::shared_ptr<std::vector<std::string>> closed = std::make_shared<std::vector<std::string>>();
  CComPtr<IPrintWriteStream> target;
};

// Both read adapters wrap the same source and so share one read position; a case that used both
// would see them move each other.
Fixture Make(const std::string& bytes) {
  Fixture f;
  f.source.Attach(new CountingReadStream(bytes));
  f.stream.Attach(new PrintReadStreamAdapter(f.source));
  f.sequential.Attach(new SequentialReadAdapter(f.source));
  // The callback captures its own copy of the shared pointer, as a reference to the local f could
  // dangle after the return.
  auto closed = f.closed;
  xps::CreateCollectingWriteStream([closed](std::string&& b) { closed->push_back(std::move(b)); }, &f.target);
  f.writer.Attach(new SequentialWriteAdapter(f.target));
  return f;
}

// The name goes into the failure trace; the check gets a fixture of its own.
struct Case {
  const char* name;
  std::function<void(Fixture&)> check;
};

TEST(StreamAdapters, BehaveAsTheirCallersExpect) {
  const std::vector<Case> cases = {
      {"Stat names the stream in task memory and caches the size",
       [](Fixture& f) {
         char buffer[3];
         ULONG read = 0;
         // Moves to position 3 of 6 first, so that the check further down can tell whether Stat
         // put the position back.
         ASSERT_EQ(f.stream->Read(buffer, 3, &read), S_OK);
         STATSTG stat;
         ASSERT_EQ(f.stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
         ASSERT_NE(stat.pwcsName, nullptr);
         EXPECT_EQ(std::u16string(stat.pwcsName), u"PrintReadStream");
         // The name was allocated with CoTaskMemAlloc and belongs to the caller.
         CoTaskMemFree(stat.pwcsName);
         EXPECT_EQ(stat.type, STGTY_STREAM);
         EXPECT_EQ(stat.cbSize.QuadPart, 6u);
         // 0x20 is STGM_SHARE_DENY_WRITE, written as a number to pin the value that callers see.
         EXPECT_EQ(stat.grfMode, 0x20u);
         EXPECT_EQ(stat.grfLocksSupported, 1u);
         EXPECT_EQ(stat.clsid, GUID_NULL);
         // One seek to ask for the position, one to the end and one back.
         EXPECT_EQ(f.source->seeks, 3);
         // The position survived the size's seeks.
         ASSERT_EQ(f.stream->Read(buffer, 3, &read), S_OK);
         EXPECT_EQ(std::string(buffer, read), "def");
         ASSERT_EQ(f.stream->Stat(&stat, STATFLAG_NONAME), S_OK);
         // stat still holds the freed pointer from the first call, so null here shows that Stat
         // clears the structure.
         EXPECT_EQ(stat.pwcsName, nullptr);
         EXPECT_EQ(stat.cbSize.QuadPart, 6u);
         EXPECT_EQ(f.source->seeks, 3) << "the second Stat seeks no more";
       }},
      {"IStream Read of 0 bytes and null arguments",
       [](Fixture& f) {
         char buffer[1];
         ULONG read = 7;
         EXPECT_EQ(f.stream->Read(buffer, 0, &read), S_OK);
         // A read of 0 bytes is answered by the adapter and never reaches the source.
         EXPECT_EQ(f.source->reads, 0);
         EXPECT_EQ(f.stream->Read(nullptr, 1, &read), E_POINTER);
         EXPECT_EQ(f.stream->Read(buffer, 1, nullptr), E_POINTER);
         EXPECT_EQ(f.stream->Stat(nullptr, 0), E_POINTER);
         EXPECT_EQ(f.stream->Write(buffer, 1, nullptr), E_NOTIMPL);
         EXPECT_EQ(f.stream->Clone(nullptr), E_NOTIMPL);
       }},
      {"IStream Seek passes the position on",
       [](Fixture& f) {
         LARGE_INTEGER move;
         // Two back from the end of 6 bytes is position 4. The negative move checks that the sign
         // survives the adapter.
         move.QuadPart = -2;
         ULARGE_INTEGER position{};
         ASSERT_EQ(f.stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
         EXPECT_EQ(position.QuadPart, 4u);
       }},
      {"sequential Read past the end gives S_FALSE, then S_FALSE with nothing",
       [](Fixture& f) {
         char buffer[10];
         ULONG read = 0;
         // The missing count is refused before anything is read, so the next call still gets the
         // text from its start.
         EXPECT_EQ(f.sequential->Read(buffer, 10, nullptr), E_INVALIDARG);
         // 10 bytes are asked for and 6 exist: the adapter reads until the end flag, and 6 < 10
         // gives S_FALSE.
         EXPECT_EQ(f.sequential->Read(buffer, 10, &read), S_FALSE);
         EXPECT_EQ(std::string(buffer, read), "abcdef");
         // The adapter remembers the end, so its loop is not entered and the count stays 0.
         EXPECT_EQ(f.sequential->Read(buffer, 10, &read), S_FALSE);
         EXPECT_EQ(read, 0u);
         EXPECT_EQ(f.sequential->Write(buffer, 1, nullptr), E_NOTIMPL);
       }},
      {"sequential Read of exactly what is there",
       [](Fixture& f) {
         char buffer[6];
         ULONG read = 0;
         // The buffer is full at 6 bytes, which gives S_OK although nothing is left behind it.
         EXPECT_EQ(f.sequential->Read(buffer, 6, &read), S_OK);
         EXPECT_EQ(read, 6u);
       }},
      {"interfaces: each answers IUnknown and its own stream only",
       [](Fixture& f) {
         // Starts as a non-null value, so the check for null proves that a failed QueryInterface
         // clears the pointer.
         void* object = reinterpret_cast<void*>(1);
         EXPECT_EQ(f.sequential->QueryInterface(IID_IStream, &object), E_NOINTERFACE);
         EXPECT_EQ(object, nullptr);
         EXPECT_EQ(f.writer->QueryInterface(IID_IStream, &object), E_NOINTERFACE);
         // IStream derives from ISequentialStream, yet the adapter answers only for the interface
         // ID given to its base class.
         EXPECT_EQ(f.stream->QueryInterface(IID_ISequentialStream, &object), E_NOINTERFACE);
         EXPECT_EQ(f.stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
         CComPtr<IUnknown> unknown;
         EXPECT_EQ(f.sequential->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
       }},
      {"the write adapter writes through and closes on its last Release",
       [](Fixture& f) {
         char buffer[1];
         EXPECT_EQ(f.writer->Read(buffer, 1, nullptr), E_NOTIMPL);
         ULONG written = 0;
         EXPECT_EQ(f.writer->Write("markup", 6, &written), S_OK);
         EXPECT_EQ(written, 6u);
         // Writing alone must not close the stream: the collected bytes are handed over only on
         // Close.
         EXPECT_TRUE(f.closed->empty());
         // This is the adapter's last reference, so its destructor runs. f.target still holds the
         // write stream, so the bytes arrive because of the explicit Close and not because the
         // stream itself went away.
         f.writer.Release();
         EXPECT_EQ(*f.closed, std::vector<std::string>{"markup"});
       }},
  };
  // Every case starts with a fresh 6-byte source, so positions, counters and end flags do not
  // carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = Make("abcdef");
    c.check(f);
  }
  // A null stream is refused at construction.
  for (auto make : std::vector<std::function<void()>>{[] { PrintReadStreamAdapter a(nullptr); },
                                                      [] { SequentialReadAdapter a(nullptr); },
                                                      [] { SequentialWriteAdapter a(nullptr); }}) {
    // A constructor has no HRESULT to return, so the refusal must arrive as an exception; reaching
    // the line after make() is the failure.
    try {
      make();
      ADD_FAILURE() << "no exception";
    } catch (const CXDException& e) {
      EXPECT_EQ(e.Hr(), E_POINTER);
    }
  }
}

}  // namespace
