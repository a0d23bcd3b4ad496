// The printer's TLS identity, made at start-up: a new key and a self-signed certificate for the
// printer's address (subject alternative name IP:<address>), written as one PEM file (key, then
// certificate). Never kept in the source tree.
#pragma once

#include <string>

namespace emulator {

bool WriteSelfSignedCertificate(const std::string& path, const std::string& ipAddress, std::string& error);

}  // namespace emulator
