/*
 * Copies the stream's bytes into a string through iterators; binary mode rules out newline
 * translation.
 */
#include "testsupport/ReadFile_testhelper.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
