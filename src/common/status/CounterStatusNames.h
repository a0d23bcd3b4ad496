// The record name of the counter-status document of version 2.
#pragma once

#include "com/ComBSTR.h"

inline const CComBSTR kRecordCounterStatus2(u"CounterStatus2");
