// The values the printer reports: identity, supplies, conditions, jobs and their actions, and the
// snapshot a status request answers with. Plain data, shared by the model, the SOAP service, the
// dashboard and the control interface. Enumerated values are the protocol's numbers (the second
// protocol generation's job and action states; the service maps them for first-generation clients).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emulator {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

struct ActionDescription {
  std::string name;
  std::vector<std::string> parameterNames;
};

struct PrinterIdentity {
  std::string manufacturer = "Corvexa";
  std::string model = "CX-7 Card Printer";
  std::string agencyModel = "CX7";
  NameValueList serializations = {{"Printer", "CX7-000001"}};
  NameValueList versions = {{"Firmware", "7.1.0"}, {"Protocol", "2"}};
  std::vector<std::string> options = {"TOVL2", "TOVL2Secure"};
  std::vector<ActionDescription> actions;
  bool answerTovl1 = true;  // false: a printer that only speaks the second generation
  bool speaksTovl2 = true;  // false: a first-generation printer (TOVL2 requests are refused)
};

struct SupplyRecord {
  bool installed = true;
  bool supported = true;
  std::uint32_t supplyCode = 0;
  std::uint32_t productCode = 0;
  std::uint32_t specialCode = 0;
  std::uint32_t regionCode = 0;
  std::uint32_t mfgCode = 0;
  std::string module;
  std::uint32_t percentRemain = 100;
  std::uint32_t percentReady = 100;
  std::uint32_t maxLength = 0;
  std::uint32_t partNumber = 0;
  std::string lotCode;
  std::string serialNumber;
};

// Condition severities: Emergency 0 ... Debug 7.
struct ConditionRecord {
  std::uint32_t code = 0;
  int severity = 3;
  bool resolved = false;
  std::string module;
  std::string client;
  std::uint32_t jobId = 0;
  std::uint32_t actionId = 0;
  std::uint32_t dataId = 0;
  std::uint32_t startMarker = 0;
  std::uint32_t endMarker = 0;
  bool primary = false;
  bool notification = false;
};

// Action states (second generation numbering).
enum ActionStateValue : int {
  kActionSubmitted = 0,
  kActionActive = 8,
  kActionActivePaused = 9,
  kActionAborted = 15,
  kActionCompleted = 17,
};

// Job states (second generation numbering).
enum JobStateValue : int {
  kJobQueued = 0,
  kJobRunning = 3,
  kJobBlocked = 8,
  kJobCancelled = 11,
  kJobFailed = 12,
  kJobSucceeded = 13,
};

// A job in one of its final states.
inline bool IsFinishedJobState(int jobState) {
  return jobState == kJobSucceeded || jobState == kJobCancelled || jobState == kJobFailed;
}

// One data item submitted to an action (its state follows the action's: transferred while the
// action waits, prepared while it runs, released once it has ended).
struct DataItemRecord {
  std::uint32_t id = 0;
  std::string type;  // the item's MIME type
  NameValueList parameters;
};

// Data item states.
enum DataStateValue : int {
  kDataTransferred = 0,
  kDataPrepared = 1,
  kDataReleased = 2,
};

struct ActionRecord {
  std::uint32_t id = 0;
  std::string type;
  NameValueList parameters;
  int state = kActionSubmitted;
  int queuePosition = 0;
  int card = 0;  // the card the action works on (0: none, such as a supply check)
  std::vector<DataItemRecord> data;
  std::vector<DataItemRecord> responseData;  // what the action returns, once it has run
  // The last item came with moreData: the action does not run before the next one.
  bool awaitingData = false;
};

struct JobRecord {
  std::string client;
  std::uint32_t id = 0;
  int state = kJobQueued;
  bool exception = false;
  std::string settingsGroup;
  std::uint32_t restartCount = 0;
  bool takingActions = true;
  bool endRequested = false;
  // The longest time the job may wait for its client's next request; past it the printer ends
  // the job as failed (PrinterModel.h).
  std::uint32_t maxSecondsIdle = 600;
  std::uint32_t settingsHash = 0;
  std::vector<ActionRecord> actions;
};

