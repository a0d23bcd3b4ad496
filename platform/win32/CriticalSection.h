// Critical sections: a lock private to the process, recursive for the thread that holds it
// (one LeaveCriticalSection per entry).
#pragma once

#include <pthread.h>

#include "win32/WinTypes.h"

typedef struct _CRITICAL_SECTION {
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// The spin count is not used.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// TRUE when the calling thread now holds it (also when it held it already).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
