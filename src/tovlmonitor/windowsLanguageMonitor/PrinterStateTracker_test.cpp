// The state tracker on its own: the ribbon table, the waits, the capability settings and tests,
// the mapping of status and information answers set into it, the busy tests, and the rename
// publication.
#include "PrinterStateTracker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "common/files/ConfigFile.h"
#include "common/files/TextLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ReadFile_testhelper.h"
#include "testsupport/TestRoot.h"
#include "win32/Event.h"
#include "win32/FakeClock.h"
#include "win32/Files.h"
#include "win32/Handle.h"
#include "win32/Wait.h"
#include "win32/WideText.h"

namespace {

// The name also serves as the section name in the settings file, so a tracker built by TestTracker
// and the Setting helpers look at the same section.
constexpr char16_t kTestQueue[] = u"Orvanta Test";

std::u16string SettingsPath() { return GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS); }

// A missing key leaves `fallback` in place. The default of -1 therefore tells a key that was never
// written from one stored as 0, and several tests below depend on that.
int Setting(const std::u16string& section, const std::u16string& key, int fallback = -1) {
  int value = fallback;
  ReadIniInt(SettingsPath(), section, key, value);
  return value;
}

// An absent key and an empty value both come back as an empty text here, so a check against u""
// can't tell them apart.
std::u16string SettingText(const std::u16string& key) {
  std::u16string text;
  ReadIniString(SettingsPath(), kTestQueue, key, text);
  return text;
}

// A tracker named after the test queue, never started; the data folder exists, as the driver's
// installation makes it.
struct TestTracker : CPrinterStateTracker {
  // The folder has to exist before a test writes settings. The name is set directly because no
  // start-up code runs to supply it.
  TestTracker() {
    std::filesystem::create_directories(testsupport::TestMachineRoot() + "/c/ProgramData/Mirelda/Orvanta");
    printerName = kTestQueue;
  }
};

// Gives an entry that is supported and 40 percent full. Tests overwrite only the fields they
// check, such as percentReady or lotCode.
PrinterSupplyEntry Supply(const std::string& module, std::uint32_t code, bool installed = true) {
  PrinterSupplyEntry s;
  s.module = module;
  s.supplyCode = code;
  s.installed = installed;
  s.supported = true;
  s.percentRemain = 40;
  return s;
}

TEST(RibbonTypes, DisplayNamesOfTheTable) {
  TestTracker t;
  t.BuildRibbonNameMap();
  // The map is keyed by code, so a code listed twice in the table would collapse into one entry
  // and the size would fall below 75.
  EXPECT_EQ(t.ribbonNames.size(), 75u);  // no code twice
  const std::pair<std::uint32_t, const char*> names[] = {
      {0x01010001, "YMCKT"}, {0x01020001, "ymcKT"}, {0x01420001, "ymcKT"},    {0x09040001, "CMYKP-KP"},
      {0x010F0001, "STKT"},  {0x010F0002, "MT-KT"}, {0x11480001, "YMCKF-KT"}, {0x01440001, "YMCX-K"},
      {0x01494001, ""},      {0x09810001, ""},      {0x010D8001, ""}};
  for (const auto& [code, name] : names) {
    // The count is asserted before the lookup because operator[] inserts a missing code with an
    // empty name. The rows that expect "" would then pass for a code the table doesn't have.
    ASSERT_EQ(t.ribbonNames.count(code), 1u) << std::hex << code;
    EXPECT_EQ(t.ribbonNames[code], name) << std::hex << code;
  }
  EXPECT_EQ(t.ribbonNames.count(0x12345678), 0u);
  EXPECT_EQ(t.ribbonTypes[74].name, "ymcKTKT_98");
  // The 75 ribbons fill rows 0 to 74, and the row after them carries code 0.
  EXPECT_EQ(t.ribbonTypes[75].code, 0u);
}

// Runs the call on a second thread while this thread moves the clock. No answer (0) and answer 6
// must both give false; only 5 gives true.
TEST(TrackerWaits, DismissWaitsOneSecondThenUpToThirtyForAnswerFive) {
  win32::ManualClock clock;
  win32::ScopedClock use(clock);
  for (std::uint32_t answer : {0u, 5u, 6u}) {
    TestTracker t;
    const ULONGLONG start = GetTickCount64();
    auto wait = std::async(std::launch::async, [&t] { return t.DismissMessageAndWait(); });
    ULONGLONG answeredAt = 0;
    // A zero timeout only polls the future, so the loop keeps moving the clock until the call
    // returns, whatever its result.
    while (wait.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // Time moves on only when a waiter is reported. Otherwise the loop goes back to check
      // whether the call has already returned.
      if (!clock.WaitForWaiters(1, 200)) continue;
      // The answer goes in once, after at least 3000 ms of clock time, so it arrives after the
      // first one-second wait and during the longer one. It is set under dismissLock because the
      // other thread is inside the call at that moment.
      if (answer != 0 && answeredAt == 0 && GetTickCount64() - start >= 3000) {
        t.dismissLock.Lock();
        t.dismissAnswer = answer;
        t.dismissLock.Unlock();
        answeredAt = GetTickCount64();
      }
      clock.AdvanceToNextDeadline();
    }
    const bool result = wait.get();
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_EQ(result, answer == 5) << answer;
    if (answer == 0) {
      // One second plus thirty gives 31000 ms. The upper bound allows one more second of polling.
      EXPECT_GE(waited, 31000u);
      EXPECT_LE(waited, 32000u);
    } else {
      // An answer must end the wait within a second of being set: answered at 3000 ms, the call
      // has to be back by 4000 ms.
      EXPECT_LE(waited, answeredAt - start + 1000) << answer;
    }
  }
}

