// A built-in class registered for as long as an object lives. Code of a static library that
// plug-in modules link (the imaging layer, for example) registers through a static one: each
// module carries its own copy of the creation function, which is withdrawn when the module
// unloads, so that the class falls back to the copy registered before it and no caller reaches
// code that is gone.
#pragma once

#include "com/ClassRegistry.h"

namespace com {

// Withdraws the latest registration of `create` for the class; the one registered before it, if
// any, serves the class again.
void UnregisterBuiltInClass(REFCLSID clsid, CreateInstanceFn create);

class ScopedBuiltInClass {
 public:
  ScopedBuiltInClass(REFCLSID clsid, CreateInstanceFn create) : clsid_(clsid), create_(create) {
    RegisterBuiltInClass(clsid_, create_);
  }
  ~ScopedBuiltInClass() { UnregisterBuiltInClass(clsid_, create_); }
  ScopedBuiltInClass(const ScopedBuiltInClass&) = delete;
  ScopedBuiltInClass& operator=(const ScopedBuiltInClass&) = delete;

 private:
  CLSID clsid_;
  CreateInstanceFn create_;
};

}  // namespace com
