/*
 * Exercises the registry through its Win32 calls, from value bytes, names and rights to deletion,
 * notification and damage to the store. Behaviour between processes is tested with child roles: a
 * test starts one by name, the child works on the registry, and its exit code tells the test which
 * step failed, 0 meaning none. Parent and children meet in the same store, except where a role is
 * given a machine root of its own. Since keys outlive the handles that made them, tests that
 * depend on a fresh key clear it first.
 */
#include "win32/Registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace {

using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

// Writes the low byte of each unit first, as Windows stores UTF-16: u"abc" becomes 61 00 62 00 63
// 00, six bytes, or eight with the terminator.
std::vector<BYTE> Utf16Bytes(std::u16string_view s, bool terminator) {
  std::vector<BYTE> bytes;
  for (char16_t c : s) {
    bytes.push_back(static_cast<BYTE>(c & 0xff));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A value as it is written and as it must read back, byte for byte.
struct TypedValue {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> bytes;
};

// One value of each type, in the byte form Windows gives it.
std::vector<TypedValue> TypedValues() {
  // The null is added separately because a literal with a null inside would be cut there on
  // conversion to a string. The 19 characters, this null and the terminator make 21 units, or 42
  // bytes.
  std::u16string multi = u"ISO ID-1 Retransfer";
  multi += u'\0';  // then the empty string that ends the list
  // The list includes the awkward cases: a string without a terminator, which must not gain one,
  // binary data with zero bytes at both ends, a value of no bytes at all, and the default value,
  // whose name is empty.
  return {
      {u"Text", REG_SZ, Utf16Bytes(u"http://A1B2.localhost:8631", true)},
      {u"Unterminated", REG_SZ, Utf16Bytes(u"abc", false)},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%ProgramData%\\Mirelda", true)},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(multi, true)},
      {u"Dword", REG_DWORD, {0x58, 0x02, 0x00, 0x00}},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Binary", REG_BINARY, {0x00, 0xff, 0x10, 0x00}},
      {u"EmptyBinary", REG_BINARY, {}},
      {u"", REG_SZ, Utf16Bytes(u"default value", true)},
  };
}

// Shared by the child that writes the values and the test that reads them.
constexpr const char16_t* kTypesKey = u"SOFTWARE\\Vlq07Tests\\Types";

// Sets a REG_SZ value (with its terminator) in a key created when missing.
LSTATUS SetText(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  // The size passed on includes the two bytes of the terminator, as Windows expects for REG_SZ.
  auto bytes = Utf16Bytes(text, true);
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_SZ, bytes.data(),
                         static_cast<DWORD>(bytes.size()));
}

// Returns "?" when the value cannot be read, which makes a failed comparison show the reason. Text
// longer than the buffer also ends that way.
std::u16string ReadText(HKEY key, const char16_t* name) {
  WCHAR buffer[256] = {};
  // One unit is held back so that the zeroed buffer still ends in a null, even for a value stored
  // without one.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) return u"?";
  // The size counts the stored terminator: "ok" takes 6 bytes, so the string has 3 units, and
  // going through c_str() cuts it back to 2.
  return std::u16string(buffer, size / sizeof(WCHAR)).c_str();
}

// Removes what an earlier run in this process left under a test's key.
void Clear(const std::u16string& path) {
  // A key that does not exist yet is fine, as on a first run. A failed ASSERT leaves only this
  // helper, not the test that called it.
  LSTATUS err = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  ASSERT_TRUE(err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND) << err;
}

// The caller closes the handle. EXPECT is used because ASSERT needs a function that returns
// nothing; after a failure the test goes on with the handle as the call left it.
HKEY Create(const std::u16string& path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS)
      << Utf16ToUtf8(path);
  return key;
}

}  // namespace

