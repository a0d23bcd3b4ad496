/*
 * Builds altered or synthetic documents wholly in memory and returns their bytes as strings. One
 * group writes its format byte by byte: a ZIP whose members share one deflated stream, and a PNG
 * made of checksummed chunks, both fed by the same deflate helper. The other group opens an
 * existing package, copies its members into a new archive with some changed, and calls Finalize
 * before taking the result bytes. No state outlives a call.
 */
#include "RoadDocuments.h"

#include <zlib.h>

#include <map>
#include <vector>

#include "common/ZipArchive.h"

namespace printroad {

namespace {

// Writes the low `bytes` bytes, least significant first, and silently drops the higher ones, so
// callers must keep values within the field. 0x04034b50 in 4 bytes becomes 50 4B 03 04.
void PutLittleEndian(std::string& to, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) to += static_cast<char>((value >> (8 * b)) & 0xFF);
}

// Deflates the bytes into `to` (with `last`, none of them: the stream's end).
void Deflate(z_stream& z, const std::string& bytes, bool last, std::string& to) {
  char out[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = last ? 0 : static_cast<uInt>(bytes.size());
  // A full output buffer means zlib may hold more, so the loop runs until a call leaves room. By
  // then the whole input is consumed, and z keeps no need of `bytes` after the return.
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    to.append(out, sizeof out - z.avail_out);
  } while (z.avail_out == 0);
}

}  // namespace

// Needs members up to 65535 and every size and offset below 4 GiB, since the count fields take 2
// bytes and the others 4.
std::string InflatingPackage(int members, std::uint32_t mib) {
  const std::string zeros(1u << 20, '\0');
  z_stream z{};
  // Negative window bits give a raw deflate stream, which a ZIP member needs; a zlib header and
  // trailer would make the data unreadable there.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string data;
  uLong crc = crc32(0, nullptr, 0);
  // Runs mib + 1 rounds: the last adds no zeros and only finishes the stream, so it stays out of
  // the CRC. With mib 0 the stream is still a valid empty one.
  for (std::uint32_t i = 0; i <= mib; ++i) {
    const bool last = i == mib;
    if (!last) crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    Deflate(z, zeros, last, data);
  }
  deflateEnd(&z);
  // Local headers with their data, the central directory, its end (sizes below 4 GiB a member).
  std::string zip, directory;
  const std::uint64_t size = std::uint64_t(mib) << 20;
  for (int m = 0; m < members; ++m) {
    const std::string name = "Documents/1/Resources/big" + std::to_string(m) + ".bin";
    // Taken before the local header is appended, because the directory entry must point at that
    // header's first byte.
    const std::uint64_t offset = zip.size();
    // Both headers: deflated, no time, the CRC, the sizes and the name's length.
    const auto entry = [&](std::string& to) {
      PutLittleEndian(to, 8, 2);
      PutLittleEndian(to, 0, 4);
      PutLittleEndian(to, crc, 4);
      PutLittleEndian(to, data.size(), 4);
      PutLittleEndian(to, size, 4);
      PutLittleEndian(to, name.size(), 2);
    };
    PutLittleEndian(zip, 0x04034b50, 4);
    PutLittleEndian(zip, 20, 2);  // version needed
    PutLittleEndian(zip, 0, 2);   // flags
    entry(zip);
    PutLittleEndian(zip, 0, 2);  // no extra field
    zip += name + data;
    PutLittleEndian(directory, 0x02014b50, 4);
    PutLittleEndian(directory, 20, 2);  // made by
    PutLittleEndian(directory, 20, 2);  // version needed
    PutLittleEndian(directory, 0, 2);   // flags
    entry(directory);
    PutLittleEndian(directory, 0, 8);  // extra field, comment, disk, internal attributes
    PutLittleEndian(directory, 0, 4);  // external attributes
    PutLittleEndian(directory, offset, 4);
    directory += name;
  }
  // The directory's start, read before it is appended; the end record gives readers this offset
  // and the directory's size.
  const std::uint64_t at = zip.size();
  zip += directory;
  PutLittleEndian(zip, 0x06054b50, 4);
  PutLittleEndian(zip, 0, 4);  // disk numbers
  // The count is written twice: entries on this disk, then entries in total, equal in a
  // single-disk archive.
  PutLittleEndian(zip, static_cast<std::uint64_t>(members), 2);
  PutLittleEndian(zip, static_cast<std::uint64_t>(members), 2);
  PutLittleEndian(zip, directory.size(), 4);
  PutLittleEndian(zip, at, 4);
  PutLittleEndian(zip, 0, 2);  // no comment
  return zip;
}