// The tracker's thread was never started, so nothing takes the job over. AddJob must come back
// after at least 60 seconds of clock time and leave the list empty; the auto-advancing clock keeps
// the test itself short.
TEST(TrackerWaits, AddJobGivesUpWhenTheThreadNeverRuns) {
  win32::ManualClock clock(win32::ManualClock::Mode::AutoAdvance);
  win32::ScopedClock use(clock);
  TestTracker t;
  t.jobList = std::make_unique<CPrintJob>();
  JobEntry e;
  e.printerJobId = 1234;
  const ULONGLONG start = GetTickCount64();
  t.AddJob(&e);
  EXPECT_GE(GetTickCount64() - start, 60000u);
  EXPECT_EQ(t.jobList->Size(), 0u);
}

TEST(Capabilities, LoadKeepsTheDefaultsOfTheMissingKeys) {
  struct Case {
    int printEngine;  // -1: no key
    std::uint32_t color300;
  };
  for (Case c : {Case{1, 0}, Case{0, 1}, Case{-1, 1}}) {
    TestTracker t;
    // Each case gets a section of its own: -1 gives "QueueA", 0 gives "QueueB" and 1 gives
    // "QueueC". The case without a key therefore can't pick up a PrintEngine value written for
    // another one.
    t.printerName = u"Queue" + std::u16string(1, u'A' + static_cast<char16_t>(c.printEngine + 1));
    if (c.printEngine >= 0) WriteIniInt(SettingsPath(), t.printerName, u"PrintEngine", c.printEngine);
    t.LoadCapabilities();
    // The default of both 300x300 flags depends on the engine type: 0 for type 1, and 1 for type
    // 0. A missing PrintEngine key behaves like type 0.
    EXPECT_EQ(t.Color300x300, c.color300) << c.printEngine;
    EXPECT_EQ(t.Monochrome300x300, c.color300) << c.printEngine;
    // The ribbon code comes first, from the print engine type the tracker knew before.
    EXPECT_EQ(t.renderRibbonCode, 0x1010001u);
    EXPECT_EQ(t.printRibbon.typeCode, t.renderRibbonCode);
  }
  // The second half is the opposite case: keys that are present replace the defaults, and
  // UVCurableRibbon ends up in the print ribbon's own flag.
  WriteIniInt(SettingsPath(), kTestQueue, u"RibbonCode", 0x1410001);
  WriteIniInt(SettingsPath(), kTestQueue, u"ThreeInputHopper", 1);
  WriteIniInt(SettingsPath(), kTestQueue, u"UVCurableRibbon", 1);
  TestTracker t;
  t.LoadCapabilities();
  EXPECT_EQ(t.renderRibbonCode, 0x1410001u);
  EXPECT_EQ(t.ThreeInputHopper, 1u);
  EXPECT_EQ(t.printRibbon.uvCurable, 1u);
}

TEST(Capabilities, TheRibbonCodeDefaultsByPrintEngineUnlessTheSettingsHoldOne) {
  TestTracker t;
  t.PrintEngine = 1;
  t.EnsureRibbonCode();
  // Engine type 1 has its own default code; the load test above sees 0x1010001 for a tracker whose
  // engine type was not yet set.
  EXPECT_EQ(t.renderRibbonCode, 0x9030001u);
  t.EnsureRibbonCode();  // set: kept
  EXPECT_EQ(t.renderRibbonCode, 0x9030001u);
  // Written only after the first tracker has taken its default, because a stored code wins over
  // the default of the engine type.
  WriteIniInt(SettingsPath(), kTestQueue, u"RibbonCode", 0x1430001);
  TestTracker fromFile;
  fromFile.EnsureRibbonCode();
  EXPECT_EQ(fromFile.renderRibbonCode, 0x1430001u);
}

TEST(Capabilities, HopperKinds) {
  struct Case {
    std::uint32_t one, three, six, exception, singleFeed, kind, inputKind;
  };
  // Kind: 2 as soon as the three or six hopper flag is set, 1 for the single hopper alone, 0 when
  // only the exception slot or single feed is there, 3 for nothing at all. Input kind: 1 for one
  // hopper and 3 for six, each one higher with an exception slot. The last row sets one and six
  // together, which gives input kind 0.
  const Case cases[] = {
      {0, 1, 0, 0, 0, 2, 0}, {1, 1, 0, 0, 0, 2, 1}, {0, 0, 1, 0, 0, 2, 3}, {0, 0, 1, 1, 0, 2, 4}, {1, 0, 0, 0, 0, 1, 1},
      {1, 0, 0, 1, 0, 1, 2}, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 3, 0}, {1, 0, 1, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    TestTracker t;
    t.OneInputHopper = c.one;
    t.ThreeInputHopper = c.three;
    t.SixInputHopper = c.six;
    t.ExceptionSlot = c.exception;
    t.SingleFeed = c.singleFeed;
    EXPECT_EQ(t.GetHopperKind(), c.kind) << c.one << c.three << c.six << c.exception << c.singleFeed;
    EXPECT_EQ(t.GetInputHopperKind(), c.inputKind) << c.one << c.three << c.six << c.exception << c.singleFeed;
  }
}

