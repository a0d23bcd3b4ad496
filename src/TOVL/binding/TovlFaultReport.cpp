/*
 * Keeps one process-wide fault sink and turns a gSOAP context's error into a text for it.
 */
#include "TovlFaultReport.h"

#include "stdsoap2.h"

#include <atomic>
#include <string>

namespace {
std::atomic<TovlFaultSink> g_sink{nullptr};
}

void TovlSetFaultSink(TovlFaultSink sink) { g_sink.store(sink); }

void TovlReportFault(struct soap* soap, const char* operation) {
  // Loaded once, so the null check and the later call use the same pointer even if another thread
  // swaps it.
  TovlFaultSink sink = g_sink.load();
  if (sink == nullptr || soap == nullptr || soap->error == SOAP_OK) return;
  char buffer[1024] = {};
  soap_sprint_fault(soap, buffer, sizeof buffer);
  std::string text = operation != nullptr ? operation : "";
  text += text.empty() ? "" : ": ";
  text += buffer;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  sink(text.c_str());
}