std::string ManyPages(const std::string& package, int pages) {
  auto in = ZipArchive::OpenMemory(package.data(), package.size());
  std::map<std::string, std::string> parts;
  for (const ZipEntryInfo& entry : in->List()) parts[entry.name] = in->ReadEntry(entry.fileIndex);
  const std::string fdoc = "Documents/1/FixedDocument.fdoc";
  if (!parts.count(fdoc)) return {};
  std::vector<std::string> sources;
  // Page numbers must run from 1 without a gap; pages 1, 2 and 4 give only two sources.
  for (int n = 1; parts.count("Documents/1/Pages/" + std::to_string(n) + ".fpage"); ++n)
    sources.push_back(std::to_string(n));
  if (sources.empty()) return {};
  auto out = ZipArchive::CreateInMemory();
  // The prefix also covers the pages' _rels folder, so no old page or relationship part stays to
  // collide with the copies added below.
  for (const auto& [name, bytes] : parts)
    if (name.rfind("Documents/1/Pages/", 0) != 0 && name != fdoc) out->AddMem(name, bytes);
  std::string document = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">\n";
  for (int n = 1; n <= pages; ++n) {
    // Cycles through the sources: with 2 sources and 5 pages the copies come from 1, 2, 1, 2, 1.
    const std::string& from = sources[static_cast<std::size_t>(n - 1) % sources.size()];
    const std::string page = std::to_string(n);
    out->AddMem("Documents/1/Pages/" + page + ".fpage", parts["Documents/1/Pages/" + from + ".fpage"]);
    // The copy's relationships are renamed to match it. Both stay in their original folders, so
    // relative targets still resolve to the same parts.
    const std::string rels = "Documents/1/Pages/_rels/" + from + ".fpage.rels";
    if (parts.count(rels)) out->AddMem("Documents/1/Pages/_rels/" + page + ".fpage.rels", parts[rels]);
    document += "  <PageContent Source=\"Pages/" + page + ".fpage\"/>\n";
  }
  out->AddMem(fdoc, document + "</FixedDocument>\n");
  out->Finalize();
  return out->ResultBytes();
}

std::string PiecedContentTypes(const std::string& package) {
  auto in = ZipArchive::OpenMemory(package.data(), package.size());
  auto out = ZipArchive::CreateInMemory();
  for (const ZipEntryInfo& entry : in->List()) {
    const std::string bytes = in->ReadEntry(entry.fileIndex);
    if (entry.name != "[Content_Types].xml") {
      out->AddMem(entry.name, bytes);
      continue;
    }
    // An odd length puts the extra byte in the second piece: 5 bytes split into 2 and 3. Joined in
    // order, the pieces give the original bytes.
    out->AddMem("[Content_Types].xml/[0].piece", bytes.substr(0, bytes.size() / 2));
    out->AddMem("[Content_Types].xml/[1].last.piece", bytes.substr(bytes.size() / 2));
  }
  out->Finalize();
  return out->ResultBytes();
}

namespace {

// The package's members in order, the named one replaced (or left out when `bytes` is null).
std::string Rewritten(const std::string& package, const std::string& name, const std::string* bytes) {
  auto in = ZipArchive::OpenMemory(package.data(), package.size());
  auto out = ZipArchive::CreateInMemory();
  bool found = false;
  for (const ZipEntryInfo& entry : in->List()) {
    if (entry.name != name) {
      out->AddMem(entry.name, in->ReadEntry(entry.fileIndex));
      continue;
    }
    found = true;
    if (bytes) out->AddMem(name, *bytes);
  }
  // A name the package lacks goes in as the last member; with null `bytes` the package keeps all
  // its members.
  if (!found && bytes) out->AddMem(name, *bytes);
  out->Finalize();
  return out->ResultBytes();
}

void PutBigEndian(std::string& to, std::uint32_t value) {
  for (int b = 3; b >= 0; --b) to += static_cast<char>((value >> (8 * b)) & 0xFF);
}

// The length counts the data alone, while the CRC covers type and data. IEND therefore has length
// 0 but a CRC over its four letters.
void PutChunk(std::string& png, const char* type, const std::string& data) {
  PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  PutBigEndian(png, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string WithPart(const std::string& package, const std::string& name, const std::string& bytes) {
  return Rewritten(package, name, &bytes);
}

std::string WithoutPart(const std::string& package, const std::string& name) {
  return Rewritten(package, name, nullptr);
}

std::string BlankPng(std::uint32_t width, std::uint32_t height) {
  std::string header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  // The explicit length 5 keeps the zero bytes; built from the literal alone, the string would end
  // after the 8.
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no interlace
  // Each row: filter type 0 and its black pixels.
  const std::string row(std::size_t(width) + 1, '\0');
  z_stream z{};
  // PNG image data needs the zlib wrapper, so this is not the raw stream used for ZIP members.
  deflateInit(&z, 9);
  std::string data;
  // The extra round at y == height adds no row and only finishes the stream.
  for (std::uint32_t y = 0; y <= height; ++y) Deflate(z, row, y == height, data);
  deflateEnd(&z);
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", data);
  PutChunk(png, "IEND", "");
  return png;
}

}  // namespace printroad
