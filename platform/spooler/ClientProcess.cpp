#include "spooler/ClientProcess.h"

#include <fstream>
#include <sstream>
#include <string>

namespace spooler {

std::int64_t ProcessStartTime(std::int64_t pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name (field 2) may hold blanks and parentheses: fields are counted after its
  // last closing parenthesis. The start time is field 22.
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  try {
    return std::stoll(field);
  } catch (...) {
    return 0;
  }
}

bool ProcessAlive(std::int64_t pid, std::int64_t startTime) {
  std::int64_t now = ProcessStartTime(pid);
  if (now == 0) return false;
  // A zombie has ended its work as well.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return false;
  return startTime == 0 || now == startTime;
}

}  // namespace spooler
