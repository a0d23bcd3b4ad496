// The transports the library's tests print over, and their names in test output.
#pragma once

enum class Transport { Http, Https, Usb };

inline const char* Name(Transport t) { return t == Transport::Http ? "http" : t == Transport::Https ? "https" : "usb"; }
