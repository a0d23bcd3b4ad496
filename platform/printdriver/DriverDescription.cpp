/*
 * Turns a driver's JSON description into a checked DriverDescription and finds the one that
 * belongs to a queue. A queue name leads through the spooler's printer and driver records to a
 * file path, then to a cache keyed by that path, and on a miss to the parser. Inside the parser
 * the readers throw a DescriptionFault at the first wrong value, which becomes an error code and a
 * message at a single place. Namespaces are read before features because feature and option names
 * are checked against them. The cache is shared between threads under one mutex and hands out
 * read-only shared descriptions.
 */
#include "printdriver/DriverDescription.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "spooler/SpoolerStore.h"
#include "spooler/winspool.h"
#include "trace/Trace.h"
#include "win32/MachineRoot.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace printdriver {

namespace {

using nlohmann::json;

// A wrong value in the description: names the member path.
struct DescriptionFault {
  // The path is built up by the readers as they descend, for example
  // "features[2].options[0].keyword".
  std::string where;
  std::string what;
};

// Being noreturn lets the callers go on without an else branch, as when Member dereferences its
// iterator after the check.
[[noreturn]] void Fault(const std::string& where, const std::string& what) { throw DescriptionFault{where, what}; }

// The reference points into `object`, so it is good only as long as the parsed document lives.
const json& Member(const json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end()) Fault(where, std::string("the member \"") + name + "\" is missing");
  return *it;
}

std::string Text(const json& object, const char* name, const std::string& where, bool required = true) {
  const auto it = object.find(name);
  if (it == object.end()) {
    if (required) Fault(where, std::string("the member \"") + name + "\" is missing");
    return {};
  }
  if (!it->is_string()) Fault(where + "." + name, "a text is expected");
  std::string value = it->get<std::string>();
  // An empty text counts as wrong, not as missing, so the message names the member itself.
  if (required && value.empty()) Fault(where + "." + name, "the text is empty");
  return value;
}

LONG Number(const json& object, const char* name, const std::string& where) {
  const json& value = Member(object, name, where);
  // A value written as 1.0 is a floating-point number to the parser and is refused here, even
  // though it is whole.
  if (!value.is_number_integer()) Fault(where + "." + name, "a whole number is expected");
  // Read as 64 bits and checked before narrowing, so 3000000000 gives an error instead of wrapping
  // to a negative LONG.
  const auto n = value.get<std::int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) Fault(where + "." + name, "the number is out of range");
  return static_cast<LONG>(n);
}

// A qualified name whose prefix the description declares.
std::string SchemaName(const json& object, const std::string& where, const DriverDescription& d) {
  std::string name = Text(object, "name", where);
  const std::size_t colon = name.find(':');
  // Both sides of the colon must have text: "Portrait", ":Portrait" and "psk:" are all refused.
  if (colon == std::string::npos || colon == 0 || colon + 1 == name.size())
    Fault(where + ".name", "\"" + name + "\" is not a prefixed print-schema name");
  // An empty result can stand for "not declared" because empty URIs are refused when the
  // namespaces are read.
  if (d.NamespaceOf(name.substr(0, colon)).empty())
    Fault(where + ".name", "the prefix of \"" + name + "\" is not declared in \"namespaces\"");
  return name;
}

