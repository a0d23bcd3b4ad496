/*
 * Finds the module that contains this very function, reads that file's version block and copies
 * two of its strings out. Both outputs are assigned after the last step that can fail, so they
 * change together or keep the caller's values.
 */
#include "filters/MSRenderer/ComponentVersions.h"

#include "common/files/FileVersionInfo.h"
#include "trace/Trace.h"
#include "win32/Module.h"
#include "win32/WinError.h"

void GetComponentVersions(std::string& productVersion, std::string& fileVersion) {
  // The module that holds this code: the renderer itself.
  HMODULE module = win32::ModuleFromAddress(reinterpret_cast<const void*>(&GetComponentVersions));
  if (!module) {
    TRACE_ERROR("GetComponentVersions: the renderer's module is not known");
    return;
  }
  char path[1024] = {};
  if (GetModuleFileNameA(module, path, sizeof path) == 0) {
    TRACE_ERROR("GetComponentVersions: GetModuleFileNameA failed (%lu)", static_cast<unsigned long>(GetLastError()));
    return;
  }
  CFileVersionInfo info;
  if (!info.Load(path)) {
    TRACE_ERROR("GetComponentVersions: no version block in %s", path);
    return;
  }
  productVersion = info.QueryString("ProductVersion");
  fileVersion = info.QueryString("FileVersion");
}
