// A filter DLL stays loaded while an object of it lives, and is unloaded (its mapping gone from
// the process) once its last object and lock are gone and the unload delay has passed.
#include <fstream>
#include <string>

#include "FrameworkHost_testhelper.h"
#include "win32/FakeClock.h"
#include "win32/Module.h"

namespace {

using namespace frameworktest;

bool Mapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file) != std::string::npos) return true;
  return false;
}

class FilterUnload : public FrameworkHost {};

TEST_F(FilterUnload, DllStaysWhileAnObjectLivesAndGoesAfterTheDelay) {
  win32::ManualClock clock;
  win32::ScopedClock installed(clock);
  const std::string file = "libvlq07Topcoat.so";
  ASSERT_FALSE(Mapped(file));

  // A whole job: the filter's own CoFreeUnusedLibrariesEx at its end does not unload it.
  {
    xps::PipelineHost host(Job({Filter(kTopcoatClsid)}));
    xps::MemorySink sink;
    ASSERT_EQ(host.Run(sink).hr, S_OK);
  }
  ASSERT_TRUE(Mapped(file));

  CComPtr<IPrintPipelineFilter> filter;
  ASSERT_EQ(CoCreateInstance(kTopcoatClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPrintPipelineFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CoFreeUnusedLibrariesEx(120000, 0);
  clock.Advance(120000);
  CoFreeUnusedLibrariesEx(120000, 0);
  EXPECT_TRUE(Mapped(file)) << "a live filter object keeps its module";

  filter.Release();
  CoFreeUnusedLibrariesEx(120000, 0);  // found unused: marked
  clock.Advance(100000);
  // A class object handed out in between takes the mark away.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kTopcoatClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory.Release();
  clock.Advance(100000);
  CoFreeUnusedLibrariesEx(120000, 0);  // marked anew
  EXPECT_TRUE(Mapped(file));
  clock.Advance(119999);
  CoFreeUnusedLibrariesEx(120000, 0);
  EXPECT_TRUE(Mapped(file)) << "unloaded before the delay";
  clock.Advance(1);
  CoFreeUnusedLibrariesEx(120000, 0);
  EXPECT_FALSE(Mapped(file));

  // Loaded again on demand.
  ASSERT_EQ(CoCreateInstance(kTopcoatClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPrintPipelineFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  EXPECT_TRUE(Mapped(file));
  filter.Release();
}

}  // namespace
