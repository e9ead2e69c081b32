// The adapter table and the driver calls of mD2XX, against the fake driver.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <functional>

#include "common/md2xx.h"
#include "tests/support/fake_d2xx.h"

using namespace d2xx;
using testsupport::FakeD2xx;

namespace {

// Fixture for the mD2XX tests, all run against FakeD2xx. mD2XX keeps its adapter table, last
// status and last error as statics, so each test starts by clearing them.
class MD2xxTest : public ::testing::Test {
 protected:
  // Without this reset a test would see the previous test's entries, status and error text,
  // because these statics outlive each test object.
  void SetUp() override {
    mD2XX::FTDevices = {};
    mD2XX::FTLastStatus = 0;
    mD2XX::FTLastError.clear();
  }

  // The handle the fake gave to the open of this serial, 0 when none.
  FT_HANDLE OpenedHandle(const std::string& serial) const {
    // Replays the fake's log and assumes the fake numbers successful opens from 100 upward, one
    // per open. A serial listed in failingOpen takes no number. Example: opens of A, B (failing)
    // and C give A 100 and C 101. Tests that reopen reset nextHandle to 100 and clear the log so
    // this replay matches.
    FT_HANDLE h = 100;
    for (const std::string& line : fake.log) {
      // rfind with position 0 only matches at the start, so this is a prefix test for open lines.
      if (line.rfind("FT_OpenEx ", 0) != 0) continue;
      // "FT_OpenEx " is ten characters, so substr(10) is the serial that was opened.
      if (fake.failingOpen.count(line.substr(10)) == 0) {
        if (line == "FT_OpenEx " + serial) return h;
        ++h;
      }
    }
    return 0;
  }

  // The last listing's left-out adapters, "<serial> <why>".
  static QStringList LeftOut() {
    QStringList lines;
    for (const mD2XX::FTLeftOut& left : mD2XX::FTLeftOutDevices) {
      using Why = mD2XX::FTLeftOut::Why;
      // An adapter without a serial is named by its port and its location in hex. For example,
      // location 0x0A prints as "a".
      if (left.Reason == Why::NoSerial) {
        lines << QStringLiteral("unnamed %1 %2").arg(left.Port).arg(left.Location, 0, 16);
        continue;
      }
      // Every reason other than the three named here prints as "free", including an adapter that
      // was left over because no entry was free.
      const char* why = left.Reason == Why::HeldElsewhere ? "held"
                        : left.Reason == Why::CannotOpen  ? "fails"
                        : left.Reason == Why::LeftAlone   ? "alone"
                                                          : "free";
      // The detail, such as the driver's words or a holder's name, is added after one space only
      // when there is one.
      lines << (left.Serial + ' ' + why + (left.Detail.isEmpty() ? QString() : ' ' + left.Detail));
    }
    return lines;
  }

  // Always gives four strings, one per table entry, with "" for an entry that holds no adapter.
  QStringList Serials() const {
    QStringList s;
    for (const auto& e : mD2XX::FTDevices) s << e.Serial;
    return s;
  }

  // Declared before use, so the fake is built first and destroyed last, after the driver scope
  // that refers to it.
  FakeD2xx fake;
  testsupport::ScopedD2xxDriver use{fake};
};

// After the open, in this order: the look for another program on the port,
// then the port's set-up.
const std::vector<std::string> kSetUpSteps = {
    "HolderOfOpen",      "FT_ResetDevice",    "FT_Purge",          "FT_SetBaudRate", "FT_SetDataCharacteristics",
    "FT_SetFlowControl", "FT_SetTimeouts",
};

// The stale entry at index 1 must be wiped: an empty list returns 0 and leaves all four entries
// without a serial and with handle 0.
TEST_F(MD2xxTest, NoAdapterLeavesTheTableEmpty) {
  mD2XX::FTDevices[1] = {"OLD", 5};
  EXPECT_EQ(mD2XX::OpenFTDevices(), 0);
  EXPECT_EQ(Serials(), QStringList({"", "", "", ""}));
  for (const auto& e : mD2XX::FTDevices) EXPECT_EQ(e.Handle, 0);
}

// Devices that no back-end can be given take no entry: the first four
// adapters that can are found at any list position.
TEST_F(MD2xxTest, TheFirstFourAdaptersAreFoundAtAnyListPosition) {
  // S0's type takes no entry, so S1 to S4 fill the table even though the list holds six adapters.
  fake.devices = {{"S0", FT_DEVICE_2232H, 0x11}, {"S1", FT_DEVICE_232R, 0x12},
                  {"S2", FT_DEVICE_232R, 0x13},  {"S3", FT_DEVICE_X_SERIES, 0x14},
                  {"S4", FT_DEVICE_232R, 0x15},  {"S5", FT_DEVICE_232R, 0x16}};
  // The return value counts every adapter in the driver's list, not the number opened.
  EXPECT_EQ(mD2XX::OpenFTDevices(), 6);
  EXPECT_EQ(Serials(), QStringList({"S1", "S2", "S3", "S4"}));
  // The fifth is looked at, to be told, and never opened.
  EXPECT_EQ(fake.Calls("FT_GetDeviceInfoDetail"), 6);
  // Only the four adapters that took entries are opened.
  EXPECT_EQ(fake.Calls("FT_OpenEx"), 4);
  EXPECT_EQ(LeftOut(), QStringList({"S5 free"}));
}

TEST_F(MD2xxTest, DevicesNoBackEndCanBeGivenArePassedOver) {
  // One adapter for each way an adapter is passed over. CONSOLE and RUNNING are both flagged open,
  // one with a zero handle and one with a non-zero handle. "   " counts as having no serial, like
  // "".
  fake.devices = {{"QUAD", FT_DEVICE_4232H, 0x01},
                  {"CONSOLE", FT_DEVICE_232R, 0x02, FT_FLAGS_OPENED, 0},  // held by another program
                  {"RUNNING", FT_DEVICE_232R, 0x03, FT_FLAGS_OPENED, 77},  // open here
                  {"", FT_DEVICE_232R, 0x04},                              // no serial number
                  {"   ", FT_DEVICE_232R, 0x05},                           // blanks only
                  {"BAD", FT_DEVICE_232R, 0x06},                           // its detail fails
                  {"CLONE", FT_DEVICE_232R, 0x07},
                  {"CLONE", FT_DEVICE_X_SERIES, 0x08},  // a second adapter with that serial
                  {"SP AC", FT_DEVICE_232R, 0x09},
                  {"LAST", FT_DEVICE_232R, 0x0A}};
  // failingDetail is keyed by list position, so BAD at position 5 gets no detail, takes no entry
  // and is not reported at all.
  fake.failingDetail[5] = FT_IO_ERROR;
  // Ports are keyed by list position too. Positions 3 and 4 are the two adapters without a usable
  // serial.
  fake.ports[3] = "/dev/ttyUSB3";
  fake.ports[4] = "/dev/ttyUSB4";
  // Both the sorting open and the list-order rescan are run. The locations here already rise with
  // the list order, so both must give the same table.
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted);
    fake.log.clear();
    // 10 is the length of the whole list, whatever was taken or passed over.
    EXPECT_EQ(sorted ? mD2XX::OpenFTDevices() : mD2XX::RescanFTDevices(), 10);
    // Only the first CLONE is taken, and the duplicate is not reported either. A serial with an
    // inner space ("SP AC") is accepted.
    EXPECT_EQ(Serials(), QStringList({"CLONE", "SP AC", "LAST", ""}));
    // One open each for CLONE, SP AC and LAST. No open is tried for any adapter that is passed
    // over.
    EXPECT_EQ(fake.Calls("FT_OpenEx"), 3);
    // Each adapter without a serial number is named by its port and place.
    EXPECT_EQ(LeftOut(), QStringList({"CONSOLE held", "RUNNING held", "unnamed /dev/ttyUSB3 4",
                                      "unnamed /dev/ttyUSB4 5"}));
    // An entry has a handle exactly when it has a serial.
    for (const auto& e : mD2XX::FTDevices) EXPECT_EQ(e.Handle > 0, !e.Serial.isEmpty());
    // Closing here lets the second round start from the same state as the first.
    mD2XX::CloseAllFTDevices();
  }
}

