// The tests' stand-in of the monitor module "vlq07mon.dll": the print worker's library with the
// monitor's version block. A test process loads it as libvlq07mon.so, so that the worker's version
// check finds the monitor module loaded, as it does inside the spooler.
#include "LusterImages.h"

extern "C" int Vlq07MonitorStandIn() {
  LusterImagePaths paths;
  return PrepareLusterImages(paths, true, false);
}
