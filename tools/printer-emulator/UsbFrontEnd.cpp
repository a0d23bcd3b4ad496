#include "UsbFrontEnd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "DashboardApplication.h"
#include "FaultModes.h"
#include "Journal.h"
#include "SoapFaults.h"
#include "UsbFraming.h"
#include "stdsoap2.h"

namespace emulator {

namespace {

constexpr std::size_t kCachedReplies = 64;

std::string StatusReply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A fault of the stream itself (no transaction number, a header block or body too large).
std::string StreamFault(int status, const std::string& reason) {
  FaultReplyForm form;
  form.status = status;
  form.reason = reason;
  return SoapFaultReply(form);
}

// Replaces the value of the reply's Content-Length with one larger than its body.
std::string OverstateLength(const std::string& reply) {
  const auto end = FindHeaderEnd(reply);
  if (!end) return reply;
  const std::string overstated = std::to_string(BodyLength(std::string_view(reply).substr(0, *end)) + 100);
  std::string headers = reply.substr(0, *end + 2);
  std::string result;
  std::size_t start = 0;
  bool replaced = false;
  while (start < headers.size()) {
    std::size_t eol = headers.find("\r\n", start);
    std::string line = headers.substr(start, eol - start);
    if (!replaced && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
      line = "Content-Length: " + overstated;
      replaced = true;
    }
    result += line + "\r\n";
    start = eol + 2;
  }
  if (!replaced) result += "Content-Length: " + overstated + "\r\n";
  return result + reply.substr(*end + 2);
}

}  // namespace

UsbFrontEnd::UsbFrontEnd(SoapEngine& engine, std::string socketPath) : engine_(engine), path_(std::move(socketPath)) {}

UsbFrontEnd::~UsbFrontEnd() { Stop(); }

bool UsbFrontEnd::Listen(std::string& error) {
  sockaddr_un address{};
  if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    error = "bad USB socket path \"" + path_ + "\"";
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot listen on " + path_ + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listener_ = fd;
  return true;
}

void UsbFrontEnd::CloseListener() {
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
    listener_ = -1;
  }
}

bool UsbFrontEnd::Start(std::string& error) {
  stopping_ = false;
  if (!Listen(error)) return false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void UsbFrontEnd::Stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  connections_.CloseAll();
  CloseListener();
}

void UsbFrontEnd::AcceptLoop() {
  while (!stopping_) {
    if (engine_.Faults().InForce("usbUnplug")) {
      // Unplugged: the device goes away, reads on open connections fail.
      connections_.ShutdownAll();
      CloseListener();
      engine_.Faults().NoteInEffect("usbUnplug");
    } else if (listener_ < 0) {
      std::string error;
      Listen(error);  // plugged in again
    }
    if (listener_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.Run(
        fd, [this](int connection) { Serve(connection); }, [](int connection) { ::close(connection); });
  }
}

void UsbFrontEnd::JournalBadRequest(const std::string& error, std::optional<std::uint64_t> transaction, int status) {
  JournalEntry entry;
  entry.frontEnd = "usb";
  entry.operation = "(bad request)";
  entry.transaction = transaction;
  entry.members = {{"error", error}};
  const std::uint64_t id = engine_.Log().Add(std::move(entry));
  engine_.Log().SetFault(id, status, "SOAP-ENV:Sender", error);
}

// One connection: the reader, the requests waiting for a worker and the workers that run them.
struct UsbFrontEnd::Connection {
  int fd = -1;
  std::mutex writeLock;  // one reply at a time on the stream
  std::string heldBack;  // replies that go out with the next one (usbCoalesce); under writeLock
  std::mutex lock;       // the members below
  std::condition_variable wake;
  ReplyCache cache;
  std::deque<std::string> waiting;  // requests read and not yet taken by a worker
  std::vector<std::thread> workers;
  std::size_t idle = 0;     // workers waiting for a request
  std::size_t running = 0;  // requests being answered
  bool closing = false;     // the stream ended: workers finish what they run and leave
};

void UsbFrontEnd::Serve(int fd) {
  Connection connection;
  connection.fd = fd;
  ReadRequests(connection);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(connection.lock);
    connection.closing = true;
    // Requests nobody took yet have no one left to answer.
    connection.waiting.clear();
    workers.swap(connection.workers);
  }
  connection.wake.notify_all();
  for (std::thread& worker : workers) worker.join();
}