TEST(Mapping, PrinterStatusCodes) {
  struct Case {
    std::uint32_t power, queue, state, code;
  };
  // The power state is looked at first: 1 and 4 give 7 even with queue state 1, while 5 has no
  // effect. Next comes the queue state, where 1 gives 5 and 2 gives 1. Only then does the printer
  // state count, and an unknown one such as 9 gives 0.
  const Case cases[] = {{1, 0, 0, 7}, {4, 1, 0, 7}, {0, 1, 0, 5}, {0, 2, 0, 1}, {0, 0, 0, 2}, {0, 0, 1, 3},
                        {0, 0, 3, 4}, {0, 0, 2, 5}, {0, 0, 4, 6}, {0, 0, 5, 1}, {0, 0, 9, 0}, {5, 0, 0, 2}};
  for (const Case& c : cases) {
    TestTracker t;
    t.powerState = c.power;
    t.jobQueueState = c.queue;
    t.printerState = c.state;
    EXPECT_EQ(t.GetPrinterStatusCode(), c.code) << c.power << "/" << c.queue << "/" << c.state;
  }
}

TEST(Mapping, PrintRibbonCodesAndTheUvFlag) {
  struct Case {
    const char* productCode;
    bool laminator;
    std::uint32_t reported, stored, uv;
  };
  // The first rows fold reported variants onto a base code, for example 0x1058004 to 0x1050004,
  // and four codes fold to 0x1040001 with the UV flag set. In the last rows 0x1450001 becomes
  // 0x11450001 only if a laminator is present and the product code has "A1" at its fifth and sixth
  // characters. "A1" at the front, or a product code of just five characters, leaves the code as
  // reported.
  const Case cases[] = {
      {"000000000", false, 0x1050006, 0x1050005, 0}, {"000000000", false, 0x1058004, 0x1050004, 0},
      {"000000000", false, 0x10D8001, 0x10D0001, 0}, {"000000000", false, 0x10F8003, 0x10F0003, 0},
      {"000000000", false, 0x1108001, 0x1090001, 0}, {"000000000", false, 0x1138001, 0x1130001, 0},
      {"000000000", false, 0x1418001, 0x1010001, 0}, {"000000000", false, 0x1494001, 0x1040001, 1},
      {"000000000", false, 0x149C001, 0x1040001, 1}, {"000000000", false, 0x1524001, 0x1040001, 1},
      {"000000000", false, 0x152C001, 0x1040001, 1}, {"000000000", false, 0x1010001, 0x1010001, 0},
      {"0000A1000", true, 0x1450001, 0x11450001, 0}, {"0000A1000", true, 0x1480001, 0x11480001, 0},
      {"0000A1000", false, 0x1450001, 0x1450001, 0}, {"A10000000", true, 0x1450001, 0x1450001, 0},
      {"0000A", true, 0x1480001, 0x1480001, 0},
  };
  for (const Case& c : cases) {
    TestTracker t;
    t.protocolKind = 2;
    t.productCode = std::u16string(c.productCode, c.productCode + std::strlen(c.productCode));
    t.L1Laminate = c.laminator;
    // The name is in capitals here and in mixed case in the next test, so supply names have to
    // match without regard to case.
    t.lastStatus.supplies = {Supply("PRINTER-RIBBON", c.reported)};
    t.MapStatusData();
    EXPECT_EQ(t.printRibbon.typeCode, c.stored) << std::hex << c.reported << " " << c.productCode;
    EXPECT_EQ(t.printRibbon.uvCurable, c.uv) << std::hex << c.reported;
    // The code used for rendering follows the mapped code, not the reported one.
    EXPECT_EQ(t.renderRibbonCode, c.stored);
  }
}

TEST(Mapping, ARibbonChangeIsWrittenOnce) {
  TestTracker t;
  t.lastStatus.supplies = {Supply("Printer-Ribbon", 0x1524001)};
  t.MapStatusData();
  // The settings get the mapped code 0x1040001, not the 0x1524001 the printer reported.
  EXPECT_EQ(Setting(kTestQueue, u"RibbonCode"), 0x1040001);
  EXPECT_EQ(Setting(kTestQueue, u"UVCurableRibbon"), 1);
  // 5 is a marker that no mapping here produces. If the second, identical answer wrote the setting
  // again, the marker would be gone.
  WriteIniInt(SettingsPath(), kTestQueue, u"RibbonCode", 5);
  t.MapStatusData();  // the same answer again
  EXPECT_EQ(Setting(kTestQueue, u"RibbonCode"), 5);
}

