// The programs of the build as a user meets them: every program of the build's bin folder answers
// --help with its usage and exit status 0, two `./run print` started at once both print (the
// second build finds nothing to do and never runs the tool while the first relinks it), and the
// print tool says in words what is wrong with a document that cannot print.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "PrintRoad.h"
#include "RoadDocuments.h"
#include "testsupport/TestRoot.h"

namespace {

namespace fs = std::filesystem;

struct Finished {
  int status = -1;     // the exit status; 128 + the signal; -1 when it had to be killed
  std::string output;  // standard output and error
};

// Runs a program with its standard input closed, for at most `seconds`.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& folder = "") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::close(0);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  Finished Wait(int seconds) {
    Finished f;
    if (pid_ <= 0) return f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    bool ended = false;  // its output closed: the program is ending
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) break;
      if (::poll(&p, 1, left) <= 0) continue;
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        ended = true;
        break;
      }
      f.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_);
    int status = 0;
    if (!ended && ::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return f;
    }
    if (ended) ::waitpid(pid_, &status, 0);
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return f;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The programs of the bin folder: executable files that are no shared library.
std::vector<std::string> ProgramsOfTheBuild() {
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(testsupport::BinaryFolder())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".so") != std::string::npos) continue;
    if (::access(entry.path().c_str(), X_OK) == 0) programs.push_back(entry.path().string());
  }
  return programs;
}

TEST(Programs, EachAnswersHelpWithItsUsage) {
  const std::vector<std::string> programs = ProgramsOfTheBuild();
  ASSERT_FALSE(programs.empty());
  for (const std::string& program : programs) {
    const Finished f = Program({program, "--help"}).Wait(60);
    EXPECT_EQ(f.status, 0) << program << ":\n" << f.output;
    EXPECT_NE(f.output.find_first_not_of(" \n"), std::string::npos) << program << " printed nothing";
  }
}

// `./run print` builds the default preset: only that build's tests start it.
TEST(Programs, TwoPrintCommandsAtOnceBothPrint) {
  const fs::path source = testsupport::SourceFolder();
  if (fs::weakly_canonical(testsupport::BinaryFolder()) != fs::weakly_canonical(source / "build/default/bin"))
    GTEST_SKIP() << "./run print builds the default preset, not this one";
  const std::string runScript = (source / "run").string();
  std::vector<Program> runs;
  std::vector<std::string> outFolders;
  for (int i = 0; i < 2; ++i) {
    outFolders.push_back(testsupport::MakeTempFolder("cards"));
    runs.emplace_back(std::vector<std::string>{"/bin/bash", runScript, "print", "examples/photo-id", "--quiet", "--out",
                                               outFolders.back()},
                      source.string());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Finished f = runs[i].Wait(240);
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_NE(f.output.find("every card printed: 1 cards of 1 documents"), std::string::npos) << f.output;
  }
}

// The tool's line for a document that failed: "vlq07-print-card: PATH: STAGE: MESSAGE".
std::string FailureLineOf(const std::string& output, const std::string& path) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("vlq07-print-card: " + path + ": ", 0) == 0) return line;
  return {};
}