// Only the two types marked true are accepted. Every other named type, and the bare values 2 and
// 10, takes no entry.
TEST_F(MD2xxTest, OnlyFT232RAndFTXAreAccepted) {
  struct Row {
    DWORD type;
    bool accepted;
  };
  const Row rows[] = {{FT_DEVICE_BM, false},      {FT_DEVICE_AM, false},    {2, false},
                      {FT_DEVICE_UNKNOWN, false}, {FT_DEVICE_2232C, false}, {FT_DEVICE_232R, true},
                      {FT_DEVICE_2232H, false},   {FT_DEVICE_4232H, false}, {FT_DEVICE_232H, false},
                      {FT_DEVICE_X_SERIES, true}, {10, false}};
  for (const Row& row : rows) {
    fake.devices = {{"X1", row.type, 0x21}};
    mD2XX::OpenFTDevices();
    // Each round lists one adapter, so entry 0 alone shows whether its type was accepted.
    EXPECT_EQ(mD2XX::FTDevices[0].Serial, row.accepted ? "X1" : "") << "type " << row.type;
    EXPECT_EQ(mD2XX::FTDevices[0].Handle > 0, row.accepted) << "type " << row.type;
  }
}

// A passed-over adapter at position 0 does not hold entry 0. R1 moves up, and its handle is the
// one the fake gave its open.
TEST_F(MD2xxTest, OtherTypeAtPositionZeroTakesNoEntry) {
  fake.devices = {{"H0", FT_DEVICE_2232H, 0x11}, {"R1", FT_DEVICE_232R, 0x21}};
  EXPECT_EQ(mD2XX::OpenFTDevices(), 2);
  EXPECT_EQ(Serials(), QStringList({"R1", "", "", ""}));
  EXPECT_EQ(mD2XX::FTDevices[0].Handle, OpenedHandle("R1"));
}

// OpenFTDevices orders the accepted adapters by location, compared as signed 32-bit values, and
// gives each entry the handle from its own open.
TEST_F(MD2xxTest, EntriesAreSortedBySignedLocationWithHandles) {
  struct Case {
    std::vector<FakeD2xx::Device> devices;
    QStringList expected;
  };
  // In the second case R (0x11) comes first, and P and Q share 0x21 and stay in list order. In the
  // third case H has the smallest location but is not accepted.
  const Case cases[] = {
      {{{"B", 5, 0x31}, {"A", 5, 0x21}}, {"A", "B", "", ""}},
      // Equal locations keep their list order.
      {{{"P", 5, 0x21}, {"Q", 9, 0x21}, {"R", 5, 0x11}}, {"R", "P", "Q", ""}},
      // A device passed over takes no part in the sort.
      {{{"A", 5, 0x21}, {"H", 6, 0x05}, {"B", 5, 0x11}}, {"B", "A", "", ""}},
      // Signed comparison: a location with the top bit set is the smallest.
      {{{"A", 5, 0x21}, {"N", 5, 0x80000010u}}, {"N", "A", "", ""}},
  };
  // Each case runs in turn without closing the previous one.
  for (const Case& c : cases) {
    fake.devices = c.devices;
    fake.log.clear();
    // Clearing the log and resetting the handle counter keeps OpenedHandle's replay, which counts
    // from 100, in step with the fake.
    fake.nextHandle = 100;
    mD2XX::OpenFTDevices();
    EXPECT_EQ(Serials(), c.expected);
    // Checks that each entry kept the handle of its own adapter, not the handle of whichever
    // adapter happened to sit at that list position.
    for (const auto& e : mD2XX::FTDevices)
      EXPECT_EQ(e.Handle, e.Serial.isEmpty() ? 0 : OpenedHandle(e.Serial.toStdString()))
          << e.Serial.toStdString();
  }
}

