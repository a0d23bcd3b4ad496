// The spooler client calls of winspool.h over the spooler store.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "spooler/ClientProcess.h"
#include "spooler/DriverEvents.h"
#include "spooler/PortMonitors.h"
#include "spooler/SpoolerFaults.h"
#include "spooler/SpoolerLink.h"
#include "spooler/SpoolerStore.h"
#include "spooler/UserPrintTicket.h"
#include "spooler/winspool.h"
#include "system/MachineState.h"
#include "win32/Clock.h"
#include "win32/Files.h"
#include "win32/Registry.h"
#include "win32/Thread.h"
#include "win32/WideString.h"
#include "win32/WideText.h"

namespace {

using spooler::PrinterRecord;
using spooler::SpoolerStore;

// A printer handle: the queue's name (empty for the local server), the access granted, and the
// job of the document open on it (0 when none).
struct PrinterHandle {
  // An empty name marks a handle to the local server. Calls that need a queue test for it and
  // answer ERROR_INVALID_HANDLE, while the printer data calls accept it and pass the empty name on
  // to the store.
  std::u16string printer;
  // Fixed when the handle is opened. HasPrinterAccess tests it before changes to the queue, its
  // deletion and writes of its data.
  DWORD access = 0;
  DWORD job = 0;
};

// The handles this process holds, so a closed or foreign handle is refused, never read.
std::mutex handlesLock;
// The set is allocated once and never deleted, so it outlives static destruction and a handle
// closed late in process exit still finds it. Callers hold handlesLock while they use the
// reference.
std::unordered_set<PrinterHandle*>& Handles() {
  static auto* handles = new std::unordered_set<PrinterHandle*>;
  return *handles;
}

PrinterHandle* FromHandle(HANDLE h) {
  std::lock_guard lock(handlesLock);
  auto it = Handles().find(static_cast<PrinterHandle*>(h));
  return it == Handles().end() ? nullptr : *it;
}

// Null and empty texts become the same empty string. Code that must tell "not given" from
// "cleared" has to test the pointer before calling this.
std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Sets the last error and returns FALSE in one step, so a BOOL call can refuse with a single
// return. The functions that return a DWORD hand back the code itself and do not use this.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Lays out information blocks as Windows does: the fixed records at the start of the buffer, the
// texts and device modes they point to after them. Measure first (a null buffer), then fill.
class InfoPacker {
 public:
  // used_ starts just past the fixed records, so the first text lands behind the last record. With
  // a null buffer the same calls only advance used_, which makes the measuring pass and the
  // filling pass arrive at the same size as long as they pack the same items in the same order.
  InfoPacker(LPBYTE buffer, std::size_t fixedSize) : buffer_(buffer), used_(fixedSize) {}

  // Returns where the text will stand in the caller's buffer, or null while measuring. Space is
  // counted with the terminator: "LPT1" takes (4 + 1) * 2 = 10 bytes. No bounds check is made
  // here, so a filling pass may start only after the measured size was compared with the buffer.
  LPWSTR String(const std::u16string& s) {
    Align(alignof(WCHAR));
    std::size_t bytes = (s.size() + 1) * sizeof(WCHAR);
    LPWSTR out = buffer_ ? reinterpret_cast<LPWSTR>(buffer_ + used_) : nullptr;
    if (out) {
      std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
      out[s.size()] = 0;
    }
    used_ += bytes;
    return out;
  }
  // Texts each with its terminator, ended by an empty one; null for an empty list.
  LPWSTR MultiString(const std::vector<std::u16string>& list) {
    if (list.empty()) return nullptr;
    std::u16string joined;
    // Each item brings its own terminator: "a" and "b" join to a, 0, b, 0, and String appends one
    // more 0, which makes 5 characters or 10 bytes. The embedded zeros survive because String
    // copies by size and not up to the first terminator.
    for (const std::u16string& item : list) joined += item + u'\0';
    LPWSTR out = String(joined);  // String adds the final terminator
    return out;
  }
  LPDEVMODEW DevMode(const std::vector<BYTE>& dm) {
    if (dm.empty()) return nullptr;
    // A device mode holds DWORD fields, so it may not start at the odd WCHAR offset a preceding
    // text can leave. The offset is rounded relative to the start of the buffer.
    Align(8);
    LPDEVMODEW out = buffer_ ? reinterpret_cast<LPDEVMODEW>(buffer_ + used_) : nullptr;
    if (out) std::memcpy(out, dm.data(), dm.size());
    used_ += dm.size();
    return out;
  }
  std::size_t used() const { return used_; }

 private:
  // Rounds up to the next multiple of a: 13 with a = 8 gives (13 + 7) / 8 * 8 = 16, and 16 stays
  // 16. The skipped bytes are counted in both passes.
  void Align(std::size_t a) { used_ = (used_ + a - 1) / a * a; }
  LPBYTE buffer_;
  std::size_t used_;
};

// Zero means the level is not supported, and callers turn it into ERROR_INVALID_LEVEL before
// packing anything. A level added here also needs its case in PackPrinter, or its records would be
// left unwritten. Levels 8 and 9 are absent because GetPrinterW routes them to ReturnDevModeLevel
// first.
std::size_t FixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    case 5: return sizeof(PRINTER_INFO_5W);
    case 6: return sizeof(PRINTER_INFO_6);
    default: return 0;
  }
}

// The queue's job count for level 2 (0 when the store cannot count them).
DWORD JobCount(const PrinterRecord& p) {
  DWORD count = 0;
  return SpoolerStore::CountJobs(p.name, count) == ERROR_SUCCESS ? count : 0;
}

// Writes one record of `level` at `fixed` (null while measuring), its texts through the packer.
void PackPrinter(const PrinterRecord& p, DWORD level, LPBYTE fixed, InfoPacker& pack) {
  bool connection = p.name.starts_with(u"\\\\");
  std::u16string server;
  // The search starts at index 2, behind the two leading backslashes. For \\srv\queue it finds
  // index 5, so server becomes \\srv. A name with no further backslash is taken whole.
  if (connection) server = p.name.substr(0, p.name.find(u'\\', 2));
  switch (level) {
    case 1: {
      PRINTER_INFO_1W info{};
      // Each case builds the record in a local variable and copies it out at the end. The String
      // calls must run even when fixed is null, since they are what the measuring pass counts.
      info.Flags = PRINTER_ENUM_ICON8;
      info.pDescription = pack.String(p.name + u"," + p.driver + u"," + p.location);
      info.pName = pack.String(p.name);
      info.pComment = pack.String(p.comment);
      if (fixed) std::memcpy(fixed, &info, sizeof info);
      break;
    }
    case 2: {
      PRINTER_INFO_2W info{};
      // Null for a local queue, which also reserves no space. Both passes take the same branch
      // because it depends on the record alone.
      info.pServerName = connection ? pack.String(server) : nullptr;
      info.pPrinterName = pack.String(p.name);
      info.pShareName = pack.String(p.shareName);
      info.pPortName = pack.String(p.ports);
      info.pDriverName = pack.String(p.driver);
      info.pComment = pack.String(p.comment);
      info.pLocation = pack.String(p.location);
      info.pDevMode = pack.DevMode(p.devmode);
      info.pSepFile = pack.String(p.sepFile);
      info.pPrintProcessor = pack.String(p.printProcessor);
      info.pDatatype = pack.String(p.datatype);
      info.pParameters = pack.String(p.parameters);
      info.pSecurityDescriptor = nullptr;
      info.Attributes = p.attributes;
      info.Priority = p.priority;
      info.DefaultPriority = p.defaultPriority;
      info.StartTime = p.startTime;
      info.UntilTime = p.untilTime;
      info.Status = p.status;
      info.cJobs = JobCount(p);
      info.AveragePPM = 0;
      if (fixed) std::memcpy(fixed, &info, sizeof info);
      break;
    }
    case 4: {
      PRINTER_INFO_4W info{};
      info.pPrinterName = pack.String(p.name);
      info.pServerName = connection ? pack.String(server) : nullptr;
      info.Attributes = p.attributes;
      if (fixed) std::memcpy(fixed, &info, sizeof info);
      break;
    }
    case 5: {
      PRINTER_INFO_5W info{};
      info.pPrinterName = pack.String(p.name);
      info.pPortName = pack.String(p.ports);
      info.Attributes = p.attributes;
      info.DeviceNotSelectedTimeout = 15000;  // the Windows defaults, in milliseconds
      info.TransmissionRetryTimeout = 45000;
      if (fixed) std::memcpy(fixed, &info, sizeof info);
      break;
    }
    case 6: {
      PRINTER_INFO_6 info{};
      info.dwStatus = p.status;
      if (fixed) std::memcpy(fixed, &info, sizeof info);
      break;
    }
  }
}

