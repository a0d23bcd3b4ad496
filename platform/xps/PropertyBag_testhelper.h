// Test helper: a new empty property bag, owned by the caller's smart pointer.
#pragma once

#include "com/ComPtr.h"
#include "xps/PropertyBag.h"

namespace xps::test {

inline CComPtr<IPrintPipelinePropertyBag> NewBag() {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(CreatePropertyBag());
  return bag;
}

}  // namespace xps::test
