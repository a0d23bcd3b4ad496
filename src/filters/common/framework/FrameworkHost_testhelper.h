// Test support of the framework's tests: runs jobs through the pipeline host over the filter
// DLLs, the framework's test filter and the pipeline's test filter, each created by its class
// identifier, on a queue of the spooler store (the PrintTicket API needs one).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FrameworkTestFilter.h"
#include "com/ClassRegistry.h"
#include "com/ComBase.h"
#include "com/ComPtr.h"
#include "com/Variant.h"
#include "spooler/FakeSpooler.h"
#include "win32/Handle.h"
#include "win32/Token.h"
#include "win32/WideText.h"
#include "xps/PipelineHost.h"
#include "xps/PrintStreams.h"
#include "xps/TestFilter.h"
#include "xps/XpsPackage_testhelper.h"

namespace frameworktest {

constexpr CLSID kSeparatorClsid = {0xF155A2C1, 0x4CDA, 0x4184, {0x8F, 0x7F, 0x5D, 0x10, 0x9D, 0x33, 0x59, 0x8B}};
constexpr CLSID kTopcoatClsid = {0x1FFD7846, 0x43D2, 0x4621, {0xB6, 0xE5, 0x20, 0x3B, 0xB5, 0xA8, 0x84, 0x4F}};
constexpr CLSID kBlockingClsid = {0x5B42CA2A, 0x50D2, 0x460C, {0x9B, 0x00, 0x9C, 0x5F, 0x6A, 0x73, 0xA1, 0x05}};
constexpr CLSID kPagePrepClsid = {0xC521A662, 0x449A, 0x4A87, {0xB5, 0x1D, 0x83, 0x43, 0x63, 0xB8, 0xE2, 0xF3}};

struct FilterDll {
  const char* name;
  const char16_t* module;
  CLSID clsid;
};
inline const std::vector<FilterDll> kFilterDlls = {
    {"separator", u"vlq07Separator.dll", kSeparatorClsid},
    {"topcoat", u"vlq07Topcoat.dll", kTopcoatClsid},
    {"blocking", u"vlq07Blocking.dll", kBlockingClsid},
};
// The filters that pass every part through unchanged, which the part loop's tests run: the
// framework's test filter without a script. The separator, topcoat and blocking filters change
// pages and are tested beside their own code.
inline const std::vector<FilterDll> kPassThroughFilterDlls = {
    {"framework test filter", u"vlq07FrameworkTestFilter.dll", CLSID_FrameworkTestFilter},
};

// The folder of the first document's pages, where a filter's output pages lie.
inline const std::string kPages = "/Documents/1/Pages/";

// The package of two documents under testdata/twodocs.
inline std::string TwoDocuments() { return xps::test::BuildXpsPackage("testdata/twodocs"); }

inline const char16_t kQueue[] = u"Cards";

class FrameworkHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const FilterDll& dll : kFilterDlls) ASSERT_EQ(com::RegisterPlugInClass(dll.clsid, dll.module), S_OK);
    ASSERT_EQ(com::RegisterPlugInClass(CLSID_FrameworkTestFilter, u"vlq07FrameworkTestFilter.dll"), S_OK);
    for (const CLSID& clsid : {CLSID_TestFilterA, CLSID_TestFilterB})
      ASSERT_EQ(com::RegisterPlugInClass(clsid, u"vlq07TestFilter.dll"), S_OK);
    ASSERT_EQ(spooler::InstallFakeQueue({kQueue}), ERROR_SUCCESS);
  }
  void TearDown() override {
    bag_ = nullptr;
    CoUninitialize();
  }

  static xps::FilterConfig Filter(const CLSID& clsid, bool bytesOut = false) {
    xps::FilterConfig f;
    f.name = u"filter";
    f.clsid = clsid;
    f.input = IID_IXpsDocumentProvider;
    f.output = bytesOut ? IID_IPrintWriteStream : IID_IXpsDocumentConsumer;
    return f;
  }

  // A job on the queue over the package; `properties` are VT_BSTR values added to the bag.
  xps::PipelineJob Job(std::vector<xps::FilterConfig> filters, std::map<std::u16string, std::string> properties = {},
                       std::string package = TwoDocuments()) {
    xps::PipelineJob job;
    job.filters = std::move(filters);
    job.jobId = 5;
    job.printerName = kQueue;
    job.spoolData = std::make_shared<const std::string>(std::move(package));
    job.prepareBag = [this, properties](IPrintPipelinePropertyBag* bag) {
      bag_ = bag;
      for (auto& [name, value] : properties) SetText(bag, name, value);
      if (editBag_) editBag_(bag);
    };
    return job;
  }

  static void SetText(IPrintPipelinePropertyBag* bag, const std::u16string& name, const std::string& value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(win32::Utf8ToUtf16(value).c_str());
    bag->DeleteProperty(name.c_str());
    bag->AddProperty(name.c_str(), &v);
    VariantClear(&v);
  }

  std::string Text(const char16_t* name) {
    VARIANT v;
    VariantInit(&v);
    if (!bag_ || FAILED(bag_->GetProperty(name, &v)) || v.vt != VT_BSTR) return {};
    std::string text = win32::Utf16ToUtf8(v.bstrVal);
    VariantClear(&v);
    return text;
  }

  CComPtr<IPrintPipelinePropertyBag> bag_;
  std::function<void(IPrintPipelinePropertyBag*)> editBag_;
};

}  // namespace frameworktest
