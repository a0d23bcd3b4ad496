// The interface of the test plug-in (TestPlugin_testplugin.cpp, built as libvlq07TestPlugin.so),
// shared by the plug-in and the tests that load it.
#pragma once

#include "com/Unknwn.h"

VLQ07_DECLARE_IID(ITestCounter, 0x0ACC8B21, 0x0D45, 0x4A5A, 0x9E, 0x75, 0xF1, 0x90, 0x6E, 0x05, 0x01, 0x87);

// The plug-in's class.
constexpr CLSID CLSID_TestCounter = {0xDCABBCD3, 0x93C9, 0x4BFC, {0xA2, 0x83, 0x00, 0xD9, 0x5B, 0x13, 0x06, 0x0F}};

struct ITestCounter : IUnknown {
  // Adds one to the object's counter and gives the new value.
  STDMETHOD(Increment)(LONG* value) PURE;

 protected:
  ~ITestCounter() = default;
};

// Further exports of the plug-in, for the tests.
using TestPluginObjectCountFn = LONG (*)();        // "TestPluginObjectCount": live objects and factories
using TestPluginModuleFn = HMODULE (*)();          // "TestPluginOwnModule": the module its code is in
using TestPluginAttachedModuleFn = HMODULE (*)();  // "TestPluginAttachedModule": what its DllMain was given
