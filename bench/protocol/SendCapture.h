// Keeps a copy of every byte a gSOAP context sends while it is installed, so that the raw-socket
// client can send exactly what the bare proxy sends.
#pragma once

#include <string>

struct soap;

namespace bench {

class SendCapture {
 public:
  explicit SendCapture(struct soap& context);
  ~SendCapture();
  SendCapture(const SendCapture&) = delete;
  SendCapture& operator=(const SendCapture&) = delete;

  // The bytes sent since the capture was installed or last taken.
  std::string Take();

 private:
  struct soap& context_;
  int (*send_)(struct soap*, const char*, std::size_t);
  std::string bytes_;
};

}  // namespace bench