// The JSON parser's byte offset as line and column.
std::string Place(std::string_view text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Reads one option and appends it to `f`. Every check comes before the append, so an option is
// either complete or absent.
void ReadOption(const json& value, const std::string& where, const DriverDescription& d, DescriptionFeature& f) {
  if (!value.is_object()) Fault(where, "an option object is expected");
  DescriptionOption o;
  o.keyword = Text(value, "keyword", where);
  o.text = win32::Utf8ToUtf16(Text(value, "text", where));
  o.name = SchemaName(value, where, d);
  // FindOption also matches print-schema names, so a keyword equal to an earlier option's name is
  // refused too. The option itself is not in the list yet and cannot match itself.
  if (f.FindOption(o.keyword) != std::string::npos) Fault(where + ".keyword", "\"" + o.keyword + "\" is there twice");
  // The two sizes go together: if one is present, Member faults when the other is missing.
  if (value.contains("size") || value.contains("devmode")) {
    const json& size = Member(value, "size", where);
    const json& dm = Member(value, "devmode", where);
    const auto pair = [&](const json& v, const char* name) {
      // The array test and the length test come first, so the elements are indexed only when there
      // are exactly two.
      if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer() ||
          v[0].get<std::int64_t>() <= 0 || v[1].get<std::int64_t>() <= 0 || v[0].get<std::int64_t>() > INT32_MAX ||
          v[1].get<std::int64_t>() > INT32_MAX)
        Fault(where + "." + name, "two positive whole numbers (width, height) are expected");
      return std::pair<std::int64_t, std::int64_t>(v[0].get<std::int64_t>(), v[1].get<std::int64_t>());
    };
    const auto microns = pair(size, "size");
    const auto tenths = pair(dm, "devmode");
    // The devmode holds the size in a SHORT, which ends at 32767 tenths, or 3276.7 mm; a larger
    // value would change in the cast below.
    if (tenths.first > 32767 || tenths.second > 32767) Fault(where + ".devmode", "the size does not fit a devmode");
    o.widthMicrons = static_cast<LONG>(microns.first);
    o.heightMicrons = static_cast<LONG>(microns.second);
    o.paperWidth = static_cast<SHORT>(tenths.first);
    o.paperLength = static_cast<SHORT>(tenths.second);
  }
  f.options.push_back(std::move(o));
}

// Reads one feature and appends it to `d`. Its position in the list matters, since selections are
// addressed by feature index, and it is checked against the features already read.
void ReadFeature(const json& value, const std::string& where, DriverDescription& d) {
  if (!value.is_object()) Fault(where, "a feature object is expected");
  DescriptionFeature f;
  f.keyword = Text(value, "keyword", where);
  f.text = win32::Utf8ToUtf16(Text(value, "text", where));
  f.name = SchemaName(value, where, d);
  const std::string scope = Text(value, "scope", where);
  if (scope == "job") {
    f.scope = FeatureScope::kJob;
  } else if (scope == "document") {
    f.scope = FeatureScope::kDocument;
  } else if (scope == "page") {
    f.scope = FeatureScope::kPage;
  } else {
    Fault(where + ".scope", "\"" + scope + "\" is not one of \"job\", \"document\", \"page\"");
  }
  for (const DescriptionFeature& earlier : d.features) {
    // Equal keywords have to be caught before the prefix test, which would let them through
    // because each begins with the other.
    if (earlier.keyword == f.keyword) Fault(where + ".keyword", "\"" + f.keyword + "\" is there twice");
    // Goes on when the new keyword extends the earlier one, or when the two are unrelated. What
    // remains is the forbidden order: "Paper" after "PaperSize" is a fault, while "PaperSize"
    // after "Paper" is fine.
    if (f.keyword.rfind(earlier.keyword, 0) == 0 || earlier.keyword.rfind(f.keyword, 0) != 0) continue;
    Fault(where + ".keyword", "\"" + f.keyword + "\" must precede \"" + earlier.keyword + "\", which begins with it");
  }
  if (value.contains("parameter")) {
    if (value.contains("options")) Fault(where, "a feature has options or a parameter, not both");
    // Indexing a const JSON object requires the member to exist, which the contains() test above
    // ensures.
    const json& p = value["parameter"];
    if (!p.is_object()) Fault(where + ".parameter", "an object is expected");
    f.parameter = true;
    f.minValue = Number(p, "min", where + ".parameter");
    f.maxValue = Number(p, "max", where + ".parameter");
    f.defaultValue = Number(p, "default", where + ".parameter");
    // Bound passes these limits to std::clamp, which requires the minimum not to exceed the
    // maximum.
    if (f.minValue > f.maxValue) Fault(where + ".parameter", "\"min\" is above \"max\"");
    if (f.defaultValue < f.minValue || f.defaultValue > f.maxValue)
      Fault(where + ".parameter.default", "the default lies outside min..max");
  } else {
    const json& options = Member(value, "options", where);
    if (!options.is_array() || options.empty()) Fault(where + ".options", "a list of at least one option is expected");
    for (std::size_t i = 0; i < options.size(); ++i)
      ReadOption(options[i], where + ".options[" + std::to_string(i) + "]", d, f);
    const std::string def = Text(value, "default", where);
    // The default is looked up after the options are read, and may be given as an option's keyword
    // or its print-schema name.
    f.defaultOption = f.FindOption(def);
    if (f.defaultOption == std::string::npos) Fault(where + ".default", "\"" + def + "\" is not one of its options");
  }
  d.features.push_back(std::move(f));
}

}  // namespace