// Measures, then fills when the buffer is large enough. Sets *pcbNeeded in every case.
BOOL ReturnPrinters(const std::vector<PrinterRecord>& printers, DWORD level, LPBYTE buffer, DWORD cbBuf,
                    LPDWORD pcbNeeded) {
  // The buffer holds printers.size() records of this size back to back, then the texts of all
  // records. Both passes run PackPrinter over the same list in the same order, which keeps the
  // measured size valid for the fill.
  std::size_t fixed = FixedSize(level);
  InfoPacker measure(nullptr, fixed * printers.size());
  for (const auto& p : printers) PackPrinter(p, level, nullptr, measure);
  // The size is reported through a DWORD, so a total above 4 GB minus one byte is refused before
  // the cast could cut it down to a small, wrong number.
  if (measure.used() > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  DWORD needed = static_cast<DWORD>(measure.used());
  // Stored before the buffer is checked, because callers usually ask first with no buffer, read
  // the size from here and call again.
  if (pcbNeeded) *pcbNeeded = needed;
  if (!buffer || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  InfoPacker pack(buffer, fixed * printers.size());
  // Record i goes to i * fixed, while the one packer is shared, so the texts of record 1 follow
  // those of record 0 behind the whole array.
  for (std::size_t i = 0; i < printers.size(); ++i) PackPrinter(printers[i], level, buffer + i * fixed, pack);
  return TRUE;
}

std::vector<BYTE> CopyDevMode(const DEVMODEW* dm) {
  // The public part must reach at least up to dmFormName, which guarantees that dmSize and
  // dmDriverExtra themselves are present. Null or anything shorter gives an empty vector, which
  // the rest of the code reads as "no device mode".
  if (!dm || dm->dmSize < offsetof(DEVMODEW, dmFormName)) return {};
  const BYTE* p = reinterpret_cast<const BYTE*>(dm);
  // The driver's private bytes follow the public part directly, so the copy spans both: a dmSize
  // of 220 with a dmDriverExtra of 100 copies 320 bytes. The caller's block must really be that
  // long.
  return std::vector<BYTE>(p, p + dm->dmSize + dm->dmDriverExtra);
}

// A level-2 change tells the queue's driver: only the attributes changed, or its configuration.
void NotifyPrinterChange(const PrinterRecord& before, const PrinterRecord& after) {
  auto event = spooler::CurrentDriverEventHandlers().printerEvent;
  if (!event) return;
  // The old attributes are put into a copy of the new record, so that comparing the remaining
  // fields tells whether anything besides the attributes differs. A field that level 2 can set has
  // to be in this comparison, or a change to it would be reported as attributes only.
  PrinterRecord same = after;
  same.attributes = before.attributes;
  const bool onlyAttributes =
      same.name == before.name && same.shareName == before.shareName && same.ports == before.ports &&
      same.driver == before.driver && same.comment == before.comment && same.location == before.location &&
      same.sepFile == before.sepFile && same.printProcessor == before.printProcessor &&
      same.datatype == before.datatype && same.parameters == before.parameters && same.priority == before.priority &&
      same.defaultPriority == before.defaultPriority && same.startTime == before.startTime &&
      same.untilTime == before.untilTime && same.devmode == before.devmode;
  if (onlyAttributes && before.attributes != after.attributes) {
    // The info block lives on the stack and is passed by address, so it is valid only until the
    // handler returns.
    spooler::PRINTER_EVENT_ATTRIBUTES_INFO info{sizeof info, before.attributes, after.attributes};
    event(after.name, 7, 0, reinterpret_cast<LPARAM>(&info));
  } else {
    // Also reached when nothing differs at all, so a level 2 call that rewrites the same values
    // still notifies the driver.
    event(after.name, 0, 0, 0);
  }
}

// Levels 8 and 9: one pointer to a devmode packed behind it.
BOOL ReturnDevModeLevel(const std::u16string& printer, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded) {
  // Level 8 takes the device mode from the queue's record, shared by its users. Level 9 takes the
  // current user's own one. ERROR_FILE_NOT_FOUND at level 9 is not a failure: devmode stays empty
  // and the caller gets a record whose pointer is null.
  std::vector<BYTE> devmode;
  if (level == 8) {
    PrinterRecord record;
    if (DWORD e = SpoolerStore::GetPrinter(printer, record)) return Fail(e);
    devmode = std::move(record.devmode);
  } else if (DWORD e = spooler::GetUserDevMode(printer, spooler::CurrentUserName(), devmode);
             e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
    return Fail(e);
  }
  // Both levels are written through PRINTER_INFO_8W below, which works only while the two records
  // have the same size.
  static_assert(sizeof(PRINTER_INFO_8W) == sizeof(PRINTER_INFO_9W));
  InfoPacker measure(nullptr, sizeof(PRINTER_INFO_8W));
  measure.DevMode(devmode);
  const auto needed = static_cast<DWORD>(measure.used());
  if (pcbNeeded) *pcbNeeded = needed;
  if (!buffer || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  InfoPacker pack(buffer, sizeof(PRINTER_INFO_8W));
  PRINTER_INFO_8W info{};
  info.pDevMode = pack.DevMode(devmode);
  std::memcpy(buffer, &info, sizeof info);
  return TRUE;
}

BOOL StoreUserDevMode(const std::u16string& printer, LPBYTE pPrinter) {
  // The outer record is required, but its pDevMode may be null. That reaches SetUserDevMode as an
  // empty vector. A device mode that is given must have exactly the size of DEVMODEW, while its
  // private part may be of any length.
  if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
  const DEVMODEW* dm = reinterpret_cast<const PRINTER_INFO_9W*>(pPrinter)->pDevMode;
  if (dm && dm->dmSize != sizeof(DEVMODEW)) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD e = spooler::SetUserDevMode(printer, spooler::CurrentUserName(), CopyDevMode(dm))) return Fail(e);
  return TRUE;
}

// Tests that each bit of right is granted, not just some of them. With right = 6 and access = 4
// the result of the mask is 4, which differs from 6, so access is denied.
bool HasPrinterAccess(const PrinterHandle& h, DWORD right) { return (h.access & right) == right; }

// Size and type are reported before the buffer is judged, so a caller told ERROR_MORE_DATA knows
// what to allocate. An empty value succeeds even with a null buffer. The result is an error code,
// and the last error is left alone.
DWORD ReturnData(const spooler::PrinterDataValue& value, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  DWORD size = static_cast<DWORD>(value.data.size());
  if (pcbNeeded) *pcbNeeded = size;
  if (pType) *pType = value.type;
  if (nSize < size || (!pData && size > 0)) return ERROR_MORE_DATA;
  if (size) std::memcpy(pData, value.data.data(), size);
  return ERROR_SUCCESS;
}

}  // namespace

BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE* phPrinter, const PRINTER_DEFAULTSW* pDefault) {
  // The out pointer is checked first and then cleared, so a caller that ignores the result finds
  // null there and not an old handle.
  if (!phPrinter) return Fail(ERROR_INVALID_PARAMETER);
  *phPrinter = nullptr;
  auto handle = std::make_unique<PrinterHandle>();
  handle->printer = Text(pPrinterName);
  bool server = handle->printer.empty();
  // Runs before the lookup below, so a queue that it adds can be opened by this same call.
  spooler::AddDueUsbQueues();
  // A missing or zero DesiredAccess gets the plain right for the kind of object: enumerating for
  // the server, use for a queue. Neither carries the administer right that SetPrinterW and
  // SetPrinterDataExW ask for.
  handle->access = pDefault && pDefault->DesiredAccess ? pDefault->DesiredAccess
                                                       : (server ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE);
  if (!server) {
    PrinterRecord record;
    DWORD e = SpoolerStore::GetPrinter(handle->printer, record);
    // "\\<this computer>\<queue>" names a local queue (unless a connection of that name exists).
    if (e == ERROR_INVALID_PRINTER_NAME) {
      // LocalQueueName gives the name back unchanged when it has nothing to translate, and then
      // the first error stands. The full name is tried first, so a connection stored under it wins
      // over a local queue.
      std::u16string local = spooler::LocalQueueName(handle->printer);
      if (local != handle->printer) e = SpoolerStore::GetPrinter(local, record);
    }
    if (e) return Fail(e);
    // Later calls look the queue up by this name, and EndDocPrinter and StartDocPrinterW judge
    // from its leading backslashes whether it is a connection. A translated name must therefore be
    // replaced by that of the local queue.
    handle->printer = record.name;  // the stored spelling
  }
  // The pointer is inserted while the unique_ptr still owns it, so an insertion that throws frees
  // the handle. Ownership passes to the set and the caller afterwards, until ClosePrinter takes it
  // back.
  std::lock_guard lock(handlesLock);
  Handles().insert(handle.get());
  *phPrinter = handle.release();
  return TRUE;
}

