/*
 * Builds print stream bytes in memory. SimplePackage draws small panels with PanelPng, describes
 * them through ManifestXml and hands the members to BuildCardPackage, which zips them; StreamBytes
 * then puts a record, such as one from CardRecord, in front of the finished package. The functions
 * share no state, so the one order to keep is that a package exists before its record is written.
 */
#include "CardStream.h"

#include <png.h>

#include <csetjmp>

#include "common/ZipArchive.h"

namespace cardstream {

std::string ManifestXml(const std::vector<PanelResolution>& panels, bool embossTopping, int duplexSequence) {
  std::string xml = "<?xml version='1.0'?><manifest>";
  for (const PanelResolution& p : panels)
    xml += "<" + p.member + "><ShortEdgeDPI>" + std::to_string(p.shortEdgeDpi) + "</ShortEdgeDPI><LongEdgeDPI>" +
           std::to_string(p.longEdgeDpi) + "</LongEdgeDPI></" + p.member + ">";
  xml += "<EmbossTopping>" + std::string(embossTopping ? "1" : "0") + "</EmbossTopping>";
  xml += "<DuplexPrintEncodeSequence>" + std::to_string(duplexSequence) + "</DuplexPrintEncodeSequence></manifest>";
  return xml;
}

std::string EmbossXml(int horz, const std::string& text) {
  return "<?xml version=\"1.0\"?><Emboss><Line><horz>" + std::to_string(horz) + "</horz><stringData>" + text +
         "</stringData></Line></Emboss>";
}

std::string MagStripeXml(const std::string& track1) {
  return "<?xml version=\"1.0\"?><MagStripe><Track1>" + track1 + "</Track1></MagStripe>";
}

namespace {
void Append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Passed so that libpng does not use its default flush, which would treat the io pointer, here a
// std::string, as a FILE.
void Flush(png_structp) {}
}  // namespace

std::string PanelPng(unsigned width, unsigned height, int depth, unsigned char level) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so an empty result means that no image
  // was made.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &Append, &Flush);
  const int bitDepth = depth == 1 ? 1 : 8;
  const int colorType = depth == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A 1-bit row packs eight pixels into a byte, rounded up: width 16 takes 2 bytes, width 17 takes
  // 3. At depth 24 a width of 16 takes 48 bytes.
  const std::size_t rowBytes = depth == 1 ? (width + 7) / 8 : depth == 24 ? width * 3u : width;
  // One bit cannot hold a level, so 0x80 and above sets the bits and anything lower clears them.
  // The same row serves the whole height.
  std::string row(rowBytes, static_cast<char>(depth == 1 ? (level >= 0x80 ? 0xFF : 0x00) : level));
  for (unsigned y = 0; y < height; ++y) png_write_row(png, reinterpret_cast<png_bytep>(row.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string BuildCardPackage(const std::vector<PackageMember>& members) {
  std::string bytes;
  auto archive = ZipArchive::CreateInMemory(&bytes);
  for (const PackageMember& m : members) archive->AddMem(m.name, m.bytes);
  archive->Finalize();
  return bytes;
}

std::string SimplePackage(const std::vector<std::string>& panelNames, int duplexSequence,
                          const std::vector<PackageMember>& extra) {
  std::vector<PackageMember> members;
  std::vector<PanelResolution> resolutions;
  for (const std::string& name : panelNames) {
    const bool color = name.find("Color") != std::string::npos;
    members.push_back({name, PanelPng(16, 24, color ? 24 : 1)});
    resolutions.push_back({name, 300, 300});
  }
  members.insert(members.end(), extra.begin(), extra.end());
  // The manifest goes in last, after the extra members, and describes the named panels but not the
  // extras.
  members.push_back({"manifest.xml", ManifestXml(resolutions, false, duplexSequence)});
  return BuildCardPackage(members);
}

FilterpipelineData CardRecord(std::uint32_t zipSize, std::uint8_t side, bool twoSided, bool last, std::uint32_t copies,
                              std::uint32_t copy) {
  FilterpipelineData record;
  // The defaults must be filled in first, or they would overwrite the fields set below.
  InitFilterpipelineData(record);
  record.zipFileSize = zipSize;
  record.cardSide = side;
  record.twoSidedCard = twoSided ? 1 : 0;
  record.isLastZipInJob = last ? 1 : 0;
  record.numberOfCopies = copies;
  record.copyNumber = copy;
  return record;
}

std::string StreamBytes(const FilterpipelineData& record, const std::string& package) {
  FilterpipelineData r = record;
  // The size is taken from the package itself, so the zipFileSize the caller's record came with
  // does not matter here.
  r.zipFileSize = static_cast<std::uint32_t>(package.size());
  const FilterpipelineDataBytes head = WriteFilterpipelineData(r);
  return std::string(head.begin(), head.end()) + package;
}

}  // namespace cardstream
