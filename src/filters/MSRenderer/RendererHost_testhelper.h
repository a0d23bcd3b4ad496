// Test support of the renderer's tests: panel-page packages as the separator names their pages,
// jobs of the renderer module created by its class identifier through the pipeline host on a
// queue of the spooler store, the job's printer options and page records seeded in the bag as the
// first filters store them, and the output stream read back record by record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PanelPackage_testhelper.h"
#include "com/ClassRegistry.h"
#include "com/ComBSTR.h"
#include "com/ComBase.h"
#include "common/FilterpipelineData.h"
#include "filters/MSRenderer/FilterClassFactory.h"
#include "filters/common/PipelinePropertyBagKeys.h"
#include "filters/common/PrinterSupplyAndOptions.h"
#include "imaging/XpsRasterization.h"
#include "spooler/FakeSpooler.h"
#include "win32/WideText.h"
#include "xps/PipelineHost.h"
#include "xps/PipelineSink.h"
#include "xps/XpsPackage_testhelper.h"

namespace renderertest {

inline void SetBagInt(IPrintPipelinePropertyBag* bag, const std::u16string& name, LONG value, VARTYPE type = VT_I4) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  if (type == VT_I2)
    v.iVal = static_cast<SHORT>(value);
  else
    v.lVal = value;
  ASSERT_EQ(AddOrReplaceProperty(bag, name.c_str(), v), S_OK);
}

inline void SetBagText(IPrintPipelinePropertyBag* bag, const std::u16string& name, const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text.c_str());
  ASSERT_EQ(AddOrReplaceProperty(bag, name.c_str(), v), S_OK);
  VariantClear(&v);
}

// One card record and the archive after it.
struct CardOutput {
  FilterpipelineData record{};
  std::string archive;
  std::map<std::string, std::string> members;
  std::vector<std::string> order;  // member names in the archive's order
};

// Reads the stream back record by record; a stream that does not parse fails the test.
inline std::vector<CardOutput> ParseCardStream(const std::string& bytes) {
  std::vector<CardOutput> cards;
  std::size_t at = 0;
  while (at < bytes.size()) {
    CardOutput card;
    const auto read = ReadFilterpipelineData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at));
    EXPECT_TRUE(read.ok()) << read.error << " at " << at;
    if (!read.ok()) break;
    card.record = read.record;
    at += kFilterpipelineDataSize;
    EXPECT_LE(at + card.record.zipFileSize, bytes.size());
    if (at + card.record.zipFileSize > bytes.size()) break;
    card.archive = bytes.substr(at, card.record.zipFileSize);
    at += card.record.zipFileSize;
    if (!card.archive.empty()) {
      auto zip = ZipArchive::OpenMemory(card.archive.data(), card.archive.size());
      for (const auto& entry : zip->List()) {
        card.order.push_back(entry.name);
        card.members[entry.name] = zip->ReadEntry(entry.fileIndex);
      }
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

class RendererHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    imaging::RegisterXpsRasterizationClasses();
    ASSERT_EQ(com::RegisterPlugInClass(CLSID_MSRendererFilter, u"vlq07MSRenderer.dll"), S_OK);
  }
  void TearDown() override {
    bag.Release();
    CoUninitialize();
  }

  struct Output {
    xps::PipelineResult result;
    std::string bytes;
    std::vector<CardOutput> cards;
    std::vector<std::u16string> keysLeft;  // keys of the job still in the bag
  };

  // Runs the renderer alone over the panel pages; `sides` are the card sides of the input pages
  // (by page number) as page preparation stores them.
  Output Run(const std::vector<PanelPage>& pages, const std::map<LONG, LONG>& sides = {},
             const std::string& ticket = Ticket({}), xps::PipelineSink* sink = nullptr) {
    spooler::PrinterRecord existing;
    if (spooler::SpoolerStore::GetPrinter(queue, existing) != ERROR_SUCCESS) {
      spooler::FakeQueue fake;
      fake.name = queue;
      fake.ports = port;
      if (port.find(u'.') != std::u16string::npos || port.starts_with(u"nul") || port.starts_with(u"NUL"))
        fake.portMonitor = u"Local Port";
      EXPECT_EQ(spooler::InstallFakeQueue(fake), ERROR_SUCCESS);
    }
    xps::PipelineJob job;
    // The renderer as the driver's pipeline configuration lists it: the last filter.
    std::vector<xps::FilterConfig> configured;
    std::string message;
    EXPECT_EQ(xps::ReadPipelineConfig(u"../vlq07PipelineConfig.xml", configured, message), S_OK) << message;
    if (configured.empty()) return {};
    job.filters = {configured.back()};
    job.jobId = kJobId;
    job.printerName = queue;
    job.perUserTicket = ticket;
    job.spoolData = std::make_shared<const std::string>(PanelPackage(pages));
    job.prepareBag = [this, sides](IPrintPipelinePropertyBag* b) {
      bag = b;
      StoreFacts(b, facts);
      PipelinePropertyBagKeys keys(b);
      for (const auto& [page, side] : sides) keys.SetPageValue(kJobId, page, side);
      if (editBag) editBag(b);
    };
    xps::PipelineHost host(job);
    xps::MemorySink memory;
    Output out;
    out.result = host.Run(sink ? *sink : memory);
    out.bytes = memory.Bytes();
    if (!sink) out.cards = ParseCardStream(out.bytes);
    return out;
  }

  std::u16string queue = kQueue;
  std::u16string port = u"USB001";
  PrinterFacts facts;
  std::function<void(IPrintPipelinePropertyBag*)> editBag;
  CComPtr<IPrintPipelinePropertyBag> bag;
};

}  // namespace renderertest
