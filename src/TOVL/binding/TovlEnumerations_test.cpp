// Every enumeration's texts, both ways, through the generated text conversions.
#include "TovlContext.h"

#include "tovlH.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {
// One enumeration with its two conversions. Values pass as int, so that functions for different
// enumeration types fit the same table.
struct Enumeration {
  const char* name;
  // The position is the value: texts[0] belongs to value 0. The test depends on values that start
  // at 0 and have no gaps.
  std::vector<const char*> texts;
  const char* (*toText)(struct soap*, int);
  int (*fromText)(struct soap*, const char*, int*);
};

// Pastes the type name into the names of the generated functions, so TOVL__JobType calls
// soap_TOVL__JobType2s and soap_s2TOVL__JobType. The reading side clears the context's error
// first, because an earlier failure stays there and could otherwise be returned again. The value
// goes in and comes back out through a local of the real type, which lets a caller see whether a
// failed read changed it.
#define TOVL_ENUM(T, ...)                                                                                \
  Enumeration {                                                                                          \
#T, {__VA_ARGS__}, [](struct soap* s, int v) { return soap_##T##2s(s, static_cast<enum T>(v)); },      \
            [](struct soap* s, const char* t, int* v) {                                                        \
                s->error = SOAP_OK;                                                                            \
                enum T e = static_cast<enum T>(*v);                                                            \
                int rc = soap_s2##T(s, t, &e);                                                                 \
                *v = e;                                                                                        \
                return rc;                                                                                     \
            } \
  }

