/*
 * Turns the text of a driver INF into sections of entries and works out from them what an amd64
 * install would copy and register. Parse must succeed first: it decodes the bytes, joins continued
 * lines, merges sections of the same name and replaces %name% texts, then leaves the result in
 * sections_. The query methods are const and search sections_ afresh at each call. The usual path
 * runs from Models or FindModel to an InfModel, which DriverInstall expands with the help of
 * Destination and SourceFolder. Nothing here touches the disk or the registry; failures come back
 * as false with a text in `error`.
 */
#include "system/InfFile.h"

#include <map>

#include "win32/WideString.h"
#include "win32/WideText.h"

namespace sys {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return win32::EqualIgnoreCaseOrdinal(a, b); }

// 0x1A, the old end-of-file character, counts as a blank, so one left after the last line is
// trimmed away instead of being refused as text.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == 0x1A; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string LineText(int line) { return "line " + std::to_string(line) + ": "; }

// Only the byte order mark FF FE selects UTF-16, low byte first; any other input is taken as
// UTF-8, with its own mark dropped so that it does not stick to the first section's "[".
bool Decode(std::string_view bytes, std::u16string& text, std::string& error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
    if (bytes.size() % 2) {
      error = "the UTF-16 text has an odd number of bytes";
      return false;
    }
    text.resize(bytes.size() / 2);
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended into the
    // other half: 0xE9 0x00 gives 0x00E9.
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return true;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  text = win32::Utf8ToUtf16(bytes);
  return true;
}

// One line as written: its fields split at "=" and "," outside quotes, quotes taken off.
struct RawLine {
  // Tells "= x", whose key is empty, from "x", which has no key at all.
  bool hasKey = false;
  std::u16string key;
  std::vector<std::u16string> values;
  // Number of the first physical line when the entry was continued with "\", used in error texts.
  int line = 0;
};

// Splits a logical line (comment already gone) into key and values. Blanks around a field go;
// blanks inside quotes stay.
bool SplitFields(std::u16string_view text, RawLine& raw, std::string& error) {
  // Example: `a = "b, c" , d e` gives the key "a" and the values "b, c" and "d e".
  std::vector<std::u16string> fields;
  std::u16string field, pending;  // pending: blanks outside quotes, kept only when text follows
  bool quoted = false, started = false;
  // Blanks held in `pending` are written only when more text follows in the same field, which
  // keeps inner blanks and drops trailing ones.
  auto add = [&](char16_t c) {
    if (started) field += pending;
    pending.clear();
    started = true;
    field += c;
  };
  auto take = [&] {
    std::u16string value = std::move(field);
    field.clear();
    pending.clear();
    started = false;
    return value;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quoted) {
      if (c != u'"') {
        // A doubled quote inside quotes stands for one quote character, so the second one is
        // skipped.
        add(c);
      } else if (i + 1 < text.size() && text[i + 1] == u'"') {
        add(u'"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == u'"') {
      // The field counts as started even if the quotes turn out to be empty, so a line holding
      // just `""` yields one empty value rather than none.
      quoted = true;
      if (started) field += pending;
      pending.clear();
      // Only the first "=" before any comma ends a key; later ones are ordinary text, so "a = b=c"
      // has the value "b=c".
      started = true;
    } else if (c == u'=' && !raw.hasKey && fields.empty()) {
      raw.hasKey = true;
      raw.key = take();
    } else if (c == u',') {
      fields.push_back(take());
    } else if (IsBlank(c)) {
      if (started) pending += c;
    } else {
      add(c);
    }
  }
  if (quoted) {
    error = LineText(raw.line) + "a quoted text is not closed";
    return false;
  }
  // The last field has no comma after it and is added here. "a," therefore gives "a" and an empty
  // value, and "a =" gives one empty value, so a line with a key has at least one value.
  if (started || !fields.empty() || raw.hasKey) fields.push_back(take());
  raw.values = std::move(fields);
  return true;
}

// Replaces %name% by its [Strings] value; %% is one %.
bool Substitute(std::u16string& text, const std::map<std::u16string, std::u16string>& strings, int line,
                std::string& error) {
  if (text.find(u'%') == std::u16string::npos) return true;
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      out += text[i];
      continue;
    }
    // A "%" without a partner is kept as written together with the rest of the text: "5% off"
    // stays unchanged.
    const std::size_t end = text.find(u'%', i + 1);
    if (end == std::u16string::npos) {
      out += text.substr(i);
      break;
    }
    if (end == i + 1) {
      out += u'%';
    } else {
      std::u16string name = text.substr(i + 1, end - i - 1);
      // The keys of `strings` were put in upper case by Parse with the same function; both sides
      // must keep doing this for the lookup to ignore case.
      for (char16_t& c : name) c = win32::UpperCase(c);
      const auto it = strings.find(name);
      if (it == strings.end()) {
        error = LineText(line) + "%" + win32::Utf16ToUtf8(text.substr(i + 1, end - i - 1)) +
                "% is not defined in [Strings]";
        return false;
      }
      // The inserted value is not scanned again, so a "%" inside it stays literal and a string
      // cannot refer to itself endlessly.
      out += it->second;
    }
    i = end;
  }
  text = std::move(out);
  return true;
}

