// Opening a log or dump file inside a folder that the administrator created. The folder must
// exist and be a real folder, not a symbolic link, and the file is never opened through a
// symbolic link, so what the driver writes cannot be redirected onto another file.
#pragma once

#include <sys/types.h>

#include <string>

// Opens `path` (a Linux path) for writing with `flags` added (O_APPEND or O_TRUNC), creating it
// with `mode` when it is missing. Returns the descriptor, or -1 (errno set) when the folder is
// missing, is a link or not a folder, or the file cannot be opened.
int OpenInExistingFolder(const std::string& path, int flags, mode_t mode);

// Writes all `size` bytes, retrying short writes. Returns the number of bytes written.
std::size_t WriteAll(int fd, const void* data, std::size_t size);
