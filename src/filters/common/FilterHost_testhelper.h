// Test support of the shared filter library's tests: runs jobs through the pipeline host with the
// test filter (platform/xps/TestFilter.h) and lets a test's code run inside the filters through
// the filter's hooks.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "xps/PipelineHost.h"
#include "xps/TestFilter.h"
#include "xps/XpsPackage_testhelper.h"

namespace filtertest {

class FilterHost {
 public:
  FilterHost() {
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const CLSID& clsid : {CLSID_TestFilterA, CLSID_TestFilterB, CLSID_TestFilterC})
      EXPECT_EQ(com::RegisterPlugInClass(clsid, u"vlq07TestFilter.dll"), S_OK);
    module_ = LoadLibraryW(u"vlq07TestFilter.dll");
    EXPECT_NE(module_, nullptr);
    setStartHook_ = reinterpret_cast<TestFilterSetStartHookFn>(GetProcAddress(module_, "TestFilterSetStartHook"));
    setPartHook_ = reinterpret_cast<TestFilterSetPartHookFn>(GetProcAddress(module_, "TestFilterSetPartHook"));
  }
  ~FilterHost() {
    setStartHook_(nullptr);
    setPartHook_(nullptr);
    FreeLibrary(module_);
    CoUninitialize();
  }

  void SetStartHook(TestFilterStartHook hook) { setStartHook_(hook); }
  void SetPartHook(TestFilterPartHook hook) { setPartHook_(hook); }

  // A job of the filters (letters 'A', 'B', 'C'; the last writes bytes) over the package, each
  // filter following its script.
  static xps::PipelineJob Job(const std::vector<char>& letters, const std::map<char, std::string>& scripts,
                              std::string package = xps::test::BuildXpsPackage(xps::test::XpsTestData("card"))) {
    xps::PipelineJob job;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      xps::FilterConfig f;
      f.name = std::u16string(u"Test filter ") + static_cast<char16_t>(letters[i]);
      f.module = u"vlq07TestFilter.dll";
      f.clsid = letters[i] == 'A' ? CLSID_TestFilterA : letters[i] == 'B' ? CLSID_TestFilterB : CLSID_TestFilterC;
      f.input = IID_IXpsDocumentProvider;
      f.output = i + 1 == letters.size() ? IID_IPrintWriteStream : IID_IXpsDocumentConsumer;
      job.filters.push_back(f);
    }
    job.jobId = 7;
    job.spoolData = std::make_shared<const std::string>(std::move(package));
    job.prepareBag = [scripts](IPrintPipelinePropertyBag* bag) {
      for (auto& [letter, script] : scripts) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(win32::Utf8ToUtf16(script).c_str());
        const std::u16string key = std::u16string(u"TestFilter_") + static_cast<char16_t>(letter);
        bag->AddProperty(key.c_str(), &v);
        VariantClear(&v);
      }
    };
    return job;
  }

 private:
  HMODULE module_ = nullptr;
  TestFilterSetStartHookFn setStartHook_ = nullptr;
  TestFilterSetPartHookFn setPartHook_ = nullptr;
};

}  // namespace filtertest
