// The print job object's printer commands, each a short printer job of its own: the settings
// document, the activity log, wake and sleep.
#include <cstdio>
#include <vector>

#include "TovlPrintJob.h"
#include "com/ComBase.h"
#include "trace/Trace.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/KnownFolders.h"
#include "win32/WideText.h"

// Each field is cut by a remainder to its printed width, so the name has a fixed length and fits
// the 64-byte buffer whatever the structure holds. 2024-03-05 07:08:09 gives
// ActivityLog_20240305_070809.txt.
std::u16string TovlPrintJob::ActivityLogFileName(const SYSTEMTIME& t) {
  char name[64];
  std::snprintf(name, sizeof name, "ActivityLog_%04d%02d%02d_%02d%02d%02d.txt", t.wYear % 10000, t.wMonth % 100,
                t.wDay % 100, t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
  return win32::Utf8ToUtf16(name);
}

std::uint32_t TovlPrintJob::Wake() {
  return RunShortJob("Wake", [this] { return SubmitJobActionWithParameters("Wake", {}); });
}

std::uint32_t TovlPrintJob::Sleep() {
  return RunShortJob("Sleep", [this] { return SubmitJobActionWithParameters("Sleep", {}); });
}

std::uint32_t TovlPrintJob::SubmitSettings(const char* data, std::int32_t size) {
  // The data is checked inside the short job: null or empty settings still start and end a printer
  // job, but send no action and count as success.
  return RunShortJob("SubmitSettings", [&] {
    if (data == nullptr || size == 0) return 0u;
    return SubmitActionAndData("SubmitSettings", data, size, "", 0, 0, false, false);
  });
}

// The caller's path is set only after the whole log has been written and the file closed, so on
// every failure it keeps its old value.
std::uint32_t TovlPrintJob::RetrieveLog(std::u16string* path) {
  return RunShortJob("RetrieveLog", [&]() -> std::uint32_t {
    std::uint32_t result = SubmitJobActionWithParameters("RetrieveLog", {});
    if (result != 0) return result;
    std::vector<char> buffer(kLogBufferSize, 0);
    std::uint32_t count = 0;
    result = channel->RetrieveData(buffer.data(), kLogBufferSize, &count);
    if (result != 0) {
      ReportFailure(result, "RetrieveLog: data");
      return result;
    }
    // A log that exactly fills the buffer is turned down too, because it cannot be told from one
    // that was cut off at the buffer's end.
    if (count >= kLogBufferSize) {
      TRACE_ERROR("RetrieveLog: a log of %u bytes is too large to save", count);
      return kTovlLocalFailure;
    }
    PWSTR folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &folder)) || folder == nullptr) {
      TRACE_ERROR("RetrieveLog: the Downloads folder is not known");
      return kTovlLocalFailure;
    }
    std::u16string file = folder;
    // The shell allocated the folder text, so it is freed here, once copied and before the later
    // returns.
    CoTaskMemFree(folder);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    file += u"\\" + ActivityLogFileName(now);
    FILE* out = _wfopen(file.c_str(), u"wb");
    if (out == nullptr) {
      TRACE_ERROR("RetrieveLog: '%s' cannot be opened", win32::Utf16ToUtf8(file).c_str());
      return kTovlLocalFailure;
    }
    const std::size_t written = std::fwrite(buffer.data(), 1, count, out);
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here
    // although fwrite counted every byte.
    const bool closed = std::fclose(out) == 0;
    if (written != count || !closed) {
      TRACE_ERROR("RetrieveLog: %zu of %u bytes written to '%s'", written, count, win32::Utf16ToUtf8(file).c_str());
      return kTovlLocalFailure;
    }
    TRACE_INFO("RetrieveLog: %u bytes saved to '%s'", count, win32::Utf16ToUtf8(file).c_str());
    if (path != nullptr) *path = file;
    return 0;
  });
}
