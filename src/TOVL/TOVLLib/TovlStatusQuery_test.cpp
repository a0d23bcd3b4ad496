// The pieces of the status queries that work on a reply alone: the bounded append of the supply
// order address, the path to it among the settings, and the copy of a reply into the caller's
// record.
#include "TovlStatusQuery.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tovlH.h"

namespace {

// Each case starts from a text, claims a capacity and states the outcome. The pair with capacity 7
// and 6 sits on both sides of the limit, and the pair with capacity 1 shows that a buffer with
// room for the terminator alone accepts only an empty value.
TEST(TovlStatusQuery, AppendToTextBufferKeepsWithinTheCapacity) {
  struct Case {
    const char* start;
    std::size_t capacity;
    const char* value;
    bool fits;
    const char* result;
  };
  const Case cases[] = {
      {"abc", 16, "xyz", true, "abcxyz"},
      {"abc", 7, "xyz", true, "abcxyz"},  // exactly: six characters and the terminator
      {"abc", 6, "xyz", false, "abc"},
      {"", 1, "", true, ""},
      {"", 1, "x", false, ""},
  };
  for (const Case& c : cases) {
    // The array is 16 bytes whatever capacity the case claims, so a write beyond the claimed
    // capacity would stay inside the array and show up as a wrong text.
    char buffer[16] = {};
    std::strcpy(buffer, c.start);
    EXPECT_EQ(c.fits, AppendToTextBuffer(buffer, c.capacity, c.value)) << c.start << "+" << c.value;
    EXPECT_STREQ(c.result, buffer);
  }
}

// Even an empty value is refused when no terminator lies within the capacity, because the end of
// the present text is unknown. A null buffer and a zero capacity are refused before anything is
// read.
TEST(TovlStatusQuery, AppendToTextBufferRefusesABufferWithoutTerminator) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_FALSE(AppendToTextBuffer(buffer, sizeof buffer, ""));
  // Compared by length, since a string comparison would read past the four bytes.
  EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
  EXPECT_FALSE(AppendToTextBuffer(nullptr, 8, "x"));
  EXPECT_FALSE(AppendToTextBuffer(buffer, 0, ""));
}

// A printer reply built by hand. It owns a gSOAP context, and the objects its status points to are
// allocated there, so they live exactly as long as this object and tests never delete them.
class Reply {
 public:
  Reply() : soap_(soap_new()) {}
  ~Reply() {
    // The order matters: the first two calls release the objects and data that belong to the
    // context and need it alive, so the context itself goes last. The status is destroyed after
    // this body, but its lists hold plain pointers and do not touch what was freed.
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
  }
  // Adds the setting group / module / subsystem / element = value, creating the levels it needs.
  void Setting(const std::string& group, const std::string& module, const std::string& subsystem,
               const std::string& element, const std::string& value) {
    // Every call makes a new group, even when one of that name exists already. That lets a test
    // put two groups with the same name into one reply.
    auto* g = soap_new_TOVL2__SettingsGroup(soap_);
    g->name = group;
    auto* m = soap_new_TOVL2__SettingModule(soap_);
    m->name = module;
    auto* s = soap_new_TOVL2__SettingSubsystem(soap_);
    s->name = subsystem;
    auto* e = soap_new_TOVL2__SettingElement(soap_);
    e->name = element;
    e->value = value;
    s->element.push_back(e);
    m->subsystem.push_back(s);
    g->module.push_back(m);
    status.settingsGroup.push_back(g);
  }
  // For tests that allocate further objects, such as conditions or jobs, to hang into the status;
  // these are then released with the reply.
  struct soap* Soap() {
    return soap_;
  }

  TOVL2__PrinterStatus status;

 private:
  struct soap* soap_;
};

// The first reply has near misses placed before the right path. The second holds only the right
// path, to show that the same lookup succeeds when nothing stands in front of it.
TEST(TovlStatusQuery, SupplyOrderUrlIsTheFirstMatchAlongItsPath) {
  Reply reply;
  reply.Setting("Group02", "D1", "ProductSupport", "SupplyOrderUrl", "wrong group");
  reply.Setting("Group01", "D1", "ProductSupport", "OtherUrl", "wrong element");
  std::string url = "unchanged";
  // Only the first "Group01" is looked into.
  reply.Setting("Group01", "D1", "ProductSupport", "SupplyOrderUrl", "not reached");
  // The search enters the first "Group01", finds only "OtherUrl" there and gives up. The caller's
  // text must then stay as it was.
  EXPECT_FALSE(FindSupplyOrderUrl(reply.status, &url));
  EXPECT_EQ("unchanged", url);

  Reply direct;
  direct.Setting("Group01", "D1", "ProductSupport", "SupplyOrderUrl", "https://order.example");
  EXPECT_TRUE(FindSupplyOrderUrl(direct.status, &url));
  EXPECT_EQ("https://order.example", url);
}

