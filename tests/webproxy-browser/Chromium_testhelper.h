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
#include "WebProxyRoad.h"
#include "testsupport/TestRoot.h"

namespace browsertest {

// The test's own folder for what the browser leaves: build/<preset>/test-output/<test name>/.
inline std::filesystem::path OutputFolder() { return testsupport::TestOutputFolder(); }

// Runs headless Chromium on the URL with a fresh profile, localhost and every name under
// .localhost mapped to the test's address and every other name unresolvable; gives what it printed on its standard
// output (the DOM with --dump-dom). Its standard error goes to `errorFile`.
inline std::string RunChromium(const std::string& url, const std::vector<std::string>& extra,
                               const std::string& errorFile = "/dev/null") {
  webproxyroad::ChromiumRun run;
  run.program = VLQ07_CHROMIUM;
  run.profileRoot = testsupport::MakeTempFolder("chromium-profile");
  run.hostAddress = emulatortest::TestAddress();
  run.virtualTimeMs = 10000;
  run.errorFile = errorFile;
  return webproxyroad::RunHeadlessChromium(url, extra, run);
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
