#include "LandingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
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
    const ssize_t n = ::read(fd.get(), chunk, want);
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

}  // namespace usb_web_proxy