void UsbFrontEnd::Work(Connection& connection) {
  std::unique_lock<std::mutex> guard(connection.lock);
  for (;;) {
    ++connection.idle;
    connection.wake.wait(guard, [&] { return connection.closing || !connection.waiting.empty(); });
    --connection.idle;
    if (connection.closing) return;
    std::string request = std::move(connection.waiting.front());
    connection.waiting.pop_front();
    ++connection.running;
    guard.unlock();
    const bool goOn = Answer(connection, request);
    // A broken stream: the reader's blocked read returns and the connection ends.
    if (!goOn) ::shutdown(connection.fd, SHUT_RDWR);
    guard.lock();
    --connection.running;
    connection.wake.notify_all();
  }
}

void UsbFrontEnd::ReadRequests(Connection& connection) {
  const int fd = connection.fd;
  std::string buffer;
  // After a header block too long to follow: bytes are dropped until that block's end.
  bool skipping = false;
  char block[4096];
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0) return;
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) return;
    buffer.append(block, static_cast<std::size_t>(n));
    for (;;) {
      if (skipping) {
        const auto end = FindHeaderEnd(buffer);
        if (!end) {
          // Keep the last bytes only: the empty line may be cut across two reads.
          if (buffer.size() > 3) buffer.erase(0, buffer.size() - 3);
          break;
        }
        buffer.erase(0, *end + 4);
        skipping = false;
      }
      std::size_t size = 0;
      const FrameStatus status = NextMessage(buffer, kMaxBody, size);
      if (status == FrameStatus::Incomplete) {
        if (buffer.size() > kMaxHeaderBlock && !FindHeaderEnd(buffer)) {
          // No end of the header block within the bound: refuse it, drop what was read
          // and resynchronise at the block's end.
          std::string reply = StreamFault(400, "header block too long");
          const auto trx = TransactionNumber(std::string_view(buffer).substr(0, kMaxHeaderBlock));
          if (trx) reply = InsertHeader(reply, kTransactionHeader, std::to_string(*trx));
          JournalBadRequest("header block too long", trx, 400);
          if (!Send(connection, reply, false)) return;
          buffer.erase(0, buffer.size() - 3);
          skipping = true;
          continue;
        }
        break;
      }
      if (status == FrameStatus::TooLarge) {
        // The stream cannot be followed past a body this large: answer and drop the link.
        const auto end = FindHeaderEnd(buffer);
        std::string reply = StreamFault(413, "request body too large");
        const auto trx = TransactionNumber(std::string_view(buffer).substr(0, *end));
        if (trx) reply = InsertHeader(reply, kTransactionHeader, std::to_string(*trx));
        JournalBadRequest("body too large", trx, 413);
        Send(connection, reply, false);
        return;
      }
      std::unique_lock<std::mutex> guard(connection.lock);
      // At most kMaxRunning requests run at once; the stream is read on once one is answered.
      while (!stopping_ && connection.running + connection.waiting.size() >= kMaxRunning)
        connection.wake.wait_for(guard, std::chrono::milliseconds(100));
      if (stopping_) return;
      connection.waiting.push_back(buffer.substr(0, size));
      buffer.erase(0, size);
      if (connection.idle < connection.waiting.size())
        connection.workers.emplace_back([this, &connection] { Work(connection); });
      connection.wake.notify_all();
    }
  }
}

std::string UsbFrontEnd::Execute(const std::string& request, std::uint64_t transaction, std::string& operation,
                                 std::optional<std::uint64_t>& journalId) {
  const auto headerEnd = FindHeaderEnd(request);
  if (headerEnd && !IsSoapContentType(HeaderText(std::string_view(request).substr(0, *headerEnd), "Content-Type"))) {
    // Not a SOAP message: a request of the web dashboard.
    DashboardAnswer answer = AnswerDashboardRequest(request, engine_.Model());
    JournalEntry entry;
    entry.frontEnd = "usb";
    entry.operation = answer.operation;
    entry.transaction = transaction;
    entry.members = std::move(answer.members);
    journalId = engine_.Log().Add(std::move(entry));
    operation = answer.operation;
    return answer.reply;
  }
  struct soap* soap = engine_.NewContext();
  if (soap == nullptr) return StatusReply("503 Service Unavailable", "out of memory");
  SoapEngine::ReadFromMemory(soap);
  soap->keep_alive = soap->max_keep_alive + 1;
  RequestInfo info;
  info.frontEnd = "usb";
  info.transaction = transaction;
  info.input = &request;
  engine_.ServeOne(soap, info);
  SoapEngine::FreeContext(soap);
  operation = info.operation;
  journalId = info.journalId;
  return info.reply;
}