// Declared here because ClosePrinter needs it, while the job helpers it rests on are defined
// further down.
void FailOpenDocumentOnClose(PrinterHandle& h);

BOOL ClosePrinter(HANDLE hPrinter) {
  // Declared outside the locked block so that the handle outlives it. The entry is removed under
  // the lock, so of two closes of the same handle one gets it and the other gets
  // ERROR_INVALID_HANDLE. The store work for an open document then runs without holding up other
  // handles.
  std::unique_ptr<PrinterHandle> h;
  {
    std::lock_guard lock(handlesLock);
    auto it = Handles().find(static_cast<PrinterHandle*>(hPrinter));
    if (it == Handles().end()) return Fail(ERROR_INVALID_HANDLE);
    h.reset(*it);
    Handles().erase(it);
  }
  // A document still open was never ended: none of it prints.
  FailOpenDocumentOnClose(*h);
  return TRUE;
}

BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) return Fail(ERROR_INVALID_HANDLE);
  // These levels must be picked out before the FixedSize test, which does not know them and would
  // refuse them.
  if (Level == 8 || Level == 9) return ReturnDevModeLevel(h->printer, Level, pPrinter, cbBuf, pcbNeeded);
  if (FixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  PrinterRecord record;
  // The record is read from the store on each call and nothing is cached in the handle, so changes
  // made through other handles show up here.
  if (DWORD e = SpoolerStore::GetPrinter(h->printer, record)) return Fail(e);
  return ReturnPrinters({record}, Level, pPrinter, cbBuf, pcbNeeded);
}

namespace {
void RenameQueueDevice(const std::u16string& before, const std::u16string& after);  // below, with AddPrinterW
}  // namespace

BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) return Fail(ERROR_INVALID_HANDLE);
  // Placed before the administer check because the per-user device mode belongs to the caller and
  // leaves the queue's record untouched. The other levels change the queue for all its users.
  if (Level == 9) return StoreUserDevMode(h->printer, pPrinter);
  if (!HasPrinterAccess(*h, PRINTER_ACCESS_ADMINISTER)) return Fail(ERROR_ACCESS_DENIED);
  // The change starts from the stored record, so what a level does not carry keeps its value.
  // Level 2, for example, leaves record.status alone even though PRINTER_INFO_2W has a Status
  // field.
  PrinterRecord record;
  if (DWORD e = SpoolerStore::GetPrinter(h->printer, record)) return Fail(e);
  // Kept for the steps after the update: the rename of the queue's device needs the old name, and
  // the driver's notification compares old and new fields.
  const PrinterRecord before = record;
  if (Level == 0) {
    switch (Command) {
      case PRINTER_CONTROL_PAUSE: record.status |= PRINTER_STATUS_PAUSED; break;
      case PRINTER_CONTROL_RESUME: record.status &= ~PRINTER_STATUS_PAUSED; break;
      case PRINTER_CONTROL_PURGE: {
        // A purge acts on the jobs and not on the printer record, so it returns from here and
        // skips the update below.
        std::vector<spooler::JobRecord> jobs;
        if (DWORD e = SpoolerStore::ListJobs(record.name, jobs)) return Fail(e);
        for (const auto& job : jobs) SpoolerStore::DeleteJob(job.id);
        return TRUE;
      }
      case PRINTER_CONTROL_SET_STATUS:
        // The status travels as the value of the pointer argument itself.
        record.status = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(pPrinter));
        break;
      default: return Fail(ERROR_INVALID_PRINTER_COMMAND);
    }
  } else if (Level == 2) {
    if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
    // The name can be replaced but not cleared: null or an empty text keeps the present one. Port,
    // driver, print processor and datatype are kept on null. Share name, comment, location,
    // separator file and parameters go through Text, so null clears them.
    if (info->pPrinterName && *info->pPrinterName) record.name = info->pPrinterName;
    record.shareName = Text(info->pShareName);
    if (info->pPortName) record.ports = info->pPortName;
    if (info->pDriverName) record.driver = info->pDriverName;
    record.comment = Text(info->pComment);
    record.location = Text(info->pLocation);
    // A null pointer keeps the stored device mode at this level. At level 8 a null pointer gives
    // an empty one instead.
    if (info->pDevMode) record.devmode = CopyDevMode(info->pDevMode);
    record.sepFile = Text(info->pSepFile);
    if (info->pPrintProcessor) record.printProcessor = info->pPrintProcessor;
    if (info->pDatatype) record.datatype = info->pDatatype;
    record.parameters = Text(info->pParameters);
    record.attributes = info->Attributes;
    record.priority = info->Priority;
    record.defaultPriority = info->DefaultPriority;
    record.startTime = info->StartTime;
    record.untilTime = info->UntilTime;
  } else if (Level == 8) {
    if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
    const DEVMODEW* dm = reinterpret_cast<const PRINTER_INFO_8W*>(pPrinter)->pDevMode;
    if (dm && dm->dmSize != sizeof(DEVMODEW)) return Fail(ERROR_INVALID_PARAMETER);
    record.devmode = CopyDevMode(dm);
  } else {
    return Fail(ERROR_INVALID_LEVEL);
  }
  // The store is addressed by the name the handle holds, which is still the old one, while the
  // record may carry a new name. That is why h->printer may change only after this call has
  // succeeded.
  if (DWORD e = SpoolerStore::UpdatePrinter(h->printer, record)) return Fail(e);
  // The device is found by its friendly name, so it has to follow the rename, or a later deletion
  // of the queue would no longer match it.
  if (record.name != before.name) RenameQueueDevice(before.name, record.name);
  // Without this the handle would go on asking the store for a name that no longer exists after a
  // rename.
  h->printer = record.name;
  if (Level == 2) NotifyPrinterChange(before, record);
  return TRUE;
}

