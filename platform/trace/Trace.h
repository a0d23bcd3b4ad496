// Software tracing: one trace provider per deliverable (a name and a control GUID), trace sites
// with a level and enable flags, off and cheap by default.
//
// A deliverable defines its provider once, in one of its own source files:
//
//   VLQ07_TRACE_PROVIDER("vlq07mon", {0x39B75E87, 0x1281, 0x419D, {0x9A, 0xB6, 0xC2, 0x2C, 0x5D, 0x18, 0xE8, 0xB7}})
//
// and registers it at start (a program in its main function, a module in its DllMain) with
// trace::ModuleProvider().Register(), unregistering it at the end. Code of shared libraries traces
// under the provider of the deliverable it is linked into; code linked into a program that
// defines none traces under a default provider named after the program, registered on first use.
//
// A trace site names a level and the enable flags it belongs to:
//
//   TRACE_ERROR("OpenPrinter failed %u", GetLastError());     // level error, flag 1
//   TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_FLAG_VERBOSE, u"document %s", text.c_str());
//
// The arguments are evaluated only when the site is enabled. The format follows the Windows
// printf rules of win32/Format.h, narrow (char) or wide (char16_t) alike.
//
// Enabling: the environment variable VLQ07_TRACE, read when a provider registers, is a list of
// entries separated by ',' or ';':
//
//   selector[:level[:flags]]
//
// selector: a provider name (compared without regard to case), its control GUID in braces, or '*'
// for every provider; level: 0-5 or none, critical, error, warning, information (info), verbose;
// flags: decimal or 0x-hexadecimal. The level defaults to verbose and the flags to all. A named
// or GUID entry wins over '*'; a later entry for the same selector wins over an earlier one.
// Examples: "*:5" (everything), "vlq07mon:error", "*:warning,vlq07ui:verbose:0x9".
// A site is written when its level is at most the enabled level and it shares a flag with the
// enabled flags. Lines go to standard error, or are appended to the file VLQ07_TRACE_FILE names:
//
//   2025-01-31T12:00:00.123Z [pid:tid] vlq07mon ERROR PortContext.cpp(120) OpenPortEx: message
//
// Tests see the traces of the process through trace::TraceCapture (trace/TraceCapture.h).
#pragma once

#include <atomic>
#include <string>

#include "com/Unknwn.h"
#include "win32/WinTypes.h"

inline constexpr UCHAR TRACE_LEVEL_NONE = 0;
inline constexpr UCHAR TRACE_LEVEL_CRITICAL = 1;
inline constexpr UCHAR TRACE_LEVEL_FATAL = 1;
inline constexpr UCHAR TRACE_LEVEL_ERROR = 2;
inline constexpr UCHAR TRACE_LEVEL_WARNING = 3;
inline constexpr UCHAR TRACE_LEVEL_INFORMATION = 4;
inline constexpr UCHAR TRACE_LEVEL_VERBOSE = 5;

// The enable flags of the deliverables' trace sites.
inline constexpr ULONG TRACE_FLAG_ERROR = 0x1;
inline constexpr ULONG TRACE_FLAG_WARNING = 0x2;
inline constexpr ULONG TRACE_FLAG_INFORMATION = 0x4;
inline constexpr ULONG TRACE_FLAG_VERBOSE = 0x8;

namespace trace {

struct TraceRecord;

namespace detail {
// The capture seam. g_captures is the number of captures alive: while there is one, every site is
// enabled and every record goes to g_captureSink. Only the capture (test support) sets them.
extern std::atomic<int> g_captures;
using CaptureSink = void (*)(const TraceRecord& record);
extern std::atomic<CaptureSink> g_captureSink;
}  // namespace detail

class Provider {
 public:
  Provider(const char* name, const GUID& controlGuid);
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  const std::string& Name() const { return name_; }
  const GUID& ControlGuid() const { return guid_; }

  // Reads VLQ07_TRACE and enables the provider as it says (see above); a bad entry is ignored
  // and reported on the trace output (once per process). Registering again reads the environment again.
  void Register();
  // Disables the provider.
  void Unregister();
  bool IsRegistered() const { return registered_.load(std::memory_order_relaxed); }

  UCHAR EnableLevel() const { return level_.load(std::memory_order_relaxed); }
  ULONG EnableFlags() const { return flags_.load(std::memory_order_relaxed); }

  // Whether a site of this level and these flags is to be written.
  bool IsEnabled(UCHAR level, ULONG flags) const noexcept {
    return ((flags_.load(std::memory_order_relaxed) & flags) != 0 && level <= level_.load(std::memory_order_relaxed)) ||
           detail::g_captures.load(std::memory_order_relaxed) > 0;
  }

  // Formats and writes one trace line (called by the macros once IsEnabled said yes).
  void Write(UCHAR level, ULONG flags, const char* file, int line, const char* function, const char* format, ...);
  void Write(UCHAR level, ULONG flags, const char* file, int line, const char* function, const WCHAR* format, ...);
  // The same with a finished message.
  void WriteMessage(UCHAR level, ULONG flags, const char* file, int line, const char* function,
                    const std::string& message);

 private:
  std::string Line(UCHAR level, const char* file, int line, const char* function, const std::string& message) const;

  std::string name_;
  GUID guid_;
  std::atomic<bool> registered_{false};
  std::atomic<UCHAR> level_{TRACE_LEVEL_NONE};
  std::atomic<ULONG> flags_{0};
};

// The provider of the module (program or shared library) the calling code is linked into.
__attribute__((visibility("hidden"))) Provider& ModuleProvider();

}  // namespace trace

// Defines the calling deliverable's provider (see the top of this file). Once per deliverable.
// The provider is never destroyed, so traces written while the module ends still have it. It lives
// in the module's own storage (its name short enough for the string's inline buffer), so a module
// that is unloaded leaves no memory of it behind.
#define VLQ07_TRACE_PROVIDER(name, ...)                                            \
  ::trace::Provider& ::trace::ModuleProvider() {                                   \
    static_assert(sizeof(name) <= 16, "a provider name of at most 15 characters"); \
    union Holder {                                                                 \
      Holder() : provider(name, GUID __VA_ARGS__) {}                               \
      ~Holder() {}                                                                 \
      ::trace::Provider provider;                                                  \
    };                                                                             \
    static Holder vlq07Provider;                                                   \
    return vlq07Provider.provider;                                                 \
  }

#define TraceEvents(level, flags, ...)                                                        \
  do {                                                                                        \
    ::trace::Provider& vlq07TraceProvider_ = ::trace::ModuleProvider();                       \
    if (vlq07TraceProvider_.IsEnabled((level), (flags)))                                      \
      vlq07TraceProvider_.Write((level), (flags), __FILE__, __LINE__, __func__, __VA_ARGS__); \
  } while (0)

#define TRACE_CRITICAL(...) TraceEvents(TRACE_LEVEL_CRITICAL, TRACE_FLAG_ERROR, __VA_ARGS__)
#define TRACE_ERROR(...) TraceEvents(TRACE_LEVEL_ERROR, TRACE_FLAG_ERROR, __VA_ARGS__)
#define TRACE_WARNING(...) TraceEvents(TRACE_LEVEL_WARNING, TRACE_FLAG_WARNING, __VA_ARGS__)
#define TRACE_INFO(...) TraceEvents(TRACE_LEVEL_INFORMATION, TRACE_FLAG_INFORMATION, __VA_ARGS__)
#define TRACE_VERBOSE(...) TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_FLAG_VERBOSE, __VA_ARGS__)