// Module names differ in prefix and letter case, and one is unknown. Each known supply must reach
// its own member, and the unknown one must not disturb the others.
TEST(Mapping, SuppliesByName) {
  TestTracker t;
  t.protocolKind = 2;
  PrinterSupplyEntry film = Supply("FilmPrinter-Film", 0x9810001);
  film.percentReady = 77;
  film.lotCode = "LOT";
  // Only percentReady matters for the heaters; the supply code stays 0.
  PrinterSupplyEntry heater = Supply("l1 laminator-laminatorheaters", 0);
  heater.percentReady = 55;
  t.lastStatus.supplies = {Supply("Printer-IndentRibbon", 0),
                           Supply("embosser-topperfoil", 0x3030000),
                           Supply("QuillonL1Station-L1LaminationFoil", 21),
                           Supply("L2 Laminator-L2LaminationOverlay", 22),
                           Supply("Impresser-ImpresserFoil", 23),
                           film,
                           heater,
                           Supply("Unknown-Thing", 99),
                           Supply("FilmPrinter-Ribbon", 0x1010001)};
  t.MapStatusData();
  EXPECT_NE(t.indentRibbon.typeCode, 0u);  // installed at position 0: present all the same
  EXPECT_EQ(t.topperFoil.typeCode, 0x3030000u);
  EXPECT_EQ(t.l1Laminate.typeCode, 21u);
  EXPECT_EQ(t.l2Laminate.typeCode, 22u);
  EXPECT_EQ(t.impresserFoil.typeCode, 23u);
  EXPECT_EQ(t.retransferFilm.typeCode, 0x9810001u);
  EXPECT_EQ(t.retransferFilm.lotCode, u"LOT");
  // The film entry feeds two places: its code and lot go to the film supply, its percentReady to
  // the heater value.
  EXPECT_EQ(t.retransferHeaterReady, 77u);
  EXPECT_EQ(t.laminatorHeaterReady, 55u);
  EXPECT_EQ(t.printRibbon.typeCode, 0x1010001u);

  // A first-generation printer with a single supply of any name: its print ribbon.
  TestTracker first;
  // The name "Whatever" matches no supply, so only the protocol kind together with the list
  // holding a single entry can make it the print ribbon.
  first.protocolKind = 1;
  first.lastStatus.supplies = {Supply("Whatever", 0x1430001)};
  first.MapStatusData();
  EXPECT_EQ(first.printRibbon.typeCode, 0x1430001u);
}

TEST(Mapping, CountersAreTakenByNameFromEachAnswerThatHoldsThem) {
  TestTracker t;
  // Filling with 9 makes a reset visible: a counter the answer doesn't name must become 0, not
  // keep its 9.
  t.counters.fill(9);
  for (std::size_t i = 0; i < kTrackerCounterCount; ++i)
    t.lastStatus.counters.push_back({kTrackerCounterNames[i], static_cast<std::uint32_t>(100 + i)});
  t.lastStatus.counters.push_back({"SomethingElse", 1});
  // The entries were added in index order, so the constant is also the position of the entry to
  // remove.
  t.lastStatus.counters.erase(t.lastStatus.counters.begin() + kGoodCards);
  t.MapStatusData();
  EXPECT_EQ(t.counters[kCardsPickedInputHopper1], 100u);
  EXPECT_EQ(t.counters[kGoodCards], 0u);
  EXPECT_EQ(t.counters[krCardsPickedRear], 100u + krCardsPickedRear);
  EXPECT_EQ(t.counters[kCleaningCardsRun], 100u + kCleaningCardsRun);

  // An answer without counters or supplies still updates the state words.
  t.lastStatus = PrinterStatusData{};
  t.lastStatus.state = 3;
  t.lastStatus.powerState = 2;
  t.MapStatusData();
  EXPECT_EQ(t.printerState, 3u);
  EXPECT_EQ(t.powerState, 2u);
  // An empty counter list is no reset. The 100 from the earlier answer stays, whereas a list that
  // merely lacks one name sets that counter to 0.
  EXPECT_EQ(t.counters[kCardsPickedInputHopper1], 100u);
}

// The defaults describe a printer whose model, product code and firmware trigger none of the
// special cases below, so a test names only the value it is about.
PrinterDiscoveryData Information(std::vector<std::string> options, std::string appVersion = "K6.10.0-0",
                                 std::string model = "CX-7 Card Printer", std::string productCode = "000000000") {
  PrinterDiscoveryData info;
  info.options = std::move(options);
  // Only the laser software version is listed besides the firmware. That is why the option test
  // expects "Not Detected" for the multi-hopper firmware.
  info.versions = {{"AppVersion", appVersion}, {"LaserSBCAppSW", "2.1"}};
  info.serializations = {{"SerialNumber", "SN1"}, {"ProductCode", productCode}};
  info.model = std::move(model);
  return info;
}

