/*
 * Checks the argument parser by direct calls and the whole runner as a child process, since its
 * exit code and output file are what a caller sees. The end-to-end test builds a two-filter
 * configuration and an XPS package in a temporary folder, then compares the output with the page
 * parts the package was built from.
 */
#include "PipelineRunner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>

#include "testsupport/TestRoot.h"
#include "xps/PipelineConfig.h"
#include "xps/TestFilter.h"
#include "xps/XpsPackage_testhelper.h"

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs the program with the arguments (the environment, with the test's machine root, is passed on).
int RunProgram(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  // The pointers lead into the strings of arguments, which must not change until the spawn; the
  // program's own name goes first, and a null pointer ends the list.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(PipelineRunner, CommandLinesThatAreNotUnderstoodAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
  };
  const Case cases[] = {
      {{"--config", "c.xml", "--in", "a.xps", "--out", "o"}, true},
      {{"--config", "c.xml", "--in", "a.xps", "--out", "o", "--job", "12", "--sequential", "--register"}, true},
      {{"--config", "c.xml", "--in", "a.xps"}, false},
      {{"--config"}, false},
      {{"--config", "c.xml", "--in", "a.xps", "--out", "o", "--job", "12x"}, false},
      {{"--config", "c.xml", "--in", "a.xps", "--out", "o", "--job", "99999999999"}, false},
      {{"--what"}, false},
  };
  for (const Case& c : cases) {
    PipelineRunnerOptions options;
    std::string error;
    EXPECT_EQ(ParsePipelineRunnerArguments(c.arguments, options, error), c.ok) << error;
    if (!c.ok) {
      // A refusal has to come with a reason, since the program prints it.
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(PipelineRunner, ConfigurationOverAnXpsFileIntoAFile) {
  const std::string folder = testsupport::MakeTempFolder("runner");
  // First hands on an XPS document and Last takes one and writes a byte stream, so the output file
  // holds plain bytes, not a package.
  xps::FilterConfig first{u"First", u"vlq07TestFilter.dll", CLSID_TestFilterA, IID_IXpsDocumentProvider,
                          IID_IXpsDocumentConsumer};
  xps::FilterConfig last{u"Last", u"vlq07TestFilter.dll", CLSID_TestFilterB, IID_IXpsDocumentProvider,
                         IID_IPrintWriteStream};
  std::ofstream(folder + "/config.xml") << xps::FormatPipelineConfig({first, last});
  std::ofstream(folder + "/job.xps", std::ios::binary) << xps::test::BuildXpsPackage(xps::test::XpsTestData("card"));
  const std::string program = testsupport::BinaryFolder() + "/vlq07-pipeline-runner";
  const int code = RunProgram(program, {"--config", folder + "/config.xml", "--in", folder + "/job.xps", "--out",
                                        folder + "/out.bin", "--register", "--job", "5"});
  ASSERT_EQ(code, 0);
  const std::string card = xps::test::XpsTestData("card");
  // The expected output is the two pages' markup joined in page order, with nothing between them.
  EXPECT_EQ(ReadFile(folder + "/out.bin"),
            ReadFile(card + "/Documents/1/Pages/1.fpage") + ReadFile(card + "/Documents/1/Pages/2.fpage"));
  // A document that is no package fails the job, with the reason on the error output.
  std::ofstream(folder + "/bad.xps") << "not a package";
  // The code is 1 and not 2 because the file can be read and the configuration is the one that
  // worked above; only the job fails.
  EXPECT_EQ(RunProgram(program, {"--config", folder + "/config.xml", "--in", folder + "/bad.xps", "--out",
                                 folder + "/out2.bin", "--register"}),
            1);
}
