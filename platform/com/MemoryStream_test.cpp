/*
 * Exercises memory streams through IStream: reading, writing, seeking, resizing, cloning, copying
 * and ownership of the block. Offset and Size wrap plain numbers in the integer unions the
 * interface takes, and ReadAll compares a stream's whole contents at once. Steps within a test
 * depend on each other, because each call leaves the stream's position where the next one starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com/ComPtr.h"
#include "com/Stream.h"

namespace {

LARGE_INTEGER Offset(LONGLONG value) {
  LARGE_INTEGER l;
  l.QuadPart = value;
  return l;
}

ULARGE_INTEGER Size(ULONGLONG value) {
  ULARGE_INTEGER u;
  u.QuadPart = value;
  return u;
}

ULONGLONG StreamSize(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  return stat.cbSize.QuadPart;
}

// Rewinds first and leaves the position at the end of the stream, which later steps rely on. The
// size from Stat sets the buffer, and the text is cut to the count Read reports.
std::string ReadAll(IStream* stream) {
  EXPECT_EQ(stream->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text(static_cast<std::size_t>(StreamSize(stream)), '\0');
  ULONG got = 0;
  EXPECT_EQ(stream->Read(text.data(), static_cast<ULONG>(text.size()), &got), S_OK);
  text.resize(got);
  return text;
}

TEST(MemoryStream, WritesSeeksAndReads) {
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  EXPECT_EQ(stream->Write("<PrintTicket/>", 14, &written), S_OK);
  EXPECT_EQ(written, 14u);
  EXPECT_EQ(StreamSize(stream), 14u);

  ULARGE_INTEGER position{};
  // Four bytes before the end of 14 is position 10, so the next read of 8 gets 4.
  EXPECT_EQ(stream->Seek(Offset(-4), STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 10u);
  char tail[8] = {};
  ULONG got = 0;
  EXPECT_EQ(stream->Read(tail, sizeof tail, &got), S_OK);  // fewer bytes at the end: not an error
  EXPECT_EQ(got, 4u);
  // The buffer was zeroed and only half filled, so it still ends in a null for the string
  // comparison.
  EXPECT_STREQ(tail, "et/>");
  EXPECT_EQ(stream->Read(tail, sizeof tail, &got), S_OK);
  EXPECT_EQ(got, 0u);

  // Both a target before the start and an unknown origin are refused.
  EXPECT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Offset(0), 7, &position), STG_E_INVALIDFUNCTION);

  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(stream->Seek(Offset(2), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(stream->Write("!", 1, nullptr), S_OK);
  // The size is 14 + 2 + 1 = 17. It is given explicitly because the literal holds null characters
  // that would otherwise end the text.
  EXPECT_EQ(ReadAll(stream), std::string("<PrintTicket/>\0\0!", 17));

  EXPECT_EQ(stream->SetSize(Size(6)), S_OK);
  EXPECT_EQ(ReadAll(stream), "<Print");
  // Growing again must bring zeros, not the bytes cut off by the step before.
  EXPECT_EQ(stream->SetSize(Size(8)), S_OK);
  EXPECT_EQ(ReadAll(stream), std::string("<Print\0\0", 8));

  EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  CComPtr<ISequentialStream> sequential;
  EXPECT_EQ(stream.QueryInterface(&sequential), S_OK);
}

TEST(MemoryStream, StartsWithTheBlocksContentsAndCanLeaveItToTheCaller) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, 5);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), "hello", 5);
  GlobalUnlock(block);

  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello");
  // ReadAll left the position at 5, so this appends and the size becomes 5 + 7 = 12.
  EXPECT_EQ(stream->Write(", world", 7, nullptr), S_OK);  // grows (and so moves) the block
  HGLOBAL now = nullptr;
  // The handle is asked for after the write, since growth may have replaced it, and before
  // Release, since the stream is needed to get it.
  ASSERT_EQ(GetHGlobalFromStream(stream, &now), S_OK);
  EXPECT_EQ(GlobalSize(now), 12u);
  stream->Release();
  // Not deleted on release: still the caller's.
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(now)), 12), "hello, world");
  GlobalUnlock(now);
  // GlobalFree returns null on success, which shows the block was still live after the stream had
  // gone.
  EXPECT_EQ(GlobalFree(now), nullptr);

  HGLOBAL other = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(nullptr, &other), E_INVALIDARG);
  // The address of a local variable stands for a handle that no allocation returned.
  int bogus = 0;
  IStream* none = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(&bogus, TRUE, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

TEST(MemoryStream, ClonesShareTheBytesButNotThePosition) {
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  stream->Write("abcdef", 6, nullptr);
  stream->Seek(Offset(2), STREAM_SEEK_SET, nullptr);
  CComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  char c = 0;
  clone->Read(&c, 1, nullptr);
  EXPECT_EQ(c, 'c');  // the clone starts at the original's position
  // The clone has read one byte from position 2, so it writes at 3 and 4 and turns abcdef into
  // abcXYf.
  clone->Write("XY", 2, nullptr);
  stream->Read(&c, 1, nullptr);
  EXPECT_EQ(c, 'c');  // the original's position did not move
  stream.Release();   // the bytes live on in the clone
  EXPECT_EQ(ReadAll(clone), "abcXYf");
}

TEST(MemoryStream, CopiesToAnotherStream) {
  CComPtr<IStream> source;
  CComPtr<IStream> target;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &source), S_OK);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  // The last byte differs from the rest, so a copy that lost or misplaced the end would not
  // compare equal.
  std::string big(200000, 'x');
  big[199999] = 'y';
  source->Write(big.data(), static_cast<ULONG>(big.size()), nullptr);
  source->Seek(Offset(100), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER read{}, written{};
  // Asks for more than is left. From position 100 there are 200000 - 100 = 199900 bytes, and both
  // counts must say so.
  EXPECT_EQ(source->CopyTo(target, Size(1000000), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 199900u);
  EXPECT_EQ(written.QuadPart, 199900u);
  EXPECT_EQ(ReadAll(target), big.substr(100));
  EXPECT_EQ(source->CopyTo(nullptr, Size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
}

}  // namespace