bool UsbFrontEnd::Answer(Connection& connection, const std::string& request) {
  FaultModes& faults = engine_.Faults();
  const auto end = FindHeaderEnd(request);
  const auto trx = TransactionNumber(std::string_view(request).substr(0, *end));
  if (!trx) {
    JournalBadRequest("no transaction number", std::nullopt, 400);
    return Send(connection, StreamFault(400, "missing Corvexa-TRX-ID"), false);
  }

  std::shared_ptr<CachedReply> entry;
  std::string reply;
  {
    std::lock_guard<std::mutex> guard(connection.lock);
    ReplyCache& cache = connection.cache;
    auto cached = std::find_if(cache.begin(), cache.end(), [&](const auto& c) { return c->transaction == *trx; });
    if (cached != cache.end() && (*cached)->request == request && !faults.Active("usbExecuteAgain")) {
      // A retry of a request this connection ran or runs: its real reply, never a second run.
      JournalEntry repeated;
      repeated.frontEnd = "usb";
      repeated.operation = "(repeated transaction)";
      repeated.transaction = *trx;
      engine_.Log().Add(std::move(repeated));
      if (!(*cached)->done) {
        ++(*cached)->retriesWaiting;  // answered together with the first
        return true;
      }
      reply = (*cached)->reply;
    } else {
      // A new request (also when its number was used before with other bytes).
      if (cached != cache.end()) cache.erase(cached);
      entry = std::make_shared<CachedReply>();
      entry->transaction = *trx;
      entry->request = request;
      cache.push_back(entry);
      if (cache.size() > kCachedReplies) cache.pop_front();
    }
  }
  if (!entry) return Send(connection, reply, false);

  std::string operation;
  std::optional<std::uint64_t> journalId;
  reply = Execute(request, *trx, operation, journalId);
  // Unplugged (also by this request's operation): no reply from a device that has gone.
  if (faults.Trip("usbUnplug", operation)) return false;
  if (auto delay = faults.Take("delay", operation)) {
    const int ms = delay->is_number_integer() ? delay->get<int>() : 3000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Unplugging the printer ends the wait: the request is lost with the device.
    while (!stopping_ && !faults.Trip("usbUnplug", operation) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (faults.InForce("usbUnplug")) return false;
  }
  // The reply is ready: retries that came while it ran go out with it.
  const std::string real = InsertHeader(reply, kTransactionHeader, std::to_string(*trx));
  int retries = 0;
  {
    std::lock_guard<std::mutex> guard(connection.lock);
    entry->reply = real;
    entry->done = true;
    retries = std::exchange(entry->retriesWaiting, 0);
  }
  // Fault modes change this reply only; the cache keeps the real one for a retry.
  if (faults.Take("http401", operation)) {
    reply = StatusReply("401 Unauthorized", "Unauthorized");
    if (journalId) engine_.Log().SetFault(*journalId, 401, "", "Unauthorized");
  } else if (faults.Take("http500", operation)) {
    reply = StatusReply("500 Internal Server Error", "Internal Server Error");
    if (journalId) engine_.Log().SetFault(*journalId, 500, "", "Internal Server Error");
  } else if (faults.Take("malformedXml", operation)) {
    const std::string body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="
        "\"http://www.w3.org/2003/05/soap-envelope\"><SOAP-ENV:Body><broken";
    reply = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (faults.Take("usbNoTrx", operation)) {
    // The reply goes out without a transaction number.
  } else if (faults.Take("usbWrongTrx", operation)) {
    reply = InsertHeader(reply, kTransactionHeader, std::to_string(*trx + 1000));
  } else if (faults.Take("usbBadTrx", operation)) {
    reply = InsertHeader(reply, kTransactionHeader, std::to_string(*trx) + "a");
  } else {
    reply = InsertHeader(reply, kTransactionHeader, std::to_string(*trx));
  }
  if (faults.Take("usbLengthTooLarge", operation)) reply = OverstateLength(reply);

  if (faults.Take("closeMidReply", operation)) {
    Send(connection, reply.substr(0, reply.size() / 2), false);
    return false;
  }
  if (faults.Take("usbCoalesce", operation)) return Send(connection, reply, false, true);
  std::string out = reply;
  if (faults.Take("usbDuplicateReply", operation)) out += reply;
  for (int i = 0; i < retries; ++i) out += real;
  return Send(connection, out, faults.Take("usbSplitBytes", operation).has_value());
}

bool UsbFrontEnd::Send(Connection& connection, const std::string& bytes, bool oneByteAtATime, bool holdBack) {
  std::lock_guard<std::mutex> guard(connection.writeLock);
  if (holdBack) {
    connection.heldBack += bytes;  // written together with the next reply
    return true;
  }
  const bool written = Write(connection.fd, connection.heldBack + bytes, oneByteAtATime);
  connection.heldBack.clear();
  return written;
}

bool UsbFrontEnd::Write(int fd, const std::string& bytes, bool oneByteAtATime) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = oneByteAtATime ? 1 : bytes.size() - done;
    const ssize_t n = ::send(fd, bytes.data() + done, chunk, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace emulator