// Reads decimal or 0x-prefixed hexadecimal, without a sign, up to 0xFFFFFFFF; "0x00010001" gives
// 65537. `value` is left alone on failure, which lets callers keep a default.
bool ParseNumber(std::u16string_view text, std::uint32_t& value) {
  text = Trim(text);
  int base = 10;
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char16_t c : text) {
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    if (d < 0) return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after every digit, so the 64-bit sum cannot wrap before the limit is noticed.
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Exactly seven characters, the length Models cuts from a decoration before comparing.
constexpr char16_t kDecoration[] = u"NTamd64";

}  // namespace

// `inf` is emptied first and filled section by section at the end, so after a false result it may
// hold only some of the sections; use it only on true.
bool InfFile::Parse(std::string_view bytes, InfFile& inf, std::string& error) {
  inf.sections_.clear();
  std::u16string text;
  if (!Decode(bytes, text, error)) return false;

  struct RawSection {
    std::u16string name;
    std::vector<RawLine> lines;
  };
  std::vector<RawSection> raw;
  // Points into `raw`, which may move its elements when it grows. That is harmless because `raw`
  // grows only at a section header, where this pointer is set anew.
  RawSection* current = nullptr;
  std::u16string logical;
  int lineNumber = 0, logicalStart = 0;
  std::size_t pos = 0;
  // "<=" gives empty text and the part after the last line break one pass too, which also
  // completes a continued line at the end of the text.
  while (pos <= text.size()) {
    std::size_t end = text.find(u'\n', pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view physical(text.data() + pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!physical.empty() && physical.back() == u'\r') physical.remove_suffix(1);
    // The comment goes (a ";" outside quotes); quotes do not run on past the line's end.
    bool quoted = false;
    std::size_t cut = physical.size();
    for (std::size_t i = 0; i < physical.size(); ++i) {
      // A doubled quote flips the state twice and so leaves it unchanged, in step with
      // SplitFields.
      if (physical[i] == u'"') quoted = !quoted;
      if (physical[i] == u';' && !quoted) {
        cut = i;
        break;
      }
    }
    std::u16string_view content = physical.substr(0, cut);
    if (logical.empty()) logicalStart = lineNumber;
    std::u16string_view trimmed = Trim(content);
    if (!trimmed.empty() && trimmed.back() == u'\\' && !quoted) {
      trimmed.remove_suffix(1);
      logical += trimmed;
      // A "\" on the very last line has nothing to join, so what was gathered so far is handled as
      // a complete line.
      if (pos <= text.size()) continue;
    } else {
      logical += content;
    }
    const std::u16string_view line = Trim(logical);
    if (line.empty()) {
      logical.clear();
      continue;
    }
    if (line.front() == u'[') {
      const std::size_t close = line.find(u']');
      if (close == std::u16string_view::npos) {
        error = LineText(logicalStart) + "the section name is not closed with \"]\"";
        return false;
      }
      const std::u16string name(Trim(line.substr(1, close - 1)));
      current = nullptr;
      // A section that appears again adds its lines to the first one, so Find never has two
      // candidates.
      for (RawSection& s : raw)
        if (SameName(s.name, name)) current = &s;
      if (!current) current = &raw.emplace_back(RawSection{name, {}});
    } else {
      if (!current) {
        error = LineText(logicalStart) + "text outside a section";
        return false;
      }
      RawLine entry;
      entry.line = logicalStart;
      if (!SplitFields(line, entry, error)) return false;
      current->lines.push_back(std::move(entry));
    }
    logical.clear();
  }

  // Collected from the whole text before anything is replaced, because [Strings] may stand after
  // the sections that use it.
  std::map<std::u16string, std::u16string> strings;
  for (const RawSection& s : raw) {
    if (!SameName(s.name, u"Strings")) continue;
    for (const RawLine& l : s.lines) {
      if (!l.hasKey) continue;
      std::u16string key = l.key, value;
      for (char16_t& c : key) c = win32::UpperCase(c);
      // An unquoted value with commas was split into fields and is put together again; "A, B"
      // becomes "A,B", without the blank.
      for (std::size_t i = 0; i < l.values.size(); ++i) value += (i ? u"," : u"") + l.values[i];
      // emplace does not overwrite, so the first definition of a name wins.
      strings.emplace(key, value);
    }
  }
  for (RawSection& s : raw) {
    Section section{s.name, {}};
    const bool isStrings = SameName(s.name, u"Strings");
    for (RawLine& l : s.lines) {
      InfEntry entry{std::move(l.key), std::move(l.values), l.line};
      if (!isStrings) {
        // Replacing after the split means that a comma or "=" inside a string value cannot create
        // new fields. Section names are not replaced.
        if (!Substitute(entry.key, strings, entry.line, error)) return false;
        for (std::u16string& v : entry.values)
          if (!Substitute(v, strings, entry.line, error)) return false;
      }
      section.entries.push_back(std::move(entry));
    }
    inf.sections_.push_back(std::move(section));
  }
  return true;
}

// The pointer leads into sections_ and is good only until the next Parse into this object.
const InfFile::Section* InfFile::Find(std::u16string_view name) const {
  for (const Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

bool InfFile::HasSection(std::u16string_view name) const { return Find(name) != nullptr; }

// A missing section reads as an empty one, so callers can loop without a check; those that must
// tell the two apart ask HasSection.
const std::vector<InfEntry>& InfFile::Entries(std::u16string_view section) const {
  static const std::vector<InfEntry> kNone;
  const Section* s = Find(section);
  return s ? s->entries : kNone;
}

// The first matching line counts. A key with an empty value gives an empty text, a missing key
// gives nullopt.
std::optional<std::u16string> InfFile::Value(std::u16string_view section, std::u16string_view key) const {
  for (const InfEntry& e : Entries(section))
    if (SameName(e.key, key)) return e.values.empty() ? std::u16string() : e.values.front();
  return std::nullopt;
}

// Gathers the values of every line with the key, in file order. Empty ones are dropped, which
// DriverInstall relies on when it looks at the first character of an item.
std::vector<std::u16string> InfFile::Values(std::u16string_view section, std::u16string_view key) const {
  std::vector<std::u16string> values;
  for (const InfEntry& e : Entries(section))
    if (SameName(e.key, key))
      for (const std::u16string& v : e.values)
        if (!v.empty()) values.push_back(v);
  return values;
}

std::u16string InfFile::Class() const { return Value(u"Version", u"Class").value_or(u""); }

std::vector<InfModel> InfFile::Models() const {
  std::vector<InfModel> models;
  for (const InfEntry& maker : Entries(u"Manufacturer")) {
    if (maker.values.empty() || maker.values.front().empty()) continue;
    const std::u16string& base = maker.values.front();
    std::u16string section = base;
    // With "Maker, NTamd64, NTamd64.10.0" the sections Maker.NTamd64 and Maker.NTamd64.10.0 are
    // tried in turn and the last one that exists is used; if neither does, plain Maker is.
    for (std::size_t i = 1; i < maker.values.size(); ++i) {
      const std::u16string& decoration = maker.values[i];
      const std::u16string_view head = std::u16string_view(decoration).substr(0, 7);
      if (SameName(head, kDecoration) && HasSection(base + u"." + decoration)) section = base + u"." + decoration;
    }
    for (const InfEntry& line : Entries(section)) {
      if (line.key.empty() || line.values.empty() || line.values.front().empty()) continue;
      InfModel model;
      model.manufacturer = maker.key.empty() ? base : maker.key;
      model.name = line.key;
      model.installSection = line.values.front();
      // A model line reads "name = install section, id, id, ..."; everything after the first value
      // is an id, in the file's order.
      model.hardwareIds.assign(line.values.begin() + 1, line.values.end());
      models.push_back(std::move(model));
    }
  }
  return models;
}

// Models of all manufacturers are searched in file order and the first name that matches is
// returned.
std::optional<InfModel> InfFile::FindModel(std::u16string_view name) const {
  for (InfModel& m : Models())
    if (SameName(m.name, name)) return std::move(m);
  return std::nullopt;
}

// A line for the copy section itself goes before DefaultDestDir, and among equal keys the last
// line wins. `id` may already be overwritten when a number is refused, so read it only on true.
bool InfFile::Destination(std::u16string_view copySection, std::uint32_t& id, std::u16string& subfolder,
                          std::string& error) const {
  std::optional<std::u16string> found;
  const InfEntry* entry = nullptr;
  for (const InfEntry& e : Entries(u"DestinationDirs"))
    if (SameName(e.key, copySection)) entry = &e;
  if (!entry)
    for (const InfEntry& e : Entries(u"DestinationDirs"))
      if (SameName(e.key, u"DefaultDestDir")) entry = &e;
  if (!entry || entry->values.empty()) {
    error = "no destination for the files of " + win32::Utf16ToUtf8(copySection) + " in [DestinationDirs]";
    return false;
  }
  if (!ParseNumber(entry->values.front(), id) ||
      (id != kDirIdWindows && id != kDirIdSystem && id != kDirIdDrivers && id != kDirIdPrinterDriver)) {
    error = LineText(entry->line) + "the directory id " + win32::Utf16ToUtf8(entry->values.front()) +
            " is not one of 10, 11, 12, 66000";
    return false;
  }
  subfolder = entry->values.size() > 1 ? entry->values[1] : u"";
  return true;
}

// The amd64 list is asked first, and its line decides even if it names no folder. An empty result
// means the package's root or a file that is not listed.
std::u16string InfFile::SourceFolder(std::u16string_view file) const {
  for (const std::u16string_view section : {u"SourceDisksFiles.amd64", u"SourceDisksFiles"})
    for (const InfEntry& e : Entries(section))
      if (SameName(e.key, file)) return e.values.size() > 1 ? e.values[1] : u"";
  return u"";
}

std::vector<std::u16string> InfFile::PackageFiles() const {
  std::vector<std::u16string> files;
  for (const std::u16string_view section : {u"SourceDisksFiles.amd64", u"SourceDisksFiles"})
    for (const InfEntry& e : Entries(section)) {
      if (e.key.empty()) continue;
      const std::u16string folder = e.values.size() > 1 ? e.values[1] : u"";
      const std::u16string path = folder.empty() ? e.key : folder + u"\\" + e.key;
      bool known = false;
      // A file in both lists with the same folder is reported once; with different folders both
      // paths stay.
      for (const std::u16string& f : files) known = known || SameName(f, path);
      if (!known) files.push_back(path);
    }
  return files;
}

// `install` is reset first and filled step by step, so on false it may hold part of the result.
bool InfFile::DriverInstall(const InfModel& model, InfDriverInstall& install, std::string& error) const {
  install = {};
  const std::u16string decorated = model.installSection + u"." + kDecoration;
  // The amd64 section replaces the plain one; the two are not merged.
  install.section = HasSection(decorated) ? decorated : model.installSection;
  if (!HasSection(install.section)) {
    error = "the install section " + win32::Utf16ToUtf8(model.installSection) + " of the model " +
            win32::Utf16ToUtf8(model.name) + " is missing";
    return false;
  }
  for (const std::u16string& item : Values(install.section, u"CopyFiles")) {
    // "@file" names a single file directly, without a copy section, so it keeps its name and goes
    // to the default destination.
    if (item.front() == u'@') {
      InfCopyFile file;
      file.source = file.target = item.substr(1);
      if (!Destination(u"DefaultDestDir", file.directoryId, file.subfolder, error)) return false;
      file.sourceFolder = SourceFolder(file.source);
      install.files.push_back(std::move(file));
      continue;
    }
    if (!HasSection(item)) {
      error = "the copy section " + win32::Utf16ToUtf8(item) + " is missing";
      return false;
    }
    std::uint32_t id = 0;
    std::u16string subfolder;
    if (!Destination(item, id, subfolder, error)) return false;
    for (const InfEntry& line : Entries(item)) {
      if (!line.key.empty() || line.values.empty() || line.values.front().empty()) {
        error = LineText(line.line) + "a copy line names no file";
        return false;
      }
      InfCopyFile file;
      file.target = line.values.front();
      // A copy line reads "target, source"; without a source the file has the same name in the
      // package.
      file.source = line.values.size() > 1 && !line.values[1].empty() ? line.values[1] : file.target;
      file.sourceFolder = SourceFolder(file.source);
      file.directoryId = id;
      file.subfolder = subfolder;
      install.files.push_back(std::move(file));
    }
  }
  for (const std::u16string& item : Values(install.section, u"AddReg")) {
    if (!HasSection(item)) {
      error = "the registry section " + win32::Utf16ToUtf8(item) + " is missing";
      return false;
    }
    for (const InfEntry& line : Entries(item)) {
      InfRegValue value;
      if (!line.key.empty() || line.values.size() < 2) {
        error = LineText(line.line) + "a registry line needs a root and a key";
        return false;
      }
      value.root = line.values[0];
      bool known = false;
      for (const std::u16string_view root : {u"HKLM", u"HKCU", u"HKCR", u"HKU"})
        known = known || SameName(root, value.root);
      if (!known) {
        error = LineText(line.line) + "the registry root " + win32::Utf16ToUtf8(value.root) +
                " is not one of HKLM, HKCU, HKCR, HKU";
        return false;
      }
      value.key = line.values[1];
      if (line.values.size() > 2) value.name = line.values[2];
      // Empty or absent flags keep the default of InfRegValue.
      if (line.values.size() > 3 && !line.values[3].empty() && !ParseNumber(line.values[3], value.flags)) {
        error = LineText(line.line) + "the registry flags " + win32::Utf16ToUtf8(line.values[3]) + " are not a number";
        return false;
      }
      if (line.values.size() > 4) value.data.assign(line.values.begin() + 4, line.values.end());
      // REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ and REG_DWORD values (a number).
      const std::uint32_t type = value.flags & 0xFFFF0001u;
      std::uint32_t number = 0;
      // The mask keeps the upper half and the lowest bit, so other low bits do not affect the
      // check: 0x00010002 counts as 0x10000 and passes, while 1 is refused. For a DWORD the first
      // data field must be a number; `number` serves only this check.
      if ((type != 0 && type != 0x10000u && type != 0x20000u && type != 0x10001u) ||
          (type == 0x10001u && !value.data.empty() && !ParseNumber(value.data.front(), number))) {
        error = LineText(line.line) + "the registry value " + win32::Utf16ToUtf8(value.name) +
                " has a type or data that is not supported";
        return false;
      }
      install.registry.push_back(std::move(value));
    }
  }
  // These four are optional, and a missing one becomes an empty text.
  install.driverFile = Value(install.section, u"DriverFile").value_or(u"");
  install.dataFile = Value(install.section, u"DataFile").value_or(u"");
  install.configFile = Value(install.section, u"ConfigFile").value_or(u"");
  install.helpFile = Value(install.section, u"HelpFile").value_or(u"");
  // With several LanguageMonitor lines each must be complete, and the last one is kept.
  for (const InfEntry& e : Entries(install.section)) {
    if (!SameName(e.key, u"LanguageMonitor")) continue;
    if (e.values.size() < 2 || e.values[0].empty() || e.values[1].empty()) {
      error = LineText(e.line) + "LanguageMonitor needs a name and a module";
      return false;
    }
    install.monitorName = e.values[0];
    install.monitorModule = e.values[1];
  }
  return true;
}

}  // namespace sys
