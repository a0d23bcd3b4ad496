// vlq07rc: the resource compiler of the build. It turns a module's resource description (a JSON
// file: strings, bitmaps, version overrides) and the build's version numbers into a C++ source
// file that places the resource blob in the module's ".vlq07_rsrc" section.
//
//   vlq07rc --output <file.cpp> [--input <resources.json>] [--depfile <file.d>]
//           [--file-version 7.0.0.1] [--product-version 7.0.0.1] [--original-filename vlq07ui.dll]
//           [--file-description text] [--program]
//
// The JSON file (every member optional):
//   { "strings": { "100": "text", ... },
//     "bitmaps": { "180": "relative/path.bmp", ... },
//     "resources": { "PNG": { "103": "relative/path.png", ... }, ... },   (files by type name or number)
// Dialog templates (type 5) are checked here (resources/DialogTemplate.h): a template that does
// not read fails the build, named with its fault. Icons (type 14) are PNG files.
// "unchecked" takes files by type number as "resources" does, without those checks: the tests of
// a module whose resources are damaged.
//     "version": { "translations": [[1033, 1200]], "strings": { "Name": "value" }, "omit": ["Name"] } }
// "version": false leaves the version block out. Paths are relative to the JSON file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resources/DialogTemplate.h"
#include "resources/ResourceFormat.h"
#include "resources/VersionBlock.h"
#include "win32/WideText.h"

namespace {

struct Options {
  std::string output, input, depfile;
  std::string fileVersion = "0.0.0.0", productVersion = "0.0.0.0", originalFilename, description;
  bool program = false;
};

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "vlq07rc: " << message << "\n";
  std::exit(1);
}

std::uint32_t Number(const std::string& text, const char* what) {
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || v > 0xFFFF) Fail(std::string("bad ") + what + " number \"" + text + "\"");
  return static_cast<std::uint32_t>(v);
}

