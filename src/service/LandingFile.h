// Reading a file of the landing folder. The installers create that folder with default security,
// so any user may place files there; each file is read whole into the service's memory, so only
// regular files of a bounded size are read.
#pragma once

#include <cstddef>
#include <string>

namespace usb_web_proxy {

// The largest landing file that is read (1 MiB).
inline constexpr std::size_t kMaxLandingFileSize = std::size_t{1} << 20;

enum class LandingFileResult {
  kRead,        // the whole file is in the bytes
  kCannotOpen,  // missing, not a regular file, or a read error
  kTooLarge,    // larger than kMaxLandingFileSize
  kOutside,     // the name leads out of the folder, or its resolved path lies outside it
};

// Reads the file at `path` (a Windows drive path or a Linux path). On anything but kRead the bytes
// are empty and `problem` says why.
LandingFileResult ReadLandingFile(const std::string& path, std::string& bytes, std::string& problem);

// Reads the file of the landing folder (a Windows drive path or a Linux path) at `relative`, a
// "/"-separated name as a request gives it. Any user may create links in the folder, so the file
// is read only when the path it opens at, every link resolved, lies inside the folder; a name
// with "..", a backslash or a NUL is refused unopened.
LandingFileResult ReadLandingFolderFile(const std::string& folder, const std::string& relative, std::string& bytes,
                                        std::string& problem);

}  // namespace usb_web_proxy