// Built once, on first use. Texts are listed in the order of their values: in TOVL2__PowerState
// "TOVL2:Shutdown" is fourth and so must be value 3. A new value belongs at its numeric place, not
// simply at the end. Some enumerations write a prefix in their texts and others do not; the rows
// give the text exactly as it stands in a message.
const std::vector<Enumeration>& Enumerations() {
  static const std::vector<Enumeration> all = {
      TOVL_ENUM(TOVL2__AccessPointSecurityType, "TOVL2:AccessPointSecurityNone", "TOVL2:AccessPointSecurityWPA2"),
      TOVL_ENUM(TOVL2__AuthenticationMode, "TOVL2:SecurityNone", "TOVL2:SecurityWPA", "TOVL2:SecurityWPA2",
                "TOVL2:SecurityWEP", "TOVL2:SecurityProtectedEAP"),
      TOVL_ENUM(TOVL2__AddressMode, "TOVL2:DHCP", "TOVL2:Static"),
      TOVL_ENUM(TOVL2__EnableStatus, "TOVL2:WifiDisabled", "TOVL2:PrintStationEnabled", "TOVL2:AccessPointEnabled"),
      TOVL_ENUM(TOVL2__InputHopper, "TOVL2:HopperException", "TOVL2:Hopper1", "TOVL2:Hopper2", "TOVL2:Hopper3",
                "TOVL2:Hopper4", "TOVL2:Hopper5", "TOVL2:Hopper6", "TOVL2:HopperDefault"),
      TOVL_ENUM(TOVL2__PluginState, "TOVL2:Unsupported", "TOVL2:Deactivated", "TOVL2:Activated"),
      TOVL_ENUM(TOVL2__ActionState, "TOVL2:Submitted", "TOVL2:Requesting", "TOVL2:PrepRequestReady", "TOVL2:Ready",
                "TOVL2:RequestingStaged", "TOVL2:PrepRequestStaged", "TOVL2:PrepRequest", "TOVL2:ActiveStaged",
                "TOVL2:Active", "TOVL2:ActivePaused", "TOVL2:Pending", "TOVL2:Dying", "TOVL2:PrepResponseReady",
                "TOVL2:PrepResponse", "TOVL2:Responding", "TOVL2:Aborted", "TOVL2:Terminated", "TOVL2:Completed"),
      TOVL_ENUM(TOVL2__JobState, "TOVL2:Queued", "TOVL2:Staging", "TOVL2:Prepping", "TOVL2:Running", "TOVL2:Waiting",
                "TOVL2:Cancelling", "TOVL2:Failing", "TOVL2:Held", "TOVL2:Blocked", "TOVL2:Stopped", "TOVL2:Inhibited",
                "TOVL2:Cancelled", "TOVL2:Failed", "TOVL2:Succeeded"),
      TOVL_ENUM(TOVL2__PowerState, "TOVL2:On", "TOVL2:Reset", "TOVL2:ResetDeferred", "TOVL2:Shutdown",
                "TOVL2:ShutdownDeferred"),
      TOVL_ENUM(TOVL2__LockResult, "TOVL2:NotInstalled", "TOVL2:PasswordProblem", "TOVL2:PrinterIsBusy",
                "TOVL2:CoverStillOpen", "TOVL2:HardwareFailure", "TOVL2:LockStateSuccess"),
      TOVL_ENUM(TOVL2__LockState, "TOVL2:Locked", "TOVL2:Unlocked"),
      TOVL_ENUM(TOVL2__JobQueueState, "TOVL2:Online", "TOVL2:Suspended", "TOVL2:Offline"),
      TOVL_ENUM(TOVL2__MessageResult, "TOVL2:MessageIgnored", "TOVL2:MessageRequested", "TOVL2:MessageResponded"),
      TOVL_ENUM(TOVL2__MessageState, "TOVL2:MessageRequesting", "TOVL2:MessageResponding"),
      TOVL_ENUM(TOVL__ConditionState, "Unresolved", "Resolved"),
      TOVL_ENUM(TOVL__DataState, "Transferred", "Prepared", "Released"),
      TOVL_ENUM(TOVL__ActionState, "Submitted", "Requesting", "PrepRequest", "Ready", "Active", "Pending", "Responding",
                "PrepResponse", "Completed", "Terminated"),
      TOVL_ENUM(TOVL__JobState, "Queued", "Held", "Running", "Blocked", "Succeeded", "Failed", "Cancelled"),
      TOVL_ENUM(TOVL__PrinterState, "Idle", "Busy", "Suspended", "Paused", "Initialize", "Shutdown"),
      TOVL_ENUM(TOVL__ParameterValueType, "String", "EnumeratedList", "Integer", "UnsignedInteger", "FloatingPoint"),
      TOVL_ENUM(TOVL__JobType, "Print", "Exception"),
      TOVL_ENUM(TOVL__PrinterMode, "Factory", "Production"),
      TOVL_ENUM(TOVL__StatusTrigger, "Expired", "Triggered", "Superseded"),
      TOVL_ENUM(TOVL__ConditionSeverity, "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Information",
                "Debug"),
      TOVL_ENUM(TOVLNetworkAccessList__Service, "ICMP", "TOVL", "TOVLSecure", "KRB", "KRBSecure", "WebServer",
                "WebServerSecure", "SNMP", "WZT", "PLUGIN"),
      TOVL_ENUM(TOVLUpdate__State, "Uninitiated", "Initiated", "Staged", "Finalized"),
      TOVL_ENUM(TOVLSettings__Category, "TOVLSettings:PrintJob", "TOVLSettings:Calibration",
                "TOVLSettings:Configuration", "TOVLSettings:Behavior"),
      TOVL_ENUM(TOVLSettings__ValueType, "TOVLSettings:String", "TOVLSettings:EnumeratedList", "TOVLSettings:Integer",
                "TOVLSettings:UnsignedInteger", "TOVLSettings:FloatingPoint"),
  };
  return all;
}

#undef TOVL_ENUM

// Owns a context for one test. The limits go in after soap_init, which would overwrite them if it
// ran later.
struct Context {
  struct soap soap;
  Context() {
    soap_init(&soap);
    TovlInitContext(&soap);
  }
  ~Context() {
    // The order matters: C++ objects go first, then the remaining data, and last the context
    // itself, which must not be used after soap_done.
    soap_destroy(&soap);
    soap_end(&soap);
    soap_done(&soap);
  }
};
}  // namespace

