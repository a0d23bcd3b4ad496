/*
 * Checks that BuildProxyUrl gives an address for names of letters, digits, '-' and '_' with ports
 * 1 to 65535, and an empty string for the other names and ports in the table.
 */
#include "ProxyUrl.h"

#include <gtest/gtest.h>

using usb_web_proxy::BuildProxyUrl;

TEST(BuildProxyUrl, AddressesAndRefusals) {
  // The name is a std::string so that one case can hold a NUL inside it.
  struct Case {
    std::string name;
    int port;
    std::string expected;
  } cases[] = {
      {"C1A234", 8631, "http://C1A234.localhost:8631"},
      {"C1A234", 8730, "http://C1A234.localhost:8730"},
      {"ab-cd_EF09", 1, "http://ab-cd_EF09.localhost:1"},
      {"X", 65535, "http://X.localhost:65535"},
      {"C1.A234", 8631, ""},
      {"C1 A234", 8631, ""},
      {"", 8631, ""},
      {"C1A234", 0, ""},
      {"C1A234", 65536, ""},
      {"C1A234", -8631, ""},
      {"a<b", 8631, ""},
      {"C1A234/x", 8631, ""},
      {"C1A234:1", 8631, ""},
      {std::string("C1\0A", 4), 8631, ""},
      {"\xC3\xA9t\xC3\xA9", 8631, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildProxyUrl(c.name, c.port), c.expected) << "name \"" << c.name << "\" port " << c.port;
  }
}