BOOL EnumPrintersW(DWORD Flags, LPCWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned) {
  // Both counts are cleared before any check, so a refused call leaves zeros behind and not the
  // caller's old values.
  if (pcReturned) *pcReturned = 0;
  if (pcbNeeded) *pcbNeeded = 0;
  if (FixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  // A server name is accepted only together with PRINTER_ENUM_NAME. Its text is not used to choose
  // another server: that flag selects the local queues, as PRINTER_ENUM_LOCAL does.
  if (Name && *Name && (Flags & PRINTER_ENUM_NAME) == 0) return Fail(ERROR_INVALID_NAME);
  spooler::AddDueUsbQueues();
  std::vector<PrinterRecord> all;
  if (DWORD e = SpoolerStore::ListPrinters(all)) return Fail(e);
  // The local queues first, then the connections, each in name order.
  std::vector<PrinterRecord> selected;
  // Two passes over one list give the grouping without a sort, and each pass keeps the order of
  // the list. PRINTER_ENUM_LOCAL alone runs the first pass, PRINTER_ENUM_CONNECTIONS alone the
  // second, and with none of the three flags the result is empty.
  for (bool connections : {false, true}) {
    if ((Flags & (connections ? PRINTER_ENUM_CONNECTIONS : (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME))) == 0) continue;
    for (const auto& p : all)
      if (p.name.starts_with(u"\\\\") == connections) selected.push_back(p);
  }
  // With nothing selected the needed size is 0, yet ReturnPrinters still refuses a null buffer.
  // The branch below turns that refusal into success with both counts at zero.
  if (!ReturnPrinters(selected, Level, pPrinterEnum, cbBuf, pcbNeeded)) {
    // An empty list needs no buffer.
    if (selected.empty()) return TRUE;
    return FALSE;
  }
  if (pcReturned) *pcReturned = static_cast<DWORD>(selected.size());
  return TRUE;
}

BOOL EnumPortsW(LPCWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (pcReturned) *pcReturned = 0;
  if (pcbNeeded) *pcbNeeded = 0;
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);
  // One conditional both picks the record size and validates the level, with 0 standing for an
  // unsupported one.
  const std::size_t fixed = Level == 1 ? sizeof(PORT_INFO_1W) : Level == 2 ? sizeof(PORT_INFO_2W) : 0;
  if (fixed == 0) return Fail(ERROR_INVALID_LEVEL);
  std::vector<spooler::PortRecord> ports;
  if (DWORD e = SpoolerStore::ListPorts(ports)) return Fail(e);
  // One lambda serves both passes, with a null buffer for measuring, so the two cannot drift apart
  // in what they pack. The texts of all ports share the packer, while record i is written at i *
  // fixed.
  const auto packAll = [&](LPBYTE buffer, InfoPacker& pack) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const auto& port = ports[i];
      if (Level == 1) {
        PORT_INFO_1W info{};
        info.pName = pack.String(port.name);
        if (buffer) std::memcpy(buffer + i * fixed, &info, sizeof info);
      } else {
        PORT_INFO_2W info{};
        info.pPortName = pack.String(port.name);
        info.pMonitorName = pack.String(port.monitor);
        info.pDescription = pack.String(port.description);
        info.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
        if (buffer) std::memcpy(buffer + i * fixed, &info, sizeof info);
      }
    }
  };
  InfoPacker measure(nullptr, fixed * ports.size());
  packAll(nullptr, measure);
  if (measure.used() > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const DWORD needed = static_cast<DWORD>(measure.used());
  if (pcbNeeded) *pcbNeeded = needed;
  // Checked before the buffer, so an empty list succeeds even when the caller passes none.
  if (ports.empty()) return TRUE;
  if (!pPort || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  InfoPacker pack(pPort, fixed * ports.size());
  packAll(pPort, pack);
  if (pcReturned) *pcReturned = static_cast<DWORD>(ports.size());
  return TRUE;
}

namespace {

// The software device Windows adds for every queue: "SWD\PRINTENUM\{guid}" in the print queue
// class, named after the queue, with the driver's manufacturer and the container of the USB
// device behind the queue's port. It follows a rename and stays as a phantom when the queue goes.
constexpr char kPrintQueueClassGuid[] = "{1ED2BBF9-11F0-4084-B21F-AD83A8E6DCDC}";

bool IsQueueDevice(const sys::DeviceRecord& d, const std::u16string& queue) {
  // The present test leaves out phantoms. After a queue is deleted and added again under the same
  // name there are two devices with that friendly name, and a rename or removal must touch only
  // the live one. The rfind call from position 0 is a prefix test.
  return d.present && sys::EqualNoCase(d.classGuid, kPrintQueueClassGuid) &&
         d.friendlyName == win32::Utf16ToUtf8(queue) && d.instanceId.rfind("SWD\\PRINTENUM\\", 0) == 0;
}

// The container of the USB device a port's "Device Id" names; empty when there is none.
std::string PortContainer(const std::u16string& ports, const sys::MachineState& state) {
  // A queue may print to several ports separated by commas, and the first one decides:
  // "USB001,LPT1" gives "USB001". Without a comma, find returns npos and the whole text is taken.
  const std::u16string first = ports.substr(0, ports.find(u','));
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, spooler::PortKeyPath(spooler::kUsbMonitor, first).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  char16_t id[512] = {};
  // One character less than the buffer is offered: 1024 - 2 = 1022 bytes. Registry strings need
  // not be stored with a terminator, and the zeroed last character ends the text in that case. A
  // longer value makes the query fail, and the container stays empty.
  DWORD size = sizeof id - sizeof(char16_t);
  const LSTATUS e = RegQueryValueExW(key, u"Device Id", nullptr, nullptr, reinterpret_cast<LPBYTE>(id), &size);
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return {};
  // Instance ids are compared without regard to case. A device marked as not present still counts,
  // so an unplugged printer keeps giving its container to the queue.
  for (const sys::DeviceRecord& d : state.devices)
    if (sys::EqualNoCase(d.instanceId, win32::Utf16ToUtf8(id))) return d.containerId;
  return {};
}

// A fresh GUID for each call keeps a re-created queue apart from the phantom of its predecessor.
// When the driver is unknown, AddPrinterW passes a record that the failed lookup was meant to
// fill, so the manufacturer is whatever that record holds.
void AddQueueDevice(const PrinterRecord& queue, const spooler::DriverRecord& driver) {
  GUID guid{};
  CoCreateGuid(&guid);
  // The text form of a GUID with its braces is 38 characters, 39 with the terminator, so 40 is
  // enough.
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  sys::UpdateMachineState([&](sys::MachineState& state) {
    sys::DeviceRecord d;
    d.instanceId = "SWD\\PRINTENUM\\" + win32::Utf16ToUtf8(text);
    d.classGuid = kPrintQueueClassGuid;
    d.friendlyName = win32::Utf16ToUtf8(queue.name);
    d.description = d.friendlyName;
    d.manufacturer = win32::Utf16ToUtf8(driver.manufacturer);
    // The container is looked up in the state handed to this callback, the same one the new device
    // is added to.
    d.containerId = PortContainer(queue.ports, state);
    state.devices.push_back(std::move(d));
  });
}

// Changes friendlyName and description together, because AddQueueDevice sets them to the same
// text. The instance id stays, so the device keeps its identity through the rename.
void RenameQueueDevice(const std::u16string& before, const std::u16string& after) {
  sys::UpdateMachineState([&](sys::MachineState& state) {
    for (sys::DeviceRecord& d : state.devices)
      if (IsQueueDevice(d, before)) d.friendlyName = d.description = win32::Utf16ToUtf8(after);
  });
}

void RemoveQueueDevice(const std::u16string& queue) {
  sys::UpdateMachineState([&](sys::MachineState& state) {
    // The record is kept and just marked as not present, which also makes IsQueueDevice pass over
    // it from now on.
    for (sys::DeviceRecord& d : state.devices)
      if (IsQueueDevice(d, queue)) d.present = false;
  });
}

}  // namespace

HANDLE AddPrinterW(LPCWSTR pName, DWORD Level, LPBYTE pPrinter) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);  // only the local server takes new queues
    return nullptr;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  if (!pPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
  PrinterRecord record;
  record.name = Text(info->pPrinterName);
  record.shareName = Text(info->pShareName);
  record.ports = Text(info->pPortName);
  record.driver = Text(info->pDriverName);
  record.comment = Text(info->pComment);
  record.location = Text(info->pLocation);
  record.devmode = CopyDevMode(info->pDevMode);
  record.sepFile = Text(info->pSepFile);
  // Null or empty leaves the value a new PrinterRecord starts with, for the datatype below as
  // well. The fields read through Text are overwritten in either case.
  if (info->pPrintProcessor && *info->pPrintProcessor) record.printProcessor = info->pPrintProcessor;
  if (info->pDatatype && *info->pDatatype) record.datatype = info->pDatatype;
  record.parameters = Text(info->pParameters);
  // The local bit is forced on whatever the caller passed, since this call creates local queues
  // and refuses connection names below.
  record.attributes = info->Attributes | PRINTER_ATTRIBUTE_LOCAL;
  // A priority of 0 stands for "not given" here and becomes 1. SetPrinterW makes no such
  // replacement.
  record.priority = info->Priority ? info->Priority : 1;
  record.defaultPriority = info->DefaultPriority;
  record.startTime = info->StartTime;
  record.untilTime = info->UntilTime;
  // Two leading backslashes are how the rest of the code recognises a connection, so a local queue
  // with such a name would be taken for one.
  if (record.name.starts_with(u"\\\\")) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  // A driver with a language monitor talks both ways with its printers.
  spooler::DriverRecord driver;
  const bool knownDriver =
      SpoolerStore::GetDriver(record.driver, spooler::kDefaultEnvironment, driver) == ERROR_SUCCESS;
  // Must precede AddPrinter, which stores the attributes. An unknown driver does not stop the call
  // here, it only leaves this bit as the caller gave it.
  if (knownDriver && !driver.monitor.empty()) record.attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI;
  if (DWORD e = SpoolerStore::AddPrinter(record)) {
    SetLastError(e);
    return nullptr;
  }
  // Runs after the store has accepted the queue, so a refused name or driver leaves no device
  // behind.
  AddQueueDevice(record, driver);
  // The creator gets a handle with full access, where the default of OpenPrinterW would not let it
  // administer or delete the new queue.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(record.name.c_str(), &h, &defaults)) return nullptr;
  // Sent last, when the queue, its device and the handle exist, so the handler can already work
  // with the queue by name.
  if (auto event = spooler::CurrentDriverEventHandlers().printerEvent) event(record.name, 3, 0, 0);
  return h;
}