TEST(TovlEnumerations, EveryTextBothWays) {
  Context context;
  for (const Enumeration& e : Enumerations()) {
    // No two values of an enumeration share a text.
    std::set<std::string> distinct(e.texts.begin(), e.texts.end());
    // The set drops repeats, so a text that occurs twice makes it smaller than the list. Reading
    // such a text back could not tell the two values apart.
    EXPECT_EQ(distinct.size(), e.texts.size()) << e.name;
    for (std::size_t value = 0; value < e.texts.size(); ++value) {
      EXPECT_STREQ(e.texts[value], e.toText(&context.soap, static_cast<int>(value))) << e.name << " " << value;
      // Starts outside the enumeration, so that value 0 too has to be written by the conversion
      // and cannot pass as an untouched default.
      int read = -1;
      EXPECT_EQ(SOAP_OK, e.fromText(&context.soap, e.texts[value], &read)) << e.texts[value];
      EXPECT_EQ(static_cast<int>(value), read) << e.texts[value];
      // The decimal form is accepted up to the last value, not beyond.
      read = -1;
      EXPECT_EQ(SOAP_OK, e.fromText(&context.soap, std::to_string(value).c_str(), &read)) << e.name;
      EXPECT_EQ(static_cast<int>(value), read);
    }
    // A valid value that the three refused texts below must leave alone.
    int kept = 1;
    // The count of texts is the first number past the end. TOVL__PrinterState has six texts, so
    // "5" reads as its last value and "6" is refused.
    EXPECT_EQ(SOAP_TYPE, e.fromText(&context.soap, std::to_string(e.texts.size()).c_str(), &kept)) << e.name;
    EXPECT_EQ(SOAP_TYPE, e.fromText(&context.soap, "-1", &kept)) << e.name;
    // An empty text has an error code of its own, apart from the SOAP_TYPE of an unknown one.
    EXPECT_EQ(SOAP_EMPTY, e.fromText(&context.soap, "", &kept)) << e.name;
    EXPECT_EQ(1, kept) << e.name;
    // A value outside the table is written as its number.
    EXPECT_STREQ("99", e.toText(&context.soap, 99)) << e.name;
  }
}

// Calls the generated functions directly, without the table's wrapper, so errors stay in the
// context from one call to the next.
TEST(TovlEnumerations, TextsAreExactAndStyled) {
  Context context;
  TOVL__PrinterState state = TOVL__PrinterState__Busy;
  // Letter case counts, and on the next line so does a prefix that this enumeration does not use.
  // Both are refused and the state stays Busy.
  EXPECT_EQ(SOAP_TYPE, soap_s2TOVL__PrinterState(&context.soap, "idle", &state));
  EXPECT_EQ(SOAP_TYPE, soap_s2TOVL__PrinterState(&context.soap, "TOVL:Idle", &state));
  EXPECT_EQ(TOVL__PrinterState__Busy, state);
  TOVL2__LockState lock = TOVL2__Locked;
  EXPECT_EQ(SOAP_OK, soap_s2TOVL2__LockState(&context.soap, "TOVL2:Unlocked", &lock));
  EXPECT_EQ(TOVL2__Unlocked, lock);
  // The reverse case: this enumeration's texts carry the prefix, so the bare name is refused.
  EXPECT_EQ(SOAP_TYPE, soap_s2TOVL2__LockState(&context.soap, "Unlocked", &lock));
  // A null text makes the conversion return the error already in the context. The refused text
  // above left SOAP_TYPE there, so it is cleared first to show that null itself is no error.
  context.soap.error = SOAP_OK;
  EXPECT_EQ(SOAP_OK, soap_s2TOVL2__LockState(&context.soap, nullptr, &lock));
  TOVL2__PowerState power = TOVL2__On;
  // The last value of its enumeration, whose text begins with that of another value,
  // "TOVL2:Shutdown". Matching just the beginning would give the wrong result.
  EXPECT_EQ(SOAP_OK, soap_s2TOVL2__PowerState(&context.soap, "TOVL2:ShutdownDeferred", &power));
  EXPECT_EQ(TOVL2__ShutdownDeferred, power);
  TOVL2__JobQueueState queue = TOVL2__Online;
  EXPECT_EQ(SOAP_OK, soap_s2TOVL2__JobQueueState(&context.soap, "TOVL2:Offline", &queue));
  EXPECT_EQ(TOVL2__Offline, queue);
}