// The listing opens an adapter only to prove that it opens: the port's
// set-up is the back-end's.
TEST_F(MD2xxTest, AnAdapterReportedOpenTakesNoEntryAndIsNotOpened) {
  // OPEN1 and HELD2 are both flagged open, with a non-zero and a zero handle. fake.holders[1]
  // names who holds HELD2.
  fake.devices = {{"OPEN1", FT_DEVICE_232R, 0x21, FT_FLAGS_OPENED, 77},
                  {"HELD2", FT_DEVICE_232R, 0x22, FT_FLAGS_OPENED, 0},
                  {"FREE3", FT_DEVICE_232R, 0x23}};
  fake.holders[1] = {4242, "minicom (process 4242)"};
  mD2XX::OpenFTDevices();
  EXPECT_EQ(Serials(), QStringList({"FREE3", "", "", ""}));
  // The exact log shows that the two flagged adapters are neither opened nor searched for. Only
  // FREE3 is looked for elsewhere, and its open is followed by no set-up call.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"FT_CreateDeviceInfoList", "FT_GetDeviceInfoDetail 0",
                                                "FT_GetDeviceInfoDetail 1", "FT_GetDeviceInfoDetail 2",
                                                "FindOpenElsewhere 2", "FT_OpenEx FREE3"}));
  // Only a holder the fake names adds a detail. OPEN1 has none.
  EXPECT_EQ(LeftOut(), QStringList({"OPEN1 held", "HELD2 held minicom (process 4242)"}));
}

// A program that has a port open without a lock is found by the driver's
// look at every process: one look for all the adapters nothing serves, also
// with no entry free, asking about those the listing does not show held by a
// process it names; the processes of the rule's own are not looked at.
TEST_F(MD2xxTest, OnePortLookForAllAdaptersNothingServes) {
  // SERVED is served by the rule. LOCKED has a named holder. OFDLOCK is flagged open, but its
  // holder is unknown ({-1, ""}) and only the process search finds it. PLAIN is not flagged and is
  // also found only by the search. FREE has nothing on it.
  fake.devices = {{"SERVED", 5, 0x21},
                  {"LOCKED", 5, 0x22, FT_FLAGS_OPENED, 0},
                  {"OFDLOCK", 5, 0x23, FT_FLAGS_OPENED, 0},
                  {"PLAIN", 5, 0x24},
                  {"FREE", 5, 0x25}};
  fake.holders[1] = {4242, "minicom (process 4242)"};
  fake.holders[2] = {-1, ""};
  fake.openElsewhere[2] = {777, "screen (process 777)"};
  fake.openElsewhere[3] = {555, "python3 (process 555)"};
  // Served, OwnProcesses and Entries are the rule's fields this test sets.
  mD2XX::FTServeRule rule;
  rule.Served = [](const QString& serial) { return serial == "SERVED"; };
  rule.OwnProcesses = {11, 12};
  // The search must happen even when no entry is free (0).
  for (const int entries : {4, 0}) {
    SCOPED_TRACE(entries);
    rule.Entries = entries;
    fake.log.clear();
    mD2XX::RescanFTDevices(rule);
    EXPECT_EQ(fake.Calls("FindOpenElsewhere"), 1);
    // Positions 0 (served) and 1 (holder already named) are not searched for. All other positions
    // go into one call.
    EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "FindOpenElsewhere 2 3 4"), fake.log.end());
    // The fake records the process ids it was told to skip, which are the rule's own.
    EXPECT_EQ(fake.passedOver, (std::vector<int>{11, 12}));
    // FREE is opened only when an entry is free. Otherwise it is reported as free.
    EXPECT_EQ(fake.Calls("FT_OpenEx"), entries > 0 ? 1 : 0);
    EXPECT_EQ(LeftOut(), QStringList({"LOCKED held minicom (process 4242)", "OFDLOCK held screen (process 777)",
                                      "PLAIN held python3 (process 555)"}) +
                             (entries > 0 ? QStringList() : QStringList{"FREE free"}));
    QList<qint32> pids;
    for (const mD2XX::FTLeftOut& left : mD2XX::FTLeftOutDevices) pids << left.HolderPid;
    // Each held adapter records its holder's process id as well as the text.
    EXPECT_EQ(pids.mid(0, 3), QList<qint32>({4242, 777, 555}));
    mD2XX::CloseAllFTDevices();
    // Puts holders 2 and 3 back to how the first round began, so the second round sees the same
    // start.
    fake.holders.erase(2);
    fake.holders.erase(3);
    fake.holders[2] = {-1, ""};
  }
}