BOOL DeletePrinter(HANDLE hPrinter) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) return Fail(ERROR_INVALID_HANDLE);
  if (!HasPrinterAccess(*h, PRINTER_DELETE)) return Fail(ERROR_ACCESS_DENIED);
  // Read before the deletion, because the stored name is still needed afterwards to find the
  // queue's device.
  PrinterRecord record;
  if (DWORD e = SpoolerStore::GetPrinter(h->printer, record)) return Fail(e);
  const spooler::DeletePrinterFault fault = spooler::CurrentDeletePrinterFault(record.name);
  if (fault == spooler::DeletePrinterFault::kRefuse) return Fail(ERROR_ACCESS_DENIED);
  // Success is reported while the queue, its device and its driver's notification are all left
  // untouched. This lets a caller meet a queue that is still there after a successful delete.
  if (fault == spooler::DeletePrinterFault::kLinger) return TRUE;
  // Sent before the store drops the queue, so the handler can still look it up. The order is the
  // reverse of AddPrinterW, which notifies after creating.
  if (auto event = spooler::CurrentDriverEventHandlers().printerEvent) event(record.name, 4, 0, 0);
  if (DWORD e = SpoolerStore::DeletePrinter(h->printer)) return Fail(e);
  // Follows the successful deletion, so a refusal by the store leaves the device present. The
  // handle itself stays registered and must still be closed with ClosePrinter.
  RemoveQueueDevice(record.name);
  return TRUE;
}

namespace {

std::u16string Environment(LPCWSTR environment) {
  return environment && *environment ? std::u16string(environment) : std::u16string(spooler::kDefaultEnvironment);
}

std::vector<std::u16string> MultiStringList(LPCWSTR text) {
  std::vector<std::u16string> list;
  if (!text) return list;
  // Stops at the empty text that ends the list. For a, 0, b, 0, 0 the pointer advances by 1 + 1 =
  // 2 characters twice and then stands on the final 0, which gives two items. A block without that
  // closing empty text would be read past its end.
  while (*text) {
    list.emplace_back(text);
    text += list.back().size() + 1;
  }
  return list;
}

// Serves as the level check for the driver calls too: 0 becomes ERROR_INVALID_LEVEL there.
std::size_t DriverFixedSize(DWORD level) {
  switch (level) {
    case 2: return sizeof(DRIVER_INFO_2W);
    case 3: return sizeof(DRIVER_INFO_3W);
    case 6: return sizeof(DRIVER_INFO_6W);
    default: return 0;
  }
}

std::u16string DriverFilePath(const std::u16string& file, const std::u16string& environment);

// Writes one driver record of `level` at `fixed` (null while measuring), its texts through the
// packer. Files are given as full paths in the driver directory, as Windows reports them.
void PackDriver(const spooler::DriverRecord& d, DWORD level, LPBYTE fixed, InfoPacker& pack) {
  const auto path = [&d](const std::u16string& file) {
    // An empty name must stay empty. Joined to the directory it would turn into the path of the
    // folder and look like a file the driver has.
    return file.empty() ? file : DriverFilePath(file, d.environment);
  };
  // The widest record is filled for each level and cut to size by the copy at the end. This works
  // because the fields of level 2 and level 3 open the level 6 record in the same order. Fields
  // that are not assigned stay zero.
  DRIVER_INFO_6W info{};
  info.cVersion = d.version;
  info.pName = pack.String(d.name);
  info.pEnvironment = pack.String(d.environment);
  info.pDriverPath = pack.String(path(d.driverPath));
  info.pDataFile = pack.String(path(d.dataFile));
  info.pConfigFile = pack.String(path(d.configFile));
  // The tests keep texts of higher levels out of the packer. Without them a level 2 answer would
  // count and write texts that no field of its record points to.
  if (level >= 3) {
    info.pHelpFile = pack.String(path(d.helpFile));
    std::vector<std::u16string> dependent;
    for (const std::u16string& file : d.dependentFiles) dependent.push_back(path(file));
    info.pDependentFiles = pack.MultiString(dependent);
    info.pMonitorName = pack.String(d.monitor);
    info.pDefaultDataType = pack.String(d.defaultDataType);
  }
  if (level >= 6) info.pszMfgName = pack.String(d.manufacturer);
  if (fixed) std::memcpy(fixed, &info, DriverFixedSize(level));
}

BOOL ReturnDrivers(const std::vector<spooler::DriverRecord>& drivers, DWORD level, LPBYTE buffer, DWORD size,
                   LPDWORD needed) {
  const std::size_t fixed = DriverFixedSize(level);
  InfoPacker measure(nullptr, fixed * drivers.size());
  for (const auto& d : drivers) PackDriver(d, level, nullptr, measure);
  if (measure.used() > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (needed) *needed = static_cast<DWORD>(measure.used());
  // Reached after the size has been stored, so a first call with no buffer fails with
  // ERROR_INSUFFICIENT_BUFFER but still tells the caller what to allocate.
  if (!buffer || size < measure.used()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  InfoPacker pack(buffer, fixed * drivers.size());
  for (std::size_t i = 0; i < drivers.size(); ++i) PackDriver(drivers[i], level, buffer + i * fixed, pack);
  return TRUE;
}

// A driver file as a path: the driver directory's "3" folder holds a file named without a folder.
std::u16string DriverFilePath(const std::u16string& file, const std::u16string& environment) {
  // A separator or a drive colon means that the driver named its own place, and the name is used
  // as it is.
  if (file.find_first_of(u"\\/:") != std::u16string::npos) return file;
  std::u16string folder;
  SpoolerStore::GetDriverDirectory(environment, folder);
  return folder + u"\\3\\" + file;
}

std::vector<std::u16string> DriverFiles(const spooler::DriverRecord& d) {
  std::vector<std::u16string> files = {d.driverPath, d.dataFile, d.configFile, d.helpFile};
  files.insert(files.end(), d.dependentFiles.begin(), d.dependentFiles.end());
  // Empty names are removed before the paths are built. In the other order each would become the
  // driver folder itself, and DeleteUnsharedFiles would try to delete that.
  std::erase_if(files, [](const std::u16string& f) { return f.empty(); });
  for (std::u16string& f : files) f = DriverFilePath(f, d.environment);
  return files;
}

// Deletes the driver's files that no other driver lists.
void DeleteUnsharedFiles(const spooler::DriverRecord& driver) {
  std::vector<std::u16string> shared;
  // Drivers of the default environment and of the driver's own are both searched, as they can name
  // the same files. When the two are equal the list is gathered twice, which changes nothing in
  // the comparison below.
  for (const std::u16string& environment : {std::u16string(spooler::kDefaultEnvironment), driver.environment}) {
    std::vector<spooler::DriverRecord> others;
    if (SpoolerStore::ListDrivers(environment, others) != ERROR_SUCCESS) continue;
    for (const auto& other : others) {
      // Name and environment together identify a driver. The same name under another environment
      // is a different driver, and its files count as shared.
      if (win32::EqualIgnoreCaseOrdinal(other.name, driver.name) &&
          win32::EqualIgnoreCaseOrdinal(other.environment, driver.environment))
        continue;
      for (const std::u16string& f : DriverFiles(other)) shared.push_back(f);
    }
  }
  // Full paths are compared without regard to case, so a file named bare by one driver and by its
  // full path in another is recognised as the same.
  for (const std::u16string& file : DriverFiles(driver)) {
    const bool inUse = std::any_of(shared.begin(), shared.end(),
                                   [&](const std::u16string& f) { return win32::EqualIgnoreCaseOrdinal(f, file); });
    if (!inUse) DeleteFileW(file.c_str());
  }
}

}  // namespace

BOOL AddPrinterDriverExW(LPCWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags) {
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);
  if (DriverFixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  if (!pDriverInfo) return Fail(ERROR_INVALID_PARAMETER);
  // Levels 2, 3 and 6 share their first fields.
  const auto* info = reinterpret_cast<const DRIVER_INFO_6W*>(pDriverInfo);
  spooler::DriverRecord driver;
  driver.name = Text(info->pName);
  if (driver.name.empty()) return Fail(ERROR_INVALID_PARAMETER);
  // Without an environment the one a new DriverRecord starts with is kept. The lookup and the
  // store below use it together with the name.
  if (info->pEnvironment && *info->pEnvironment) driver.environment = info->pEnvironment;
  driver.version = info->cVersion;
  driver.driverPath = Text(info->pDriverPath);
  driver.dataFile = Text(info->pDataFile);
  driver.configFile = Text(info->pConfigFile);
  // The caller's block is only as long as the record of its level. Reading pHelpFile at level 2,
  // or pszMfgName below level 6, would go past its end.
  if (Level >= 3) {
    driver.helpFile = Text(info->pHelpFile);
    driver.dependentFiles = MultiStringList(info->pDependentFiles);
    driver.monitor = Text(info->pMonitorName);
    driver.defaultDataType = Text(info->pDefaultDataType);
  }
  if (Level >= 6) driver.manufacturer = Text(info->pszMfgName);
  spooler::DriverRecord old;
  const bool installed = SpoolerStore::GetDriver(driver.name, driver.environment, old) == ERROR_SUCCESS;
  // Replacing an installed driver needs one of the two copy flags. With neither, the call is
  // refused before the store is touched.
  if (installed && !(dwFileCopyFlags & (APD_COPY_ALL_FILES | APD_COPY_NEW_FILES)))
    return Fail(ERROR_PRINTER_DRIVER_ALREADY_INSTALLED);
  if (installed && Level == 2) driver.monitor = old.monitor;  // level 2 does not name one
  if (installed) {
    // What the information levels do not carry stays with the driver.
    if (driver.infPath.empty()) driver.infPath = old.infPath;
    // Taken over from the old record because AddDriver is given the whole new one.
    // DeletePrinterDriverExW later reads filterClasses to unregister the plug-in classes, so
    // losing them here would leave those registered.
    if (driver.filterClasses.empty()) driver.filterClasses = old.filterClasses;
  }
  if (DWORD e = SpoolerStore::AddDriver(driver)) return Fail(e);
  const spooler::DriverEventHandlers& handlers = spooler::CurrentDriverEventHandlers();
  // A first installation notifies the driver once. Replacing one with APD_COPY_NEW_FILES instead
  // calls upgradePrinter for each queue on that driver, and replacing one with APD_COPY_ALL_FILES
  // alone calls neither.
  if (!installed) {
    if (handlers.driverEvent) handlers.driverEvent(driver, 1);
  } else if ((dwFileCopyFlags & APD_COPY_NEW_FILES) && handlers.upgradePrinter) {
    std::u16string folder;
    SpoolerStore::GetDriverDirectory(driver.environment, folder);
    std::vector<PrinterRecord> printers;
    if (SpoolerStore::ListPrinters(printers) == ERROR_SUCCESS)
      for (const PrinterRecord& p : printers)
        if (p.driver == driver.name) handlers.upgradePrinter(p.name, folder);
  }
  return TRUE;
}

BOOL DeletePrinterDriverExW(LPCWSTR pName, LPCWSTR pEnvironment, LPCWSTR pDriverName, DWORD dwDeleteFlag,
                            DWORD dwVersionFlag) {
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);
  if (!pDriverName || !*pDriverName) return Fail(ERROR_INVALID_PARAMETER);
  // Flags outside these three are refused and not ignored, so a caller never believes that an
  // unsupported option was carried out.
  if (dwDeleteFlag & ~(DPD_DELETE_UNUSED_FILES | DPD_DELETE_SPECIFIC_VERSION | DPD_DELETE_ALL_FILES))
    return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string env = Environment(pEnvironment);
  spooler::DriverRecord driver;
  if (DWORD e = SpoolerStore::GetDriver(pDriverName, env, driver)) return Fail(e);
  // dwVersionFlag counts only with this flag set. Otherwise the driver is removed whatever its
  // version.
  if ((dwDeleteFlag & DPD_DELETE_SPECIFIC_VERSION) && driver.version != dwVersionFlag)
    return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
  // A queue on the driver blocks the deletion. Names are compared without the environment, so a
  // queue blocks the removal of the driver for any environment. If the queues cannot be listed the
  // call fails, since their use of the driver is then unknown.
  std::vector<PrinterRecord> printers;
  if (DWORD e = SpoolerStore::ListPrinters(printers)) return Fail(e);
  for (const PrinterRecord& p : printers)
    if (win32::EqualIgnoreCaseOrdinal(p.driver, driver.name)) return Fail(ERROR_PRINTER_DRIVER_IN_USE);
  // The handler runs while the driver is still in the store and its files are still on disk.
  if (auto event = spooler::CurrentDriverEventHandlers().driverEvent) event(driver, 2);
  if (DWORD e = SpoolerStore::DeleteDriver(driver.name, env)) return Fail(e);
  // Works from the local copy in driver, as the store no longer has the record. Files go after the
  // record, so a deletion the store refuses leaves the files in place.
  if (dwDeleteFlag & (DPD_DELETE_UNUSED_FILES | DPD_DELETE_ALL_FILES)) DeleteUnsharedFiles(driver);
  // A text that does not parse as a class id is skipped, and the remaining classes are still
  // unregistered.
  for (const std::u16string& text : driver.filterClasses) {
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromString(text.c_str(), &clsid))) com::UnregisterPlugInClass(clsid);
  }
  return TRUE;
}

