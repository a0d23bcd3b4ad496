// Helpers every filter compiles in: running calls under the submitting user's token, a block of
// global memory that becomes a memory stream, the PrintTicket API session of one printer, copying
// a part or a pipeline read stream into a seekable memory stream, the system's version and its
// XML text, whether a printer can be asked anything over bidirectional communication, and the
// wide-to-UTF-8 conversion the filters use.
//
// Failures of the calls that make or read memory streams, of the impersonation start and of the
// merge are traced and thrown as plain HRESULTs; the others are only traced.
#pragma once

#include <memory>
#include <string>

#include "com/ComPtr.h"
#include "com/Stream.h"
#include "common/system/OsVersion.h"
#include "xps/filterpipeline.h"
#include "xps/prntvpt.h"

// The calling thread runs under the token (not owned) until RevertImpersonation.
void ImpersonateUser(HANDLE token);
void RevertImpersonation();

// A locked block of global memory; the block stays locked while any holder keeps the scope.
class GlobalLockScope {
 public:
  GlobalLockScope(HGLOBAL block, void* pointer) : _block(block), _pointer(pointer) {}
  ~GlobalLockScope();
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
  void* Pointer() const { return _pointer; }

 private:
  HGLOBAL _block;
  void* _pointer;
};

class HGlobalBuffer {
 public:
  // GlobalAlloc(flags, size) when size is not 0 (no block for 0); E_OUTOFMEMORY is thrown.
  HGlobalBuffer(UINT flags, SIZE_T size);
  virtual ~HGlobalBuffer();
  HGlobalBuffer(const HGlobalBuffer&) = delete;
  HGlobalBuffer& operator=(const HGlobalBuffer&) = delete;

  // A new reference to a stream over the block (the stream takes the block), or over a new empty
  // block when none is held.
  IStream* CreateStreamOnHGlobalScope();
  // The block locked; throws when there is no block or it cannot be locked.
  std::shared_ptr<GlobalLockScope> GlobalLock();

 private:
  CComPtr<IStream> _stream;
  HGLOBAL _block = nullptr;
};
// The name the Part gives the buffer's constructor.
inline std::shared_ptr<HGlobalBuffer> CreateHGlobal(UINT flags, SIZE_T size) {
  return std::make_shared<HGlobalBuffer>(flags, size);
}

class PrintTicketApiSession {
 public:
  // Opens the printer's provider under the token (when given); failures are traced and leave no
  // provider, so that the first merge fails.
  PrintTicketApiSession(const std::u16string& printerName, HANDLE userToken);
  virtual ~PrintTicketApiSession();
  PrintTicketApiSession(const PrintTicketApiSession&) = delete;
  PrintTicketApiSession& operator=(const PrintTicketApiSession&) = delete;

  // Merges and validates under the token; a failure is traced with the API's error text and
  // thrown.
  void MergeAndValidatePrintTicket(IStream* baseTicket, IStream* deltaTicket, EPrintTicketScope scope, IStream* result);
  HPTPROVIDER Provider() const { return _provider; }

 private:
  HPTPROVIDER _provider = nullptr;
  HANDLE _userToken = nullptr;
};

// A memory stream with the part's content (any part of the pipeline, through IPartBase), from
// its start. One reference for the caller.
IStream* GetPartStream(IPartBase* part);
// The same for a pipeline read stream, copied from its start whatever its position; a 0-byte
// stream gives an empty memory stream.
IStream* CopyReadStreamToMemoryStream(IPrintReadStream* stream);
inline IStream* CopyReadStreamToMemory(IPrintReadStream* stream) { return CopyReadStreamToMemoryStream(stream); }

// The XML text of the system's version record (GetOsVersion).
std::string FormatOsVersionXml(const RTL_OSVERSIONINFOEXW& version);

// Whether the printer can be asked over bidirectional communication: false for a port whose name
// holds "nul", ".zip" or ".xps" (any case), else the queue's PRINTER_ATTRIBUTE_ENABLE_BIDI; true
// whenever the queue cannot be inspected. Takes ownership of the name and frees it.
bool IsBidiCapablePort(BSTR printerName);

// UTF-16 to UTF-8 (the platform's one conversion).
std::string widetoutf8(const std::u16string& text);