// Entries for the free slots only; an adapter a slot serves, or one beyond
// the free entries, is never opened; one that does not open gives its entry
// to the next.
TEST_F(MD2xxTest, TheListingOpensOnlyWhatAFreeEntryWaitsFor) {
  // SERVED is served by the rule. NOPE1 to NOPE4 fail to open. GOOD should take the single free
  // entry, and FIFTH comes after it.
  fake.devices = {{"SERVED", 5, 0x21}, {"NOPE1", 5, 0x22}, {"NOPE2", 5, 0x23}, {"NOPE3", 5, 0x24},
                  {"NOPE4", 5, 0x25},  {"GOOD", 5, 0x26},  {"FIFTH", 5, 0x27}};
  // Every failing open uses the same driver detail and the same fault kind, set on the next two
  // lines.
  for (const char* serial : {"NOPE1", "NOPE2", "NOPE3", "NOPE4"}) fake.failingOpen[serial] = FT_DEVICE_NOT_OPENED;
  fake.detail = "permission denied on /dev/ttyUSB0";
  fake.openFault = D2xxDriver::OpenFault::NoAccess;
  mD2XX::FTServeRule rule;
  rule.Entries = 1;
  rule.Served = [](const QString& serial) { return serial == "SERVED"; };
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted);
    fake.log.clear();
    // Both the sorting open and the rescan take the rule.
    sorted ? mD2XX::OpenFTDevices(rule) : mD2XX::RescanFTDevices(rule);
    EXPECT_EQ(Serials(), QStringList({"GOOD", "", "", ""}));
    // Five opens: four failures, then GOOD. SERVED and FIFTH are never tried.
    EXPECT_EQ(fake.Calls("FT_OpenEx"), 5);
    // The listing's opens set nothing up. No reset is issued for any adapter.
    EXPECT_EQ(fake.Calls("FT_ResetDevice"), 0);
    const QString denied = QStringLiteral(" fails permission denied on /dev/ttyUSB0");
    EXPECT_EQ(LeftOut(), QStringList({"NOPE1" + denied, "NOPE2" + denied, "NOPE3" + denied, "NOPE4" + denied,
                                      "FIFTH free"}));
    // The fault kind of the failed open is kept on the left-out record.
    EXPECT_EQ(mD2XX::FTLeftOutDevices[0].Fault, D2xxDriver::OpenFault::NoAccess);
    mD2XX::CloseAllFTDevices();
  }
  // With no entry free, nothing is opened and every entry stays empty.
  rule.Entries = 0;
  fake.log.clear();
  mD2XX::RescanFTDevices(rule);
  EXPECT_EQ(fake.Calls("FT_OpenEx"), 0);
  EXPECT_EQ(Serials(), QStringList({"", "", "", ""}));
}

TEST_F(MD2xxTest, SerialEndsAtTheFirstNul) {
  // A 16-byte serial with a NUL after the eighth byte.
  fake.devices = {{std::string("ABCDEFGH\0XYZ1234", 16), FT_DEVICE_232R, 0x21}};
  mD2XX::OpenFTDevices();
  EXPECT_EQ(mD2XX::FTDevices[0].Serial, "ABCDEFGH");
  EXPECT_GT(mD2XX::FTDevices[0].Handle, 0);
  // The truncated serial is also the one passed to the open.
  EXPECT_EQ(fake.log.back(), "FT_OpenEx ABCDEFGH");
}

TEST_F(MD2xxTest, FailedDetailPassesOnlyThatPositionOver) {
  fake.devices = {{"A", 5, 0x21}, {"B", 5, 0x22}, {"C", 5, 0x23}};
  // Only position 1's detail fails, so B alone is passed over.
  fake.failingDetail[1] = FT_IO_ERROR;
  EXPECT_EQ(mD2XX::OpenFTDevices(), 3);
  // C moves up into entry 1 and is opened.
  EXPECT_EQ(Serials(), QStringList({"A", "C", "", ""}));
  EXPECT_GT(mD2XX::FTDevices[1].Handle, 0);
}

TEST_F(MD2xxTest, FailedListKeepsTheTableEmpty) {
  fake.devices = {{"A", 5, 0x21}};
  mD2XX::OpenFTDevices();
  fake.failing["FT_CreateDeviceInfoList"] = FT_OTHER_ERROR;
  // The first open filled the table with A. A failed list then returns 0, stores the list call's
  // status and empties the table.
  EXPECT_EQ(mD2XX::OpenFTDevices(), 0);
  EXPECT_EQ(mD2XX::FTLastStatus, FT_OTHER_ERROR);
  EXPECT_EQ(Serials(), QStringList({"", "", "", ""}));
}

TEST_F(MD2xxTest, UnopenableAdapterIsLeftOutWithTheDriverDetail) {
  fake.devices = {{"LOCKED", 5, 0x21}, {"GONE", 5, 0x22}, {"FINE", 5, 0x23}};
  fake.failingOpen["LOCKED"] = FT_DEVICE_NOT_OPENED;
  fake.detail = "permission denied on /dev/ttyUSB0";
  // LOCKED fails with a driver detail, and GONE and FINE take entries 0 and 1.
  mD2XX::OpenFTDevices();
  // The record of the module keeps the call's name and code; the left-out
  // adapter's detail is the driver's words, or the status text without its code.
  EXPECT_EQ(mD2XX::FTLastError, "OpenFTDevice: Device Not Opened [3] - permission denied on /dev/ttyUSB0");
  // The left-out detail drops the "OpenFTDevice:" prefix and the status code that FTLastError
  // keeps.
  EXPECT_EQ(LeftOut(), QStringList({"LOCKED fails permission denied on /dev/ttyUSB0"}));
  EXPECT_EQ(Serials(), QStringList({"GONE", "FINE", "", ""}));
  mD2XX::CloseAllFTDevices();
  // LOCKED still fails from before, now together with GONE.
  fake.failingOpen["GONE"] = FT_DEVICE_NOT_FOUND;
  // With no driver detail, each left-out detail falls back to the status text without its
  // "[code]".
  fake.detail.clear();
  mD2XX::OpenFTDevices();
  EXPECT_EQ(Serials(), QStringList({"FINE", "", "", ""}));
  EXPECT_GT(mD2XX::FTDevices[0].Handle, 0);
  EXPECT_EQ(LeftOut(), QStringList({"LOCKED fails Device Not Opened", "GONE fails Device Not Found"}));
}

