// What the benchmark programs with options of their own share: taking those options out of argv
// before the benchmark library reads it, and a machine root of their own under /tmp.
#pragma once

#include <initializer_list>
#include <string>

namespace benchprogram {

// A whole-number option "--name=N" of the program; an N below `least` becomes `least`.
struct NumberOption {
  const char* prefix;  // "--name="
  long* value;
  long least = 1;
};

// Takes the options out of argv; every other argument stays, in order.
void TakeOptions(int& argc, char** argv, std::initializer_list<NumberOption> options);

// A fresh folder "/tmp/vlq07-<name>-XXXXXX", the machine root (VLQ07_ROOT) while the object lives;
// removed with all it holds by the destructor.
class ScratchRoot {
 public:
  explicit ScratchRoot(const std::string& name);
  ~ScratchRoot();
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  // False when the folder could not be made.
  bool Made() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace benchprogram
