/*
 * Serves the UsbLan control device from the machine state. A factory registered at static
 * initialisation decides at each open whether the device exists; the opened object holds no data
 * of its own and reads the state again for each query, so a change made between two requests shows
 * in the second. PackUsbLanRecord builds the byte record of an adapter, and the information
 * request copies such stored bytes to the caller.
 */
#include "system/UsbLan.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/MachineState.h"
#include "win32/WinError.h"

namespace sys {

namespace {

// Writes the lowest byte first whatever the host's byte order: 0x0102 gives 02 01 00 00. The
// vector must already reach at + 4.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Works byte by byte, so p needs no alignment, but the caller must have checked that 4 bytes are
// there.
std::uint32_t Read32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// An adapter entered by a process ("pid:<n>", a printer emulator attached this way) goes away
// with that process, as a device does when it is unplugged.
bool IsAttached(const UsbLanAdapter& a) {
  if (a.owner.rfind("pid:", 0) != 0) return true;
  // Signal 0 is not delivered and only tests whether the process exists. EPERM means that it
  // exists but may not be signalled, which still counts as attached.
  return ::kill(static_cast<pid_t>(std::strtol(a.owner.c_str() + 4, nullptr, 10)), 0) == 0 || errno == EPERM;
}

std::vector<UsbLanAdapter> Attached(const MachineState& state) {
  std::vector<UsbLanAdapter> out;
  for (const UsbLanAdapter& a : state.usbLan)
    if (IsAttached(a)) out.push_back(a);
  return out;
}

class UsbLanDevice final : public win32::DeviceObject {
 public:
  // Gives TRUE, or FALSE with the last error set. *returned is cleared first, so a failed request
  // reports no bytes.
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    switch (code) {
      case IOCTL_USBLAN_RESET_ADAPTER: {
        if (!in || inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
        AppendJournal("usblan reset " + std::to_string(Read32(in)));
        return TRUE;
      }
      case IOCTL_USBLAN_DEVICES_ACTIVE: {
        if (!out || outSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
        const MachineState state = ReadMachineState();
        const std::vector<UsbLanAdapter> adapters = Attached(state);
        std::uint32_t mask = 0;
        // Bit n stands for adapter n: adapters 0 and 2 give 0x5. An index of 32 or more has no bit
        // but still counts in the number of adapters.
        for (const UsbLanAdapter& a : adapters)
          if (a.index < 32) mask |= 1u << a.index;
        // A mask given in the state replaces the computed one and may differ from the count.
        if (state.usbLanMask) mask = *state.usbLanMask;
        std::vector<std::uint8_t> answer(8);
        Put32(answer, 0, static_cast<std::uint32_t>(adapters.size()));
        Put32(answer, 4, mask);
        std::memcpy(out, answer.data(), 8);
        *returned = 8;
        return TRUE;
      }
      case IOCTL_USBLAN_DEVICE_INFO: {
        if (!in || inSize < 4) return Fail(ERROR_INVALID_PARAMETER);
        if (!out || outSize < kUsbLanInfoSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
        const std::uint32_t index = Read32(in);
        const MachineState state = ReadMachineState();
        // Checked ahead of the lookup, so that an attached adapter can be made to fail.
        if (std::find(state.usbLanFailingInfo.begin(), state.usbLanFailingInfo.end(), index) !=
            state.usbLanFailingInfo.end())
          return Fail(ERROR_GEN_FAILURE);
        for (const UsbLanAdapter& a : Attached(state)) {
          if (a.index != index) continue;
          // A stored record may be shorter than the answer, so the rest must read as zero; a
          // longer one is cut.
          std::memset(out, 0, kUsbLanInfoSize);
          std::memcpy(out, a.info.data(), std::min(a.info.size(), kUsbLanInfoSize));
          *returned = static_cast<DWORD>(kUsbLanInfoSize);
          return TRUE;
        }
        return Fail(ERROR_GEN_FAILURE);
      }
      default: return Fail(ERROR_INVALID_FUNCTION);
    }
  }

 private:
  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }
};

[[maybe_unused]] const bool g_usbLanRegistered =
    win32::RegisterDevice(u"UsbLan", [](DWORD) -> std::shared_ptr<win32::DeviceObject> {
      if (!ReadMachineState().usbLanPresent) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      return std::make_shared<UsbLanDevice>();
    });

}  // namespace

std::vector<std::uint8_t> PackUsbLanRecord(const UsbLanDeviceInfo& info) {
  std::vector<std::uint8_t> b(kUsbLanInfoSize, 0);
  Put32(b, kUsbLanAdapterNumber, info.adapterNumber);
  Put32(b, kUsbLanVendor, info.vendorId);
  Put32(b, kUsbLanProduct, info.productId);
  std::copy(info.deviceIp.begin(), info.deviceIp.end(), b.begin() + kUsbLanDeviceIp);
  std::copy(info.hostIp.begin(), info.hostIp.end(), b.begin() + kUsbLanHostIp);
  for (int d = 0; d < 3; ++d) {
    const std::u16string& s = info.strings[d];
    // Leaves the whole descriptor zero, its length byte included.
    if (s.empty()) continue;
    const std::size_t at = kUsbLanDescriptors[d];
    const std::size_t units = std::min<std::size_t>(s.size(), 256);
    // The length has to fit one byte: 5 units give 12, and from 127 units on it stays at 255 while
    // up to 256 units are written.
    b[at] = static_cast<std::uint8_t>(std::min<std::size_t>(2 + 2 * units, 255));
    b[at + 1] = 3;  // string descriptor
    for (std::size_t i = 0; i < units; ++i) {
      b[at + 2 + 2 * i] = static_cast<std::uint8_t>(s[i] & 0xFF);
      b[at + 3 + 2 * i] = static_cast<std::uint8_t>(s[i] >> 8);
    }
  }
  return b;
}

}  // namespace sys