TEST_F(MD2xxTest, OpenWithoutDetailNamesOnlyTheStatus) {
  // No devices are listed, so the open fails with the status the fake gives for an unknown serial.
  EXPECT_EQ(mD2XX::OpenFTDevice("NOSUCH"), 0);
  EXPECT_EQ(mD2XX::FTLastStatus, FT_DEVICE_NOT_FOUND);
  // With no driver detail, the error text ends at the bracketed code and has no " - " part.
  EXPECT_EQ(mD2XX::FTLastError, "OpenFTDevice: Device Not Found [2]");
}

TEST_F(MD2xxTest, OpenSetsThePortUpInOrder) {
  fake.devices = {{"A", 5, 0x21}};
  // The fake's first handle is 100.
  const FT_HANDLE h = mD2XX::OpenFTDevice("A");
  ASSERT_EQ(h, 100);
  // The exact set-up order and its arguments, checked against the fake's log. The check for
  // another program on the port comes before any reset.
  const std::vector<std::string> expected = {
      "FT_OpenEx A",         "HolderOfOpen 100",             "FT_ResetDevice 100",           "FT_Purge 100 3",
      "FT_SetBaudRate 100 9600", "FT_SetDataCharacteristics 100 8 0 0",
      "FT_SetFlowControl 100 0x0 0 0", "FT_SetTimeouts 100 500 500"};
  EXPECT_EQ(fake.log, expected);
  EXPECT_EQ(mD2XX::FTLastStatus, 0);
}

TEST_F(MD2xxTest, SetUpStopsAtTheFirstFailingStep) {
  fake.devices = {{"A", 5, 0x21}};
  // Each round fails exactly one step of kSetUpSteps.
  for (size_t failing = 0; failing < kSetUpSteps.size(); ++failing) {
    fake.failing = {{kSetUpSteps[failing], FT_INVALID_BAUD_RATE}};
    fake.log.clear();
    mD2XX::FTLastError.clear();
    EXPECT_EQ(mD2XX::OpenFTDevice("A"), 0) << kSetUpSteps[failing];
    // The expected operations are the open, every step up to and including the failing one, then
    // the close.
    std::vector<std::string> expected = {"FT_OpenEx"};
    expected.insert(expected.end(), kSetUpSteps.begin(), kSetUpSteps.begin() + failing + 1);
    expected.push_back("FT_Close");  // the failed adapter is closed again
    EXPECT_EQ(fake.Operations(), expected);
    // The close leaves the set-up's status and text in place.
    EXPECT_EQ(mD2XX::FTLastStatus, FT_INVALID_BAUD_RATE);
    // A failure in the first step (the holder check) is reported under OpenFTDevice. A failure in
    // any later step is reported under SetFTDevicePort.
    EXPECT_EQ(mD2XX::FTLastError, (failing == 0 ? "OpenFTDevice" : "SetFTDevicePort") +
                                      QStringLiteral(": Invalid Baud Rate [7]"));
  }
  // Clears the fake's record of open handles and its failures so the last open runs against a
  // clean fake.
  fake.open.clear();
  fake.failing.clear();
  EXPECT_GT(mD2XX::OpenFTDevice("A"), 0);
  // A successful open leaves the last failure's text unchanged.
  EXPECT_EQ(mD2XX::FTLastError, "SetFTDevicePort: Invalid Baud Rate [7]")
      << "only failures write the text";
}

// A program that opened the port before the open (without a lock, or since
// the listing looked) keeps it as it was: nothing is set up, the port is
// closed again, and the fault says another program uses it.
TEST_F(MD2xxTest, AnOpenThatFindsAnotherProgramOnThePortLeavesItAsItWas) {
  fake.devices = {{"A", 5, 0x21}};
  // The fake reports a holder at the moment of the open.
  fake.holderOfOpen = {4242, "minicom (process 4242)"};
  EXPECT_EQ(mD2XX::OpenFTDevice("A"), 0);
  // The open is followed only by the holder check and a close. No set-up step runs.
  EXPECT_EQ(fake.Operations(), (std::vector<std::string>{"FT_OpenEx", "HolderOfOpen", "FT_Close"}));
  EXPECT_TRUE(fake.open.empty());
  EXPECT_EQ(mD2XX::FTLastOpenFault, D2xxDriver::OpenFault::InUse);
  // The text adds "in use by another program" and the holder's name after the status.
  EXPECT_EQ(mD2XX::FTLastError,
            "OpenFTDevice: Device Not Opened [3] - in use by another program (minicom (process 4242))");
  // Let go: opened and set up.
  fake.holderOfOpen = {};
  fake.log.clear();
  // Once the holder is gone, the same open runs the whole set-up.
  EXPECT_GT(mD2XX::OpenFTDevice("A"), 0);
  EXPECT_EQ(fake.Calls("FT_SetTimeouts"), 1);
  // A successful open resets the last fault to Other.
  EXPECT_EQ(mD2XX::FTLastOpenFault, D2xxDriver::OpenFault::Other);
}