// Writes one value of each type in a process of its own, so the parent can only get them from the
// store and not from memory. The exit codes 1, 2 and 3 stand for create, set and close.
VLQ07_CHILD_ROLE(reg_write_types) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTypesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 1;
  for (const auto& v : TypedValues())
    if (RegSetValueExW(key, v.name, 0, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size())) != ERROR_SUCCESS)
      return 2;
  return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 3;
}

// Args: key path, value name, text.
VLQ07_CHILD_ROLE(reg_set_text) {
  return SetText(Utf8ToUtf16(args.at(0)), Utf8ToUtf16(args.at(1)), Utf8ToUtf16(args.at(2))) == ERROR_SUCCESS ? 0 : 1;
}

// Args: key path. Rewrites one large value again and again until killed; each version is 64 KiB
// of one repeated byte.
VLQ07_CHILD_ROLE(reg_rewrite_forever) {
  // The loop has no normal end: the role returns only when a call fails, so an exit code instead
  // of death by signal points to an error.
  std::u16string path = Utf8ToUtf16(args.at(0));
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 1;
  std::vector<BYTE> data(65536);
  for (unsigned round = 1;; ++round) {
    // The fill byte changes with each round and repeats after 256, so neighbouring versions differ
    // in every byte and a mix of two would show.
    std::memset(data.data(), static_cast<int>(round & 0xff), data.size());
    if (RegSetValueExW(key, u"Blob", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
      return 2;
    // Written after the blob, so a reader that sees round 5 knows that at least five versions of
    // the blob were written completely.
    DWORD r = round;
    if (RegSetValueExW(key, u"Round", 0, REG_DWORD, reinterpret_cast<BYTE*>(&r), sizeof r) != ERROR_SUCCESS) return 3;
  }
}

// Args: a machine root whose registry store file is damaged. Every call must report the damage.
VLQ07_CHILD_ROLE(reg_open_damaged) {
  // Set before the first registry call, so that this process opens its store under the given root;
  // the last argument replaces a value inherited from the parent.
  setenv("VLQ07_ROOT", args.at(0).c_str(), 1);
  HKEY key = nullptr;
  // Opening, creating and setting take different ways into the store, and both a machine and a
  // user key are tried. The calls run first and are judged afterwards, so an early failure does
  // not keep the later ones from running.
  LSTATUS open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key);
  LSTATUS create = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  DWORD v = 1;
  LSTATUS set = RegSetValueExW(HKEY_LOCAL_MACHINE, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
  if (open != ERROR_REGISTRY_CORRUPT) return 10;
  if (create != ERROR_REGISTRY_CORRUPT) return 11;
  if (set != ERROR_REGISTRY_CORRUPT) return 12;
  // Code 13 means that a call handed out a handle although it reported an error.
  return key == nullptr ? 0 : 13;
}

// Args: a machine root. Fills its registry and closes it cleanly.
VLQ07_CHILD_ROLE(reg_fill_root) {
  setenv("VLQ07_ROOT", args.at(0).c_str(), 1);
  // Two hundred keys with a value each give the database real content behind its header, which the
  // parent then overwrites.
  for (int i = 0; i < 200; ++i)
    if (SetText(u"SOFTWARE\\Fill\\Key" + Utf8ToUtf16(std::to_string(i)), u"V", u"some text") != ERROR_SUCCESS) return 1;
  return 0;
}

// Reads back what another process wrote and compares type, size and bytes for each entry of
// TypedValues.
TEST(Registry, EachTypeKeepsItsBytesAcrossProcesses) {
  Clear(kTypesKey);
  ASSERT_EQ(testsupport::RunChild("reg_write_types"), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTypesKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const auto& v : TypedValues()) {
    SCOPED_TRACE(Utf16ToUtf8(v.name));
    DWORD type = 0, size = 0;
    // Without a buffer the call succeeds and reports only type and size, which is how a caller
    // learns how much room to provide.
    ASSERT_EQ(RegQueryValueExW(key, v.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, v.type);
    ASSERT_EQ(size, v.bytes.size());
    // The buffer is 8 bytes too large and filled with 0xCC, and its full size is passed in. The
    // call must lower the size to that of the value; otherwise the 0xCC bytes would stay in the
    // comparison.
    std::vector<BYTE> data(size + 8, 0xCC);
    size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(key, v.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    data.resize(size);
    EXPECT_EQ(data, v.bytes);
  }
  // The null name is the default value, like the empty one.
  EXPECT_EQ(ReadText(key, nullptr), u"default value");
  RegCloseKey(key);
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  Clear(u"SOFTWARE\\Vlq07Tests\\Case");
  ASSERT_EQ(SetText(u"SOFTWARE\\Vlq07Tests\\Case\\MiXed\\Printers\\Card ONE", u"ProxyURL", u"first"), ERROR_SUCCESS);
  // The same key and value in another spelling. This must overwrite the first text and not add a
  // second key or value beside it.
  ASSERT_EQ(SetText(u"software\\VLQ07TESTS\\case\\mixed\\printers\\card one", u"PROXYURL", u"second"), ERROR_SUCCESS);

  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\vlq07tests\\CASE\\MIXED\\Printers\\CARD one", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  EXPECT_EQ(ReadText(key, u"proxyurl"), u"second");
  // One value, under the spelling it was created with.
  WCHAR name[64];
  // The length goes in as the room in characters and comes out as the name's length without the
  // terminator, so it has to be set again before each call.
  DWORD nameLength = ARRAYSIZE(name);
  ASSERT_EQ(RegEnumValueW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, nameLength), u"ProxyURL");
  nameLength = ARRAYSIZE(name);
  EXPECT_EQ(RegEnumValueW(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);

  // The key, too, keeps the spelling of its first creation, although it was later reached as
  // "mixed" and "MIXED".
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vlq07Tests\\Case", 0, KEY_READ, &key), ERROR_SUCCESS);
  nameLength = ARRAYSIZE(name);
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, nameLength), u"MiXed");
  RegCloseKey(key);
}

// Covers the ways to ask for a value's size and data: no buffer, one byte too few, an exact fit,
// and a buffer without a size.
TEST(Registry, QueryFollowsTheSizeProtocol) {
  Clear(u"SOFTWARE\\Vlq07Tests\\Query");
  HKEY key = Create(u"SOFTWARE\\Vlq07Tests\\Query");
  auto text = Utf16Bytes(u"0123456789", true);  // 22 bytes
  ASSERT_EQ(RegSetValueExW(key, u"Value", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(type, REG_SZ);

  BYTE buffer[32];
  // One byte less than the 22 needed. The call fails but still reports the full size, so the
  // caller can allocate and try again.
  size = 21;
  EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 22u);
  size = 22;
  EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer, text.data(), 22), 0);

  EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  // An unset default value is missing too.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // Starts with a value other than null, so the check below proves that a failed open clears the
  // caller's handle.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vlq07Tests\\Query\\Nope", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

// The first call has to make A, B and C at once; the second finds them again under another case.
TEST(Registry, CreateReportsNewOrExistingAndMakesTheWholePath) {
  Clear(u"SOFTWARE\\Vlq07Tests\\Create");
  HKEY key = nullptr;
  DWORD disposition = 0;
  const char16_t* path = u"SOFTWARE\\Vlq07Tests\\Create\\A\\B\\C";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  // The trailing backslash is accepted and adds no empty name to the path.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\vlq07tests\\create\\a\\b\\c\\", 0, nullptr, 0, KEY_READ,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  // The keys in between are ordinary keys that can be opened by themselves.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vlq07Tests\\Create\\A\\B", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Rights belong to the handle and not to the key: the same key refuses writing through one handle
// and reading through another.
TEST(Registry, HandlesKeepTheirRights) {
  HKEY writable = Create(u"SOFTWARE\\Vlq07Tests\\Rights");
  RegCloseKey(writable);
  HKEY reader = nullptr;
  // KEY_READ allows no change of values and no new subkeys, so the set, delete and create calls
  // below are refused even though the key itself is writable.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vlq07Tests\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExW(reader, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, u"V"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);

  HKEY setter = nullptr;
  // The reverse case: a handle opened only for setting values may write V but may not read it
  // back.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vlq07Tests\\Rights", 0, KEY_SET_VALUE, &setter),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(setter, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v), ERROR_SUCCESS);
  DWORD size = sizeof v;
  EXPECT_EQ(RegQueryValueExW(setter, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_ACCESS_DENIED);
  RegCloseKey(setter);
}

TEST(Registry, BadHandlesAndPathsAreRefused) {
  HKEY key = Create(u"SOFTWARE\\Vlq07Tests\\BadHandles");
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle is no longer known, so closing it again or querying through it gives an error.
  // The same goes for a number that was never handed out and for null.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(0x1234), u"V", nullptr, nullptr, nullptr, &size),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(nullptr, u"V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);

  HKEY out = nullptr;
  // A leading backslash and a doubled one both mean an empty name within the path. Unlike a
  // trailing backslash, they are refused when opening as well as when creating.
  for (const char16_t* path : {u"\\SOFTWARE", u"SOFTWARE\\\\Vlq07Tests"}) {
    SCOPED_TRACE(Utf16ToUtf8(path));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &out), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
              ERROR_BAD_PATHNAME);
  }
  // Windows limits a key name to 255 characters, so 256 is the first length that is refused.
  std::u16string longName(256, u'x');
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST(Registry, EnumeratesInOrderAndReportsSizes) {
  Clear(u"SOFTWARE\\Vlq07Tests\\Enum");
  HKEY key = Create(u"SOFTWARE\\Vlq07Tests\\Enum");
  // Created out of order and in mixed case. Sorting by the raw characters would put GAMMA before
  // beta; sorting by the folded names gives Alpha, beta, GAMMA.
  for (const char16_t* name : {u"beta", u"Alpha", u"GAMMA"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  DWORD one = 1;
  std::vector<BYTE> blob(40, 7);
  // The value names are deliberately out of alphabetical order, so the listing below can tell the
  // order of setting from a sorted one.
  ASSERT_EQ(RegSetValueExW(key, u"Zulu", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"LongerName", 0, REG_BINARY, blob.data(), 40), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Alpha", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);

  std::vector<std::u16string> keys;
  WCHAR name[32];
  for (DWORD i = 0;; ++i) {
    // Set again in each round, since the call replaces it with the length of the name it returned.
    DWORD length = ARRAYSIZE(name);
    FILETIME written{};
    LSTATUS err = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, &written);
    if (err == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(err, ERROR_SUCCESS);
    // The upper half of a present-day FILETIME is not zero, so this catches a time that was never
    // filled in.
    EXPECT_NE(written.dwHighDateTime, 0u);
    keys.emplace_back(name, length);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"GAMMA"}));

  std::vector<std::u16string> values;
  for (DWORD i = 0;; ++i) {
    DWORD length = ARRAYSIZE(name);
    LSTATUS err = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (err == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(err, ERROR_SUCCESS);
    values.emplace_back(name, length);
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"Zulu", u"LongerName", u"Alpha"}));

  // A name buffer without room for the terminator is too small.
  DWORD length = 5;
  // The first key is "Alpha": 5 characters need room for 6 with the terminator.
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = ARRAYSIZE(name);
  BYTE small[8];
  DWORD size = sizeof small;
  // Index 1 is LongerName, whose 40 bytes do not fit in 8. The name fits, so the error concerns
  // the data, and the size needed comes back.
  EXPECT_EQ(RegEnumValueW(key, 1, name, &length, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 40u);

  DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &valueCount, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  // The longest key names, Alpha and GAMMA, have 5 characters, the longest value name, LongerName,
  // has 10, and the largest value is the blob of 40 bytes. Lengths of names leave out the
  // terminator.
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKey, 5u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxValueName, 10u);
  EXPECT_EQ(maxValue, 40u);
  RegCloseKey(key);
}

// Goes through the kinds of deletion in turn on one key: a value, a key with and without subkeys,
// a whole tree, and the contents of a key that itself stays.
TEST(Registry, DeletesKeysValuesAndTrees) {
  Clear(u"SOFTWARE\\Vlq07Tests\\Delete");
  HKEY root = Create(u"SOFTWARE\\Vlq07Tests\\Delete");
  // Makes Mirelda, Orvanta and Deep in one call. The handle to the lowest key stays open while its
  // tree is deleted.
  HKEY deep = Create(u"SOFTWARE\\Vlq07Tests\\Delete\\Mirelda\\Orvanta\\Deep");
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(deep, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteValueW(deep, u"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(root, u"Mirelda"), ERROR_ACCESS_DENIED);  // it has subkeys
  EXPECT_EQ(RegDeleteKeyW(root, u"Nothing"), ERROR_FILE_NOT_FOUND);
  // Succeeds where RegDeleteKeyW was refused, because the subkeys go too. The name is given in
  // another case than it was created with.
  ASSERT_EQ(RegDeleteTreeW(root, u"MIRELDA"), ERROR_SUCCESS);

  // The open handle now names a deleted key.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(deep, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size), ERROR_KEY_DELETED);
  // Writing through the old handle must fail as well and must not bring the key back.
  EXPECT_EQ(RegSetValueExW(deep, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
  RegCloseKey(deep);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(root, u"Mirelda\\Orvanta", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);

  // A key of the same name made again is a new key, and the old handle stays deleted.
  HKEY again = Create(u"SOFTWARE\\Vlq07Tests\\Delete\\Mirelda");
  EXPECT_EQ(RegQueryValueExW(again, u"V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(again);
  EXPECT_EQ(RegDeleteKeyW(root, u"Mirelda"), ERROR_SUCCESS);

  // With no subkey, the tree deletion empties the key and keeps it.
  RegCloseKey(Create(u"SOFTWARE\\Vlq07Tests\\Delete\\Sub1"));
  ASSERT_EQ(RegSetValueExW(root, u"Top", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(root, nullptr), ERROR_SUCCESS);
  // Both start at 9, so the zeros expected below can only come from the call.
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);

  RegCloseKey(Create(u"SOFTWARE\\Vlq07Tests\\Delete\\Services\\TessalyUSBLan\\Enum"));
  // Removes the named key with everything below it but not the key above, so Services has to
  // remain.
  EXPECT_EQ(SHDeleteKeyW(root, u"Services\\TessalyUSBLan"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(root, u"Services\\TessalyUSBLan", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(root, u"Services", 0, KEY_READ, &gone), ERROR_SUCCESS);
  RegCloseKey(gone);
  RegCloseKey(root);
}

// HKEY_CLASSES_ROOT leads to SOFTWARE\Classes of the machine: a value written by the long path is
// read through the short one.
TEST(Registry, ClassesRootIsTheMachineClassesKey) {
  ASSERT_EQ(SetText(u"SOFTWARE\\Classes\\CLSID\\{0}\\InprocServer32", u"", u"vlq07MSRenderer.dll"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{0}\\InprocServer32", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(key, u""), u"vlq07MSRenderer.dll");
  RegCloseKey(key);
  // The user's keys are apart from the machine's.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Classes\\CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// The events are checked with waits that either allow ten seconds for a change to arrive or do not
// wait at all. A second watch on an unrelated key, the probe, shows when it is fair to say that
// the first one did not fire.
TEST(Registry, ChangeNotificationFiresOnceAndIsArmedAgain) {
  const std::u16string ports = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Vlq07Tests\\Ports";
  Clear(ports);
  HKEY watched = Create(ports, KEY_READ);
  HKEY other = Create(u"SOFTWARE\\Vlq07Tests\\NotifyProbe", KEY_READ);
  // The second argument FALSE makes the events reset themselves: a successful wait clears them, so
  // the next wait sees only a new signal.
  HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(changed, nullptr);
  constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
  const std::string portKey = Utf16ToUtf8(ports) + "\\USB001";

  // A value written by another process, below the watched key.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, kFilter, changed, TRUE), ERROR_SUCCESS);
  // USB001 does not exist yet, so this creates the subkey and sets its value; either change
  // matches the filter.
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {portKey, "Device Path", "\\\\?\\usb#1"}), 0);
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);

  // Not armed again: the next change sets nothing. The probe watch, armed after that change and
  // fired by a later one, shows the watch thread has looked past it.
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {portKey, "Device Path", "\\\\?\\usb#2"}), 0);
  ASSERT_EQ(RegNotifyChangeKeyValue(other, FALSE, kFilter, probe, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {"SOFTWARE\\Vlq07Tests\\NotifyProbe", "V", "1"}), 0);
  ASSERT_EQ(WaitForSingleObject(probe, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Armed again, a new subkey (a name change) fires it.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, kFilter, changed, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {Utf16ToUtf8(ports) + "\\USB002", "Device Path", "x"}), 0);
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);

  // Without the subtree, a value change in a subkey is not the key's change; a subkey of its own is.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, kFilter, changed, TRUE), ERROR_SUCCESS);
  // Both watches are armed before the two writes. The journal keeps their order, so once the probe
  // has fired for the second write, the first one has been looked at too and the zero wait below
  // is conclusive.
  ASSERT_EQ(RegNotifyChangeKeyValue(other, FALSE, kFilter, probe, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {portKey, "Device Path", "\\\\?\\usb#3"}), 0);
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {"SOFTWARE\\Vlq07Tests\\NotifyProbe", "V", "2"}), 0);
  ASSERT_EQ(WaitForSingleObject(probe, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // USB003 is a new direct subkey, so the watched key's own list of names changes.
  ASSERT_EQ(testsupport::RunChild("reg_set_text", {Utf16ToUtf8(ports) + "\\USB003", "Device Path", "y"}), 0);
  EXPECT_EQ(WaitForSingleObject(changed, 10000), WAIT_OBJECT_0);

  // Closing the key ends an armed watch and sets its event.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, TRUE, kFilter, changed, TRUE), ERROR_SUCCESS);
  RegCloseKey(watched);
  // No time is allowed here: the event has to be set by the time RegCloseKey returns.
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0);

  // A filter of zero could never match, and an asynchronous watch without an event could tell
  // nobody, so both are refused. A handle opened without the right to be notified is refused for
  // that reason alone.
  EXPECT_EQ(RegNotifyChangeKeyValue(other, TRUE, 0, probe, TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(other, TRUE, kFilter, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  HKEY noNotify = Create(u"SOFTWARE\\Vlq07Tests\\NotifyProbe", KEY_QUERY_VALUE);
  EXPECT_EQ(RegNotifyChangeKeyValue(noNotify, TRUE, kFilter, probe, TRUE), ERROR_ACCESS_DENIED);
  RegCloseKey(noNotify);
  RegCloseKey(other);
  CloseHandle(changed);
  CloseHandle(probe);
}

// With no event and the last argument FALSE, the call itself blocks until the change comes, which
// is why the write needs a thread of its own.
TEST(Registry, SynchronousNotificationReturnsAfterTheChange) {
  HKEY key = Create(u"SOFTWARE\\Vlq07Tests\\SyncNotify", KEY_READ);
  std::thread writer([] {
    // The change comes while the caller waits (or before it starts waiting, which the journal
    // does not count: the watch begins at the call).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetText(u"SOFTWARE\\Vlq07Tests\\SyncNotify", u"V", u"x");
  });
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
  writer.join();
  RegCloseKey(key);
}

// Kills a process that is rewriting a 64 KiB value and checks that the value left behind is one
// version and not parts of two.
TEST(Registry, AKilledWriterLeavesWholeValues) {
  Clear(u"SOFTWARE\\Vlq07Tests\\Killed");
  const std::string path = "SOFTWARE\\Vlq07Tests\\Killed";
  pid_t child = testsupport::StartChild("reg_rewrite_forever", {path});
  ASSERT_GT(child, 0);
  // Let it write a few rounds, then kill it in the middle of its work.
  HKEY key = nullptr;
  DWORD round = 0;
  // Waits up to 1000 times 10 ms, about ten seconds, for the fifth round. The key may not exist at
  // first, so opening it is tried again until it succeeds.
  for (int i = 0; i < 1000 && round < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!key && RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToUtf16(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      key = nullptr;
    DWORD size = sizeof round;
    if (key) RegQueryValueExW(key, u"Round", nullptr, nullptr, reinterpret_cast<BYTE*>(&round), &size);
  }
  ASSERT_GE(round, 5u) << "the writer did not get going";
  // SIGKILL cannot be caught, so the writer has no chance to finish or clean up. The helper
  // reports death by signal as 128 plus its number, here 137.
  kill(child, SIGKILL);
  EXPECT_EQ(testsupport::WaitChild(child), 128 + SIGKILL);

  // Larger than the value, so a wrong size shows up as a size and not as ERROR_MORE_DATA.
  std::vector<BYTE> data(70000);
  DWORD size = static_cast<DWORD>(data.size());
  ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
  ASSERT_EQ(size, 65536u);
  // A version consists of one repeated byte, so a single byte that differs from the first means
  // that two versions were mixed.
  for (DWORD i = 1; i < size; ++i) ASSERT_EQ(data[i], data[0]) << "torn at byte " << i;
  // And the store takes new writes.
  EXPECT_EQ(SetText(Utf8ToUtf16(path), u"After", u"ok"), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Runs against temporary roots, so the damage does not reach the store the other tests use.
TEST(Registry, ADamagedStoreGivesAnErrorNotACrash) {
  struct Damage {
    const char* name;
    bool fillFirst;         // a real store is made first, then damaged
    std::size_t keepBytes;  // bytes of the file left as they were
  };
  // In the first case the file is garbage from its first byte. In the second the first 100 bytes,
  // the length of SQLite's file header, stay intact, so the file still looks like a database and
  // the damage lies behind the header.
  for (const Damage& d : {Damage{"garbage file", false, 0}, Damage{"garbage after the header", true, 100}}) {
    SCOPED_TRACE(d.name);
    std::string root = testsupport::MakeTempFolder("damaged");
    std::string file = root + "/registry/registry.db";
    if (d.fillFirst) {
      ASSERT_EQ(testsupport::RunChild("reg_fill_root", {root}), 0);
    } else {
      ASSERT_TRUE(win32::CreateFolders(root + "/registry"));
      std::ofstream(file, std::ios::binary) << "";
    }
    std::string bytes = testsupport::ReadFileBytes(file);
    // An empty file is grown to 64 KiB, so there is something to overwrite in both cases; a larger
    // one keeps its size.
    bytes.resize(std::max<std::size_t>(bytes.size(), 65536));
    // The garbage is computed from the position and so is the same in each run: byte 0 becomes 5A,
    // and byte 1 becomes EF ^ 5A = B5.
    for (std::size_t i = d.keepBytes; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) ^ 0x5A);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // The calls run in a child, so that a crash would show up as a wrong exit code and not end the
    // whole test program.
    EXPECT_EQ(testsupport::RunChild("reg_open_damaged", {root}), 0);
  }
}
