// The status records as the generated client proxies read them: the data items of an action (by
// WaitForStatus2, the second generation's own WaitForStatus and the first generation's), and a
// scenario's further lists with every member.
#include <string>

#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"
#include "PrinterModel.h"
#include "ScenarioLoader.h"
#include "TestPrinter_testhelper.h"
#include "testsupport/TestRoot.h"
#include "tovlTovl1Proxy.h"
#include "tovlTovl2Proxy.h"

namespace {

using emulatortest::HttpOnly;

// A job whose colour action was given two data items, through the model.
void JobWithTwoItems(emulator::PrinterModel& model) {
  // The helper returns void because gtest's fatal assertions return from the function they stand
  // in. The calls build on each other: the actions name job 5 and the data names action 2 of that
  // job.
  ASSERT_EQ(model.StartJob("tester", 5, "Group01", false, -1).kind, emulator::StartAnswer::Started);
  // This action gets no data, so the job holds two actions and ItemsOf has to choose by id.
  ASSERT_TRUE(model.SubmitAction("tester", 5, 1, "Pick", {}));
  ASSERT_TRUE(model.SubmitAction("tester", 5, 2, "CMYK", {{"PageNumber", "1"}}));
  ASSERT_TRUE(model.SubmitData("tester", 5, 2, 1, "image/png", "colour", {{"Panel", "YMC"}}, true));
  ASSERT_TRUE(model.SubmitData("tester", 5, 2, 2, "image/png", "black", {{"Panel", "K"}}, false));
}

// The requestData list of action 2 of job 5 in a status record of either generation.
template <class Status>
std::vector<TOVL__DataStatus*> ItemsOf(const Status& status) {
  // Works for both generations because their job and action types share these member names and the
  // same data item type. The copied vector holds pointers to records owned by the proxy's soap
  // context, so it must be used while that proxy lives. Finding no match gives an empty list,
  // which then fails the size check in ExpectTwoItems.
  for (const auto* job : status.job)
    if (job != nullptr && job->id == 5)
      for (const auto* action : job->action)
        if (action != nullptr && action->id == 2) return action->requestData;
  return {};
}

// The expected values mirror what JobWithTwoItems submits, so the two helpers have to change
// together.
void ExpectTwoItems(const std::vector<TOVL__DataStatus*>& items) {
  // Fatal, since the lines below index into the list.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->id, 1u);
  EXPECT_EQ(items[1]->id, 2u);
  EXPECT_EQ(items[0]->type, "image/png");
  // Positions count from 0 while the submitted ids start at 1, so a mix-up of the two would show
  // here.
  EXPECT_EQ(items[0]->queuePosition, 0);
  EXPECT_EQ(items[1]->queuePosition, 1);
  ASSERT_EQ(items[0]->parameter.size(), 1u);
  EXPECT_EQ(items[0]->parameter[0]->name, "Panel");
  EXPECT_EQ(items[0]->parameter[0]->value, "YMC");
  ASSERT_EQ(items[1]->parameter.size(), 1u);
  EXPECT_EQ(items[1]->parameter[0]->value, "K");
}

// One printer and one job are queried through four operations. Each block has its own proxy, so
// the records of one answer are released before the next query.
TEST(ActionStatus, ListsTheDataItemsOfAnActionInEveryStatusForm) {
  emulatortest::TestPrinter printer(HttpOnly());
  JobWithTwoItems(printer.Model());
  const std::string endpoint = printer.HttpEndpoint();
  {
    Tovl2Proxy proxy(endpoint.c_str());
    TOVL2__WaitForStatus2Input in;
    TOVL2__WaitForStatus2Response out;
    ASSERT_EQ(proxy.WaitForStatus2(&in, out), SOAP_OK);
    ExpectTwoItems(ItemsOf(out.output.status));
  }
  {
    Tovl2Proxy proxy(endpoint.c_str());
    TOVL2__WaitForStatus4Input in;
    // WaitForStatus4 has an input of its own but answers with the response type of WaitForStatus2.
    TOVL2__WaitForStatus2Response out;
    ASSERT_EQ(proxy.WaitForStatus4(&in, out), SOAP_OK);
    ExpectTwoItems(ItemsOf(out.output.status));
  }
  {
    // The second generation's own WaitForStatus answers with the first generation's records.
    Tovl2Proxy proxy(endpoint.c_str());
    TOVL__WaitForStatusInput in;
    // The first generation's input is used here and in the last block, and both set jobHistory;
    // the second generation's queries above run on their defaults.
    in.jobHistory = true;
    TOVL2__WaitForStatusResponse out;
    ASSERT_EQ(proxy.WaitForStatus(&in, out), SOAP_OK) << (proxy.soap_fault_string() ? proxy.soap_fault_string() : "");
    ExpectTwoItems(ItemsOf(out.output.status));
    // Beyond the items, this checks that the marker and the supplies also arrive in this form.
    EXPECT_GT(out.output.nextMarker, 0u);
    EXPECT_FALSE(out.output.status.supply.empty());
  }
  {
    // The first generation's client talks to the same endpoint, so one address has to serve both
    // generations.
    Tovl1Proxy proxy(endpoint.c_str());
    TOVL__WaitForStatusInput in;
    in.jobHistory = true;
    TOVL__WaitForStatusResponse out;
    ASSERT_EQ(proxy.WaitForStatus(&in, out), SOAP_OK);
    ExpectTwoItems(ItemsOf(out.output.status));
  }
}

TEST(FullerPrinter, AScenariosListsAppearWithEveryMember) {
  // The scenario is loaded into the options before the printer is built, because the printer takes
  // them at construction. The values expected below come from that file and must be changed
  // together with it.
  emulator::EmulatorOptions options = HttpOnly();
  std::string error;
  ASSERT_TRUE(emulator::LoadScenarioFile(
      testsupport::SourceFolder() + "/tools/printer-emulator/testdata/fuller-printer.json", options.scenario, error))
      << error;
  emulatortest::TestPrinter printer(options);
  // Gives the status a job entry, which the settingsHash check near the end reads.
  ASSERT_EQ(printer.Model().StartJob("tester", 9, "Group01", false, -1).kind, emulator::StartAnswer::Started);

  Tovl2Proxy proxy(printer.HttpEndpoint().c_str());
  // Left at its defaults, which already ask for all the lists examined below.
  TOVL2__WaitForStatus4Input in;
  TOVL2__WaitForStatus2Response out;
  ASSERT_EQ(proxy.WaitForStatus4(&in, out), SOAP_OK);
  const TOVL2__PrinterStatus& s = out.output.status;

  ASSERT_EQ(s.adapter.size(), 1u);
  EXPECT_EQ(s.adapter[0]->name, "eth0");
  EXPECT_EQ(s.adapter[0]->type, "Ethernet");
  EXPECT_EQ(s.adapter[0]->macAddress, "00:11:22:33:44:55");
  EXPECT_EQ(s.adapter[0]->ipAddress, "127.0.0.9");
  EXPECT_EQ(s.adapter[0]->netmask, "255.0.0.0");
  EXPECT_EQ(s.adapter[0]->gateway, "127.0.0.1");

  // The entry is picked by index, so this also holds the lists to the scenario's order.
  ASSERT_EQ(s.sensor.size(), 2u);
  EXPECT_EQ(s.sensor[1]->name, "CoverOpen");
  EXPECT_EQ(s.sensor[1]->value, "true");

  // The two tunnels cover both branches of the conversion: the first carries a message, the second
  // has none and must arrive with a null pointer.
  ASSERT_EQ(s.tunnel.size(), 2u);
  EXPECT_EQ(s.tunnel[0]->name, "SmartCard");
  ASSERT_NE(s.tunnel[0]->message, nullptr);
  const TOVL2__MessageStatus& m = *s.tunnel[0]->message;
  EXPECT_EQ(m.type, "Transmit");
  EXPECT_EQ(m.state, TOVL2__MessageResponding);
  ASSERT_EQ(m.requestParameter.size(), 1u);
  EXPECT_EQ(m.requestParameter[0]->name, "Unit");
  ASSERT_EQ(m.respondParameter.size(), 1u);
  EXPECT_EQ(m.respondParameter[0]->value, "9000");
  // Optional string members arrive as pointers, so null is ruled out before the value is read.
  ASSERT_NE(m.requestAttachmentType, nullptr);
  EXPECT_EQ(*m.requestAttachmentType, "application/vnd.tovl.smartcard_buffer");
  ASSERT_NE(m.respondAttachmentType, nullptr);
  EXPECT_EQ(s.tunnel[1]->message, nullptr);

  ASSERT_EQ(s.cloud.size(), 1u);
  EXPECT_EQ(s.cloud[0]->connId, 7u);
  EXPECT_EQ(s.cloud[0]->name, "Fleet");
  EXPECT_EQ(s.cloud[0]->type, "MQTT");
  EXPECT_EQ(s.cloud[0]->status, "Connected");

  ASSERT_EQ(s.wifi.size(), 1u);
  // Every address and mask differs from its neighbours, and the two address modes are Static and
  // DHCP, so a swapped assignment in the long member copy would fail a check.
  const TOVL2__WifiStatus& w = *s.wifi[0];
  EXPECT_EQ(w.Enabled, TOVL2__PrintStationEnabled);
  EXPECT_EQ(w.AddressMode, TOVL2__Static);
  EXPECT_EQ(w.DNSAddress1, "127.0.0.2");
  EXPECT_EQ(w.DNSAddress2, "127.0.0.3");
  EXPECT_EQ(w.IPAddress, "127.0.0.4");
  EXPECT_EQ(w.SubnetMask, "255.0.0.0");
  EXPECT_EQ(w.GatewayAddress, "127.0.0.1");
  EXPECT_EQ(w.MACAddress, "66:77:88:99:aa:bb");
  EXPECT_EQ(w.SSID, "Office");
  EXPECT_EQ(w.AuthenticationMode, TOVL2__SecurityWPA2);
  EXPECT_EQ(w.Passphrase, "(hidden)");
  EXPECT_EQ(w.Certificate, "none");
  EXPECT_TRUE(w.Connected);
  EXPECT_EQ(w.signalStrength, 73u);
  EXPECT_EQ(w.AccessPointAddressMode, TOVL2__DHCP);
  EXPECT_EQ(w.AccessPointSubnetAddress, "127.1.0.0");
  EXPECT_EQ(w.AccessPointIPAddress, "127.1.0.1");
  EXPECT_EQ(w.AccessPointSubnetMask, "255.255.0.0");
  EXPECT_EQ(w.AccessPointSSID, "Printer-AP");
  EXPECT_EQ(w.AccessPointAuthenticationMode, TOVL2__AccessPointSecurityWPA2);

  // The two groups cover both sources of a hash: Group02 reports the number given by the scenario
  // in place of the computed one, while the first group's is computed and only checked to be
  // non-zero.
  ASSERT_EQ(s.settingsGroup.size(), 2u);
  EXPECT_EQ(s.settingsGroup[1]->name, "Group02");
  EXPECT_EQ(s.settingsGroup[1]->hash, 424242u);
  EXPECT_NE(s.settingsGroup[0]->hash, 0u);  // computed from the group's settings

  // Fatal because back() on an empty vector is undefined.
  ASSERT_FALSE(s.job.empty());
  EXPECT_EQ(s.job.back()->settingsHash, 777u);

  // WaitForStatus2 has no cloud or wi-fi flags and reports neither; its include flags hold.
  Tovl2Proxy second(printer.HttpEndpoint().c_str());
  TOVL2__WaitForStatus2Input in2;
  // Only the sensors are switched off. The adapter check at the end shows that the other flags
  // keep their defaults, so one flag does not empty the rest.
  in2.includeSensors = false;
  TOVL2__WaitForStatus2Response out2;
  ASSERT_EQ(second.WaitForStatus2(&in2, out2), SOAP_OK);
  EXPECT_TRUE(out2.output.status.cloud.empty());
  EXPECT_TRUE(out2.output.status.wifi.empty());
  EXPECT_TRUE(out2.output.status.sensor.empty());
  EXPECT_EQ(out2.output.status.adapter.size(), 1u);
}

// The counterpart without a scenario: the same query must give empty lists, not entries with blank
// members.
TEST(FullerPrinter, TheDefaultPrinterHasNoFurtherLists) {
  emulatortest::TestPrinter printer(HttpOnly());
  Tovl2Proxy proxy(printer.HttpEndpoint().c_str());
  TOVL2__WaitForStatus4Input in;
  TOVL2__WaitForStatus2Response out;
  ASSERT_EQ(proxy.WaitForStatus4(&in, out), SOAP_OK);
  EXPECT_TRUE(out.output.status.adapter.empty());
  EXPECT_TRUE(out.output.status.wifi.empty());
  EXPECT_TRUE(out.output.status.tunnel.empty());
}

}  // namespace
