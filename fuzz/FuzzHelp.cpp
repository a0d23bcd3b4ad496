// Every fuzz program answers --help (libFuzzer's own flags take one dash, "-help=1"): before
// libFuzzer's main parses the command line, this start-up function, which the C library calls
// with the program's arguments, prints the usage and ends the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void AnswerHelp(int argc, char** argv, char**) {
  if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0)) return;
  std::printf(
      "usage: %s [libFuzzer flags, -help=1 lists them] [corpus folder ...] [input file ...]\n"
      "  Runs the parser under test on each input file, or fuzzes it from the corpus folders\n"
      "  (./run fuzz and ./run fuzz-smoke run every target this way).\n",
      argv[0]);
  std::fflush(stdout);
  std::_Exit(0);
}

[[gnu::section(".init_array"), gnu::used]] void (*const kAnswerHelp)(int, char**, char**) = AnswerHelp;

}  // namespace
