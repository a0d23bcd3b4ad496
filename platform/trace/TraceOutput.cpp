/*
 * Appends trace lines to the file the environment names, or to standard error when it names none
 * or the file cannot be opened. One descriptor serves the whole process; under a mutex, each call
 * compares the variable with the name last used, so a change takes effect at the next line.
 */
#include "trace/TraceOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "win32/MachineRoot.h"

namespace trace {

namespace {

struct OutputFile {
  std::mutex lock;
  std::string name;  // the VLQ07_TRACE_FILE the descriptor belongs to
  int fd = -1;
};

OutputFile& Output() {
  static OutputFile output;
  return output;
}

// Goes on after a partial write and retries after a signal; on any other failure the rest of the
// text is dropped silently.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void WriteTraceLine(const std::string& line) {
  const std::string text = line + "\n";
  OutputFile& output = Output();
  std::lock_guard<std::mutex> lock(output.lock);
  const char* env = std::getenv("VLQ07_TRACE_FILE");
  const std::string name = env ? env : "";
  if (name != output.name) {
    // The variable changed (a test points it elsewhere): reopen.
    if (output.fd >= 0) ::close(output.fd);
    output.fd = -1;
    // Stored before the open, so a file that fails to open is not tried again until the variable
    // changes.
    output.name = name;
    if (!name.empty())
      output.fd =
          ::open(win32::MapPath(std::string_view(name)).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  WriteAll(output.fd >= 0 ? output.fd : STDERR_FILENO, text);
}

}  // namespace trace
