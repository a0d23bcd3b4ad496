// Helpers the filters share over the platform: a pipeline part's content as a memory stream, and
// the operating system's version record.
#pragma once

#include "com/ComPtr.h"
#include "com/Stream.h"
#include "win32/OsVersion.h"
#include "xps/filterpipeline.h"

// An in-memory copy of a pipeline read stream, positioned at its start. A failure is traced and
// thrown as its HRESULT.
CComPtr<IStream> CopyReadStreamToMemoryStream(IPrintReadStream* stream);
// An in-memory copy of any pipeline part's content (a page, font, image, colour profile,
// dictionary or ticket through its IPartBase), positioned at its start. A failure is traced and
// thrown as its HRESULT; an empty part cannot be copied (E_FAIL).
CComPtr<IStream> GetPartStream(IPartBase* part);
// The version record from "ntdll.dll"'s RtlGetVersion; a missing module or export, or a failing
// call, is traced and leaves the record as far as it was filled (zeroed at first).
RTL_OSVERSIONINFOEXW GetOsVersion();
