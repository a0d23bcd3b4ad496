// COM byte streams: ISequentialStream (Read, Write) and IStream (Seek, SetSize, CopyTo, Stat,
// Clone, ...), with a memory stream over a global memory block (CreateStreamOnHGlobal) and a file
// stream (SHCreateStreamOnFileEx).
#pragma once

#include "com/OleAuto.h"
#include "com/Unknwn.h"
#include "win32/GlobalMemory.h"

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

VLQ07_DECLARE_IID(ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
VLQ07_DECLARE_IID(IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

enum STREAM_SEEK : DWORD {
  STREAM_SEEK_SET = 0,
  STREAM_SEEK_CUR = 1,
  STREAM_SEEK_END = 2,
};

inline constexpr DWORD STGTY_STORAGE = 1;
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGC_DEFAULT = 0;

// Storage modes (the access, share and creation bits of SHCreateStreamOnFileEx).
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_CREATE = 0x00001000;

typedef struct tagSTATSTG {
  LPOLESTR pwcsName;  // task memory (CoTaskMemFree), null with STATFLAG_NONAME
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

struct ISequentialStream : IUnknown {
  // Reads up to cb bytes; *pcbRead (when given) tells how many. Fewer bytes at the end of the
  // stream is not an error.
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  // Moves the seek pointer; a position before the start gives STG_E_INVALIDFUNCTION, a position
  // after the end is allowed (a write there fills the gap with zeros).
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
  STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
  STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
  STDMETHOD(Clone)(IStream** ppstm) PURE;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

// A memory stream over the block hGlobal (its contents and size are the stream's), or over a new
// empty block when hGlobal is null. The stream grows the block as it is written. With
// fDeleteOnRelease the block is freed with the last reference to the stream (and its clones);
// without, it stays the caller's (GetHGlobalFromStream gives its current handle, which changes
// when a fixed block has to move to grow).
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal);

// A stream over a file (a Windows path mapped under the machine root, or a Linux path). grfMode:
// STGM_READ, STGM_WRITE or STGM_READWRITE, with STGM_CREATE to create or truncate the file; with
// STGM_FAILIFTHERE, fCreate says whether a missing file is created (and an existing one refused)
// or an existing file opened (and a missing one refused). The share bits are accepted and not
// enforced. Errors: HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED; E_INVALIDARG for a template stream or bad mode.
// Writing to a stream opened for reading gives STG_E_ACCESSDENIED.
HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate, IStream* pstmTemplate,
                               IStream** ppstm);

namespace com {

// IStream::CopyTo over Read and Write: copies up to `cb` bytes from the source's position to the
// target's, in chunks, and reports what was read and written (also when a call fails midway).
HRESULT CopyStreamRange(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten);

}  // namespace com