// An adapter the lab names is neither opened nor looked at, and only named;
// one served when it was named stays served.
TEST_F(MD2xxTest, AnAdapterTheRuleLeavesAloneIsNeitherOpenedNorLookedAt) {
  // LAB1, LAB2 and SERVED are left alone by the rule. SERVED is also served. LAB2 is flagged open
  // with a named holder.
  fake.devices = {{"LAB1", 5, 0x21},
                  {"CHARGER", 5, 0x22},
                  {"LAB2", 5, 0x23, FT_FLAGS_OPENED, 0},
                  {"SERVED", 5, 0x24},
                  {"PLAIN", 5, 0x25}};
  fake.holders[2] = {4242, "minicom (process 4242)"};
  mD2XX::FTServeRule rule;
  rule.Served = [](const QString& serial) { return serial == "SERVED"; };
  // SERVED is both served and left alone, so it is reported under neither reason.
  rule.LeftAlone = [](const QString& serial) { return serial == "LAB1" || serial == "LAB2" || serial == "SERVED"; };
  for (const int entries : {4, 0}) {
    SCOPED_TRACE(entries);
    rule.Entries = entries;
    fake.log.clear();
    mD2XX::RescanFTDevices(rule);
    // The search covers only CHARGER (1) and PLAIN (4). The adapters left alone are not looked at,
    // even LAB2, which is flagged open.
    EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "FindOpenElsewhere 1 4"), fake.log.end());
    EXPECT_EQ(fake.Calls("FT_OpenEx"), entries > 0 ? 2 : 0);
    for (const char* alone : {"FT_OpenEx LAB1", "FT_OpenEx LAB2", "FT_OpenEx SERVED"})
      EXPECT_EQ(std::find(fake.log.begin(), fake.log.end(), alone), fake.log.end()) << alone;
    // LAB2 is reported as left alone, not as held, so holders[2] is never used.
    EXPECT_EQ(LeftOut(), QStringList({"LAB1 alone", "LAB2 alone"}) +
                             (entries > 0 ? QStringList() : QStringList{"CHARGER free", "PLAIN free"}));
    // With entries free, CHARGER and PLAIN fill the table in list order.
    EXPECT_EQ(Serials(), entries > 0 ? QStringList({"CHARGER", "PLAIN", "", ""}) : QStringList({"", "", "", ""}));
    mD2XX::CloseAllFTDevices();
  }
}

// A rescan makes the table anew in list order: an adapter that left, or
// that never opened, keeps no entry, so a later one is never shut out.
TEST_F(MD2xxTest, RescanMakesTheTableAnewInListOrder) {
  // A rescan keeps list order and does not sort.
  fake.devices = {{"U1", 5, 0x01}, {"U2", 5, 0x02}, {"U3", 5, 0x03}, {"SERVED", 5, 0x04}};
  for (const char* serial : {"U1", "U2", "U3"}) fake.failingOpen[serial] = FT_DEVICE_NOT_OPENED;
  // The three failing adapters take no entry, so SERVED gets entry 0.
  EXPECT_EQ(mD2XX::RescanFTDevices(), 4);
  EXPECT_EQ(Serials(), QStringList({"SERVED", "", "", ""}));
  // Entry 0 is closed before the rescan so that SERVED can be opened again.
  mD2XX::CloseFTDevice(0);
  fake.failingOpen.clear();
  EXPECT_EQ(mD2XX::RescanFTDevices(), 4);
  // Now every adapter opens, so all four entries fill in list order.
  EXPECT_EQ(Serials(), QStringList({"U1", "U2", "U3", "SERVED"}));
  // Closes SERVED's entry before the new list below, which reports SERVED open.
  mD2XX::CloseFTDevice(3);
  // The three unopenable ones left, the served one is open in its back-end.
  fake.devices = {{"SERVED", 5, 0x04, FT_FLAGS_OPENED, 0}, {"NEW", 9, 0x31}, {"OLDER", 5, 0x01}};
  // The U1 to U3 entries still hold handles. The rescan must close them and start a new table.
  fake.log.clear();
  fake.nextHandle = 100;
  // Three listed, but SERVED is flagged open and takes no entry.
  EXPECT_EQ(mD2XX::RescanFTDevices(), 3);
  // NEW (0x31) comes before OLDER (0x01) because a rescan keeps list order.
  EXPECT_EQ(Serials(), QStringList({"NEW", "OLDER", "", ""}));
  EXPECT_EQ(mD2XX::FTDevices[0].Handle, OpenedHandle("NEW"));
  EXPECT_EQ(mD2XX::FTDevices[1].Handle, OpenedHandle("OLDER"));
}

// A rescan first closes every handle the table holds, then lists anew.
TEST_F(MD2xxTest, RescanClosesWhatTheTableHeldAndAFailedListLeavesItEmpty) {
  fake.devices = {{"A", 5, 0x01}, {"B", 5, 0x02}};
  mD2XX::OpenFTDevices();
  // A takes entry 0, since its location is lower.
  const FT_HANDLE a = mD2XX::FTDevices[0].Handle;
  ASSERT_GT(a, 0);
  // B's handle is closed here, so the rescan has only A's to close.
  mD2XX::CloseFTDevice(1);
  fake.devices = {{"B", 5, 0x02}};
  fake.log.clear();
  EXPECT_EQ(mD2XX::RescanFTDevices(), 1);
  // The close of A comes before anything else the rescan does.
  EXPECT_EQ(fake.log.front(), "FT_Close " + std::to_string(a));
  EXPECT_EQ(fake.open.count(a), 0u);
  EXPECT_EQ(Serials(), QStringList({"B", "", "", ""}));

  // A failed list empties the table and leaves nothing open in the fake.
  fake.failing["FT_CreateDeviceInfoList"] = FT_IO_ERROR;
  EXPECT_EQ(mD2XX::RescanFTDevices(), 0);
  EXPECT_EQ(mD2XX::FTLastStatus, FT_IO_ERROR);
  EXPECT_EQ(Serials(), QStringList({"", "", "", ""}));
  EXPECT_TRUE(fake.open.empty());
}

