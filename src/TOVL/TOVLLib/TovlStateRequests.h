#pragma once

// The printer-wide settings that a password guards: the state of the job queue and the lock. Each
// runs its SOAP request on the TOVL2 proxy (the caller holds the connection lock) and turns the
// answer into the channel's result codes. Passwords are never traced or logged.
#include <cstdint>
#include <string>

#include "TovlResults.h"

class Tovl2Proxy;

// The password text that stands for "not given": its element is left out of the request.
inline constexpr char kTovlPasswordNotGiven[] = "<!>";

// Results (TovlResults.h): kTovlSuccess, kTovlNoConnection without the proxy,
// kTovlStateRequestFailed when the request failed or was refused, and the lock request's own
// refusals kTovlLockNotInstalled to kTovlLockHardwareFailure.

// state: 0 Online, 1 Suspended, 2 Offline (another number is sent as given).
// soapError, when given, receives the SOAP engine's error number of the request (0 when it was
// answered or not sent), so that the caller can tell a transport failure from a refusal.
std::uint32_t SetJobQueueStateRequest(Tovl2Proxy* proxy, int state, const std::string& currentPassword,
                                      const std::string& nextPassword, int* soapError = nullptr);

std::uint32_t SetLockStateRequest(Tovl2Proxy* proxy, bool locked, const std::string& currentPassword,
                                  const std::string& nextPassword, int* soapError = nullptr);
