// The test filter of the pipeline host's tests (see TestFilter.h).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "win32/Module.h"
#include "win32/WideText.h"
#include "xps/ErrorInfo.h"
#include "xps/PrintStreams.h"
#include "xps/TestFilter.h"

namespace {

// These three are shared by all filter instances in the module. They are atomic because filters
// run on their own threads while a test sets the hooks or reads the count.
std::atomic<LONG> g_returned{0};
std::atomic<TestFilterStartHook> g_hook{nullptr};
std::atomic<TestFilterPartHook> g_partHook{nullptr};

// Takes the length from the BSTR itself, so embedded null characters are kept; a null BSTR gives
// an empty string.
std::string Narrow(BSTR text) {
  return text ? win32::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

template <class T>
std::string UriOf(T* part) {
  BSTR uri = nullptr;
  if (FAILED(part->GetUri(&uri))) return "?";
  std::string text = Narrow(uri);
  SysFreeString(uri);
  return text;
}

template <class T>
std::string TicketOf(T* part) {
  CComPtr<IPartPrintTicket> ticket;
  if (FAILED(part->GetPrintTicket(&ticket)) || !ticket) return "-";
  return UriOf(ticket.p);
}

// One filter of a chain. InitializeFilter reads the script and finds out the kind of output;
// StartOperation then pulls parts from provider_ and hands each to Handle. After a successful
// InitializeFilter exactly one of consumer_ and stream_ is set, and the other methods tell the two
// modes apart by testing consumer_.
class TestFilter final : public com::ComObject<IPrintPipelineFilter> {
 public:
  explicit TestFilter(char letter) : letter_(letter) {}

  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                IPrintPipelineManagerControl* control) override {
    if (!communicator || !bag || !control) return E_POINTER;
    bag_ = bag;
    control_ = control;
    VARIANT v;
    VariantInit(&v);
    const std::u16string key = std::u16string(u"TestFilter_") + static_cast<char16_t>(letter_);
    // The added spaces let Has look for whole words at either end of the script. Without a text
    // value in the bag, script_ stays a single space and no word matches.
    if (SUCCEEDED(bag->GetProperty(key.c_str(), &v)) && v.vt == VT_BSTR) script_ = " " + Narrow(v.bstrVal) + " ";
    VariantClear(&v);
    if (Has("failinit")) return E_FAIL;
    void* reader = nullptr;
    HRESULT hr = communicator->RequestReader(&reader);
    if (FAILED(hr)) return hr;
    // The reader arrives as a void pointer that already carries a reference, so Attach takes it
    // over without adding one. The cast relies on the configuration giving this filter
    // IXpsDocumentProvider as its input.
    provider_.Attach(static_cast<IXpsDocumentProvider*>(reader));
    void* writer = nullptr;
    if (FAILED(hr = communicator->RequestWriter(&writer))) return hr;
    CComPtr<IUnknown> output;
    output.Attach(static_cast<IUnknown*>(writer));
    // The output is asked for the document consumer first and for the byte stream only if that
    // fails. Flushing is optional: flush_ may stay null, and HandlePage checks for that.
    if (FAILED(output->QueryInterface(IID_PPV_ARGS(&consumer_)))) {
      if (FAILED(hr = output->QueryInterface(IID_PPV_ARGS(&stream_)))) return hr;
      stream_->QueryInterface(IID_PPV_ARGS(&flush_));
    }
    return S_OK;
  }

  // Wakes a Run that waits because of "block". The flag is set under lock_, so a shutdown that
  // comes before the wait is seen as well. Nothing else reads the flag.
  STDMETHODIMP ShutdownOperation() override {
    std::lock_guard<std::mutex> lock(lock_);
    shutdown_ = true;
    changed_.notify_all();
    return S_OK;
  }

  STDMETHODIMP StartOperation() override {
    const HRESULT hr = Run();
    // The log is written whatever code Run returns, and before the count goes up, so a test that
    // sees the new count can already read the log.
    WriteLog();
    ++g_returned;
    return hr;
  }

 private:
  // The spaces on both sides keep "fail" from matching inside " failinit ".
  bool Has(const char* word) const { return script_.find(std::string(" ") + word + " ") != std::string::npos; }
  HRESULT FailCode() const {
    const std::size_t at = script_.find(" fail:");
    if (at == std::string::npos) return S_OK;
    // The text " fail:" has six characters, so parsing starts at the digits and ends at the next
    // space: " fail:80004005 " gives 0x80004005.
    return static_cast<HRESULT>(std::stoul(script_.substr(at + 6), nullptr, 16));
  }

  HRESULT Run() {
    if (Has("hook")) {
      // The pointer is loaded once into a local, so a test that clears the hook meanwhile cannot
      // turn this call into a call through null.
      if (TestFilterStartHook hook = g_hook.load()) hook(bag_, letter_);
    }
    bool first = true;
    for (;;) {
      CComPtr<IUnknown> part;
      HRESULT hr = provider_->GetXpsPart(&part);
      if (FAILED(hr)) return hr;
      // Success with a null part marks the end of the document.
      if (!part) break;
      if (Has("parthook")) {
        if (TestFilterPartHook hook = g_partHook.load()) hook(part, bag_, letter_);
      }
      if (FAILED(hr = Handle(part))) return hr;
      // The words that end the run early act once, after the first part was handled and so
      // possibly passed on. A code that is no failure, such as fail:1, lets the run continue.
      if (first) {
        first = false;
        if (HRESULT fail = FailCode(); FAILED(fail)) {
          if (Has("words")) xps::SetThreadErrorText(kWords);
          return fail;
        }
        if (Has("shutdown")) {
          // The temporary error object lives until the end of the full expression, so its raw
          // pointer stays valid during RequestShutdown.
          control_->RequestShutdown(E_ABORT, Has("words") ? xps::MakeErrorInfo(kWords).p : nullptr);
          return E_ABORT;
        }
        if (Has("block")) {
          std::unique_lock<std::mutex> lock(lock_);
          changed_.wait(lock, [&] { return shutdown_; });
          return HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);
        }
      }
    }
    // Reached only after the last part. The early returns above leave the output without
    // CloseSender or Close.
    if (consumer_) return consumer_->CloseSender();
    stream_->Close();
    return S_OK;
  }

