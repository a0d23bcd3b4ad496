// The network front end's request handling: the input is what a peer sends on one kept-alive
// connection (HTTP requests, SOAP of both protocol generations, dashboard GETs, or garbage),
// read by the protocol core in pieces of a size the input chooses, one request after another as
// long as the core keeps the connection open.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "FuzzPrinter.h"
#include "stdsoap2.h"

namespace {

std::size_t g_piece = 0;

// Reads the connection's bytes from the request's input, at most g_piece at a time.
std::size_t ReceiveInPieces(struct soap* soap, char* buffer, std::size_t size) {
  auto& info = *static_cast<emulator::RequestInfo*>(soap->user);
  if (info.input == nullptr || info.inputPosition >= info.input->size()) return 0;
  std::size_t count = std::min(size, info.input->size() - info.inputPosition);
  if (g_piece != 0) count = std::min(count, g_piece);
  std::memcpy(buffer, info.input->data() + info.inputPosition, count);
  info.inputPosition += count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  g_piece = fuzz::PieceSize(input.Byte());
  const std::string connection(input.Rest());

  fuzz::FuzzPrinter printer;
  struct soap* soap = printer.engine.NewContext();
  if (soap == nullptr) return 0;
  emulator::SoapEngine::ReadFromMemory(soap);
  soap->frecv = ReceiveInPieces;
  soap->keep_alive = soap->max_keep_alive + 1;
  std::size_t position = 0;
  std::string carry;  // bytes of the next request read with the previous one, as the front end keeps them
  // Each request reads on from where the one before it stopped; a connection of n bytes holds
  // at most n requests.
  for (std::size_t served = 0; served <= connection.size(); ++served) {
    emulator::RequestInfo info;
    info.frontEnd = "http";
    info.input = &connection;
    info.inputPosition = position;
    info.carry = &carry;
    const bool keepOpen = printer.engine.ServeOne(soap, info);
    position = info.inputPosition;
    if (!keepOpen || (position >= connection.size() && carry.empty())) break;
  }
  emulator::SoapEngine::FreeContext(soap);
  return 0;
}
