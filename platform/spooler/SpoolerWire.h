// The byte format of the spooler socket (see SpoolerSocket.h): little-endian numbers, texts as a
// 32-bit count of UTF-16 units and the units, byte blocks as a 32-bit count and the bytes, and
// frames of a 32-bit length, a type byte and the payload. Every reader checks the bounds first.
#pragma once

#include <sys/un.h>

#include <cstdint>
#include <string>
#include <vector>

#include "spooler/SpoolerSocket.h"

struct _GUID;

namespace spooler::wire {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v);
void PutText(std::vector<std::uint8_t>& out, const WCHAR* text);
void PutBytes(std::vector<std::uint8_t>& out, const std::vector<BYTE>& bytes);
void PutGuid(std::vector<std::uint8_t>& out, const _GUID& guid);
bool GetU32(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& v);
bool GetU64(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v);
bool GetText(const std::uint8_t*& p, const std::uint8_t* end, std::u16string& s);
bool GetBytes(const std::uint8_t*& p, const std::uint8_t* end, std::vector<BYTE>& b);
bool GetGuid(const std::uint8_t*& p, const std::uint8_t* end, _GUID& guid);

// Reads exactly n bytes; false on end of stream or error.
bool ReadFull(int fd, void* buffer, std::size_t n);
bool WriteFull(int fd, const void* buffer, std::size_t n);
bool SendFrame(int fd, SpoolerMessage type, const std::vector<std::uint8_t>& payload);
// One frame; false on a closed stream, or (with `bad`) a frame longer than `limit`, which is
// refused before anything is allocated for it.
bool ReadFrame(int fd, std::uint8_t& type, std::vector<std::uint8_t>& payload, bool& bad, std::uint32_t limit);

sockaddr_un Address(const std::string& path, bool& ok);
// A connected stream socket, or -1.
int Connect(const std::string& path);

}  // namespace spooler::wire
