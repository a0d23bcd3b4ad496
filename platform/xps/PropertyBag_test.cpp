/*
 * Checks the bag through its COM interface: first the results for taken, missing and deleted names
 * on one thread, then adds from four threads at once. Both tests take over the single reference
 * from CreatePropertyBag with Attach, so the smart pointer releases the bag at the end.
 */
#include "xps/PropertyBag.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com/ComPtr.h"

TEST(PropertyBag, TakenNamesMissingNamesAndDeletes) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 5;
  EXPECT_EQ(bag->AddProperty(u"a", &v), S_OK);
  v.lVal = 6;
  EXPECT_EQ(bag->AddProperty(u"a", &v), E_INVALIDARG);
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(bag->GetProperty(u"a", &out), S_OK);
  EXPECT_EQ(out.lVal, 5);  // the first value stays
  EXPECT_EQ(bag->GetProperty(u"b", &out), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(bag->DeleteProperty(u"b"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // VariantCopy clears its target first, so out can be passed again as long as it holds a valid
  // VARIANT.
  EXPECT_EQ(bag->GetProperty(u"a", &out), S_OK);
  EXPECT_EQ(bag->DeleteProperty(u"a"), S_OK);
  EXPECT_EQ(bag->GetProperty(u"a", &out), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  // Texts are copied in and out.
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"queue");
  ASSERT_EQ(bag->AddProperty(u"PrinterName", &text), S_OK);
  // Frees the caller's string before the read, so the text found below can only come from the
  // bag's own copy.
  VariantClear(&text);
  ASSERT_EQ(bag->GetProperty(u"PrinterName", &out), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"queue");
  VariantClear(&out);
}

TEST(PropertyBag, FiltersOnTheirOwnThreadsSeeEveryValue) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&bag, t] {
      for (int i = 0; i < 250; ++i) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = i;
        // The name is unique for each thread and index: i % 26 gives the first letter and i / 26
        // the second, so t = 2 and i = 30 make k2_EB. With i up to 249 the second letter stays
        // within A to J.
        const std::u16string name = u"k" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"_" +
                                    std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                    std::u16string(1, static_cast<char16_t>(u'A' + i / 26));
        bag->AddProperty(name.c_str(), &v);
      }
    });
  }
  for (auto& w : writers) w.join();
  int found = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 250; ++i) {
      const std::u16string name = u"k" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"_" +
                                  std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'A' + i / 26));
      VARIANT v;
      VariantInit(&v);
      if (bag->GetProperty(name.c_str(), &v) == S_OK && v.lVal == i) ++found;
    }
  EXPECT_EQ(found, 1000);
}
