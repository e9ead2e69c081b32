/*
 * Gives the database tests a fixture and helpers that read a file back through their own
 * connection. Rows wraps Exec and records a test failure naming the SQL when the statement is
 * refused. UserTables, TableInfo, IndexList and CreateSql are built on Rows. SetUp must run before
 * any module call, so that errors land in messages_. TearDown closes every module connection and
 * clears the hooks that SetUp and the tests installed.
 */
#include "tests/databases/db_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <ostream>

#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"

namespace dbtest {

namespace {

// argc and argv are static because QCoreApplication keeps references to them for its whole life;
// the instance is made once and serves every later test.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "db_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace

void PrintTo(const ColumnInfo& c, std::ostream* os) {
  *os << c.name.toStdString() << " " << c.type.toStdString() << (c.notNull ? " NOT NULL" : "")
      << " pk=" << c.pk;
}

bool Exec(const QString& path, const QString& sql, const QVariantList& values,
          QList<QVariantList>* rows) {
  localdb::Connection conn;
  if (!conn.Open(path, localdb::Journal::AsIs)) return false;
  return conn.Execute(sql, values, rows);
}

QList<QVariantList> Rows(const QString& path, const QString& sql, const QVariantList& values) {
  QList<QVariantList> rows;
  EXPECT_TRUE(Exec(path, sql, values, &rows)) << sql.toStdString();
  return rows;
}

QStringList UserTables(const QString& path) {
  QStringList names;
  for (const QVariantList& r :
       Rows(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                                 "NOT LIKE 'sqlite_%' ORDER BY name")))
    names.append(r.value(0).toString());
  return names;
}

QList<ColumnInfo> TableInfo(const QString& path, const QString& table) {
  QList<ColumnInfo> out;
  for (const QVariantList& r :
       Rows(path, QStringLiteral("PRAGMA table_info(%1)").arg(localdb::QuoteName(table))))
    out.append({r.value(1).toString(), r.value(2).toString(), r.value(3).toInt() != 0,
                r.value(5).toInt()});
  return out;
}

QList<IndexInfo> IndexList(const QString& path, const QString& table) {
  QList<IndexInfo> out;
  for (const QVariantList& r :
       Rows(path, QStringLiteral("PRAGMA index_list(%1)").arg(localdb::QuoteName(table)))) {
    // index_list rows are seq, name, unique, origin. In the index_info rows below, column 2 is
    // NULL for an expression term and so reads as an empty string.
    IndexInfo ix{r.value(1).toString(), r.value(2).toInt() != 0, r.value(3).toString(), {}};
    for (const QVariantList& c :
         Rows(path, QStringLiteral("PRAGMA index_info(%1)").arg(localdb::QuoteName(ix.name))))
      ix.columns.append(c.value(2).toString());
    out.append(ix);
  }
  return out;
}

QString CreateSql(const QString& path, const QString& table) {
  const QList<QVariantList> rows =
      Rows(path, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"),
           {table});
  // An empty string means no table of that name exists.
  return rows.isEmpty() ? QString() : rows.first().value(0).toString();
}

void DbTest::SetUp() {
  EnsureApp();
  // The sink captures this, so TearDown must clear it before the fixture is destroyed.
  localdb::SetErrorSink([this](const QString& m) { messages_.append(m); });
  QDir().mkpath(LocalFolder());
}

void DbTest::TearDown() {
  using namespace mDBOperations;
  for (qint16 ch = 1; ch <= kChannels; ++ch) {
    CloseBckLogDB(ch);
    CloseLogDB(ch);
  }
  // The dated view's recordset is closed before the fleet connection it runs on.
  FleetQueryRs().Close();
  CloseFleetDB();
  CloseRTSDB();
  CloseBEConnection();
  SetLogStatusHook({});
  localdb::SetErrorSink({});
  localdb::SetClock({});
}

QString DbTest::LocalFolder() const { return env_.dataHome() + QStringLiteral("/Kestrivon/Orvane/"); }

QString DbTest::FleetFolder() const { return localdb::FleetFolder(); }

}  // namespace dbtest