BOOL DeletePrinterDriverW(LPCWSTR pName, LPCWSTR pEnvironment, LPCWSTR pDriverName) {
  // With no flags the driver's files stay on disk and its version is not checked.
  return DeletePrinterDriverExW(pName, pEnvironment, pDriverName, 0, 0);
}

BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                         LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (pcReturned) *pcReturned = 0;
  if (pcbNeeded) *pcbNeeded = 0;
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);
  if (DriverFixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  std::vector<spooler::DriverRecord> drivers;
  if (DWORD e = SpoolerStore::ListDrivers(Environment(pEnvironment), drivers)) return Fail(e);
  // An empty list is a success that needs no buffer, with both counts already at zero.
  if (drivers.empty()) return TRUE;
  if (!ReturnDrivers(drivers, Level, pDriverInfo, cbBuf, pcbNeeded)) return FALSE;
  if (pcReturned) *pcReturned = static_cast<DWORD>(drivers.size());
  return TRUE;
}

BOOL GetPrinterDriverDirectoryW(LPCWSTR pName, LPCWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory, DWORD cbBuf,
                                LPDWORD pcbNeeded) {
  if (pName && *pName) return Fail(ERROR_INVALID_NAME);  // other servers are not reachable here
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
  std::u16string env =
      pEnvironment && *pEnvironment ? std::u16string(pEnvironment) : std::u16string(spooler::kDefaultEnvironment);
  std::u16string dir;
  if (DWORD e = SpoolerStore::GetDriverDirectory(env, dir)) return Fail(e);
  // The size is in bytes and includes the terminator: a directory of 10 characters needs (10 + 1)
  // * 2 = 22. The copy takes the same number of bytes from c_str, so the terminator comes along.
  DWORD needed = static_cast<DWORD>((dir.size() + 1) * sizeof(WCHAR));
  if (pcbNeeded) *pcbNeeded = needed;
  if (!pDriverDirectory || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(pDriverDirectory, dir.c_str(), needed);
  return TRUE;
}

BOOL GetPrinterDriverW(HANDLE hPrinter, LPCWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) return Fail(ERROR_INVALID_HANDLE);
  if (DriverFixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  // The handle knows only the queue. Its record gives the driver's name, and that name with the
  // requested environment gives the driver, so the same queue can report a different driver file
  // set for another environment.
  PrinterRecord record;
  if (DWORD e = SpoolerStore::GetPrinter(h->printer, record)) return Fail(e);
  spooler::DriverRecord driver;
  if (DWORD e = SpoolerStore::GetDriver(record.driver, Environment(pEnvironment), driver)) return Fail(e);
  return ReturnDrivers({driver}, Level, pDriverInfo, cbBuf, pcbNeeded);
}

DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                        LPDWORD pcbNeeded) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!pKeyName || !*pKeyName) return ERROR_INVALID_PARAMETER;
  if (pcbNeeded) *pcbNeeded = 0;
  spooler::PrinterDataValue value;
  // A server handle has an empty name and is passed on as such, so this call reads the server's
  // data as well as a queue's. A null value name becomes an empty one.
  if (DWORD e = SpoolerStore::GetPrinterData(h->printer, pKeyName, Text(pValueName), value)) return e;
  return ReturnData(value, pType, pData, nSize, pcbNeeded);
}

DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                      LPDWORD pcbNeeded) {
  return GetPrinterDataExW(hPrinter, spooler::kPrinterDriverDataKey, pValueName, pType, pData, nSize, pcbNeeded);
}

DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, const BYTE* pData,
                        DWORD cbData) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  // The right depends on the kind of handle, because the server and a queue use different access
  // bits. A handle opened without asking for access has neither.
  if (!HasPrinterAccess(*h, h->printer.empty() ? SERVER_ACCESS_ADMINISTER : PRINTER_ACCESS_ADMINISTER))
    return ERROR_ACCESS_DENIED;
  // Null data is accepted when cbData is 0, which stores an empty value of the given type.
  if (!pKeyName || !*pKeyName || (!pData && cbData > 0)) return ERROR_INVALID_PARAMETER;
  spooler::PrinterDataValue value;
  value.type = Type;
  if (cbData) value.data.assign(pData, pData + cbData);
  return SpoolerStore::SetPrinterData(h->printer, pKeyName, Text(pValueName), value);
}

DWORD SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, const BYTE* pData, DWORD cbData) {
  return SetPrinterDataExW(hPrinter, spooler::kPrinterDriverDataKey, pValueName, Type, pData, cbData);
}

