#pragma once

// The USB transport of a printer as the protocol library sees it: the language monitor owns the
// USB port and carries one complete HTTP exchange per call. Shared by reference count: every
// object that uses an executor keeps its own std::shared_ptr copy, so the executor lives as long
// as its last user. Tests, tools and benchmarks use the executor of TestUsbExecutor_testhelper.h
// beside this header (target tovl_testsupport).
#include <cstddef>
#include <cstdint>
#include <vector>

class IUsbTransactionExecutor {
 public:
  virtual ~IUsbTransactionExecutor() = default;

  // Writes one complete HTTP/1.1 request (request line, header lines, empty line and the body
  // that its own "Content-Length" announces) to the printer and waits for the printer's reply.
  // The request is written up to `attempts` times (at least once), each attempt waiting up to
  // `timeoutMilliseconds`; a late reply to an earlier write of the same request still completes
  // the call.
  //
  // Returns 0 with *response replaced by the complete reply message exactly as the printer sent
  // it (status line, header lines, empty line, body). Otherwise a Windows error code, with
  // *response empty or untouched: 87 (ERROR_INVALID_PARAMETER) for a null request or zero
  // length; 6 (ERROR_INVALID_HANDLE) when the executor is stopping or stopped or its port is
  // closed; 13 (ERROR_INVALID_DATA) for a request without the empty line that ends its header
  // block; 1460 (ERROR_TIMEOUT) when no attempt got a reply in time; 122
  // (ERROR_INSUFFICIENT_BUFFER) when the reply stream was reset while the call waited (a reply
  // that does not start with "HTTP/", a header block without its end within 64 KiB, or a body
  // length above 16 MiB: the buffered bytes are dropped and the port reopened, and the
  // executor goes on, so a later call can succeed); the port's own error code when writing or
  // reading the port failed.
  //
  // May be called from any number of threads at once; each call waits for its own reply.
  virtual std::uint32_t Transact(const unsigned char* request, std::size_t requestLength,
                                 std::vector<unsigned char>* response, std::uint32_t timeoutMilliseconds,
                                 int attempts) = 0;
};