std::size_t DescriptionFeature::FindOption(std::string_view keywordOrName) const {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].keyword == keywordOrName || options[i].name == keywordOrName) return i;
  return std::string::npos;
}

// A parameter moves to the nearest limit: with 1..9999, 0 becomes 1 and 10000 becomes 9999. An
// option position has no meaningful nearest value, so one outside the list becomes the default
// option. The sign is tested before the cast, which would turn -1 into a huge index.
LONG DescriptionFeature::Bound(LONG selection) const {
  if (parameter) return std::clamp(selection, minValue, maxValue);
  if (selection < 0 || static_cast<std::size_t>(selection) >= options.size()) return static_cast<LONG>(defaultOption);
  return selection;
}

const DescriptionFeature* DriverDescription::Find(std::string_view keyword) const {
  const std::size_t i = IndexOf(keyword);
  // The pointer leads into `features`, so it is valid only while the description lives and the
  // list is unchanged.
  return i == std::string::npos ? nullptr : &features[i];
}

std::size_t DriverDescription::IndexOf(std::string_view keyword) const {
  for (std::size_t i = 0; i < features.size(); ++i)
    if (features[i].keyword == keyword) return i;
  return std::string::npos;
}

const DescriptionFeature* DriverDescription::FindByName(std::string_view uri, std::string_view local) const {
  for (const DescriptionFeature& f : features) {
    const std::size_t colon = f.name.find(':');
    // Compares URIs instead of prefixes, so a document that binds another prefix to the same
    // namespace still finds the feature.
    if (std::string_view(f.name).substr(colon + 1) == local && NamespaceOf(f.name.substr(0, colon)) == uri) return &f;
  }
  return nullptr;
}

std::string DriverDescription::NamespaceOf(std::string_view prefix) const {
  for (const auto& [p, uri] : namespaces)
    if (p == prefix) return uri;
  return {};
}

DWORD ParseDriverDescription(std::string_view text, const std::string& file, DriverDescription& out,
                             std::string& error) {
  json root;
  try {
    root = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The parser counts bytes from 1 while Place takes an offset from 0, hence the subtraction; 0
    // is kept so that it does not wrap.
    error = file + ": " + Place(text, e.byte == 0 ? 0 : e.byte - 1) + ": the description is not well-formed JSON";
    return ERROR_BAD_FORMAT;
  }
  DriverDescription d;
  d.file = file;
  try {
    if (!root.is_object()) Fault("(root)", "an object is expected");
    d.plugin = win32::Utf8ToUtf16(Text(root, "plugin", "(root)"));
    // This has to come before the features, because SchemaName looks up each prefix in
    // d.namespaces.
    const json& namespaces = Member(root, "namespaces", "(root)");
    if (!namespaces.is_object()) Fault("namespaces", "an object of prefixes is expected");
    for (const auto& [prefix, uri] : namespaces.items()) {
      if (!uri.is_string() || uri.get<std::string>().empty()) Fault("namespaces." + prefix, "a URI is expected");
      d.namespaces.emplace_back(prefix, uri.get<std::string>());
    }
    const json& features = Member(root, "features", "(root)");
    if (!features.is_array() || features.empty()) Fault("features", "a list of at least one feature is expected");
    for (std::size_t i = 0; i < features.size(); ++i)
      ReadFeature(features[i], "features[" + std::to_string(i) + "]", d);
  } catch (const DescriptionFault& fault) {
    error = file + ": " + fault.where + ": " + fault.what;
    return ERROR_BAD_FORMAT;
  }
  // Reached only when every value passed, so on failure the caller's description is left
  // untouched.
  out = std::move(d);
  return ERROR_SUCCESS;
}

