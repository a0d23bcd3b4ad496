// The USB front end's request handling: the input is the byte stream a host writes, arriving in
// pieces of a size the input chooses. Complete frames are cut from the stream as they arrive
// and each request with a transaction number is executed by the protocol core as the USB front
// end executes it; its reply, numbered, must again be one complete frame.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "FuzzPrinter.h"
#include "UsbFraming.h"
#include "UsbFrontEnd.h"
#include "stdsoap2.h"

namespace {

std::string Execute(emulator::SoapEngine& engine, const std::string& request, std::uint64_t transaction) {
  struct soap* soap = engine.NewContext();
  if (soap == nullptr) return {};
  emulator::SoapEngine::ReadFromMemory(soap);
  soap->keep_alive = soap->max_keep_alive + 1;
  emulator::RequestInfo info;
  info.frontEnd = "usb";
  info.transaction = transaction;
  info.input = &request;
  engine.ServeOne(soap, info);
  emulator::SoapEngine::FreeContext(soap);
  return info.reply;
}

// Cuts the frames that are complete off the front of buffer and answers them; false when the
// stream cannot be followed any further.
bool AnswerFrames(emulator::SoapEngine& engine, std::string& buffer) {
  for (;;) {
    std::size_t size = 0;
    const emulator::FrameStatus status = emulator::NextMessage(buffer, emulator::UsbFrontEnd::kMaxBody, size);
    if (status == emulator::FrameStatus::Incomplete) return true;
    const auto end = emulator::FindHeaderEnd(buffer);
    FUZZ_CHECK(end.has_value());
    if (status == emulator::FrameStatus::TooLarge) return false;
    FUZZ_CHECK(size >= *end + 4 && size <= buffer.size());
    const std::string request = buffer.substr(0, size);
    buffer.erase(0, size);
    const auto transaction = emulator::TransactionNumber(std::string_view(request).substr(0, *end));
    if (!transaction) continue;
    std::string reply = Execute(engine, request, *transaction);
    if (reply.empty()) continue;
    reply = emulator::InsertHeader(reply, emulator::kTransactionHeader, std::to_string(*transaction));
    const auto replyEnd = emulator::FindHeaderEnd(reply);
    FUZZ_CHECK(replyEnd.has_value());
    FUZZ_CHECK(emulator::TransactionNumber(std::string_view(reply).substr(0, *replyEnd)) == transaction);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::size_t piece = fuzz::PieceSize(input.Byte());
  const std::string_view stream = input.Rest();

  fuzz::FuzzPrinter printer;
  std::string buffer;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = piece == 0 ? stream.size() - at : std::min(piece, stream.size() - at);
    buffer.append(stream.substr(at, n));
    at += n;
    if (!AnswerFrames(printer.engine, buffer)) break;
  }
  return 0;
}