DWORD DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!HasPrinterAccess(*h, h->printer.empty() ? SERVER_ACCESS_ADMINISTER : PRINTER_ACCESS_ADMINISTER))
    return ERROR_ACCESS_DENIED;
  if (!pKeyName || !*pKeyName) return ERROR_INVALID_PARAMETER;
  return SpoolerStore::DeletePrinterData(h->printer, pKeyName, Text(pValueName));
}

// Jobs.

namespace {

using spooler::JobRecord;
using spooler::JobStage;

bool IsConnection(std::u16string_view name) { return name.size() > 2 && name[0] == u'\\' && name[1] == u'\\'; }

SYSTEMTIME SubmittedTime(std::uint64_t fileTime) {
  // The result is in UTC, as FileTimeToSystemTime applies no time zone. The structure starts
  // zeroed in case the conversion fails.
  SYSTEMTIME st{};
  FILETIME ft = win32::UInt64ToFileTime(fileTime);
  FileTimeToSystemTime(&ft, &st);
  return st;
}

std::size_t JobFixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(JOB_INFO_1W);
    case 2: return sizeof(JOB_INFO_2W);
    default: return 0;
  }
}

void PackJob(const JobRecord& j, const PrinterRecord& printer, DWORD level, LPBYTE fixed, InfoPacker& pack) {
  if (level == 1) {
    // The two job records part ways after pDocument, where level 2 has pNotifyName first. They are
    // therefore filled separately, and the prefix copy used by PackDriver would not work here.
    JOB_INFO_1W info{};
    info.JobId = j.id;
    info.pPrinterName = pack.String(j.printer);
    info.pMachineName = pack.String(j.machine);
    info.pUserName = pack.String(j.user);
    info.pDocument = pack.String(j.document);
    info.pDatatype = pack.String(j.datatype);
    // Null tells the caller that there is no status text and that the Status bits apply. An empty
    // string would read as a text that is present.
    info.pStatus = j.statusText.empty() ? nullptr : pack.String(j.statusText);
    info.Status = j.status;
    info.Priority = j.priority;
    info.Position = j.position;
    info.TotalPages = 0;
    info.PagesPrinted = j.pagesPrinted;
    info.Submitted = SubmittedTime(j.submitted);
    if (fixed) std::memcpy(fixed, &info, sizeof info);
    return;
  }
  JOB_INFO_2W info{};
  info.JobId = j.id;
  info.pPrinterName = pack.String(j.printer);
  info.pMachineName = pack.String(j.machine);
  info.pUserName = pack.String(j.user);
  info.pDocument = pack.String(j.document);
  info.pNotifyName = pack.String(j.user);
  info.pDatatype = pack.String(j.datatype);
  // Print processor, driver and device mode come from the queue as it is now and not from the job,
  // so a change to the queue shows up in jobs already waiting.
  info.pPrintProcessor = pack.String(printer.printProcessor);
  info.pParameters = pack.String(u"");
  info.pDriverName = pack.String(printer.driver);
  info.pDevMode = pack.DevMode(printer.devmode);
  info.pStatus = j.statusText.empty() ? nullptr : pack.String(j.statusText);
  info.Status = j.status;
  info.Priority = j.priority;
  info.Position = j.position;
  info.TotalPages = 0;
  info.Size = j.size;
  info.Submitted = SubmittedTime(j.submitted);
  info.PagesPrinted = j.pagesPrinted;
  if (fixed) std::memcpy(fixed, &info, sizeof info);
}

BOOL ReturnJobs(const std::vector<JobRecord>& jobs, const PrinterRecord& printer, DWORD level, LPBYTE buffer,
                DWORD cbBuf, LPDWORD pcbNeeded) {
  // Measures and fills as ReturnPrinters does. The one printer record serves each job, so the jobs
  // passed in should belong to the same queue.
  std::size_t fixed = JobFixedSize(level);
  InfoPacker measure(nullptr, fixed * jobs.size());
  for (const auto& j : jobs) PackJob(j, printer, level, nullptr, measure);
  if (measure.used() > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  DWORD needed = static_cast<DWORD>(measure.used());
  if (pcbNeeded) *pcbNeeded = needed;
  if (!buffer || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  InfoPacker pack(buffer, fixed * jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) PackJob(jobs[i], printer, level, buffer + i * fixed, pack);
  return TRUE;
}

// The job of the queue the handle names; ERROR_INVALID_PARAMETER when it is gone or belongs to
// another queue.
DWORD FindJob(const PrinterHandle& h, DWORD id, JobRecord& job) {
  if (DWORD e = SpoolerStore::GetJob(id, job)) return e;
  // Both names are resolved through the store and the stored spellings compared, so a difference
  // in spelling alone does not make the job foreign. A server handle has no queue to compare and
  // accepts a job of any queue.
  if (!h.printer.empty()) {
    PrinterRecord a, b;
    if (SpoolerStore::GetPrinter(h.printer, a) == ERROR_SUCCESS &&
        SpoolerStore::GetPrinter(job.printer, b) == ERROR_SUCCESS && a.name != b.name)
      return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

// Ends the handle's open document unprinted: the job keeps its data for inspection, marked as
// failed, and never reaches a port.
void FailOpenDocument(PrinterHandle& h, std::u16string_view why) {
  if (!h.job) return;
  JobRecord job;
  // The stage is read afresh, because the job may have been deleted or failed since the document
  // was opened. Such a job is left as it is, and just the handle is released.
  if (SpoolerStore::GetJob(h.job, job) == ERROR_SUCCESS && job.stage == JobStage::kSpooling) {
    job.stage = JobStage::kFailed;
    // Clears one bit, sets another and keeps the rest. A paused spooling job with 0x9 becomes (0x9
    // & ~0x8) | 0x2 = 0x3, paused and in error.
    job.status = (job.status & ~JOB_STATUS_SPOOLING) | JOB_STATUS_ERROR;
    job.statusText = std::u16string(why);
    job.ownerPid = 0;
    SpoolerStore::UpdateJob(job);
  }
  // Cleared in each case, so the handle can start another document and a second call does nothing.
  h.job = 0;
}

std::u16string UserName() {
  const char* user = std::getenv("USER");
  // Falls back to "user" when USER is unset and also when it is set but empty.
  return win32::Utf8ToUtf16(user && *user ? user : "user");
}

}  // namespace

void FailOpenDocumentOnClose(PrinterHandle& h) { FailOpenDocument(h, u"The document was not ended."); }

DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (!pDocInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A second document would overwrite the job id, and the first job could then be neither ended
  // nor failed on close.
  if (h->job) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);  // one document at a time per handle
    return 0;
  }
  // A local queue's jobs are run by the spooler; without one nothing would ever print them.
  if (!IsConnection(h->printer) && !spooler::ReachSpooler()) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return 0;
  }
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  // Fields not assigned here keep what a new JobRecord starts with, among them the datatype when
  // the caller names none.
  JobRecord job;
  job.printer = h->printer;
  job.machine = u"\\\\" + spooler::LocalComputerName();
  job.user = UserName();
  job.document = Text(doc->pDocName);
  job.outputFile = Text(doc->pOutputFile);
  if (doc->pDatatype && *doc->pDatatype) job.datatype = doc->pDatatype;
  job.status = JOB_STATUS_SPOOLING;
  // While the job is in this stage, EndDocPrinter may still queue it and FailOpenDocument may
  // still fail it. Both leave a job in another stage alone.
  job.stage = JobStage::kSpooling;
  job.submitted = win32::CurrentClock().SystemTime();
  job.ownerPid = static_cast<std::int64_t>(GetCurrentProcessId());
  // Process ids are reused, so the id alone could later match an unrelated process. The start time
  // tells the two apart.
  job.ownerStart = spooler::ProcessStartTime(job.ownerPid);
  if (DWORD e = SpoolerStore::AddJob(job)) {
    SetLastError(e);
    return 0;
  }
  // The id is filled in by AddJob, so it may be read only after that call succeeded. It must not
  // be 0, which means "no document" on the handle and failure to the caller.
  h->job = job.id;
  return job.id;
}

BOOL StartPagePrinter(HANDLE hPrinter) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  // Page calls only check that a document is open. Page boundaries are not recorded, so a caller
  // that leaves them out still gets its data spooled.
  if (!h->job) return Fail(ERROR_SPL_NO_STARTDOC);
  return TRUE;
}