TEST_F(MD2xxTest, ListingNamesEveryAttachedAdapterAndOpensNone) {
  // Entries are seeded with handle 0, which shows that the listing reads the table but does not
  // change it.
  mD2XX::FTDevices = {{{"S1", 0}, {"GONE", 0}, {"", 0}, {"", 0}}};
  fake.devices = {{"S0", FT_DEVICE_2232H, 0x01},
                  {"S1", FT_DEVICE_232R, 0x02},
                  {"S2", FT_DEVICE_X_SERIES, 0x03},
                  {"S3", FT_DEVICE_232R, 0x04, FT_FLAGS_OPENED, 0},  // open in another process
                  {"S4", FT_DEVICE_232R, 0x05},
                  {"S5", FT_DEVICE_232R, 0x06, FT_FLAGS_OPENED, 55}};
  // Any earlier contents of the output list are replaced.
  QStringList serials{"STALE"};
  EXPECT_TRUE(mD2XX::ListFTDeviceSerials(serials));
  // Only the 2232H adapter is missing. Adapters flagged open, whatever their handle, are still
  // named.
  EXPECT_EQ(serials, QStringList({"S1", "S2", "S3", "S4", "S5"}));
  EXPECT_EQ(fake.Calls("FT_OpenEx"), 0);
  EXPECT_EQ(fake.Calls("FT_Close"), 0);
  // The table keeps GONE even though it is no longer attached.
  EXPECT_EQ(Serials(), QStringList({"S1", "GONE", "", ""}));
}

TEST_F(MD2xxTest, AListingThatFailsNamesNoAdapter) {
  // The same checks are made for a failed list and for a failure of one adapter's detail.
  const struct {
    const char* what;
    std::function<void(FakeD2xx&)> fail;
  } cases[] = {
      {"the list", [](FakeD2xx& f) { f.failing["FT_CreateDeviceInfoList"] = FT_IO_ERROR; }},
      {"one adapter's detail", [](FakeD2xx& f) { f.failingDetail[1] = FT_DEVICE_NOT_FOUND; }},
  };
  // Each case clears the fake's failures and resets its devices before applying its own failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.failing.clear();
    fake.failingDetail.clear();
    fake.devices = {{"A", FT_DEVICE_232R, 0x01}, {"B", FT_DEVICE_232R, 0x02}};
    c.fail(fake);
    QStringList serials{"STALE"};
    // Any single failure makes the whole listing fail with an empty output, not a partial one.
    EXPECT_FALSE(mD2XX::ListFTDeviceSerials(serials));
    EXPECT_TRUE(serials.isEmpty());
    EXPECT_EQ(fake.Calls("FT_OpenEx"), 0);
    // Nor does the table's listing hand any on.
    mD2XX::RescanFTDevices();
    // After a failed listing, the record of the table's last listing is marked not whole and names
    // no serial.
    EXPECT_FALSE(mD2XX::FTLastListing.Whole);
    EXPECT_TRUE(mD2XX::FTLastListing.Serials.isEmpty());
    mD2XX::CloseAllFTDevices();
  }
}

// The table's listing hands on every accepted adapter it saw, served, held
// and beyond the first four included, as a listing of the serials gives them.
TEST_F(MD2xxTest, TheTablesListingHandsOnEveryAdapterItSaw) {
  // SERVED is served, HELD is flagged open, QUAD's type is not accepted, position 3 has no serial,
  // and A and B lie beyond the single entry.
  fake.devices = {{"SERVED", 5, 0x01}, {"HELD", 5, 0x02, FT_FLAGS_OPENED, 0}, {"QUAD", FT_DEVICE_4232H, 0x03},
                  {"", 5, 0x04},       {"A", 9, 0x05},                        {"B", 5, 0x06}};
  fake.ports[3] = "/dev/ttyUSB3";
  mD2XX::FTServeRule rule;
  // One free entry, so A takes it and B is left over.
  rule.Entries = 1;
  rule.Served = [](const QString& serial) { return serial == "SERVED"; };
  mD2XX::RescanFTDevices(rule);
  QStringList serials, unnamed;
  // The optional second argument receives the ports of adapters without a serial.
  ASSERT_TRUE(mD2XX::ListFTDeviceSerials(serials, &unnamed));
  EXPECT_TRUE(mD2XX::FTLastListing.Whole);
  // The record kept by the rescan equals a separate listing of the serials.
  EXPECT_EQ(mD2XX::FTLastListing.Serials, serials);
  // The unnamed port comes from fake.ports[3].
  EXPECT_EQ(mD2XX::FTLastListing.UnnamedPorts, QStringList{"/dev/ttyUSB3"});
  EXPECT_EQ(unnamed, QStringList{"/dev/ttyUSB3"});
  mD2XX::CloseAllFTDevices();
}

// A, B and C open with locations 1 to 3, so they get handles 100, 101 and 102 in entries 0 to 2.
TEST_F(MD2xxTest, CloseOnlyClosesOpenEntriesAndKeepsSerials) {
  fake.devices = {{"A", 5, 0x1}, {"B", 5, 0x2}, {"C", 5, 0x3}};
  mD2XX::OpenFTDevices();
  fake.log.clear();

  // A marker value shows whether a close touches the last status.
  mD2XX::FTLastStatus = 42;
  // Closing an empty entry leaves both the log and the status untouched.
  mD2XX::CloseFTDevice(3);  // empty entry: no driver call
  EXPECT_TRUE(fake.log.empty());
  EXPECT_EQ(mD2XX::FTLastStatus, 42);

  const FT_HANDLE h2 = mD2XX::FTDevices[2].Handle;
  // A real close sets the last status to the close's result.
  mD2XX::CloseFTDevice(2);
  EXPECT_EQ(mD2XX::FTLastStatus, 0);
  // CloseAllFTDevices closes entries 0 and 1 in order and skips entry 2, which is already closed.
  mD2XX::CloseAllFTDevices();
  EXPECT_EQ(fake.log, (std::vector<std::string>{"FT_Close " + std::to_string(h2), "FT_Close 100",
                                                "FT_Close 101"}));
  EXPECT_EQ(Serials(), QStringList({"A", "B", "C", ""}));
  for (const auto& e : mD2XX::FTDevices) EXPECT_EQ(e.Handle, 0);
  // Indices outside 0 to 3 cause no driver call.
  mD2XX::CloseFTDevice(-1);
  mD2XX::CloseFTDevice(4);
  EXPECT_EQ(fake.log.size(), 3u);
}