  // Tries the known kinds one after another with QueryInterface and treats the rest as unknown.
  // With a byte output only pages produce data; the other kinds are logged and dropped.
  HRESULT Handle(IUnknown* part) {
    CComPtr<IXpsDocument> document;
    CComPtr<IFixedDocumentSequence> sequence;
    CComPtr<IFixedDocument> fixedDocument;
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&document)))) {
      Log("XpsDocument " + UriOf(document.p) + " " + TicketOf(document.p));
      if (!consumer_) return S_OK;
      HRESULT hr = consumer_->SendXpsDocument(document);
      if (SUCCEEDED(hr) && Has("unknown")) {
        CComPtr<IPrintReadStreamFactory> other;
        xps::CreateReadStreamFactory(nullptr, &other);
        hr = consumer_->SendXpsUnknown(other);
      }
      return hr;
    }
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&sequence)))) {
      Log("FixedDocumentSequence " + UriOf(sequence.p) + " " + TicketOf(sequence.p));
      return consumer_ ? consumer_->SendFixedDocumentSequence(sequence) : S_OK;
    }
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&fixedDocument)))) {
      Log("FixedDocument " + UriOf(fixedDocument.p) + " " + TicketOf(fixedDocument.p));
      return consumer_ ? consumer_->SendFixedDocument(fixedDocument) : S_OK;
    }
    if (SUCCEEDED(part->QueryInterface(IID_PPV_ARGS(&page)))) return HandlePage(page);
    Log("Unknown");
    return consumer_ ? consumer_->SendXpsUnknown(part) : S_OK;
  }

  // Logs the page with its related parts and reads its markup, then takes one of three ways:
  // markup to stream_, the same page to consumer_, or a newly built page to consumer_.
  HRESULT HandlePage(IFixedPage* page) {
    std::string line = "FixedPage " + UriOf(page) + " " + TicketOf(page);
    CComPtr<IXpsPartIterator> iterator;
    HRESULT hr = page->GetXpsPartIterator(&iterator);
    if (FAILED(hr)) return hr;
    for (; !iterator->IsDone(); iterator->Next()) {
      BSTR uri = nullptr;
      CComPtr<IUnknown> related;
      if (SUCCEEDED(iterator->Current(&uri, &related))) line += " " + Narrow(uri);
      SysFreeString(uri);
    }
    Log(line);
    CComPtr<IPrintReadStream> stream;
    if (FAILED(hr = page->GetStream(&stream))) return hr;
    std::string markup;
    if (FAILED(hr = xps::ReadWholeStream(stream, markup))) return hr;
    if (!consumer_) {
      ULONG written = 0;
      if (FAILED(hr = stream_->WriteBytes(markup.data(), static_cast<ULONG>(markup.size()), &written))) return hr;
      return flush_ ? flush_->FlushData() : S_OK;
    }
    // The answer is only logged. The part and writer obtained here are released at the end of the
    // block, and the received page goes on as usual.
    if (Has("reusename")) {
      CComPtr<IFixedPage> same;
      CComPtr<IPrintWriteStream> sameWriter;
      BSTR uri = nullptr;
      page->GetUri(&uri);
      const HRESULT answer =
          consumer_->GetNewEmptyPart(uri, IID_IFixedPage, reinterpret_cast<void**>(&same), &sameWriter);
      SysFreeString(uri);
      char text[16];
      std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(answer));
      Log(std::string("NewEmptyPart ") + text);
    }
    if (!Has("newpage")) return consumer_->SendFixedPage(page);
    // The counter goes up first, so one filter's pages are named new1.fpage, new2.fpage and so on,
    // without repeats.
    const std::u16string name = u"/Documents/1/Pages/new" + win32::Utf8ToUtf16(std::to_string(++newPages_)) + u".fpage";
    CComPtr<IFixedPage> fresh;
    CComPtr<IPrintWriteStream> writer;
    if (FAILED(hr =
                   consumer_->GetNewEmptyPart(name.c_str(), IID_IFixedPage, reinterpret_cast<void**>(&fresh), &writer)))
      return hr;
    ULONG written = 0;
    writer->WriteBytes(markup.data(), static_cast<ULONG>(markup.size()), &written);
    writer->Close();
    CComPtr<IPartPrintTicket> ticket;
    if (SUCCEEDED(page->GetPrintTicket(&ticket)) && ticket) fresh->SetPrintTicket(ticket);
    // The iterator was already run to its end for the log line. Without Reset this loop would stop
    // at once and the new page would lose its related parts.
    for (iterator->Reset(); !iterator->IsDone(); iterator->Next()) {
      BSTR uri = nullptr;
      CComPtr<IUnknown> related;
      if (SUCCEEDED(iterator->Current(&uri, &related))) fresh->SetPagePart(related);
      SysFreeString(uri);
    }
    return consumer_->SendFixedPage(fresh);
  }

  void Log(const std::string& line) {
    if (Has("record")) log_ += line + "\n";
  }
  void WriteLog() {
    if (!Has("record") || !bag_) return;
    const std::u16string key = std::u16string(u"TestFilterLog_") + static_cast<char16_t>(letter_);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    const std::u16string text = win32::Utf8ToUtf16(log_);
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // The bag refuses a name that is taken, so an older log has to go first. When there is none,
    // the delete fails and that does no harm.
    bag_->DeleteProperty(key.c_str());
    bag_->AddProperty(key.c_str(), &v);
    VariantClear(&v);
  }

  char letter_;
  std::string script_ = " ";
  CComPtr<IPrintPipelinePropertyBag> bag_;
  CComPtr<IPrintPipelineManagerControl> control_;
  CComPtr<IXpsDocumentProvider> provider_;
  CComPtr<IXpsDocumentConsumer> consumer_;
  CComPtr<IPrintWriteStream> stream_;
  CComPtr<IPrintWriteStreamFlush> flush_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool shutdown_ = false;
  std::string log_;
  int newPages_ = 0;
};