// Documents that cannot print, each from the photo ID with one fault: the tool's failure line for
// each names what is wrong (the part, the page, the fault) beside the failure's code.
TEST(Programs, PrintSaysWhatIsWrongWithADocument) {
  std::string good, error;
  ASSERT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/photo-id", good, error)) << error;
  const std::string page = "Documents/1/Pages/1.fpage";
  const std::string photo = "Documents/1/Resources/Images/photo.png";
  const std::string font = "Documents/1/Resources/Fonts/DejaVuSans.ttf";
  std::string pageMarkup;
  {
    std::ifstream in(testsupport::SourceFolder() + "/examples/photo-id/" + page, std::ios::binary);
    pageMarkup.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_NE(pageMarkup.find("Width=\"324.16\""), std::string::npos);
  const auto pageWith = [&](const std::string& from, const std::string& to) {
    std::string text = pageMarkup;
    text.replace(text.find(from), from.size(), to);
    return printroad::WithPart(good, page, text);
  };
  // The fifth page of ten: the words name that page.
  std::string ten;
  ASSERT_TRUE(printroad::LoadDocument(testsupport::SourceFolder() + "/examples/ten-cards", ten, error)) << error;
  const auto fifthPageWith = [&](const std::string& from, const std::string& to) {
    std::ifstream in(testsupport::SourceFolder() + "/examples/ten-cards/Documents/1/Pages/5.fpage", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return printroad::WithPart(ten, "Documents/1/Pages/5.fpage", text);
  };
  std::string garbage(5000, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  const struct {
    const char* name;
    std::string package;
    std::string words;
  } documents[] = {
      {"empty", "", "the spool document is empty (0 bytes), no XPS package"},
      {"truncated", good.substr(0, good.size() / 2),
       "not a zip archive (Not a zip archive): the file is no XPS package, or it is cut short"},
      {"random", garbage, "the file is no XPS package, or it is cut short (its zip directory is missing)"},
      {"malformed-markup", pageWith("</FixedPage>", "<Path"),
       "(0xC00CE502): the filter asked for the job's shutdown: page 1 (/Documents/1/Pages/1.fpage) is not "
       "well-formed XML at line 13, column 1"},
      {"garbage-font", printroad::WithPart(good, font, garbage),
       "StartOperation returned 0x80070057: page 1: the font /" + font +
           " cannot be read: it is no TrueType or OpenType font"},
      {"negative-width", pageWith("Width=\"324.16\"", "Width=\"-5\""),
       "StartOperation returned 0x80070057: page 1: the page width -5 is not a positive number"},
      {"width-no-number", pageWith("Width=\"324.16\"", "Width=\"wide\""),
       "page 1 (/Documents/1/Pages/1.fpage): the page width \"wide\" is not a positive number"},
      {"image-no-image", printroad::WithPart(good, photo, garbage),
       "StartOperation returned 0x88982F50: page 1: the image /" + photo + " is not a valid PNG, JPEG or TIFF image"},
      {"oversized-image", printroad::WithPart(good, photo, printroad::BlankPng(100000, 1001)),
       "StartOperation returned 0x88982F51: page 1: the image /" + photo +
           " is too large to draw (more than 100000000 pixels)"},
      {"ten-cards-markup-5", fifthPageWith("</FixedPage>", "<Path"),
       "page 5 (/Documents/1/Pages/5.fpage) is not well-formed XML at line"},
      {"ten-cards-width-5", fifthPageWith("Width=\"", "Width=\"-"), "page 5: the page width -"},
      {"missing-image", printroad::WithoutPart(good, photo),
       "the resource /" + photo + " named by /" + page + " is missing"},
  };
  const std::string folder = testsupport::MakeTempFolder("bad-documents");
  std::vector<std::string> args{testsupport::BinaryFolder() + "/vlq07-print-card", "--quiet", "--out",
                                folder + "/cards"};
  for (const auto& d : documents) {
    args.push_back(folder + "/" + d.name + ".xps");
    std::ofstream(args.back(), std::ios::binary) << d.package;
  }
  const Finished f = Program(args).Wait(600);
  EXPECT_EQ(f.status, 1) << f.output;
  for (const auto& d : documents) {
    const std::string line = FailureLineOf(f.output, folder + "/" + d.name + ".xps");
    EXPECT_NE(line.find(d.words), std::string::npos) << d.name << ": " << line << "\n" << f.output;
  }

  // A print ticket is merged into the document before it is spooled: the tool's own reading of
  // the package says what its failure means.
  const struct {
    const char* name;
    const char* words;
  } merged[] = {{"empty", "not a zip package (mz_zip_reader_init_mem() failed!): the file is empty (0 bytes)"},
                {"truncated",
                 "not a zip package (mz_zip_reader_init_mem() failed!): the file is no XPS package, or it is cut "
                 "short"}};
  for (const auto& m : merged) {
    const std::string path = folder + "/" + m.name + ".xps";
    const Finished copies = Program({args[0], "--quiet", "--copies", "2", "--out", folder + "/cards", path}).Wait(600);
    EXPECT_EQ(copies.status, 1) << copies.output;
    EXPECT_NE(FailureLineOf(copies.output, path).find(m.words), std::string::npos) << m.name << ":\n" << copies.output;
  }
}

}  // namespace