TEST(Mapping, OptionWordsToFlagsAndTexts) {
  struct Case {
    std::vector<std::string> options;
    std::function<void(const TestTracker&)> check;
  };
  // Each row pairs the printer's option words with a check of the resulting fields. The tracker's
  // spelling can differ from the printer's: "MagStripeISO" is stored as "MagstripeISO", and
  // "MagstripeJIS" as "MagStripeJIS".
  const Case cases[] = {
      {{"AutoDuplex", "MagStripeISO", "SmartCard", "SmartCardTunnel", "PrintEngineType3", "ExceptionSlot",
        "ThreeInputHopper"},
       [](const TestTracker& t) {
         EXPECT_EQ(t.Duplex, 1u);
         EXPECT_EQ(t.magStripeKind, u"MagstripeISO");
         EXPECT_EQ(t.smartCardKind, u"Single wire");
         EXPECT_EQ(t.PrintEngine, 1u);
         EXPECT_EQ(t.HopperAutoDetect, 1u);
         EXPECT_EQ(t.ExceptionSlot, 1u);
       }},
      {{"MagstripeJIS", "SmartCardContactSwitch", "SmartCardTunnel"},
       [](const TestTracker& t) {
         EXPECT_EQ(t.magStripeKind, u"MagStripeJIS");
         // The tunnel word decides the text: with it the smart card kind is "Single wire", while
         // the contact switch word alone gives "Installed".
         EXPECT_EQ(t.smartCardKind, u"Single wire");
       }},
      {{"SmartCardContactSwitch"}, [](const TestTracker& t) { EXPECT_EQ(t.smartCardKind, u"Installed"); }},
      {{"SmartCardOnly"}, [](const TestTracker& t) { EXPECT_EQ(t.smartCardKind, u"Installed"); }},
      {{"PrintEngineType2"},
       [](const TestTracker& t) {
         // The engine words set different pairs: type 2 sets only PrintEngine, type 3 PrintEngine
         // and HopperAutoDetect, type 4 EnhancedDTCPrinter and HopperAutoDetect but not
         // PrintEngine.
         EXPECT_EQ(t.PrintEngine, 1u);
         EXPECT_EQ(t.HopperAutoDetect, 0u);
       }},
      {{"PrintEngineType4"},
       [](const TestTracker& t) {
         EXPECT_EQ(t.EnhancedDTCPrinter, 1u);
         EXPECT_EQ(t.HopperAutoDetect, 1u);
         EXPECT_EQ(t.PrintEngine, 0u);
       }},
      {{"NoKioskSupportX", "RearInput"},
       [](const TestTracker& t) {
         // The option is "NoKioskSupportX", so it is enough that the word contains "Kiosk"; what
         // surrounds it is not considered.
         EXPECT_EQ(t.Kiosk, 1u);
         EXPECT_EQ(t.KioskDetected, 1u);
         EXPECT_EQ(t.RearInputDetected, 1u);
       }},
      {{"LaminatorL2Module", "Uvcure", "Locks", "SecureMonoPanel", "InputHopper", "Color600x600", "TOVL"},
       [](const TestTracker& t) {
         EXPECT_EQ(t.L2Laminate, 1u);
         EXPECT_EQ(t.LaminatorDetected, 1u);
         EXPECT_TRUE(t.uvCureModule);
         EXPECT_EQ(t.hasLocksOption, 1u);
         EXPECT_EQ(t.ObscureBlackPanel, 1u);
         EXPECT_EQ(t.OneInputHopper, 1u);
         EXPECT_EQ(t.Color600x600, 1u);
         // "TOVL" must set only the first flag. The words "TOVL" and "TOVL2" select different
         // protocol generations, so one must not be taken for the other.
         EXPECT_EQ(t.TOVL1, 1u);
         EXPECT_EQ(t.TOVL2, 0u);
       }},
      {{"autoduplex", "Mystery"}, [](const TestTracker& t) { EXPECT_EQ(t.Duplex, 0u); }},
  };
  for (const Case& c : cases) {
    TestTracker t;
    t.lastInfo = Information(c.options);
    t.MapPrinterInformation();
    c.check(t);
    // These values don't depend on the options, so they are checked for each row, including the
    // one with unknown words.
    EXPECT_EQ(t.printHeadState, 1u);
    EXPECT_EQ(t.laserSoftwareVersion, u"2.1");
    EXPECT_EQ(t.multiHopperFirmwareVersion, u"Not Detected");
    EXPECT_EQ(t.serialNumber, u"SN1");
  }
}

TEST(Mapping, DriverEnablementOfTheListedModels) {
  struct Case {
    const char* model;
    const char* productCode;
    bool driverEnableWord;
    std::uint32_t state;
  };
  // State 1 needs a listed model, or a product code with "a1" at the fifth and sixth characters,
  // and no "DriverEnable" word. The second row shows that the word brings a listed model back to
  // 0.
  const Case cases[] = {{"LZ560 Retransfer", "000000000", false, 1},
                        {"LZ560 Retransfer", "000000000", true, 0},
                        {"GW2", "000000000", false, 1},
                        {"TN8", "000000000", false, 0},
                        {"Plain", "0000a1999", false, 1},
                        {"Plain", "000000000", false, 0}};
  for (const Case& c : cases) {
    TestTracker t;
    std::vector<std::string> options = {"TOVL2"};
    if (c.driverEnableWord) options.push_back("DriverEnable");
    t.lastInfo = Information(options, "K6.10.0-0", c.model, c.productCode);
    t.MapPrinterInformation();
    EXPECT_EQ(t.driverEnableState, c.state) << c.model << " " << c.productCode;
  }
}

