// A COM scope that never throws: initialises COM on the calling thread for the lifetime of the
// object and only records the outcome. A thread that already runs in another apartment model
// counts as usable, but is not uninitialised at the end. The installers' WMI session
// (CWmiSession) is this object with its interfaces, and balances COM itself when it is released.
#pragma once

#include <cstdint>

class ComInitializer {
 public:
  ComInitializer();
  virtual ~ComInitializer();
  ComInitializer(const ComInitializer&) = delete;
  ComInitializer& operator=(const ComInitializer&) = delete;

  bool IsInitialized() const { return initialized != 0; }
  bool IsUsable() const { return usable != 0; }

 protected:
  // Balances this object's own initialisation, once: the end of the scope then does nothing.
  void Uninitialize();

 private:
  std::uint32_t initialized = 0;
  std::uint32_t usable = 0;
};
