/*
 * Builds and inspects fleet folders for the location tests: a fleet database with a Datalog table,
 * per-charge log databases whose samples all carry one tag, byte snapshots of a folder tree, and
 * checks on hidden entries and process state. LocationTest::SetUp points mLibrary's data and fleet
 * folders at a fresh "local" folder inside a scoped test environment and makes a "server" folder
 * beside it. TearDown undoes this in the reverse order. Dialog() creates the dialog on first use,
 * loads it, and wires its hooks to the fixture's counters and callbacks.
 */
#include "tests/fleet_location/location_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "tests/support/qt_app.h"

namespace fleettest {

void MakeFleet(const QString& folder, const QList<Charge>& charges) {
  // Names are appended to folder directly, so folder must end with a separator, as local_ and
  // server_ do.
  QDir().mkpath(folder + QStringLiteral("Log"));
  const QString path = folder + QStringLiteral("ZyFleet.dat");
  localdb::DbError error;
  // A fatal assertion in a void helper returns only from the helper; the calling test goes on
  // unless it checks HasFatalFailure.
  ASSERT_TRUE(localdb::MakeDatabase(path, localdb::Journal::Shared,
                                    {mDBOperations::DatalogTableDef()}, &error))
      << error.description.toStdString();
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(path, localdb::Journal::Shared));
  // ChgEnd is written as 1 for every row, and the IDs are taken as given, so duplicate ids fail
  // the insert and the assertion.
  for (const Charge& c : charges)
    ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, "
                                            "ChgEnd) VALUES (?, ?, ?, ?, ?, 1)"),
                             {c.id, c.model, c.serno, c.date, c.cycles}))
        << conn.LastError().description.toStdString();
}

void ExecIn(const QString& file, const QString& sql, const QVariantList& values) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(file, localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(sql, values)) << conn.LastError().description.toStdString();
}

QString LogPath(const QString& folder, qint32 id) {
  // The id is padded to seven digits, so 42 gives folder + "Log/0000042.dat".
  return folder + QStringLiteral("Log/%1.dat").arg(id, 7, 10, QLatin1Char('0'));
}

void WriteLog(const QString& folder, qint32 id, int tag, int samples) {
  const QString path = LogPath(folder, id);
  localdb::DbError error;
  ASSERT_TRUE(localdb::MakeDatabase(path, localdb::Journal::Shared, {mDBOperations::ZyLogTableDef()},
                                    &error))
      << error.description.toStdString();
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(path, localdb::Journal::Shared));
  QList<QVariantList> rows;
  // Every row carries the same tag in its second column, while the first and third vary with the
  // sample index (0, 5, 10 and 1000, 1001, 1002 for three samples).
  for (int s = 0; s < samples; ++s) rows.append({s * 5, tag, 1000 + s, 4100, 4101, 4102, 4103, 25.5, 3});
  ASSERT_TRUE(localdb::ExecuteEach(conn, QStringLiteral("INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                   rows, &error))
      << error.description.toStdString();
}

int LogTag(const QString& folder, qint32 id) {
  const QString path = LogPath(folder, id);
  if (!QFileInfo(path).isFile()) return -1;
  localdb::Connection conn;
  QList<QVariantList> rows;
  // Any failure gives -1: a missing file, a failed open, integrity check or query, or a log whose
  // V values differ. Tags 7 and 7 give 7; tags 7 and 9, as after a partly replaced log, give -1.
  if (!conn.OpenReadOnly(path) || !localdb::QuickCheck(conn, nullptr) ||
      !conn.Execute(QStringLiteral("SELECT MIN(V), MAX(V) FROM ZyLog"), {}, &rows) || rows.isEmpty() ||
      rows[0][0] != rows[0][1])
    return -1;
  return rows[0][0].toInt();
}

QMap<QString, QByteArray> Snapshot(const QString& folder) {
  QMap<QString, QByteArray> files;
  // Hidden files are included so the transfer's dot-files show up. Keys are relative to folder,
  // such as "Log/0000042.dat", and files that cannot be opened are skipped silently.
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) files.insert(QDir(folder).relativeFilePath(path), file.readAll());
  }
  return files;
}

QList<Charge> Charges(const QString& folder) {
  localdb::Connection conn;
  QList<Charge> out;
  // A missing database and a failed query both give an empty list, the same as a fleet with no
  // charges.
  if (!conn.OpenReadOnly(folder + QStringLiteral("ZyFleet.dat"))) return out;
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT ID, Model, Serno, ChDate, CCount FROM Datalog ORDER BY ID"),
                    {}, &rows))
    return out;
  for (const QVariantList& r : rows)
    out.append({r[0].toInt(), r[1].toString(), r[2].toString(), r[3].toString(), r[4].toInt()});
  return out;
}

QString BackendSetting() {
  return mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane),
                              QLatin1String(settingskeys::kSectionStartup),
                              QLatin1String(settingskeys::kKeyBackend), QStringLiteral("<none>"));
}

char StateOf(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = file.readAll();
  // The process name in /proc/pid/stat is in parentheses and may itself hold ')', so the last one
  // is used; the state letter is two bytes after it. Without any ')' the index is 1, and the check
  // returns 0.
  const qsizetype at = text.lastIndexOf(')') + 2;
  return at >= 2 && at < text.size() ? text.at(at) : 0;
}

QStringList HiddenEntries(const QString& folder) {
  QStringList found;
  // Only folder itself and its Log subfolder are searched, not deeper levels.
  for (const QString& in : {folder, folder + "Log"})
    for (const QString& name :
         QDir(in).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      if (name.startsWith(u'.')) found.append(in + "/" + name);
  return found;
}

void LocationTest::SetUp() {
  testsupport::EnsureQApplication();
  env_ = std::make_unique<testsupport::ScopedTestEnv>();
  local_ = env_->root() + QStringLiteral("/local/");
  server_ = env_->root() + QStringLiteral("/server/");
  QDir().mkpath(local_);
  QDir().mkpath(server_);
  // Both folders point at local_, so the fleet starts out in the local folder.
  mLibrary::LocalDataFolder = local_;
  mLibrary::FleetFolder = local_;
  mLibrary::FleetIsLocal = true;
  ui_ = std::make_unique<mUi::UiScript>();
}

void LocationTest::TearDown() {
  // The dialog is released first, then its UI script, and the fleet database is closed before the
  // environment and its folders go away.
  dialog_.reset();
  ui_.reset();
  mDBOperations::CloseFleetDB();
  mLibrary::LocalDataFolder.clear();
  mLibrary::FleetFolder.clear();
  env_.reset();
}

frmLocation& LocationTest::Dialog() {
  if (!dialog_) {
    // The lambdas read the fixture's fields at call time, so a test can change running_, reached_
    // or whenHandedOver_ after the dialog exists. The fourth hook counts the hand-over before
    // running whenHandedOver_.
    dialog_ = std::make_unique<frmLocation>(frmLocation::Hooks{
        [this]() { return running_; }, [this]() { ++statusCalls_; }, [this]() { ++closeCalls_; },
        [this]() {
          ++endCalls_;
          if (whenHandedOver_) whenHandedOver_();
        },
        [this](const char* point) {
          if (reached_) reached_(point);
        }});
    // Form_Load runs only once, when the dialog is created; later calls return the same loaded
    // dialog.
    dialog_->Form_Load();
  }
  return *dialog_;
}

}  // namespace fleettest