TEST(Mapping, SettingsWrittenByTheInformationMapping) {
  TestTracker t;
  t.lastInfo = Information({"Color300x300", "PrintEngineType2"});
  t.MapPrinterInformation();
  EXPECT_EQ(Setting(kTestQueue, u"PrintEngine"), 1);
  EXPECT_EQ(Setting(kTestQueue, u"Color300x300"), 1);
  // The flag was 0 before and after the mapping, so no key was written and the helper returns its
  // -1.
  EXPECT_EQ(Setting(kTestQueue, u"HopperAutoDetect"), -1);  // unchanged: not written
  // 7 is a value the mapping never writes, so it shows which of the two keys the second, identical
  // mapping writes again.
  WriteIniInt(SettingsPath(), kTestQueue, u"PrintEngine", 7);
  WriteIniInt(SettingsPath(), kTestQueue, u"Color300x300", 7);
  t.MapPrinterInformation();
  EXPECT_EQ(Setting(kTestQueue, u"PrintEngine"), 1);   // every time
  EXPECT_EQ(Setting(kTestQueue, u"Color300x300"), 7);  // only on a change
  t.lastInfo = Information({"PrintEngineType2"});
  t.MapPrinterInformation();
  // Dropping the option word changes the flag from 1 to 0, and that change replaces the marker in
  // the file.
  EXPECT_EQ(Setting(kTestQueue, u"Color300x300"), 0);
}

TEST(Mapping, HopperAutoDetectFromTheFirmwareVersion) {
  // The boundary is Q7.18.2, compared part by part: 7.19.0 passes although its last part is below
  // 2, and 6.20.0 fails although 20 is above 18. A text that is no version gives 0.
  const std::pair<const char*, std::uint32_t> cases[] = {{"Q7.18.1-0", 0}, {"Q7.18.2-0", 1}, {"Q7.19.0-0", 1},
                                                         {"Q6.20.0-0", 0}, {"xyz", 0},       {"", 0}};
  for (const auto& [version, autoDetect] : cases) {
    TestTracker t;
    t.lastInfo = Information({"TOVL2"}, version);
    t.MapPrinterInformation();
    EXPECT_EQ(t.HopperAutoDetect, autoDetect) << version;
  }
}

TEST(Mapping, NotifiesCompletionFromThePickActionOfFirstGenerationPrinters) {
  for (bool listed : {false, true}) {
    TestTracker t;
    t.protocolKind = 1;
    t.lastInfo = Information({"TOVL"});
    // "Eject" stands before "Pick" and never has the parameter, so the result must come from the
    // Pick action, wherever it stands in the list.
    t.lastInfo.actions = {{{"InputHopperNumber"}, "Eject"}, {{"InputHopperNumber"}, "Pick"}};
    if (listed) t.lastInfo.actions[1].parameterNames.push_back("NotifyOnComplete");
    t.MapPrinterInformation();
    EXPECT_EQ(t.notifiesCompletion, listed);
  }
  TestTracker second;
  // This answer lists no actions at all; a "TOVL2" printer is taken to notify completion without
  // being asked.
  second.lastInfo = Information({"TOVL2"});
  second.MapPrinterInformation();
  EXPECT_TRUE(second.notifiesCompletion);
}

