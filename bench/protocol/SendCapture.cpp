#include "SendCapture.h"

#include <utility>

#include "stdsoap2.h"

namespace bench {

namespace {

// One capture at a time: gSOAP's send hook has no room for a pointer of its own besides `user`,
// which the proxy's owner may use.
int (*forward)(struct soap*, const char*, std::size_t) = nullptr;
std::string* sink = nullptr;

int CapturingSend(struct soap* context, const char* data, std::size_t size) {
  sink->append(data, size);
  return forward(context, data, size);
}

}  // namespace

SendCapture::SendCapture(struct soap& context) : context_(context), send_(context.fsend) {
  forward = send_;
  sink = &bytes_;
  context_.fsend = CapturingSend;
}

SendCapture::~SendCapture() {
  context_.fsend = send_;
  sink = nullptr;
}

std::string SendCapture::Take() { return std::exchange(bytes_, std::string()); }

}  // namespace bench
