// Accelerator tables of a module's resources (LoadAcceleratorsW) and their use in a message loop
// (TranslateAcceleratorW).
#include <memory>
#include <mutex>
#include <vector>

#include "trace/Trace.h"
#include "ui/WinUser.h"

struct HACCEL__ {
  struct Entry {
    WORD flags = 0, key = 0, command = 0;
  };
  std::vector<Entry> entries;
};

namespace ui {
namespace {

// The tables loaded, kept for the life of the process as Windows keeps a module's tables.
struct Tables {
  std::mutex lock;
  std::vector<std::unique_ptr<HACCEL__>> tables;
};
Tables& TheTables() {
  static Tables* tables = new Tables();
  return *tables;
}

bool IsTable(HACCEL table) {
  Tables& t = TheTables();
  std::lock_guard hold(t.lock);
  for (const auto& known : t.tables)
    if (known.get() == table) return true;
  return false;
}

}  // namespace
}  // namespace ui

HACCEL LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName) {
  HRSRC found = FindResourceW(hInstance, lpTableName, RT_ACCELERATOR);
  if (!found) return nullptr;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(hInstance, found)));
  const DWORD size = SizeofResource(hInstance, found);
  // Each entry: flags, key, command and a padding word, little-endian.
  if (!bytes || size == 0 || size % 8 != 0) {
    TRACE_ERROR("LoadAcceleratorsW: a table of %u bytes is no accelerator table", size);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto table = std::make_unique<HACCEL__>();
  for (DWORD at = 0; at < size; at += 8) {
    auto word = [&](DWORD offset) { return static_cast<WORD>(bytes[at + offset] | (bytes[at + offset + 1] << 8)); };
    table->entries.push_back({word(0), word(2), word(4)});
  }
  ui::Tables& t = ui::TheTables();
  std::lock_guard hold(t.lock);
  t.tables.push_back(std::move(table));
  return t.tables.back().get();
}

int TranslateAcceleratorW(HWND, HACCEL hAccTable, tagMSG* lpMsg) {
  if (!hAccTable || !lpMsg || !ui::IsTable(hAccTable)) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return 0;
  }
  return 0;
}