// Each code gives its text followed by the code in brackets. Codes 0, 19 and -1 all give "Unknown
// error".
TEST(FTStatusText, GivesTheDriverTextAndTheCode) {
  const std::pair<int32_t, const char*> rows[] = {
      {0, "Unknown error [0]"},
      {1, "Invalid Handle [1]"},
      {2, "Device Not Found [2]"},
      {3, "Device Not Opened [3]"},
      {4, "General IO Error [4]"},
      {5, "Insufficient Resources [5]"},
      {6, "Invalid Parameter [6]"},
      {7, "Invalid Baud Rate [7]"},
      {8, "Device not opened for Erase [8]"},
      {9, "Device not opened for Write [9]"},
      {10, "Failed to write Device [10]"},
      {11, "EEPROM read failed [11]"},
      {12, "EEPROM write failed [12]"},
      {13, "EEPROM erase failed [13]"},
      {14, "EEPROM not present [14]"},
      {15, "EEPROM not programmed [15]"},
      {16, "Invalid Arguments [16]"},
      {17, "Not supported [17]"},
      {18, "Other error [18]"},
      {19, "Unknown error [19]"},
      {-1, "Unknown error [-1]"},
  };
  for (const auto& [code, text] : rows) EXPECT_EQ(mD2XX::FTStatusText(code), text);
}

// FTSendOut purges first, then writes the bytes.
TEST_F(MD2xxTest, SendOutPurgesThenWritesTheBytes) {
  fake.devices = {{"A", 5, 0x1}};
  const FT_HANDLE h = mD2XX::OpenFTDevice("A");
  fake.log.clear();
  // A failing purge does not stop the send or change the result.
  fake.failing["FT_Purge"] = FT_IO_ERROR;  // ignored
  EXPECT_TRUE(mD2XX::FTSendOut(h, "$STATUS*14\r\n"));
  EXPECT_EQ(fake.Operations(), (std::vector<std::string>{"FT_Purge", "FT_Write"}));
  // The fake receives the bytes exactly as given, including the line end.
  EXPECT_EQ(fake.tx[h], "$STATUS*14\r\n");
  EXPECT_EQ(mD2XX::FTLastStatus, 0);

  fake.failing["FT_Write"] = FT_IO_ERROR;
  EXPECT_FALSE(mD2XX::FTSendOut(h, "$STATUS*14\r\n"));
  EXPECT_EQ(mD2XX::FTLastStatus, FT_IO_ERROR);
  // A failing write gives false, stores its status and prefixes the error text with FTSendOut.
  EXPECT_EQ(mD2XX::FTLastError, "FTSendOut: General IO Error [4]");
}

// FTReadIn asks for the queue size first and reads at most 1024 bytes per call.
TEST_F(MD2xxTest, ReadInTakesWhatIsQueuedUpTo1024Bytes) {
  fake.devices = {{"A", 5, 0x1}};
  const FT_HANDLE h = mD2XX::OpenFTDevice("A");
  int32_t count = -1;
  QString text = "old";

  // An empty queue gives 3 and a count of 0, and no read is issued.
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 3);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fake.Calls("FT_Read"), 0);

  fake.rx[h] = "$OK*00\r\n";
  // A short queue is read whole, and the result is 0.
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(text, "$OK*00\r\n");

  // With 1500 bytes queued, the first read takes 1024 and the next takes the remaining 476.
  fake.rx[h] = std::string(1500, 'x');
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 0);
  EXPECT_EQ(count, 1024);
  EXPECT_EQ(fake.log.back(), "FT_Read 100 1024");
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 0);
  EXPECT_EQ(count, 476);
}

TEST_F(MD2xxTest, ReadInFailures) {
  fake.devices = {{"A", 5, 0x1}};
  const FT_HANDLE h = mD2XX::OpenFTDevice("A");
  int32_t count = 0;
  QString text;

  // Fewer bytes than queued count as a failure, with the read's own status.
  fake.rx[h] = "abcdef";
  // The fake hands out at most 4 bytes per read.
  fake.readLimit = 4;
  // A short read of 4 of 6 bytes gives 1. It keeps the four bytes, and its text names the read's
  // status of 0.
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(text, "abcd");
  EXPECT_EQ(mD2XX::FTLastError, "FTReadIn: Unknown error [0]");

  // Failing reads also give 1.
  fake.failing["FT_Read"] = FT_IO_ERROR;
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 1);
  EXPECT_EQ(mD2XX::FTLastError, "FTReadIn: General IO Error [4]");

  // A failing queue query gives 1 as well, with that query's status.
  fake.failing["FT_GetQueueStatus"] = FT_INVALID_HANDLE;
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 1);
  EXPECT_EQ(mD2XX::FTLastStatus, FT_INVALID_HANDLE);
  EXPECT_EQ(mD2XX::FTLastError, "FTReadIn: Invalid Handle [1]");
}

// IsFTDeviceAlive issues only a queue-status query on the handle.
TEST_F(MD2xxTest, AliveAsksForTheQueueStatus) {
  fake.devices = {{"A", 5, 0x1}};
  const FT_HANDLE h = mD2XX::OpenFTDevice("A");
  EXPECT_TRUE(mD2XX::IsFTDeviceAlive(h));
  EXPECT_EQ(fake.log.back(), "FT_GetQueueStatus 100");

  // The status is reset first, so the check below shows the failure did not write it.
  mD2XX::FTLastStatus = 0;
  fake.failing["FT_GetQueueStatus"] = FT_IO_ERROR;
  EXPECT_FALSE(mD2XX::IsFTDeviceAlive(h));
  // The alive test's error text is the bare status text, with no function name in front.
  EXPECT_EQ(mD2XX::FTLastError, "General IO Error [4]");
  EXPECT_EQ(mD2XX::FTLastStatus, 0) << "the alive test leaves the last status alone";
}

}  // namespace