// Gives the members distinct values where it can, so that two swapped fields would be noticed, and
// compares the record with them after the copy.
TEST(TovlStatusQuery, ReplyIsCopiedFieldByFieldInItsOrder) {
  Reply reply;
  auto* condition = soap_new_TOVL2__Condition(reply.Soap());
  condition->code = 412;
  condition->severity = TOVL__ConditionSeverity__Warning;
  condition->state = TOVL__ConditionState__Resolved;
  condition->module = "Printer";
  condition->client = "{c}";
  condition->jobId = 9;
  condition->actionId = 3;
  condition->dataId = 2;
  condition->primary = true;
  condition->notification = true;
  reply.status.condition.push_back(condition);
  auto* job = soap_new_TOVL2__JobStatus(reply.Soap());
  job->id = 9;
  job->state = TOVL2__Running;
  job->type = TOVL__JobType__Exception;
  // A negative position must come through as it is, which an unsigned field on the way would
  // spoil.
  job->queuePosition = -1;
  job->restartCount = 2;
  job->takingActions = true;
  auto* action = soap_new_TOVL2__ActionStatus(reply.Soap());
  action->id = 3;
  action->type = "Pick";
  action->module = "Printer";
  action->queuePosition = 1;
  action->state = TOVL2__Active;
  job->action.push_back(action);
  reply.status.job.push_back(job);
  auto* counter = soap_new_TOVL__Counter(reply.Soap());
  counter->name = "CardsPicked";
  counter->value = 17;
  reply.status.counter.push_back(counter);
  reply.status.mode = TOVL__PrinterMode__Production;
  reply.status.state = TOVL__PrinterState__Busy;
  reply.status.powerState = TOVL2__ResetDeferred;
  reply.status.jobQueueState = TOVL2__Offline;
  reply.status.lockState = TOVL2__Unlocked;
  reply.status.secondsOn = 90061;
  reply.status.optionsHash = 0xABCD;

  PrinterStatusData status;
  status.counters.push_back({"kept", 1});  // appended to, not replaced
  FillStatusFromTovl2(reply.status, &status);
  // The plain numbers pin the numbering that readers of the record rely on: Production and Busy
  // are 1, ResetDeferred and Offline 2, Unlocked 1.
  EXPECT_EQ(1u, status.mode);
  EXPECT_EQ(1u, status.state);
  EXPECT_EQ(2u, status.powerState);
  EXPECT_EQ(2u, status.jobQueueState);
  EXPECT_EQ(1u, status.lockState);
  EXPECT_EQ(90061u, status.secondsOn);
  EXPECT_EQ(0xABCDu, status.optionsHash);
  ASSERT_EQ(1u, status.conditions.size());
  const PrinterConditionEntry& c = status.conditions[0];
  EXPECT_EQ(412u, c.code);
  EXPECT_EQ(4u, c.severity);
  EXPECT_EQ(1u, c.state);
  EXPECT_EQ("Printer", c.module);
  EXPECT_EQ("{c}", c.client);
  EXPECT_EQ(9u, c.jobId);
  EXPECT_EQ(3u, c.actionId);
  EXPECT_EQ(2u, c.dataId);
  EXPECT_TRUE(c.primary);
  EXPECT_TRUE(c.notification);
  ASSERT_EQ(1u, status.jobs.size());
  const PrinterJobEntry& j = status.jobs[0];
  EXPECT_EQ(9u, j.id);
  EXPECT_EQ(static_cast<std::uint32_t>(TOVL2__Running), j.state);
  EXPECT_EQ(1u, j.type);
  EXPECT_EQ(-1, j.queuePosition);
  EXPECT_EQ(2u, j.restartCount);
  EXPECT_TRUE(j.takingActions);
  ASSERT_EQ(1u, j.actions.size());
  EXPECT_EQ("Pick", j.actions[0].type);
  EXPECT_EQ(static_cast<std::uint32_t>(TOVL2__Active), j.actions[0].state);
  // The entry put in before the copy stays at index 0, so the one from the reply is at index 1.
  ASSERT_EQ(2u, status.counters.size());
  EXPECT_EQ("CardsPicked", status.counters[1].name);
  EXPECT_EQ(17u, status.counters[1].value);

  // Clearing empties the lists and sets the state, lock state and seconds back to 0, but it is not
  // a full reset: the mode is still the 1 copied from the reply.
  ClearStatusData(&status);
  EXPECT_TRUE(status.counters.empty() && status.conditions.empty() && status.jobs.empty() && status.supplies.empty());
  EXPECT_EQ(0u, status.state);
  EXPECT_EQ(0u, status.lockState);
  EXPECT_EQ(0u, status.secondsOn);
  EXPECT_EQ(1u, status.mode);  // kept
}

// Passes numbers as they stand in the record and expects the qualified names that a later query
// can send as expected states.
TEST(TovlStatusQuery, StateTextsForTheNextPoll) {
  Reply reply;
  EXPECT_EQ("TOVL2:On", PowerStateText(reply.Soap(), 0));
  EXPECT_EQ("TOVL2:ShutdownDeferred", PowerStateText(reply.Soap(), 4));
  EXPECT_EQ("TOVL2:Suspended", JobQueueStateText(reply.Soap(), 1));
  EXPECT_EQ("TOVL2:Unlocked", LockStateText(reply.Soap(), 1));
  // The number itself is the text here, so converting a state this library has no name for still
  // gives something usable.
  EXPECT_EQ("9", LockStateText(reply.Soap(), 9));  // a value without a name
}

}  // namespace
