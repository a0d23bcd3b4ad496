// Test support of the asynchronous notification channels: a recording callback (what reached it,
// in order; optionally it closes each channel offered with a given answer) and the answering
// client, which registers for one queue and answers every channel, in this process or in a child
// role of the test program (RunAnsweringClient).
#pragma once

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "spooler/prnasnot.h"
#include "testsupport/ChildProcess.h"
#include "win32/Event.h"
#include "win32/Handle.h"
#include "win32/MachineRoot.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace spooler {

class RecordingCallback final : public IPrintAsyncNotifyCallback {
 public:
  struct Record {
    bool closed = false;  // ChannelClosed (else OnEventNotify)
    bool hadChannel = false;
    bool hadData = false;
    std::vector<BYTE> payload;
    HRESULT answerResult = S_OK;  // of the close with the answer (when one was given)
  };

  // `answer`: close each channel offered with this UTF-16 text (no NUL; an empty text is a data
  // object without payload). Without one, nothing is answered.
  explicit RecordingCallback(std::optional<std::u16string> answer = std::nullopt, GUID answerType = GUID_NULL)
      : answer_(std::move(answer)),
        answerType_(answerType),
        recorded_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        released_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  // A delivery in flight holds a reference of its own after the registration or conversation
  // has ended: the object waits (bounded) until it is the last holder.
  ~RecordingCallback() {
    for (;;) {
      {
        std::lock_guard hold(lock_);
        if (refs_ <= 1) break;
      }
      if (WaitForSingleObject(released_, 30000) != WAIT_OBJECT_0) break;
    }
    CloseHandle(recorded_);
    CloseHandle(released_);
  }
  RecordingCallback(const RecordingCallback&) = delete;
  RecordingCallback& operator=(const RecordingCallback&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyCallback) {
      *ppv = static_cast<IPrintAsyncNotifyCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the object (on its stack or as a member): counts only, never deletes.
  STDMETHODIMP_(ULONG) AddRef() override {
    std::lock_guard hold(lock_);
    return ++refs_;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left;
    {
      std::lock_guard hold(lock_);
      left = --refs_;
    }
    SetEvent(released_);
    return left;
  }
  ULONG References() {
    std::lock_guard hold(lock_);
    return refs_;
  }

  STDMETHODIMP OnEventNotify(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override {
    Record record = Read(false, channel, data);
    if (answer_ && channel) {
      IPrintAsyncNotifyDataObject* reply =
          CreateAsyncNotifyDataObject(answer_->data(), answer_->size() * sizeof(char16_t), answerType_);
      record.answerResult = channel->CloseChannel(reply);
      reply->Release();
    }
    Add(std::move(record));
    return S_OK;
  }
  STDMETHODIMP ChannelClosed(IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) override {
    Add(Read(true, channel, data));
    return S_OK;
  }

  std::vector<Record> Records() {
    std::lock_guard hold(lock_);
    return records_;
  }
  // Waits (at most `timeoutMs` between two records) until there are `count` records.
  bool WaitFor(std::size_t count, DWORD timeoutMs = 20000) {
    for (;;) {
      {
        std::lock_guard hold(lock_);
        if (records_.size() >= count) return true;
      }
      if (WaitForSingleObject(recorded_, timeoutMs) != WAIT_OBJECT_0) return false;
    }
  }
  static std::u16string Text(const std::vector<BYTE>& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
  }

 private:
  static Record Read(bool closed, IPrintAsyncNotifyChannel* channel, IPrintAsyncNotifyDataObject* data) {
    Record record;
    record.closed = closed;
    record.hadChannel = channel != nullptr;
    record.hadData = data != nullptr;
    BYTE* bytes = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    if (data && SUCCEEDED(data->AcquireData(&bytes, &size, &type))) {
      if (bytes) record.payload.assign(bytes, bytes + size);
      data->ReleaseData();
    }
    return record;
  }
  void Add(Record record) {
    {
      std::lock_guard hold(lock_);
      records_.push_back(std::move(record));
    }
    SetEvent(recorded_);
  }

  std::optional<std::u16string> answer_;
  GUID answerType_;
  HANDLE recorded_;
  HANDLE released_;
  std::mutex lock_;
  ULONG refs_ = 1;
  std::vector<Record> records_;
};

// The answering client `name` sets the event "<name>.Ready" once registered and ends when
// "<name>.Quit" is set; it records what it received in "<machine root>/<name>.txt", a line
// "<close result in hex>|<payload as UTF-8>" for each channel offered.
inline std::u16string AnsweringClientEvent(const std::string& name, const char* which) {
  return win32::Utf8ToUtf16(name + "." + which);
}
inline std::string AnsweringClientFile(const std::string& name) { return win32::MachineRoot() + "/" + name + ".txt"; }
inline std::vector<std::string> AnsweringClientLines(const std::string& name) {
  std::ifstream in(AnsweringClientFile(name), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The child role's body: registers for the queue and the type and closes each channel offered
// with the answer ("none": no answer; "empty": an answer without payload; anything else: the
// UTF-8 text of the answer) until the quit event is set. Returns the role's exit code (0, or 1
// when it could not register).
inline int RunAnsweringClient(const std::string& name, const std::u16string& queue, const std::string& answer,
                              GUID type, PrintAsyncNotifyUserFilter filter = kPerUser) {
  std::optional<std::u16string> reply;
  if (answer == "empty") {
    reply = std::u16string();
  } else if (answer != "none") {
    reply = win32::Utf8ToUtf16(answer);
  }
  RecordingCallback callback(reply, type);
  HANDLE registration = nullptr;
  if (FAILED(
          RegisterForPrintAsyncNotifications(queue.c_str(), &type, filter, kBiDirectional, &callback, &registration)))
    return 1;
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, AnsweringClientEvent(name, "Quit").c_str());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, AnsweringClientEvent(name, "Ready").c_str());
  SetEvent(ready);
  std::size_t written = 0;
  for (;;) {
    const bool quitting = WaitForSingleObject(quit, 20) == WAIT_OBJECT_0;
    const auto records = callback.Records();
    for (; written < records.size(); ++written) {
      char result[16];
      std::snprintf(result, sizeof result, "%08X", static_cast<unsigned>(records[written].answerResult));
      std::ofstream out(AnsweringClientFile(name), std::ios::app | std::ios::binary);
      std::u16string text = RecordingCallback::Text(records[written].payload);
      while (!text.empty() && text.back() == u'\0') text.pop_back();  // a request's terminator
      out << result << "|" << win32::Utf16ToUtf8(text) << "\n";
    }
    if (quitting) break;
  }
  UnRegisterForPrintAsyncNotifications(registration);
  CloseHandle(ready);
  CloseHandle(quit);
  return 0;
}

// The answering client in a child process of the test program, which defines the role with
// VLQ07_ANSWERING_CLIENT_ROLE(notification type): started and registered (else pid -1).
struct AnsweringChild {
  std::string name;
  pid_t pid = -1;
};
inline AnsweringChild StartAnsweringChild(const std::string& name, const std::u16string& queue,
                                          const std::string& answer) {
  AnsweringChild child{name, -1};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, AnsweringClientEvent(name, "Ready").c_str());
  const pid_t pid = testsupport::StartChild("answering_client", {name, win32::Utf16ToUtf8(queue), answer});
  if (pid > 0 && WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0) child.pid = pid;
  CloseHandle(ready);
  return child;
}
// Tells the child to end and waits for it; its exit code.
inline int StopAnsweringChild(const AnsweringChild& child) {
  if (child.pid <= 0) return -1;
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, AnsweringClientEvent(child.name, "Quit").c_str());
  SetEvent(quit);
  const int code = testsupport::WaitChild(child.pid);
  CloseHandle(quit);
  return code;
}
// Waits (bounded) until the child has recorded `count` channels.
inline bool WaitForAnsweringLines(const std::string& name, std::size_t count) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool done = false;
  for (int i = 0; i < 3000 && !done; ++i) {
    done = AnsweringClientLines(name).size() >= count;
    if (!done) WaitForSingleObject(never, 10);
  }
  CloseHandle(never);
  return done;
}

}  // namespace spooler

#define VLQ07_ANSWERING_CLIENT_ROLE(type)                                                                   \
  VLQ07_CHILD_ROLE(answering_client) {                                                                      \
    return ::spooler::RunAnsweringClient(args.at(0), ::win32::Utf8ToUtf16(args.at(1)), args.at(2), (type)); \
  }
