// A printer reached through a USB port's loopback relay: the printer emulator on a USB socket of
// its own, a USB port to it with its executor, and the relay of that port, started. As the port
// context closes a port, the tear-down stops the executor before the relay joins its connections.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "SimpleCommServer.h"
#include "TestPrinter_testhelper.h"
#include "UsbPort_testhelper.h"
#include "testsupport/TestRoot.h"

namespace monitortest {

struct RelayedPrinter {
  emulatortest::TestPrinter printer{emulatortest::TestPrinter::NotStarted};
  std::unique_ptr<UsbPort> port;
  std::unique_ptr<CSimpleCommServer> relay;
  RelayedPrinter() {
    emulator::EmulatorOptions o;
    o.scenario.identity.options = {"TOVL2", "PrintEngineType2"};
    o.httpPort = -1;
    o.httpsPort = -1;
    o.usbSocket = testsupport::MakeTempFolder("relay") + "/usb.sock";
    printer.Start(o);
    port = std::make_unique<UsbPort>(o.usbSocket);
    relay = std::make_unique<CSimpleCommServer>(port->name, port->executor);
    EXPECT_TRUE(relay->Start());
  }
  ~RelayedPrinter() {
    port->Close();
    relay.reset();
    port.reset();
    printer.Stop();
  }
  RelayedPrinter(const RelayedPrinter&) = delete;
  RelayedPrinter& operator=(const RelayedPrinter&) = delete;
};

}  // namespace monitortest
