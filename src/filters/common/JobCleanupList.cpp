/*
 * Keeps, for each job, a text of property bag keys that is extended one key at a time and finally
 * used to delete the records it names. AddToCleanupList holds the job's mutex while it reads the
 * old text, appends the key and stores the result, since two interleaved writers would otherwise
 * overwrite each other's additions. CleanupJobProperties reads the same text, splits it and
 * deletes each key, then the list itself. It takes no mutex, so it has to run after the job's last
 * addition.
 */
#include "filters/common/JobCleanupList.h"

#include "filters/common/FilterConstants.h"
#include "trace/Trace.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

std::string Narrow(const std::u16string& text) { return win32::Utf16ToUtf8(text); }

// Holds the job's list mutex for one change of the list.
class CleanupListLock {
 public:
  explicit CleanupListLock(LONG jobId) {
    const std::u16string name = u"Local\\VLQ07CleanupList_" + win32::Utf8ToUtf16(std::to_string(jobId));
    mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex_) {
      TRACE_ERROR("AddToCleanupList: no lock for job %d (error %u)", jobId, GetLastError());
      return;
    }
    const DWORD wait = WaitForSingleObject(mutex_, INFINITE);
    // An abandoned mutex, left by a thread that ended without releasing it, still passes ownership
    // to the waiter, so it counts as held and has to be released.
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~CleanupListLock() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  CleanupListLock(const CleanupListLock&) = delete;
  CleanupListLock& operator=(const CleanupListLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// Reports a refusal by the bag through the return value, so the caller can put the old list back;
// a failed allocation throws instead.
HRESULT StoreList(IPrintPipelinePropertyBag* bag, const std::u16string& key, const std::u16string& text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value.bstrVal) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  const HRESULT hr = bag->AddProperty(key.c_str(), &value);
  VariantClear(&value);
  return hr;
}

}  // namespace

std::u16string MakeCleanerKey(LONG jobId) {
  return std::u16string(FilterConstants::CleanerRecord.m_str) + win32::Utf8ToUtf16(std::to_string(jobId));
}

std::u16string ReadCleanupList(IPrintPipelinePropertyBag* bag, LONG jobId) {
  const std::u16string key = MakeCleanerKey(jobId);
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = bag ? bag->GetProperty(key.c_str(), &value) : E_POINTER;
  if (FAILED(hr)) {
    TRACE_WARNING("ReadCleanupList: %s not readable (0x%08X)", Narrow(key).c_str(), static_cast<unsigned>(hr));
    return {};
  }
  std::u16string text;
  if (value.vt == VT_BSTR && value.bstrVal) text = value.bstrVal;  // up to its terminating zero
  VariantClear(&value);
  return text;
}

void AddToCleanupList(LONG jobId, BSTR key, IPrintPipelinePropertyBag* bag) {
  // Set up ahead of the argument check, so that the early return and a throw further down free the
  // key as well.
  struct KeyOwner {
    BSTR key;
    ~KeyOwner() { SysFreeString(key); }
  } owner{key};
  if (!bag || !key) return;
  const std::u16string listKey = MakeCleanerKey(jobId);
  CleanupListLock lock(jobId);
  const std::u16string previous = ReadCleanupList(bag, jobId);
  // With "k1;" stored and the key k2 this gives "k1;k2;". A key that is already listed is appended
  // again.
  const std::u16string text = previous + key + FilterConstants::CleanupListSeparator;
  // The delete fails harmlessly for the job's first key. From here until the store succeeds the
  // old text exists only in previous, which the failure branch below writes back.
  if (SUCCEEDED(bag->DeleteProperty(listKey.c_str())))
    TRACE_INFO("AddToCleanupList: replacing %s", Narrow(listKey).c_str());
  const HRESULT hr = StoreList(bag, listKey, text);
  if (FAILED(hr)) {
    TRACE_ERROR("AddToCleanupList: %s not stored (0x%08X)", Narrow(listKey).c_str(), static_cast<unsigned>(hr));
    // The keys listed so far stay listed.
    if (!previous.empty()) {
      bag->DeleteProperty(listKey.c_str());
      if (FAILED(StoreList(bag, listKey, previous)))
        TRACE_ERROR("AddToCleanupList: %s could not be restored", Narrow(listKey).c_str());
    }
  }
}

// For ";;k1;;k2" the scan skips to index 2, cuts k1 at the separator at index 4, resumes at 5,
// skips to 6 and takes k2 as the unterminated rest. A trailing separator adds no empty key.
std::vector<std::u16string> SplitCleanupList(const std::u16string& text) {
  std::vector<std::u16string> keys;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] == u';') ++at;
    if (at >= text.size()) break;
    const std::size_t end = text.find(u';', at);
    keys.push_back(text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
    if (end == std::u16string::npos) break;
    at = end + 1;
  }
  return keys;
}

void CleanupJobProperties(LONG jobId, IPrintPipelinePropertyBag* bag) {
  TRACE_VERBOSE("CleanupJobProperties: job %d", jobId);
  if (!bag) return;
  const std::u16string text = ReadCleanupList(bag, jobId);
  if (text.empty()) {
    TRACE_WARNING("CleanupJobProperties: job %d listed no records", jobId);
    return;
  }
  TRACE_VERBOSE("CleanupJobProperties: %s", Narrow(text).c_str());
  // Failed deletes are ignored: a key listed twice is already gone the second time, and a record
  // may have been removed earlier.
  for (const std::u16string& key : SplitCleanupList(text)) {
    if (SUCCEEDED(bag->DeleteProperty(key.c_str())))
      TRACE_VERBOSE("CleanupJobProperties: deleted %s", Narrow(key).c_str());
  }
  const std::u16string listKey = MakeCleanerKey(jobId);
  if (SUCCEEDED(bag->DeleteProperty(listKey.c_str())))
    TRACE_VERBOSE("CleanupJobProperties: deleted %s", Narrow(listKey).c_str());
}