TEST(Mapping, ColourProfilesByFirmware) {
  struct Case {
    const char* version;
    std::uint32_t printerState;
    bool result;
    const char16_t* list;
  };
  // "Adobe RGB" doesn't follow a single version boundary: 6.49.9 has it, the higher 6.50.3 and
  // 6.51.1 don't, and 6.51.2 has it again. A Q7 version or an unreadable one gives false and an
  // empty list.
  const Case cases[] = {
      {"J6.10.0-0", 0, true, u"TrueColor (ICC) | Vivid | NQ/HX | Custom"},
      {"K6.51.2-0", 0, true, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid | Adobe RGB"},
      {"K6.11.2-0", 0, true, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid | Adobe RGB"},
      {"K6.49.9-0", 0, true, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid | Adobe RGB"},
      {"K6.50.3-0", 0, true, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid"},
      {"K6.51.1-0", 0, true, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid"},
      {"K6.11.1-0", 0, true, u"TrueColor (ICC) | Legacy PV/KW | Legacy PV wLUT | Vivid"},
      {"Q7.18.2-0", 0, false, u""},
      {"garbage", 0, false, u""},
  };
  for (const Case& c : cases) {
    TestTracker t;
    t.firmwareVersion = std::u16string(c.version, c.version + std::strlen(c.version));
    t.printerState = c.printerState;
    EXPECT_EQ(t.BuildColorProfileList(), c.result) << c.version;
    EXPECT_EQ(t.colorProfiles, c.list) << c.version;
    // All rows share one key, so the Q7 row finds the list stored by the row before it. Expecting
    // an empty text there shows that the failing case clears the saved list too.
    EXPECT_EQ(SettingText(u"PrinterColorMode"), c.list) << c.version;
  }
  // A printer that is not idle keeps the saved list.
  WriteIniString(SettingsPath(), kTestQueue, u"PrinterColorMode", u"Saved | List");
  TestTracker busy;
  // An idle printer with this firmware would get the list ending in "Adobe RGB", so the saved text
  // can only come from the settings.
  busy.firmwareVersion = u"K6.51.2-0";
  busy.printerState = PRINTER__Busy;
  EXPECT_TRUE(busy.BuildColorProfileList());
  EXPECT_EQ(busy.colorProfiles, u"Saved | List");
}

// Condition numbers below 100 are events of the job list.
TEST(Mapping, EventsSetTheJobListFlags) {
  TestTracker t;
  t.jobList = std::make_unique<CPrintJob>();
  t.stateLock.Open("");
  t.Kiosk = 1;
  // Matches the id of the Park action below, the action the parking event refers to.
  t.parkActionId = 3;
  JobEntry e;
  e.printerJobId = 1234;
  // Events find their entry by printer job id, so the list entry, the printer's job and the
  // conditions all carry 1234.
  t.jobList->Add(e);
  PrinterJobEntry job;
  job.id = 1234;
  job.actions = {
      {1, "Pick", "Printer", 0, 17}, {2, "MagStripeEncode", "Printer", 0, 17}, {3, "Park", "Printer", 0, 17}};
  t.lastStatus.jobs = {job};
  auto condition = [](std::uint32_t code, std::uint32_t action) {
    PrinterConditionEntry c;
    c.code = code;
    c.severity = 5;
    c.state = 1;
    c.jobId = 1234;
    c.actionId = action;
    return c;
  };
  // Code 4 means a different flag depending on the action it names: action 1 is the Pick and sets
  // `picked`, action 2 the encoding and sets `magStripeEncoded`. Code 6 on the Park action sets
  // `parked` and kiosk status 1.
  t.lastStatus.conditions = {condition(4, 1), condition(4, 2), condition(6, 3), condition(11, 0)};
  t.ProcessEvents();
  JobEntry got;
  ASSERT_TRUE(t.jobList->CopyEntry(1234, got));
  EXPECT_TRUE(got.picked);
  EXPECT_TRUE(got.magStripeEncoded);
  EXPECT_FALSE(got.magStripeRead);
  EXPECT_TRUE(got.parked);
  EXPECT_EQ(got.kioskStatus, 1u);
  // Finished actions don't finish the job; its result must still be open after all four events.
  EXPECT_FALSE(IsFinalResult(got.result));

  // 195 is above the range of job list events and comes with severity 3, yet it still moves the
  // kiosk status from 1 to 2. JobStateWord reports these as CardReadyToRetrieve and
  // CardNotRetrieved.
  t.lastStatus.conditions = {condition(195, 0)};
  t.lastStatus.conditions[0].severity = 3;
  t.ProcessEvents();
  ASSERT_TRUE(t.jobList->CopyEntry(1234, got));
  EXPECT_EQ(got.kioskStatus, 2u);

  // The job result as a Notice event.
  t.lastStatus.conditions = {condition(2, 0)};
  t.ProcessEvents();
  ASSERT_TRUE(t.jobList->CopyEntry(1234, got));
  // Code 2 is stored as the result itself, which JobStateWord reports as JobCancelled.
  EXPECT_EQ(got.result, 2u);
}

// Follows one job from arrival to result for both protocol kinds. The steps build on each other,
// so their order matters.
TEST(BusyTests, BothGenerations) {
  for (std::uint32_t kind : {1u, 2u}) {
    TestTracker t;
    t.protocolKind = kind;
    // Without a job list nothing may start, and counting must give 0 rather than fail.
    EXPECT_FALSE(t.CanStartJob());  // no job list
    EXPECT_EQ(t.CountPendingJobs(), 0u);
    t.jobList = std::make_unique<CPrintJob>();
    EXPECT_TRUE(t.CanStartJob());
    JobEntry arriving;
    arriving.printerJobId = 1;
    arriving.windowsJobId = 11;
    t.jobList->Add(arriving);
    EXPECT_FALSE(t.CanStartJob());
    EXPECT_FALSE(t.HasSubmittedJobs());
    EXPECT_EQ(t.CountPendingJobs(), 1u);
    // Looked up by the Windows job id 11, not the printer job id 1. From here on the entry counts
    // as submitted, while it stays pending until it has a result.
    t.jobList->MarkWindowsJobEnded(11);
    EXPECT_EQ(t.CanStartJob(), kind == 2);  // the first generation waits for the result
    EXPECT_TRUE(t.HasSubmittedJobs());
    // An active printer job blocks both generations, even the second, which could otherwise start
    // its next job at this point. The barcode wait below does the same.
    t.printerJobActive = true;
    EXPECT_FALSE(t.CanStartJob());
    t.printerJobActive = false;
    t.barcodeVerifyWait = true;
    EXPECT_EQ(t.CanStartJob(), kind == 1 ? false : false);
    t.barcodeVerifyWait = false;
    // Looked up by printer job id 1. Once the entry has its result it no longer counts as pending
    // or submitted, so both generations can start again.
    t.jobList->SetEntryResult(1, 0, 0);
    EXPECT_TRUE(t.CanStartJob());
    EXPECT_FALSE(t.HasSubmittedJobs());
    EXPECT_EQ(t.CountPendingJobs(), 0u);
  }
}

TEST(BusyTests, UnfinishedPrinterJobsByGeneration) {
  struct Case {
    std::uint32_t kind, state;
    bool unfinished;
  };
  // The same number means different things: 4, 5 and 6 are finished for the first generation, 11,
  // 12 and 13 for the second. So 6 is unfinished for kind 2 and 11 is unfinished for kind 1.
  const Case cases[] = {{1, 3, true}, {1, 4, false},  {1, 5, false},  {1, 6, false},  {1, 11, true},
                        {2, 8, true}, {2, 11, false}, {2, 12, false}, {2, 13, false}, {2, 6, true}};
  for (const Case& c : cases) {
    TestTracker t;
    t.protocolKind = c.kind;
    PrinterJobEntry j;
    j.id = 5;
    j.state = c.state;
    t.lastStatus.jobs = {j};
    EXPECT_EQ(t.HasUnfinishedPrinterJobs(), c.unfinished) << c.kind << "/" << c.state;
  }
}

// Plays the application that listens for printer changes. The exit code tells the parent what
// happened: 0 for a complete section, 2 for no event, 3 for a timeout, 4 for a section without
// RearInputDetected = 1.
VLQ07_CHILD_ROLE(tracker_change_listener) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Global\\VLQ07PrinterChange");
  if (!event) return 2;
  // Logged only after the event exists, because the parent takes this line as its sign to publish.
  WriteLogLine("listener ready");
  // The settings section must be complete when the event comes.
  const DWORD wait = WaitForSingleObject(event, 30000);
  CloseHandle(event);
  if (wait != WAIT_OBJECT_0) return 3;
  int rearInput = -1;
  ReadIniInt(GetConfigFilePath(CONFIG_FILE_PRINTER_SETTINGS), win32::Utf8ToUtf16(args.at(0)), u"RearInputDetected",
             rearInput);
  return rearInput == 1 ? 0 : 4;
}

// The tracker's messages and the child's "listener ready" line both end up in this file, so the
// parent can search it for either.
std::string DriverLog() {
  return testsupport::ReadFileBytes(testsupport::TestMachineRoot() + "/c/XPSDriverLog/log.txt");
}

TEST(PrinterChange, TheNewSectionIsCompleteBeforeTheListenerIsTold) {
  std::filesystem::create_directories(testsupport::TestMachineRoot() + "/c/XPSDriverLog");
  TestTracker t;
  t.Color300x300 = 1;
  t.RearInputDetected = 1;
  t.PrintEngine = 1;
  t.renderRibbonCode = 0x1010001;
  t.colorProfiles = u"A | B";
  // Nobody has created the event yet. The section must still be written in full, and the log must
  // say that the application was not running.
  t.PrinterChangeEvent(u"Renamed One");
  EXPECT_NE(DriverLog().find("PrinterChangeEvent: The application was not running."), std::string::npos);
  // The zeros are real checks: a key that was not written would read as -1. A listener may
  // therefore count on finding each of these keys, whether or not its feature is present.
  const std::pair<const char16_t*, int> keys[] = {
      {u"RibbonCode", 0x1010001}, {u"Color300x300", 1},      {u"Color300x600", 0},
      {u"Monochrome300x300", 0},  {u"Monochrome300x600", 0}, {u"Monochrome300x1200", 0},
      {u"Topcoat300x300", 0},     {u"Topcoat600x600", 0},    {u"Fluorescent600x600", 0},
      {u"ExceptionSlot", 0},      {u"OneInputHopper", 0},    {u"ThreeInputHopper", 0},
      {u"SixInputHopper", 0},     {u"HopperAutoDetect", 0},  {u"RewritableFeatureInstalled", 0},
      {u"ObscureBlackPanel", 0},  {u"LaminatorDetected", 0}, {u"KioskDetected", 0},
      {u"RearInputDetected", 1},  {u"PrintEngine", 1},       {u"Color600x600", 0},
      {u"Monochrome600x300", 0},  {u"SingleFeed", 0}};
  for (const auto& [key, value] : keys) EXPECT_EQ(Setting(u"Renamed One", key), value) << win32::Utf16ToUtf8(key);
  std::u16string profiles;
  ReadIniString(SettingsPath(), u"Renamed One", u"PrinterColorMode", profiles);
  EXPECT_EQ(profiles, u"A | B");
  // The rename also moves the tracker and its notify client to the new name, so later work doesn't
  // go to the old queue.
  EXPECT_EQ(t.printerName, u"Renamed One");
  EXPECT_EQ(t.notifyClient.PrinterName(), u"Renamed One");

  // A listener in another process that created the event.
  const pid_t child = testsupport::StartChild("tracker_change_listener", {"Renamed Two"});
  ASSERT_GT(child, 0);
  // Waits up to 5 seconds (500 times 10 ms) for the child's event to exist. Publishing earlier
  // would find no listener, and the child would then time out with code 3.
  for (int i = 0; i < 500 && DriverLog().find("listener ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  t.PrinterChangeEvent(u"Renamed Two");
  // Exit code 0 means the child read the finished section right after the signal, which shows the
  // settings were written before the event was set.
  EXPECT_EQ(testsupport::WaitChild(child), 0);
  EXPECT_NE(DriverLog().find("PrinterChangeEvent: set the event to signaled state"), std::string::npos);
}

TEST(PrinterChange, QueuedWindowsJobsOfTheQueue) {
  TestTracker t;
  // A queue that doesn't exist must count as one without jobs, not as an error or a busy printer.
  t.printerName = u"No Such Queue";
  EXPECT_FALSE(t.HasQueuedWindowsJobs());
}

}  // namespace
