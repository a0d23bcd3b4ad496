/*
 * Puts three port monitors behind MONITOR2 function tables that share one Port object, and adds
 * the port records and registry keys those functions later read back. A caller takes a table from
 * FindPortMonitor, opens a port by name, writes between a start and an end document call, and
 * closes the handle. Opening looks the name up in SpoolerStore; a USB port connects right then,
 * while TCP and file ports hold no descriptor until a document starts. Functions that work on a
 * handle report failure as FALSE with the last error set, while the ones that add ports return the
 * error code itself.
 */
#include "spooler/PortMonitors.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "spooler/PortIo.h"
#include "spooler/SpoolerStore.h"
#include "spooler/SpoolerWire.h"
#include "win32/MachineRoot.h"
#include "win32/Registry.h"
#include "win32/WideString.h"
#include "win32/WideText.h"
#include "win32/WinError.h"

namespace spooler {
namespace {

// One open port of any of the three monitors.
struct Port {
  std::u16string name;
  std::string device;   // USB: the device; local: the file ("" for nul:)
  std::string address;  // TCP
  int portNumber = 0;
  // -1 means no descriptor, the normal state of TCP and file ports between documents; WriteFd then
  // answers ERROR_DEVICE_NOT_CONNECTED. The Port owns the descriptor, and ClosePortHandle closes
  // one that is still open.
  int fd = -1;
  bool discard = false;  // nul:
  // All zero until SetTimeouts is called, and ReadTimeout turns all zeros into INFINITE, so a read
  // before that waits until input arrives or the peer goes.
  COMMTIMEOUTS timeouts{};
  std::mutex lock;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The handle given to callers is the Port's own address. The functions here test it for null only,
// so it must not be used again once ClosePortHandle has deleted the Port.
Port* AsPort(HANDLE h) { return static_cast<Port*>(h); }

// A USB port's device: a Unix socket (the emulator's USB front end) or a device node.
int OpenDevice(const std::string& device) {
  struct stat st {};
  if (device.empty() || ::stat(device.c_str(), &st) != 0) return -1;
  // open() fails on a Unix socket's path, so the file type decides between connecting and opening.
  if (S_ISSOCK(st.st_mode)) return wire::Connect(device);
  // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal, and
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

BOOL ClosePortHandle(HANDLE h) {
  Port* port = AsPort(h);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (port->fd >= 0) ::close(port->fd);
  delete port;
  return TRUE;
}

BOOL SetTimeouts(HANDLE h, LPCOMMTIMEOUTS timeouts, DWORD) {
  Port* port = AsPort(h);
  if (!port || !timeouts) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(port->lock);
  port->timeouts = *timeouts;
  return TRUE;
}

BOOL WriteFd(Port* port, LPBYTE buffer, DWORD size, LPDWORD written) {
  // The count is cleared before the checks, so a caller that looks at it after a failure finds 0.
  if (written) *written = 0;
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (!written || (!buffer && size)) return Fail(ERROR_INVALID_PARAMETER);
  // This must come before the descriptor test: a nul: port never opens anything, so its fd stays
  // -1.
  if (port->discard) {
    *written = size;
    return TRUE;
  }
  if (port->fd < 0) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  if (size == 0) return TRUE;
  long n;
  // A write fails with EINTR only when no byte was taken, so repeating it sends nothing twice.
  do {
    n = WriteSome(port->fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  // A peer that closed or reset the connection counts as a missing device; other errors, such as a
  // full disk under a local port, become ERROR_WRITE_FAULT.
  if (n < 0) return Fail(errno == EPIPE || errno == ECONNRESET ? ERROR_DEVICE_NOT_CONNECTED : ERROR_WRITE_FAULT);
  *written = static_cast<DWORD>(n);  // a short write reports its count
  return TRUE;
}

BOOL ReadFd(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
  Port* port = AsPort(h);
  if (read) *read = 0;
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (port->discard) return TRUE;
  COMMTIMEOUTS timeouts;
  {
    // The time-outs are copied and the lock released before the read, which may wait without
    // limit; holding it would keep SetTimeouts and the end of a document waiting as long.
    std::lock_guard lock(port->lock);
    timeouts = port->timeouts;
  }
  return ReadWithTimeout(port->fd, timeouts, buffer, size, read);
}

// A USB port keeps one connection from open to close, so the bounds of a document change nothing
// and only the handle is checked.
BOOL StartDocNothing(HANDLE h, LPWSTR, DWORD, DWORD, LPBYTE) { return h ? TRUE : Fail(ERROR_INVALID_HANDLE); }
BOOL EndDocNothing(HANDLE h) { return h ? TRUE : Fail(ERROR_INVALID_HANDLE); }

BOOL WritePortFd(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD written) {
  return WriteFd(AsPort(h), buffer, size, written);
}

// "USB Monitor".

BOOL UsbOpenPort(HANDLE, LPWSTR name, PHANDLE handle) {
  if (!name || !handle) return Fail(ERROR_INVALID_PARAMETER);
  *handle = nullptr;
  PortRecord record;
  if (DWORD e = SpoolerStore::GetPort(name, record)) return Fail(e);
  auto port = std::make_unique<Port>();
  port->name = record.name;
  port->device = win32::Utf16ToUtf8(record.device);
  // Connecting here makes an absent device fail the open, not the first document. The unique_ptr
  // frees the Port on that failure; release() hands it to the caller only on success.
  port->fd = OpenDevice(port->device);
  if (port->fd < 0) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  *handle = port.release();
  return TRUE;
}

BOOL UsbReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) { return ReadFd(h, buffer, size, read); }

// Filled in by a lambda that runs once at start-up; functions not assigned stay null because m is
// value-initialised.
MONITOR2 usbMonitor = [] {
  MONITOR2 m{};
  m.cbSize = sizeof(MONITOR2);
  m.pfnOpenPort = UsbOpenPort;
  m.pfnStartDocPort = StartDocNothing;
  m.pfnWritePort = WritePortFd;
  m.pfnReadPort = UsbReadPort;
  m.pfnEndDocPort = EndDocNothing;
  m.pfnClosePort = ClosePortHandle;
  m.pfnSetPortTimeOuts = SetTimeouts;
  return m;
}();

// "Standard TCP/IP Port": the address comes from the port's key; a document is one connection.

std::u16string ReadKeyText(HKEY key, const char16_t* name) {
  WCHAR buffer[256] = {};
  // One WCHAR is held back so the zeroed buffer always ends the text, even for a value stored
  // without its terminator: of 512 bytes, 510 are offered, which is 255 characters. A longer value
  // fails the query and reads as empty.
  DWORD size = sizeof buffer - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::u16string(buffer);
}

// Reads the address and port number once and makes no connection; a later change to the key
// reaches only ports opened afterwards.
BOOL TcpOpenPort(HANDLE, LPWSTR name, PHANDLE handle) {
  if (!name || !handle) return Fail(ERROR_INVALID_PARAMETER);
  *handle = nullptr;
  PortRecord record;
  if (DWORD e = SpoolerStore::GetPort(name, record)) return Fail(e);
  HKEY key = nullptr;
  std::u16string path = PortKeyPath(kTcpMonitor, record.name);
  if (LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key); rc != ERROR_SUCCESS)
    return Fail(static_cast<DWORD>(rc));
  auto port = std::make_unique<Port>();
  port->name = record.name;
  std::u16string address = ReadKeyText(key, u"IPAddress");
  // AddTcpPortByHost leaves "IPAddress" empty for a host that is not a dotted address. The
  // fallback still has to pass inet_pton below, so a name such as "printer1" ends in
  // ERROR_BAD_NETPATH.
  if (address.empty()) address = ReadKeyText(key, u"HostName");
  port->address = win32::Utf16ToUtf8(address);
  DWORD number = 0, size = sizeof number, type = 0;
  // A missing value or one of another type gives 9100. A stored 0 is not replaced and is refused
  // below.
  if (RegQueryValueExW(key, u"PortNumber", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    number = 9100;
  // Closed ahead of the checks below, so their early return leaves no key open.
  RegCloseKey(key);
  port->portNumber = static_cast<int>(number);
  // Checking here lets TcpStartDocPort convert both values without tests of its own: 65535 still
  // fits its 16-bit cast, while 65536 would become 0.
  in_addr probe{};
  if (::inet_pton(AF_INET, port->address.c_str(), &probe) != 1 || number == 0 || number > 65535)
    return Fail(ERROR_BAD_NETPATH);
  *handle = port.release();
  return TRUE;
}

BOOL TcpStartDocPort(HANDLE h, LPWSTR, DWORD, DWORD, LPBYTE) {
  Port* port = AsPort(h);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(port->lock);
  // A second start without an end carries on over the same connection, unlike LocalStartDocPort,
  // which closes its file and begins again.
  if (port->fd >= 0) return TRUE;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port->portNumber));
  ::inet_pton(AF_INET, port->address.c_str(), &addr.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Fail(ERROR_BAD_NETPATH);
  }
  // Stored only after the connect succeeded, so a failed start leaves fd at -1.
  port->fd = fd;
  return TRUE;
}

// Closing the connection is what shows the receiver the end of the document. Calling this with no
// document open succeeds and does nothing; the local monitor uses it too.
BOOL TcpEndDocPort(HANDLE h) {
  Port* port = AsPort(h);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(port->lock);
  if (port->fd >= 0) ::close(port->fd);
  // Without this reset ClosePortHandle would close the same number again, which might by then
  // belong to another descriptor.
  port->fd = -1;
  return TRUE;
}

BOOL TcpReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
  Port* port = AsPort(h);
  if (read) *read = 0;
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  // ReadFd would turn the missing connection into ERROR_DEVICE_NOT_CONNECTED.
  if (port->fd < 0) return TRUE;  // between documents there is nothing to read
  return ReadFd(h, buffer, size, read);
}

MONITOR2 tcpMonitor = [] {
  MONITOR2 m{};
  m.cbSize = sizeof(MONITOR2);
  m.pfnOpenPort = TcpOpenPort;
  m.pfnStartDocPort = TcpStartDocPort;
  m.pfnWritePort = WritePortFd;
  m.pfnReadPort = TcpReadPort;
  m.pfnEndDocPort = TcpEndDocPort;
  m.pfnClosePort = ClosePortHandle;
  m.pfnSetPortTimeOuts = SetTimeouts;
  return m;
}();

// "Local Port": each document is written to the port's file; "nul:" takes everything.

bool IsNul(std::u16string_view name) {
  std::string n = win32::Utf16ToUtf8(name);
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // UTF-8 bytes above 127 can be in a plain char.
  for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return n == "nul" || n == "nul:";
}

BOOL LocalOpenPort(HANDLE, LPWSTR name, PHANDLE handle) {
  if (!name || !handle) return Fail(ERROR_INVALID_PARAMETER);
  *handle = nullptr;
  PortRecord record;
  if (DWORD e = SpoolerStore::GetPort(name, record)) return Fail(e);
  auto port = std::make_unique<Port>();
  port->name = record.name;
  port->discard = IsNul(record.name);
  // AddLocalPort stores an empty device, so for its ports the name itself is the Windows path to
  // map.
  if (!port->discard) port->device = win32::MapPath(record.device.empty() ? record.name : record.device);
  *handle = port.release();
  return TRUE;
}

// Each start truncates the file, so it holds the latest document only; a file left open by an
// unended document is closed first.
BOOL LocalStartDocPort(HANDLE h, LPWSTR, DWORD, DWORD, LPBYTE) {
  Port* port = AsPort(h);
  if (!port) return Fail(ERROR_INVALID_HANDLE);
  if (port->discard) return TRUE;
  std::lock_guard lock(port->lock);
  if (port->fd >= 0) ::close(port->fd);
  // O_CREAT makes the file but not its folders, so everything before the last slash is created
  // first: ".../Output/card.prn" gives ".../Output".
  std::string folder = port->device.substr(0, port->device.find_last_of('/'));
  win32::CreateFolders(folder);
  // A link planted under the file's name is never followed.
  port->fd = ::open(port->device.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  return port->fd >= 0 ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

BOOL LocalReadPort(HANDLE h, LPBYTE, DWORD, LPDWORD read) {
  if (read) *read = 0;
  return h ? TRUE : Fail(ERROR_INVALID_HANDLE);  // a file answers nothing
}

MONITOR2 localMonitor = [] {
  MONITOR2 m{};
  m.cbSize = sizeof(MONITOR2);
  m.pfnOpenPort = LocalOpenPort;
  m.pfnStartDocPort = LocalStartDocPort;
  m.pfnWritePort = WritePortFd;
  m.pfnReadPort = LocalReadPort;
  m.pfnEndDocPort = TcpEndDocPort;  // closes the document's file
  m.pfnClosePort = ClosePortHandle;
  m.pfnSetPortTimeOuts = SetTimeouts;
  return m;
}();

DWORD SetText(HKEY key, const char16_t* name, std::u16string_view text) {
  // A string_view need not end in a null, so the text is copied to get one. The size stored counts
  // it: the 7 characters of "CP-0042" make 16 bytes.
  std::u16string value(text);
  return static_cast<DWORD>(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                           static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))));
}

// The caller closes the key. The registry's own error is dropped; callers answer null with
// ERROR_CANTWRITE.
HKEY CreatePortKey(std::u16string_view monitor, std::u16string_view port) {
  HKEY key = nullptr;
  std::u16string path = PortKeyPath(monitor, port);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

bool FindPortMonitor(std::u16string_view name, PortMonitor& out) {
  // The addresses of these bytes serve as three distinct, non-null monitor handles; the open
  // functions here ignore them.
  static char monitorHandles[3];
  if (win32::EqualIgnoreAsciiCase(name, kUsbMonitor))
    out = {&usbMonitor, &monitorHandles[0]};
  else if (win32::EqualIgnoreAsciiCase(name, kTcpMonitor))
    out = {&tcpMonitor, &monitorHandles[1]};
  else if (win32::EqualIgnoreAsciiCase(name, kLocalMonitor))
    out = {&localMonitor, &monitorHandles[2]};
  else
    return false;
  return true;
}

std::u16string PortKeyPath(std::u16string_view monitor, std::u16string_view port) {
  return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + std::u16string(monitor) + u"\\Ports\\" +
         std::u16string(port);
}

namespace {

// A USB port whose monitor opens `stream`, with the registry values the USB Monitor keeps.
DWORD AddUsbPortRecord(std::u16string_view name, std::u16string_view stream, std::u16string_view deviceId,
                       std::u16string_view devicePath) {
  // The stream goes into the record, where UsbOpenPort finds what to connect to; the key's "Device
  // Path" may differ from it.
  PortRecord record{std::u16string(name), kUsbMonitor, u"Virtual printer port for USB", std::u16string(stream)};
  if (DWORD e = SpoolerStore::AddPort(record)) return e;
  HKEY key = CreatePortKey(kUsbMonitor, name);
  if (!key) return ERROR_CANTWRITE;
  DWORD e = SetText(key, u"Device Id", deviceId);
  if (!e) e = SetText(key, u"Device Path", devicePath);
  RegCloseKey(key);
  return e;
}

}  // namespace

DWORD AddUsbPort(std::u16string_view name, std::u16string_view device, std::u16string_view deviceId) {
  return AddUsbPortRecord(name, device, deviceId, device);
}

DWORD AddUsbPort(std::u16string_view name, const sys::DeviceRecord& device) {
  const sys::DeviceInterface* printing = nullptr;
  // There is no break, so the last printing interface wins if a device lists several.
  for (const sys::DeviceInterface& i : device.interfaces)
    if (sys::EqualNoCase(i.classGuid, sys::kUsbPrintInterfaceGuid)) printing = &i;
  if (!printing || device.stream.empty()) return ERROR_INVALID_PARAMETER;
  return AddUsbPortRecord(name, win32::Utf8ToUtf16(device.stream), win32::Utf8ToUtf16(device.instanceId),
                          win32::Utf8ToUtf16(printing->path));
}

DWORD AddTcpPort(std::u16string_view name, std::u16string_view address, DWORD portNumber,
                 std::u16string_view instanceName) {
  // The device stays empty because TcpOpenPort takes the address from the key.
  PortRecord record{std::u16string(name), kTcpMonitor, u"Standard TCP/IP Port", u""};
  if (DWORD e = SpoolerStore::AddPort(record)) return e;
  HKEY key = CreatePortKey(kTcpMonitor, name);
  if (!key) return ERROR_CANTWRITE;
  DWORD e = SetText(key, u"HostName", address);
  if (!e) e = SetText(key, u"IPAddress", address);
  // Each step runs only while e is 0, so the first error is the one returned and the key is closed
  // either way.
  if (!e)
    e = static_cast<DWORD>(RegSetValueExW(key, u"PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&portNumber),
                                          sizeof portNumber));
  if (!e) e = SetText(key, u"PrinterInstanceName", instanceName);
  if (!e) e = SetText(key, u"ZadoraroIPAddress", address);
  RegCloseKey(key);
  return e;
}

DWORD AddTcpPortByHost(std::u16string_view name, std::u16string_view hostAddress, DWORD portNumber, DWORD protocol) {
  in_addr dotted{};
  const bool isAddress = ::inet_pton(AF_INET, win32::Utf16ToUtf8(hostAddress).c_str(), &dotted) == 1;
  PortRecord record{std::u16string(name), kTcpMonitor, u"Standard TCP/IP Port", u""};
  if (DWORD e = SpoolerStore::AddPort(record)) return e;
  HKEY key = CreatePortKey(kTcpMonitor, name);
  if (!key) return ERROR_CANTWRITE;
  DWORD e = SetText(key, u"HostName", hostAddress);
  if (!e) e = SetText(key, u"IPAddress", isAddress ? hostAddress : u"");
  for (const auto& [value, number] : {std::pair{u"PortNumber", portNumber}, std::pair{u"Protocol", protocol}})
    if (!e)
      e = static_cast<DWORD>(
          RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number));
  RegCloseKey(key);
  return e;
}

// Only a record is made: no key is needed, and the file is first touched when a document starts.
DWORD AddLocalPort(std::u16string_view name) {
  PortRecord record{std::u16string(name), kLocalMonitor, u"Local Port", u""};
  return SpoolerStore::AddPort(record);
}

}  // namespace spooler
