// Where the last filter's bytes go: memory, a file, a test sink that cuts every write at random
// sizes, or the port road (StartDoc, Write, EndDoc of a port, as the print system's job runner
// passes them to the language monitor's StartDocPort, WritePort and EndDocPort).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "win32/WinError.h"
#include "win32/WinTypes.h"

namespace xps {

class PipelineSink {
 public:
  virtual ~PipelineSink() = default;
  // Before the first filter starts (after the job's input and filters have been checked).
  virtual HRESULT Begin() { return S_OK; }
  virtual HRESULT Write(const BYTE* data, ULONG size) = 0;
  // A flush mark of the writer (IPrintWriteStreamFlush::FlushData).
  virtual HRESULT Flush() { return S_OK; }
  // After every filter has returned, only when Begin succeeded; `succeeded` tells the job's outcome.
  virtual HRESULT End(bool succeeded) {
    (void)succeeded;
    return S_OK;
  }
};

// Keeps what it gets: the bytes, the size of every write, and the offsets at which flushes came.
class MemorySink : public PipelineSink {
 public:
  HRESULT Begin() override;
  HRESULT Write(const BYTE* data, ULONG size) override;
  HRESULT Flush() override;
  HRESULT End(bool succeeded) override;

  std::string Bytes() const;
  std::vector<std::size_t> WriteSizes() const;
  std::vector<std::size_t> FlushOffsets() const;
  bool Begun() const;
  bool Ended() const;
  bool EndedWithSuccess() const;

 private:
  mutable std::mutex lock_;
  std::string bytes_;
  std::vector<std::size_t> writes_;
  std::vector<std::size_t> flushes_;
  bool begun_ = false;
  bool ended_ = false;
  bool succeeded_ = false;
};

// Writes into a file (a Windows path under the machine root, or a Linux path), created at Begin.
class FileSink : public PipelineSink {
 public:
  explicit FileSink(std::u16string path);
  ~FileSink() override;
  HRESULT Begin() override;
  HRESULT Write(const BYTE* data, ULONG size) override;
  HRESULT End(bool succeeded) override;

 private:
  std::u16string path_;
  std::FILE* file_ = nullptr;
};

// Passes every write on to `next` in pieces of random sizes from 1 to maxPiece (seeded, so a run
// repeats), so that readers of the byte stream see records cut anywhere.
class RandomCutSink : public PipelineSink {
 public:
  RandomCutSink(PipelineSink& next, std::uint32_t seed, ULONG maxPiece = 4096);
  HRESULT Begin() override { return next_.Begin(); }
  HRESULT Write(const BYTE* data, ULONG size) override;
  HRESULT Flush() override { return next_.Flush(); }
  HRESULT End(bool succeeded) override { return next_.End(succeeded); }

 private:
  PipelineSink& next_;
  std::mt19937 random_;
  ULONG maxPiece_;
};

// The port road: the print system's three port calls. Write may take fewer bytes than given and
// is then called again with the rest; a call that fails (FALSE) fails the job.
struct PortRoad {
  std::function<BOOL()> StartDoc;
  std::function<BOOL(const BYTE* data, DWORD size, DWORD* written)> Write;
  std::function<BOOL()> EndDoc;
};

// Hands the bytes to the port in pieces of varying size (1 to maxPiece bytes, seeded), so that a
// monitor sees records cut across its WritePort calls.
class PortSink : public PipelineSink {
 public:
  explicit PortSink(PortRoad port, std::uint32_t seed = 7, ULONG maxPiece = 8192);
  HRESULT Begin() override;
  HRESULT Write(const BYTE* data, ULONG size) override;
  HRESULT End(bool succeeded) override;

 private:
  PortRoad port_;
  std::mt19937 random_;
  ULONG maxPiece_;
};

}  // namespace xps
