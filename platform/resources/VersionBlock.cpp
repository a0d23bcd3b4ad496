/*
 * Builds a version block as bytes and finds values in one. Building first makes a tree of Node
 * objects, then Write lays it out depth first, filling in each length once the children are
 * written. Searching makes no tree: FindVersionValue walks the bytes, and ParseBlock checks each
 * block against the end of what encloses it before its contents are used. Both sides count offsets
 * from the start of the whole block and round them up to 4, so their padding rules must change
 * together.
 */
#include "resources/VersionBlock.h"

#include <cstdio>
#include <cstring>

#include "resources/Version.h"

namespace resources {
namespace {

struct Node {
  std::u16string key;
  WORD type = 1;
  WORD valueLength = 0;  // characters for text, bytes for binary
  std::vector<std::uint8_t> value;
  std::vector<Node> children;
};

void Pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

void PutWord(std::vector<std::uint8_t>& out, WORD w) {
  out.push_back(static_cast<std::uint8_t>(w));
  out.push_back(static_cast<std::uint8_t>(w >> 8));
}

void PutText(std::vector<std::uint8_t>& out, std::u16string_view s) {
  for (char16_t c : s) PutWord(out, c);
  PutWord(out, 0);
}

// Blocks start 4-aligned (the whole block is, and every block is padded before its start).
void Write(const Node& node, std::vector<std::uint8_t>& out) {
  Pad4(out);
  std::size_t start = out.size();
  PutWord(out, 0);
  PutWord(out, node.valueLength);
  PutWord(out, node.type);
  PutText(out, node.key);
  Pad4(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) Write(child, out);
  // Padding before a child counts towards this length, but padding after this block does not, so a
  // reader has to round up itself to reach the next sibling.
  WORD length = static_cast<WORD>(out.size() - start);
  out[start] = static_cast<std::uint8_t>(length);
  out[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

Node TextNode(std::u16string key, std::u16string_view text) {
  Node n{std::move(key), 1, static_cast<WORD>(text.size() + 1), {}, {}};
  PutText(n.value, text);
  return n;
}

void ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
  DWORD parts[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (char c : text) {
    if (c == '.') {
      // A fourth dot ends the scan before parts[4] could be written.
      if (++i == 4) break;
    } else if (c >= '0' && c <= '9') {
      parts[i] = (parts[i] * 10 + static_cast<DWORD>(c - '0')) & 0xFFFF;
    }
  }
  ms = parts[0] << 16 | parts[1];
  ls = parts[2] << 16 | parts[3];
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

bool SameKey(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

WORD Word(const std::uint8_t* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

struct Parsed {
  std::size_t end = 0;  // one past the block
  std::u16string key;
  std::size_t valueAt = 0;
  std::size_t valueBytes = 0;
  WORD valueLength = 0;
  std::size_t childrenAt = 0;
};

// Parses the block at `at` inside [0, limit).
bool ParseBlock(const std::uint8_t* b, std::size_t at, std::size_t limit, Parsed& p) {
  if (at + 6 > limit) return false;
  std::size_t length = Word(b + at);
  // The check above ensures that limit - at cannot wrap. The minimum of 6 also makes the sibling
  // walk in FindVersionValue move forward each time.
  if (length < 6 || length > limit - at) return false;
  p.end = at + length;
  p.valueLength = Word(b + at + 2);
  WORD type = Word(b + at + 4);
  std::size_t pos = at + 6;
  p.key.clear();
  for (;;) {
    if (pos + 2 > p.end) return false;
    char16_t c = Word(b + pos);
    pos += 2;
    if (!c) break;
    p.key.push_back(c);
  }
  pos = (pos + 3) / 4 * 4;
  p.valueAt = pos;
  p.valueBytes = type == 1 ? std::size_t{p.valueLength} * 2 : p.valueLength;
  // Rounding may carry pos past the end of a block that has only a key: "VarFileInfo" alone ends
  // at byte 30 and pos becomes 32. That is accepted as long as there is no value.
  if (p.valueBytes > 0 && (pos > p.end || p.valueBytes > p.end - pos)) return false;
  p.childrenAt = (pos + p.valueBytes + 3) / 4 * 4;
  return true;
}

}  // namespace

std::vector<std::uint8_t> BuildVersionBlock(const VersionInfoSpec& spec) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  ParseVersion(spec.fileVersion, fixed.dwFileVersionMS, fixed.dwFileVersionLS);
  ParseVersion(spec.productVersion, fixed.dwProductVersionMS, fixed.dwProductVersionLS);
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = spec.fileType;

  Node root{u"VS_VERSION_INFO", 0, sizeof fixed, {}, {}};
  root.value.resize(sizeof fixed);
  std::memcpy(root.value.data(), &fixed, sizeof fixed);

  auto tables = spec.translations;
  // Only the copy gets the default table, so the test of spec.translations below still sees an
  // empty list.
  if (tables.empty()) tables.push_back({0x0409, 0x04b0});
  Node stringInfo{u"StringFileInfo", 1, 0, {}, {}};
  for (auto [language, codePage] : tables) {
    char key[9];
    // Eight hex digits and the NUL fill the array exactly: 0x0409 and 0x04b0 give "040904b0".
    std::snprintf(key, sizeof key, "%04x%04x", language, codePage);
    Node table{std::u16string(key, key + 8), 1, 0, {}, {}};
    for (const auto& [name, text] : spec.strings) table.children.push_back(TextNode(name, text));
    stringInfo.children.push_back(std::move(table));
  }
  root.children.push_back(std::move(stringInfo));

  if (!spec.translations.empty()) {
    Node translation{u"Translation", 0, static_cast<WORD>(4 * spec.translations.size()), {}, {}};
    for (auto [language, codePage] : spec.translations) {
      PutWord(translation.value, language);
      PutWord(translation.value, codePage);
    }
    Node varInfo{u"VarFileInfo", 1, 0, {}, {}};
    varInfo.children.push_back(std::move(translation));
    root.children.push_back(std::move(varInfo));
  }
  std::vector<std::uint8_t> out;
  Write(root, out);
  return out;
}

bool FindVersionValue(const std::uint8_t* block, std::size_t size, std::u16string_view path, const void** value,
                      UINT* length) {
  if (!block) return false;
  Parsed node;
  if (!ParseBlock(block, 0, size, node)) return false;
  while (!path.empty()) {
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    if (path.empty()) break;
    std::size_t slash = path.find(u'\\');
    std::u16string_view key = path.substr(0, slash);
    // The rest keeps its leading backslash, which the next round strips; a path of backslashes
    // alone ends at the root's value.
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash);
    bool found = false;
    for (std::size_t at = node.childrenAt; at < node.end;) {
      Parsed child;
      if (!ParseBlock(block, at, node.end, child)) return false;
      if (SameKey(child.key, key)) {
        // The child's end now bounds the search one level down.
        node = child;
        found = true;
        break;
      }
      at = (child.end + 3) / 4 * 4;
    }
    if (!found) return false;
  }
  if (value) *value = block + node.valueAt;
  if (length) *length = node.valueLength;
  return true;
}

}  // namespace resources
