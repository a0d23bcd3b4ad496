// The synchronisation objects and the wait functions in one include.
#pragma once

#include "win32/CriticalSection.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/Mutex.h"
#include "win32/Semaphore.h"
#include "win32/Wait.h"
