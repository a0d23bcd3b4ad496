/*
 * Tests the clean-up list against real property bags: order and deletion of keys, splitting of the
 * text, a refused write, and two filters adding at once. Most cases call the list functions
 * directly on one bag, while the last runs a whole pipeline whose start hook does the adding.
 * RefusingBag wraps a real bag to make a store fail at a chosen text length.
 */
#include "filters/common/JobCleanupList.h"

#include <gtest/gtest.h>

#include <atomic>

#include "com/ComObject.h"
#include "filters/common/FilterHost_testhelper.h"
#include "xps/PropertyBag.h"

namespace {

// A bag that passes every call on to a real bag, and refuses (out of memory) a text value longer
// than its limit.
class RefusingBag final : public com::ComObject<IPrintPipelinePropertyBag> {
 public:
  RefusingBag() { inner_.Attach(xps::CreatePropertyBag()); }
  UINT limit = 1000;
  STDMETHODIMP AddProperty(const WCHAR* name, const VARIANT* value) override {
    // The limit counts characters and is inclusive: a text of exactly that length still passes.
    // Values of other types are not limited.
    if (value && value->vt == VT_BSTR && SysStringLen(value->bstrVal) > limit) return E_OUTOFMEMORY;
    return inner_->AddProperty(name, value);
  }
  STDMETHODIMP GetProperty(const WCHAR* name, VARIANT* value) override { return inner_->GetProperty(name, value); }
  STDMETHODIMP DeleteProperty(const WCHAR* name) override { return inner_->DeleteProperty(name); }

 private:
  CComPtr<IPrintPipelinePropertyBag> inner_;
};

void Add(IPrintPipelinePropertyBag* bag, LONG job, const char16_t* key) {
  // The BSTR is not freed here because AddToCleanupList takes it over.
  AddToCleanupList(job, SysAllocString(key), bag);
}

bool Has(IPrintPipelinePropertyBag* bag, const char16_t* key) {
  VARIANT v;
  VariantInit(&v);
  const bool found = bag->GetProperty(key, &v) == S_OK;
  VariantClear(&v);
  return found;
}

void PutRecord(IPrintPipelinePropertyBag* bag, const char16_t* key) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 1;
  bag->AddProperty(key, &v);
}

}  // namespace

TEST(JobCleanupList, KeysAreListedInOrderAndCleanedUpWithTheList) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  bag.Attach(xps::CreatePropertyBag());
  EXPECT_EQ(MakeCleanerKey(12), u"cleaner12");
  for (const char16_t* key : {u"k1", u"k2"}) PutRecord(bag, key);
  // This record is never listed, so it has to survive the clean-up.
  PutRecord(bag, u"other");
  // The repeated k1 shows that duplicates are kept in the list and that deleting the same record
  // twice does no harm.
  for (const char16_t* key : {u"k1", u"k2", u"k1"}) Add(bag, 12, key);
  EXPECT_EQ(ReadCleanupList(bag, 12), u"k1;k2;k1;");
  CleanupJobProperties(12, bag);
  EXPECT_FALSE(Has(bag, u"k1"));
  EXPECT_FALSE(Has(bag, u"k2"));
  EXPECT_FALSE(Has(bag, u"cleaner12"));
  EXPECT_TRUE(Has(bag, u"other"));
  // A job that listed nothing leaves the bag as it is.
  CleanupJobProperties(13, bag);
  EXPECT_TRUE(Has(bag, u"other"));
}

TEST(JobCleanupList, ListTextSplitsIntoItsKeys) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> keys;
  };
  const Case cases[] = {
      {u";;k1;;k2", {u"k1", u"k2"}},
      {u"a;b;", {u"a", u"b"}},
      {u"", {}},
      {u";;;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCleanupList(c.text), c.keys);
}

TEST(JobCleanupList, RefusedWriteKeepsTheListSoFar) {
  CComPtr<RefusingBag> bag;
  bag.Attach(new RefusingBag);
  Add(bag, 12, u"k1");
  Add(bag, 12, u"k2");
  // The limit also has to let the restore through: the nine characters with k3 are refused, then
  // the six of the old text are stored again.
  bag->limit = 6;       // "k1;k2;" fits, "k1;k2;k3;" does not
  Add(bag, 12, u"k3");  // traced, not thrown
  EXPECT_EQ(ReadCleanupList(bag, 12), u"k1;k2;");
}

namespace {
void AddThousandKeys(IPrintPipelinePropertyBag* bag, char letter) {
  for (int i = 0; i < 1000; ++i) {
    // The letter keeps the two filters' keys apart, for example A0 to A999 and B0 to B999, so each
    // of the 2000 keys is distinct.
    const std::u16string key = std::u16string(1, static_cast<char16_t>(letter)) + win32::Utf8ToUtf16(std::to_string(i));
    AddToCleanupList(7, SysAllocString(key.c_str()), bag);
  }
}
}  // namespace

TEST(JobCleanupList, TwoFiltersAddingAtOnceLoseNoKey) {
  filtertest::FilterHost host;
  host.SetStartHook(&AddThousandKeys);
  xps::PipelineJob job = filtertest::FilterHost::Job({'A', 'B'}, {{'A', "hook"}, {'B', "hook"}});
  CComPtr<IPrintPipelinePropertyBag> bag;
  auto prepare = job.prepareBag;
  // The wrapper still runs the host's own preparation and keeps a reference to the bag, so the
  // list can be read after the run has ended.
  job.prepareBag = [&](IPrintPipelinePropertyBag* b) {
    prepare(b);
    bag = b;
  };
  xps::PipelineHost pipeline(job);
  xps::MemorySink sink;
  ASSERT_EQ(pipeline.Run(sink).hr, S_OK);
  // Job 7 matches the number used in AddThousandKeys. An update lost between reading and storing
  // would leave fewer than 2000 keys.
  const std::vector<std::u16string> keys = SplitCleanupList(ReadCleanupList(bag, 7));
  EXPECT_EQ(keys.size(), 2000u);
  std::set<std::u16string> distinct(keys.begin(), keys.end());
  EXPECT_EQ(distinct.size(), 2000u);
}
