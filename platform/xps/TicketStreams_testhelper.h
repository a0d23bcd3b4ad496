// What the print ticket tests share: tickets in memory streams, and a feature's markup.
#pragma once

#include <string>

#include "com/ComPtr.h"
#include "com/Stream.h"

namespace xpstest {

// A memory stream holding the text, at its start.
inline CComPtr<IStream> Stream(const std::string& text) {
  CComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ULONG written = 0;
  if (!text.empty()) stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// The whole text of a stream, read from its start.
inline std::string Text(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buffer[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
  return out;
}

inline std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}

}  // namespace xpstest