class Factory final : public com::ComObject<IClassFactory> {
 public:
  explicit Factory(char letter) : letter_(letter) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* filter = new (std::nothrow) TestFilter(letter_);
    if (!filter) return E_OUTOFMEMORY;
    // The new filter starts with one reference, and QueryInterface adds the caller's. Release then
    // drops the first one, which destroys the filter if the interface was refused.
    const HRESULT hr = filter->QueryInterface(riid, ppv);
    filter->Release();
    return hr;
  }
  // No lock count is needed, since DllCanUnloadNow never lets the module go.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  char letter_;
};

}  // namespace

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

TEST_PLUGIN_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Stays 0 for an identifier that is none of the three, which the check below turns into an
  // error.
  char letter = 0;
  if (rclsid == CLSID_TestFilterA) letter = 'A';
  if (rclsid == CLSID_TestFilterB) letter = 'B';
  if (rclsid == CLSID_TestFilterC) letter = 'C';
  if (!letter) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) Factory(letter);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// The module stays loaded for the process: a test filter's objects may be held by a host until
// its job ends.
TEST_PLUGIN_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }

TEST_PLUGIN_EXPORT void TestFilterSetStartHook(TestFilterStartHook hook) { g_hook.store(hook); }
TEST_PLUGIN_EXPORT void TestFilterSetPartHook(TestFilterPartHook hook) { g_partHook.store(hook); }
TEST_PLUGIN_EXPORT LONG TestFilterReturnedCount() { return g_returned.load(); }