DWORD LoadDriverDescription(const std::string& path, DriverDescription& out, std::string& error) {
  // Binary mode keeps the bytes as stored, so the positions in error messages match the file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // An empty file gets past this test and is then refused by the parser, with the same error code.
  if (!in || in.bad()) {
    error = path + ": the driver description cannot be read";
    return ERROR_BAD_FORMAT;
  }
  return ParseDriverDescription(bytes.str(), path, out, error);
}

namespace {

bool NamesDescription(std::u16string_view dataFile) {
  if (dataFile.size() < 4) return false;
  std::u16string ext(dataFile.substr(dataFile.size() - 4));
  // Lower-cases ASCII letters by hand, so ".GPD" matches too, whatever the locale.
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext == u".gpd";
}

// The file's time and size at the moment of loading; if either differs later, the entry is stale
// and the file is read again.
struct CachedDescription {
  std::filesystem::file_time_type time;
  std::uintmax_t size = 0;
  std::shared_ptr<const DriverDescription> description;
};

// Guards `cache`; it is held for the lookup and for the store, but not while a file is read.
std::mutex cacheLock;
std::map<std::string, CachedDescription> cache;

}  // namespace

DWORD DriverDescriptionOf(std::u16string_view dataFile, DWORD version, std::u16string_view environment,
                          std::shared_ptr<const DriverDescription>& out, std::string& error) {
  out.reset();
  if (!NamesDescription(dataFile)) return ERROR_SUCCESS;
  std::u16string windowsPath(dataFile);
  // A bare file name is placed in the driver directory under the version number, so version 3
  // gives folder\3\name. A name that contains a separator is used as it is.
  if (windowsPath.find_first_of(u"\\/") == std::u16string::npos) {
    std::u16string folder;
    if (DWORD e = spooler::SpoolerStore::GetDriverDirectory(environment, folder)) return e;
    windowsPath = folder + u"\\" + win32::Utf8ToUtf16(std::to_string(version)) + u"\\" + windowsPath;
  }
  const std::string path = win32::MapPath(windowsPath);
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  // The size is not asked for when the time already failed, so `ec` keeps the first error for the
  // message.
  const auto size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (ec) {
    error = path + ": the driver description cannot be read (" + ec.message() + ")";
    TRACE_ERROR("driver description: %s", error.c_str());
    return ERROR_BAD_FORMAT;
  }
  {
    std::lock_guard<std::mutex> lock(cacheLock);
    const auto it = cache.find(path);
    if (it != cache.end() && it->second.time == time && it->second.size == size) {
      out = it->second.description;
      return ERROR_SUCCESS;
    }
  }
  auto description = std::make_shared<DriverDescription>();
  // A failure is not cached, so a corrected file is picked up on the next call.
  if (DWORD e = LoadDriverDescription(path, *description, error)) {
    TRACE_ERROR("driver description: %s", error.c_str());
    return e;
  }
  std::lock_guard<std::mutex> lock(cacheLock);
  // The time and size were taken before the read, so a file replaced meanwhile will differ from
  // this entry and be read again. Two threads may both parse the same file; the later one
  // overwrites the entry, and holders of the earlier description keep theirs.
  cache[path] = {time, size, description};
  out = std::move(description);
  return ERROR_SUCCESS;
}

DWORD QueueDescription(std::u16string_view printer, std::shared_ptr<const DriverDescription>& out, std::string& error) {
  out.reset();
  spooler::PrinterRecord record;
  // Store errors are returned with `error` left as the caller passed it; a message is filled in
  // when the description file itself is at fault.
  if (DWORD e = spooler::SpoolerStore::GetPrinter(printer, record)) return e;
  spooler::DriverRecord driver;
  if (DWORD e = spooler::SpoolerStore::GetDriver(record.driver, spooler::kDefaultEnvironment, driver)) return e;
  return DriverDescriptionOf(driver.dataFile, driver.version, driver.environment, out, error);
}

}  // namespace printdriver