std::vector<std::uint8_t> Utf16Bytes(const std::string& utf8) {
  std::u16string text = win32::Utf8ToUtf16(utf8);
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool IsPng(const std::vector<std::uint8_t>& data) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return data.size() > 8 && std::equal(kSignature, kSignature + 8, data.begin());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << "usage: vlq07rc --output <file.cpp> [--input <resources.json>] [--depfile <file.d>]\n"
                   "               [--file-version 7.0.0.1] [--product-version 7.0.0.1]\n"
                   "               [--original-filename vlq07ui.dll] [--file-description text] [--program]\n";
      return 0;
    } else if (a == "--output")
      o.output = value();
    else if (a == "--input")
      o.input = value();
    else if (a == "--depfile")
      o.depfile = value();
    else if (a == "--file-version")
      o.fileVersion = value();
    else if (a == "--product-version")
      o.productVersion = value();
    else if (a == "--original-filename")
      o.originalFilename = value();
    else if (a == "--file-description")
      o.description = value();
    else if (a == "--program")
      o.program = true;
    else
      Fail("unknown option " + a);
  }
  if (o.output.empty()) Fail("--output is required");

  nlohmann::json doc = nlohmann::json::object();
  std::vector<std::string> dependencies;
  std::string base = ".";
  if (!o.input.empty()) {
    dependencies.push_back(o.input);
    std::ifstream in(o.input);
    if (!in) Fail("cannot read " + o.input);
    try {
      doc = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
      Fail(o.input + ": " + e.what());
    }
    if (!doc.is_object()) Fail(o.input + ": the top level must be an object");
    if (auto slash = o.input.rfind('/'); slash != std::string::npos) base = o.input.substr(0, slash);
  }

  std::vector<resources::ResourceEntry> entries;
  try {
    if (doc.value("version", nlohmann::json(true)) != false) {
      resources::VersionInfoSpec spec;
      spec.fileVersion = o.fileVersion;
      spec.productVersion = o.productVersion;
      spec.fileType = o.program ? 1 : 2;
      std::vector<std::pair<std::string, std::string>> strings = {
          {"CompanyName", "Mirelda"},
          {"FileDescription", o.description},
          {"FileVersion", o.fileVersion},
          {"InternalName", o.originalFilename},
          {"OriginalFilename", o.originalFilename},
          {"ProductName", "Orvanta"},
          {"ProductVersion", o.productVersion},
      };
      nlohmann::json v = doc.value("version", nlohmann::json::object());
      if (v.is_object()) {
        if (v.contains("translations")) {
          spec.translations.clear();
          for (const auto& pair : v.at("translations"))
            spec.translations.push_back({pair.at(0).get<WORD>(), pair.at(1).get<WORD>()});
        }
        const nlohmann::json versionStrings = v.value("strings", nlohmann::json::object());
        for (const auto& [name, text] : versionStrings.items()) {
          bool replaced = false;
          for (auto& s : strings)
            if (s.first == name) s.second = text.get<std::string>(), replaced = true;
          if (!replaced) strings.push_back({name, text.get<std::string>()});
        }
        const nlohmann::json omit = v.value("omit", nlohmann::json::array());
        for (const auto& name : omit)
          std::erase_if(strings, [&](const auto& s) { return s.first == name.get<std::string>(); });
      }
      for (const auto& [name, text] : strings)
        spec.strings.push_back({win32::Utf8ToUtf16(name), win32::Utf8ToUtf16(text)});
      entries.push_back({16, 1, resources::BuildVersionBlock(spec)});
    }
    const nlohmann::json strings = doc.value("strings", nlohmann::json::object());
    for (const auto& [id, text] : strings.items())
      entries.push_back({6, Number(id, "string"), Utf16Bytes(text.get<std::string>())});
    const nlohmann::json bitmaps = doc.value("bitmaps", nlohmann::json::object());
    for (const auto& [id, file] : bitmaps.items()) {
      std::string path = base + "/" + file.get<std::string>();
      dependencies.push_back(path);
      entries.push_back({2, Number(id, "bitmap"), ReadFile(path)});
    }
    for (const char* block : {"resources", "unchecked"}) {
      const bool checked = std::string(block) == "resources";
      const nlohmann::json typed = doc.value(block, nlohmann::json::object());
      for (const auto& [type, files] : typed.items()) {
        if (type.empty()) Fail("an empty resource type name");
        const bool numbered = type.find_first_not_of("0123456789") == std::string::npos;
        for (const auto& [id, file] : files.items()) {
          std::string path = base + "/" + file.get<std::string>();
          dependencies.push_back(path);
          resources::ResourceEntry entry{
              numbered ? Number(type, "type") : 0u, Number(id, "resource"), ReadFile(path), {}};
          if (!numbered) entry.typeName = win32::Utf8ToUtf16(type);
          if (checked && numbered && entry.type == 5) {
            resources::DialogTemplate dialog;
            std::string why;
            if (!resources::ParseDialogTemplate(entry.data.data(), entry.data.size(), dialog, why))
              Fail(path + ": dialog " + id + ": " + why);
          }
          if (checked && numbered && entry.type == 14 && !IsPng(entry.data))
            Fail(path + ": icon " + id + " is not a PNG file");
          entries.push_back(std::move(entry));
        }
      }
    }
  } catch (const nlohmann::json::exception& e) {
    Fail(o.input + ": " + e.what());
  }

  std::vector<std::uint8_t> blob = resources::BuildResourceBlob(entries);
  std::ostringstream cpp;
  cpp << "// Generated by vlq07rc from " << (o.input.empty() ? "the build's version" : o.input) << "; do not edit.\n"
      << "__attribute__((section(\"" << resources::kSectionName << "\"), used, aligned(8)))\n"
      << "static const unsigned char vlq07Resources[" << blob.size() << "] = {";
  for (std::size_t i = 0; i < blob.size(); ++i) cpp << (i % 16 ? " " : "\n  ") << static_cast<int>(blob[i]) << ",";
  cpp << "\n};\n";
  std::string text = cpp.str();

  // Rewrite only when the contents change, so dependants are not rebuilt needlessly.
  std::ifstream old(o.output, std::ios::binary);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous != text) {
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) Fail("cannot write " + o.output);
  }
  if (!o.depfile.empty()) {
    std::ofstream dep(o.depfile, std::ios::trunc);
    dep << o.output << ":";
    for (const auto& d : dependencies) dep << " " << d;
    dep << "\n";
  }
  return 0;
}
