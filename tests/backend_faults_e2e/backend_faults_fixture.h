// The back-end against faults, with real processes: the test plays the
// monitor, chargersim a control unit whose link can be made to fail, Quenta
// polls and logs offscreen; another program can hold the fleet database.
// Shared by the fault tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>
#include <functional>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

namespace backendfaults {

using testsupport::WaitFor;
using Rows = QList<QVariantList>;

constexpr int kSlot = 3;
constexpr quint16 kUdpPort = 47019;
const QString kAdapter = QStringLiteral("SIM019");
const QString kUnitSerial = QStringLiteral("U-4242");
// A control unit of configuration C4: front channels 1-2 on board 1, 3-4 on
// board 2. No battery until the test puts one in.
const QString kCharger = kAdapter + QStringLiteral(",kind=unit,config=C4,serial=") + kUnitSerial +
                         QStringLiteral(",bat1.phase=0,bat2.phase=0,bat3.phase=0,bat4.phase=0");

inline Rows Query(const QString& path, const QString& sql, const QVariantList& values = {}) {
  Rows rows;
  dbtest::Exec(path, sql, values, &rows);
  return rows;
}

class BackendFaultsTest : public testsupport::QuentaTest {
 protected:
  BackendFaultsTest() : QuentaTest(kSlot) {}

  // A Pending.dat of today's layout with nothing waiting in it, closed;
  // false when it could not be made.
  static bool MakeEmptyPendingDb() {
    const bool made = mDBOperations::AddPendingEnd(1);
    for (const mDBOperations::PendingEndMark& mark : mDBOperations::PendingEnds()) mDBOperations::RemovePendingEnd(mark);
    mDBOperations::ClosePendingDb();
    return made;
  }

  void Start() {
    ASSERT_TRUE(sim_.Start({kCharger})) << sim_.error().toStdString();
    ASSERT_TRUE(StartQuenta(kAdapter, kUdpPort));
    ASSERT_TRUE(WaitOnline(1, 45000));
    samples_ = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  }

  // The monitor's part of a start with a fleet database of an older version,
  // without the indexes of today's files; beforeStart runs just before Quenta
  // starts.
  void StartOnOlderFleet(const std::function<void()>& beforeStart = {}) {
    ASSERT_TRUE(sim_.Start({kCharger})) << sim_.error().toStdString();
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    ASSERT_TRUE(dbtest::Exec(mDBOperations::FleetDbPath(), "DROP INDEX I002"));
    ASSERT_TRUE(dbtest::Exec(mDBOperations::FleetDbPath(), "DROP INDEX I003"));
    ASSERT_TRUE(FleetIndexes().isEmpty());
    ASSERT_TRUE(monitor_.CreateMaps());
    monitor_.Assign(kAdapter, kUdpPort);
    if (beforeStart) beforeStart();
    ASSERT_TRUE(quenta_.Start(kAdapter));
    ASSERT_TRUE(WaitOnline(1, 45000));
    samples_ = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  }

  // A charge that began while another program held the fleet, once the file
  // is free again: its one row, dated when it began (after the battery went
  // in, before the release), and every sample its channel table took
  // meanwhile in its log, with the phase it was taken in (constant current,
  // "Full" without current; its first tick may still have seen it waiting),
  // and its batteries-on-charge row. Its ID, 0 when it has no row.
  qint32 ExpectRecordedOnceFree(const QString& serno, const QDateTime& inserted, const QDateTime& released,
                                const Rows& tableWhileHeld) {
    if (!WaitFor([&] { return Charges(serno).size() == 1; }, 20000)) {
      ADD_FAILURE() << "no single charge record of " << serno.toStdString();
      return 0;
    }
    const qint32 id = Charges(serno)[0].value(0).toInt();
    const QDateTime began = ChargeDate(id);
    EXPECT_GE(began, inserted.addSecs(-1));
    EXPECT_LT(began, released);
    EXPECT_TRUE(WaitFor([&] { return Log(id).size() >= tableWhileHeld.size(); }, 20000));
    const Rows log = Log(id);
    for (int i = 0; i < tableWhileHeld.size() && i < log.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log[i].value(0), tableWhileHeld[i].value(0));
      EXPECT_EQ(log[i].value(1), tableWhileHeld[i].value(1));
      const int phase = log[i].value(2).toInt();
      if (i < 2) {
        EXPECT_TRUE(phase == 1 || phase == 3) << phase;
      } else {
        EXPECT_EQ(phase, log[i].value(1).toInt() == 0 ? 5 : 3);
      }
    }
    EXPECT_TRUE(WaitFor([&] { return OnCharge(id).size() == 1; }, 20000));
    return id;
  }

