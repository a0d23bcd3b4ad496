// The install step of an arrived USB printer, by its device class: a USB-LAN function gets its
// queue on a Standard TCP/IP port to its USB-LAN address, a printing-class device its queue on
// its USB Monitor port (whose web proxy is then switched on). Every outcome is traced.
#pragma once

#include <string>

void ConfigureUsbPrinter(std::u16string path);
