// The count of the module's live filter and factory objects (FilterClassFactory.h), apart from the
// class factory: the filter base counts its objects here, and a program that has filter objects
// but no filter DLL entry (a test) links it without the factory, which needs that entry.
#include <atomic>

#include "FilterClassFactory.h"

namespace {

std::atomic<LONG> liveObjects{0};

}  // namespace

LONG FilterModuleLiveObjects() { return liveObjects.load(); }
void FilterModuleObjectCreated() { ++liveObjects; }
void FilterModuleObjectDestroyed() { --liveObjects; }