  // The indexes of Datalog that were made by a statement (not the key's).
  QStringList FleetIndexes() {
    QStringList names;
    for (const QVariantList& row :
         Query(mDBOperations::FleetDbPath(),
               "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Datalog' AND sql IS NOT NULL"))
      names << row.value(0).toString();
    return names;
  }

  bool WaitOnline(qint16 online, int timeoutMs) {
    return monitor_.WaitForRecord(
        [online](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == online; }, timeoutMs);
  }

  // "OK", or "OK <queued replies>" for a reply.
  void Sim(const QString& line) { ASSERT_TRUE(sim_.Command(line).startsWith("OK")) << line.toStdString(); }

  // The charge records of a battery serial as the fleet shows it ("00501-24").
  Rows Charges(const QString& serno) {
    return Query(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog WHERE Serno = ? ORDER BY ID", {serno});
  }
  Rows Table(int channel) {
    return Query(samples_, QStringLiteral("SELECT Sec, I FROM B%1 ORDER BY Sec").arg(channel));
  }
  Rows Log(qint32 id) {
    return Query(mDBOperations::SessionLogPath(id), "SELECT Sec, I, CHS FROM ZyLog ORDER BY Sec");
  }
  QDateTime ChargeDate(qint32 id) {
    return Query(mDBOperations::FleetDbPath(), "SELECT ChDate FROM Datalog WHERE ID = ?", {id})
        .value(0)
        .value(0)
        .toDateTime();
  }
  Rows OnCharge(qint32 id) {
    return Query(mDBOperations::RTSDBPath(), "SELECT BattID, ChgEnd FROM RTSLog WHERE BattID = ?", {id});
  }
  qint16 SamplingState(int channel) { return monitor_.ReadChartLink().Channel(channel).SamplingState; }
  int LastSec(const Rows& rows) { return rows.isEmpty() ? -1 : rows.last().value(0).toInt(); }

  // Overwrites the page that holds the table's root, in the middle of the
  // file, with a pattern no page has.
  void DamageTablePage(const QString& table) {
    const Rows page = Query(samples_, "PRAGMA page_size");
    const Rows root = Query(samples_, "SELECT rootpage FROM sqlite_master WHERE name = ?", {table});
    ASSERT_EQ(page.size(), 1);
    ASSERT_EQ(root.size(), 1);
    const qint64 pageSize = page[0].value(0).toLongLong();
    QFile file(samples_);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 at = (root[0].value(0).toLongLong() - 1) * pageSize;
    ASSERT_GT(at, 0);
    ASSERT_LT(at + pageSize, file.size());
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(QByteArray(int(pageSize), char(0xA5))), pageSize);
  }

  QString samples_;
};

// Another program's exclusive lock on a database file, as a long write (an
// index built over a large fleet, a merge, a slow share) holds it: nobody else
// reads or writes the file until it is released.
class FileLock {
 public:
  bool Take(const QString& path) {
    return conn_.Open(path, localdb::Journal::AsIs) && conn_.Execute("BEGIN EXCLUSIVE");
  }
  void Release() {
    if (conn_.State() == 1) conn_.Execute("ROLLBACK");
    conn_.Close();
  }
  ~FileLock() { Release(); }

 private:
  localdb::Connection conn_;
};

// The heartbeats the back-end writes into its monitor-link record, as a
// monitor reading it often sees them: the largest step between two.
class HeartbeatWatch {
 public:
  explicit HeartbeatWatch(testsupport::MonitorHarness& monitor) : monitor_(monitor) { Look(); }
  void Look() {
    const double beat = monitor_.ReadMonitorLink().Heartbeat;
    if (last_ > 0 && beat > last_) {
      const double step = (beat - last_) * 86400.0;
      largestSeconds_ = std::max(largestSeconds_, step);
      if (step > kLongStepSeconds) ++longSteps_;
    }
    last_ = std::max(last_, beat);
  }
  double largestSeconds() const { return largestSeconds_; }
  // Steps longer than a busy machine delays a beat: each a wait of the poll.
  static constexpr double kLongStepSeconds = 4.0;
  int longSteps() const { return longSteps_; }

 private:
  testsupport::MonitorHarness& monitor_;
  double last_ = 0;
  double largestSeconds_ = 0;
  int longSteps_ = 0;
};

// The channels of the datagrams that came since the last call.
inline QList<int> DatagramChannels(QUdpSocket& socket) {
  QList<int> channels;
  while (socket.hasPendingDatagrams()) {
    QByteArray data(int(socket.pendingDatagramSize()), '\0');
    socket.readDatagram(data.data(), data.size());
    const QList<QByteArray> fields = data.split('|');
    if (fields.value(0) == "$ORVANE") channels << fields.last().toInt();
  }
  return channels;
}

}  // namespace backendfaults
