// Test support of the browser tests: headless Chromium on a page of the test's own loopback
// address, and a look at the screenshot it leaves.
#pragma once

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "testsupport/TestRoot.h"

namespace browsertest {

// The test's own folder for what the browser leaves: build/<preset>/test-output/<test name>/.
inline std::filesystem::path OutputFolder() { return testsupport::TestOutputFolder(); }

// Runs headless Chromium on the URL with a fresh profile, localhost and every name under
// .localhost mapped to the test's address and every other name unresolvable; gives what it printed on its standard
// output (the DOM with --dump-dom). Its standard error goes to `errorFile`.
inline std::string RunChromium(const std::string& url, const std::vector<std::string>& extra,
                               const std::string& errorFile = "/dev/null") {
  const std::string profile = testsupport::MakeTempFolder("chromium-profile");
  std::vector<std::string> args = {VLQ07_CHROMIUM,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--host-resolver-rules=MAP *.localhost " + emulatortest::TestAddress() +
                                       ", MAP localhost " + emulatortest::TestAddress() + ", MAP * ~NOTFOUND",
                                   "--virtual-time-budget=10000",
                                   "--window-size=900,1200"};
  if (::geteuid() == 0) args.push_back("--no-sandbox");  // root cannot use the sandbox
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (!std::freopen(errorFile.c_str(), "w", stderr)) std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char block[4096];
  for (ssize_t n; (n = ::read(out[0], block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// How many distinct colours the screenshot holds in a sample of its pixels (a blank page: 1).
inline int SampledColours(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  std::vector<unsigned> seen;
  for (std::size_t i = 0; i + 2 < pixels.size() && seen.size() < 64; i += 3 * 997) {
    const unsigned c = pixels[i] << 16 | pixels[i + 1] << 8 | pixels[i + 2];
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  }
  return static_cast<int>(seen.size());
}

}  // namespace browsertest
