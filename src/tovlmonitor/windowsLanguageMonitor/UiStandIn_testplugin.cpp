// The tests' stand-in of the user-interface plug-in "vlq07ui.dll": a module with nothing but the
// version block of this build, which the monitor's version check compares with its own. The tests
// copy it into the driver directory as libvlq07ui.so.
extern "C" int Vlq07UiStandIn() { return 0; }