BOOL EndPagePrinter(HANDLE hPrinter) { return StartPagePrinter(hPrinter); }

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (!h->job) return Fail(ERROR_SPL_NO_STARTDOC);
  if (!pcWritten || (!pBuf && cbBuf)) return Fail(ERROR_INVALID_PARAMETER);
  spooler::WritePrinterFault fault = spooler::CurrentWritePrinterFault();
  if (fault.failWith) return Fail(fault.failWith);
  // A limit of 0 switches the shortening off. With a limit of 100 a write of 250 bytes stores 100
  // and succeeds, so callers have to compare *pcWritten with what they passed and send the rest
  // again.
  DWORD take = fault.shortWriteLimit && cbBuf > fault.shortWriteLimit ? fault.shortWriteLimit : cbBuf;
  // A write of no bytes succeeds without reaching the store.
  if (take) {
    if (DWORD e = SpoolerStore::AppendJobData(h->job, static_cast<const BYTE*>(pBuf), take)) return Fail(e);
  }
  *pcWritten = take;
  return TRUE;
}

BOOL EndDocPrinter(HANDLE hPrinter) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (!h->job) return Fail(ERROR_SPL_NO_STARTDOC);
  DWORD id = h->job;
  JobRecord job;
  if (DWORD e = SpoolerStore::GetJob(id, job)) {
    // The job is gone, so the handle lets go of it. Otherwise it would refuse each new document
    // with ERROR_INVALID_PRINTER_STATE.
    h->job = 0;
    return Fail(e);
  }
  // Released before the update, so the handle is free again even when the steps below fail.
  h->job = 0;
  if (job.stage != JobStage::kSpooling) return TRUE;  // deleted or failed while it was spooled
  job.status &= ~JOB_STATUS_SPOOLING;
  job.ownerPid = 0;
  job.ownerStart = 0;
  job.stage = JobStage::kQueued;
  // The queued stage must be in the store before the spooler is told, because JobQueued carries
  // just the id and the receiver depends on the stored record for the rest.
  if (DWORD e = SpoolerStore::UpdateJob(job)) return Fail(e);
  if (IsConnection(job.printer)) return TRUE;  // another computer's queue: it keeps the job
  auto link = spooler::ReachSpooler();
  // StartDocPrinterW already asked for the spooler, but it may have gone away while the document
  // was written, so the link is obtained again and may be null.
  DWORD e = link ? link->JobQueued(id) : RPC_S_SERVER_UNAVAILABLE;
  if (e != ERROR_SUCCESS) {
    // Nobody took the job: it fails visibly rather than printing later by surprise.
    job.stage = JobStage::kFailed;
    job.status |= JOB_STATUS_ERROR;
    job.statusText = u"The print spooler is not running.";
    SpoolerStore::UpdateJob(job);
    return Fail(e);
  }
  return TRUE;
}

BOOL AbortPrinter(HANDLE hPrinter) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (!h->job) return Fail(ERROR_SPL_NO_STARTDOC);
  DWORD id = h->job;
  // Cleared before the deletion, so a later ClosePrinter finds no open document to mark as failed.
  h->job = 0;
  SpoolerStore::DeleteJob(id);
  return TRUE;
}

BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (pcbNeeded) *pcbNeeded = 0;
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  if (JobFixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  JobRecord job;
  if (DWORD e = FindJob(*h, JobId, job)) return Fail(e);
  PrinterRecord printer;
  // Supplies the level 2 fields that come from the queue. If the lookup finds nothing, those
  // fields show what a new PrinterRecord starts with.
  SpoolerStore::GetPrinter(job.printer, printer);
  return ReturnJobs({job}, printer, Level, pJob, cbBuf, pcbNeeded);
}

BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded,
               LPDWORD pcReturned) {
  if (pcbNeeded) *pcbNeeded = 0;
  if (pcReturned) *pcReturned = 0;
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) return Fail(ERROR_INVALID_HANDLE);
  if (JobFixedSize(Level) == 0) return Fail(ERROR_INVALID_LEVEL);
  std::vector<JobRecord> all;
  if (DWORD e = SpoolerStore::ListJobs(h->printer, all)) return Fail(e);
  std::vector<JobRecord> selected;
  // FirstJob is a position in the list counted from 0 and not a job id. With 5 jobs, FirstJob 3
  // and NoJobs 10 the jobs at 3 and 4 are returned. A FirstJob past the end or NoJobs of 0 selects
  // nothing.
  for (std::size_t i = FirstJob; i < all.size() && selected.size() < NoJobs; ++i) selected.push_back(all[i]);
  PrinterRecord printer;
  SpoolerStore::GetPrinter(h->printer, printer);
  // As in EnumPrintersW, an empty selection is a success even without a buffer.
  if (!ReturnJobs(selected, printer, Level, pJob, cbBuf, pcbNeeded)) return selected.empty() ? TRUE : FALSE;
  if (pcReturned) *pcReturned = static_cast<DWORD>(selected.size());
  return TRUE;
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  JobRecord job;
  if (DWORD e = FindJob(*h, JobId, job)) return Fail(e);
  // Levels 1 and 2 first store the status, its text and the priority, and then the command below
  // runs on top of them. Other fields of the caller's record are ignored. Level 0 carries no
  // record and goes straight to the command.
  if (Level == 1 || Level == 2) {
    if (!pJob) return Fail(ERROR_INVALID_PARAMETER);
    DWORD status = Level == 1 ? reinterpret_cast<const JOB_INFO_1W*>(pJob)->Status
                              : reinterpret_cast<const JOB_INFO_2W*>(pJob)->Status;
    LPCWSTR text = Level == 1 ? reinterpret_cast<const JOB_INFO_1W*>(pJob)->pStatus
                              : reinterpret_cast<const JOB_INFO_2W*>(pJob)->pStatus;
    DWORD priority = Level == 1 ? reinterpret_cast<const JOB_INFO_1W*>(pJob)->Priority
                                : reinterpret_cast<const JOB_INFO_2W*>(pJob)->Priority;
    job.status = status;
    job.statusText = Text(text);
    // A priority outside 1 to 99 is not an error, and the job keeps the one it has. A record
    // passed with 0 there changes just the status and its text.
    if (priority >= 1 && priority <= 99) job.priority = priority;
    if (DWORD e = SpoolerStore::UpdateJob(job)) return Fail(e);
  } else if (Level != 0) {
    return Fail(ERROR_INVALID_LEVEL);
  }
  switch (Command) {
    // With a record already stored there is nothing left to do. Level 0 with command 0 asks for
    // nothing at all and is refused.
    case 0: return Level != 0 ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    case JOB_CONTROL_PAUSE:
      return SpoolerStore::SetJobStatus(job.id, job.status | JOB_STATUS_PAUSED, job.statusText) ? FALSE : TRUE;
    case JOB_CONTROL_RESUME: {
      // The paused bit is cleared in the store before the spooler is told, so it finds the job
      // free to run.
      if (DWORD e = SpoolerStore::SetJobStatus(job.id, job.status & ~JOB_STATUS_PAUSED, job.statusText)) return Fail(e);
      // A queued job that was held may run now.
      if (job.stage == JobStage::kQueued)
        if (auto link = spooler::ReachSpooler()) link->JobQueued(job.id);
      return TRUE;
    }
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      // Any other stage is deleted at once. A printing job is only marked, and success here means
      // that the deletion was accepted and not that the job is gone.
      if (job.stage == JobStage::kPrinting) {
        // The port is writing it: the job runner removes it once the port has let go.
        if (DWORD e = SpoolerStore::SetJobStatus(job.id, job.status | JOB_STATUS_DELETING, job.statusText))
          return Fail(e);
        return TRUE;
      }
      if (DWORD e = SpoolerStore::DeleteJob(job.id)) return Fail(e);
      return TRUE;
    case JOB_CONTROL_RESTART:
    case JOB_CONTROL_SENT_TO_PRINTER:
    case JOB_CONTROL_LAST_PAGE_EJECTED:
      // A job past the port's end of document is never sent again; the others wait their turn.
      return TRUE;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
}

DWORD SendRecvBidiData(HANDLE hPrinter, LPCWSTR pAction, PBIDI_REQUEST_CONTAINER pReqData,
                       PBIDI_RESPONSE_CONTAINER* ppResData) {
  PrinterHandle* h = FromHandle(hPrinter);
  if (!h || h->printer.empty()) return ERROR_INVALID_HANDLE;
  // The request container may be null, since some actions need none, and it is passed on
  // unchecked. The response pointer is required and is cleared before the spooler is reached, so a
  // failure there leaves null in it.
  if (!pAction || !ppResData) return ERROR_INVALID_PARAMETER;
  *ppResData = nullptr;
  auto link = spooler::ReachSpooler();
  if (!link) return RPC_S_SERVER_UNAVAILABLE;
  // The access given at opening decides what is passed along: a handle with the administer right
  // sends as administrator, any other as user.
  DWORD access = HasPrinterAccess(*h, PRINTER_ACCESS_ADMINISTER) ? BIDI_ACCESS_ADMINISTRATOR : BIDI_ACCESS_USER;
  return link->SendRecvBidi(h->printer, access, pAction, pReqData, ppResData);
}