struct CounterRecord {
  std::string name;
  std::uint32_t value = 0;
};

struct SettingRecord {
  std::string group, module, subsystem, element, value;
};

// The further lists of the second generation's status, given by a scenario (none by default).
struct NetworkAdapterRecord {
  std::string name, type, macAddress, ipAddress, netmask, gateway;
};

struct SensorRecord {
  std::string name, value;
};

// A tunnel with the status of its current message, when it has one.
struct TunnelRecord {
  std::string name;
  bool hasMessage = false;
  std::string messageType;
  int messageState = 0;  // Requesting 0, Responding 1
  NameValueList requestParameters, respondParameters;
  std::string requestAttachmentType, respondAttachmentType;  // empty: not given
};

struct CloudConnectionRecord {
  std::uint32_t connId = 0;
  std::string name, type, status;
};

struct WifiRecord {
  int enabled = 0;      // WifiDisabled 0, PrintStationEnabled 1, AccessPointEnabled 2
  int addressMode = 0;  // DHCP 0, Static 1
  std::string dnsAddress1, dnsAddress2, ipAddress, subnetMask, gatewayAddress, macAddress, ssid;
  int authenticationMode = 0;  // None 0, WPA 1, WPA2 2, WEP 3, ProtectedEAP 4
  std::string passphrase, certificate;
  bool connected = false;
  std::uint32_t signalStrength = 0;
  int accessPointAddressMode = 0;
  std::string accessPointSubnetAddress, accessPointIpAddress, accessPointSubnetMask, accessPointSsid;
  int accessPointAuthenticationMode = 0;  // None 0, WPA2 1
};

// What a status request asks for.
struct StatusQuery {
  bool includeConditions = true;
  bool includeCounters = true;
  bool includeJobQueue = true;
  bool includeSupplies = true;
  bool includeSettings = true;
  bool includeNetworkAdapters = true;
  bool includeSensors = true;
  bool includeTunnels = true;
  bool includeCloud = true;
  bool includeWifi = true;
  int maxSeconds = 0;
  int expectedPowerState = -1;  // -1: no expectation
  int expectedJobQueueState = -1;
  int expectedLockState = -1;
  std::uint32_t minConditionMarker = 0;
  std::uint32_t minSupplyMarker = 0;
  // False for the first protocol generation: supplies are always reported and have no marker
  // to wait on.
  bool suppliesHaveMarker = true;
  std::string matchConditionClient;
  std::uint32_t matchConditionJobId = 0;
  int minConditionSeverity = 7;
  bool jobHistory = true;
};

// Printer states: Idle 0, Busy 1, Suspended 2, Paused 3, Initialize 4, Shutdown 5.
struct StatusSnapshot {
  int trigger = 0;  // Expired 0, Triggered 1
  std::uint32_t nextConditionMarker = 0;
  std::uint32_t nextSettingMarker = 0;
  std::uint32_t nextSensorMarker = 0;
  std::uint32_t nextSupplyMarker = 0;
  std::vector<ConditionRecord> conditions;
  std::vector<CounterRecord> counters;
  std::vector<JobRecord> jobs;
  std::vector<SupplyRecord> supplies;
  std::vector<SettingRecord> settings;
  std::vector<std::pair<std::string, std::uint32_t>> settingsGroupHashes;  // by group name
  std::vector<NetworkAdapterRecord> adapters;
  std::vector<SensorRecord> sensors;
  std::vector<TunnelRecord> tunnels;
  std::vector<CloudConnectionRecord> cloud;
  std::vector<WifiRecord> wifi;
  int mode = 1;
  int printerState = 0;
  int powerState = 0;
  int jobQueueState = 0;
  int lockState = 0;
  std::uint32_t secondsOn = 0;
  std::uint32_t optionsHash = 0;
};

}  // namespace emulator
