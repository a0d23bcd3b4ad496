#include "LandingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/MachineRoot.h"

namespace usb_web_proxy {

namespace {
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};
}  // namespace

namespace {

// Reads the whole of an open file, refusing anything but a regular file of at most the limit.
LandingFileResult ReadOpenedFile(int fd, std::string& bytes, std::string& problem) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    problem = std::strerror(errno);
    return LandingFileResult::kCannotOpen;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
    return LandingFileResult::kCannotOpen;
  }
  // Read in chunks until the end or until one byte more than the limit is in, which tells a file
  // of exactly the limit from a larger one, whatever its size was when it was opened.
  std::string content;
  char chunk[64 * 1024];
  while (content.size() <= kMaxLandingFileSize) {
    const std::size_t want = std::min(sizeof chunk, kMaxLandingFileSize + 1 - content.size());
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = std::strerror(errno);
      return LandingFileResult::kCannotOpen;
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  if (content.size() > kMaxLandingFileSize) {
    problem = "larger than " + std::to_string(kMaxLandingFileSize) + " bytes";
    return LandingFileResult::kTooLarge;
  }
  bytes = std::move(content);
  return LandingFileResult::kRead;
}

// The path with every link resolved; empty when it cannot be resolved.
std::string ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool IsInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Whether a request's name stays below the folder as written: no "..", backslash or NUL.
bool IsPlainRelativeName(const std::string& relative) {
  if (relative.empty() || relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos)
    return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    if (relative.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

LandingFileResult ReadLandingFile(const std::string& path, std::string& bytes, std::string& problem) {
  bytes.clear();
  problem.clear();
  const std::string local = win32::MapPath(path);
  // Opened without blocking, so a named pipe placed under the file's name cannot stall the service.
  Descriptor fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    problem = std::strerror(errno);
    return LandingFileResult::kCannotOpen;
  }
  return ReadOpenedFile(fd.get(), bytes, problem);
}

LandingFileResult ReadLandingFolderFile(const std::string& folder, const std::string& relative, std::string& bytes,
                                        std::string& problem) {
  bytes.clear();
  problem.clear();
  if (!IsPlainRelativeName(relative)) {
    problem = "the name leads out of the folder";
    return LandingFileResult::kOutside;
  }
  const std::string base = ResolvedPath(win32::MapPath(folder));
  if (base.empty()) {
    problem = "the folder cannot be resolved: " + std::string(std::strerror(errno));
    return LandingFileResult::kCannotOpen;
  }
  const std::string resolved = ResolvedPath(base + "/" + relative);
  if (resolved.empty()) {
    problem = std::strerror(errno);
    return LandingFileResult::kCannotOpen;
  }
  if (!IsInside(resolved, base)) {
    problem = "resolved outside the folder: " + resolved;
    return LandingFileResult::kOutside;
  }
  // The resolved path has no link left; one put in its place since is not followed, and the file
  // opened is checked again where it lies, so a folder swapped on the way is caught too.
  Descriptor fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) {
    problem = std::strerror(errno);
    return LandingFileResult::kCannotOpen;
  }
  const std::string opened = ResolvedPath("/proc/self/fd/" + std::to_string(fd.get()));
  if (!IsInside(opened, base)) {
    problem = "opened outside the folder: " + opened;
    return LandingFileResult::kOutside;
  }
  return ReadOpenedFile(fd.get(), bytes, problem);
}

}  // namespace usb_web_proxy
