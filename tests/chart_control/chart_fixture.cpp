/*
 * Test support for the chart control. SetUp and TearDown give each test a QApplication, a scripted
 * UI whose shown boxes can be collected, a temporary library folder, and a sink that gathers the
 * database layer's errors. Control creates the KvBatChart only on first use. The remaining helpers
 * build sample databases and append rows to them over separate connections.
 */
#include "tests/chart_control/chart_fixture.h"

#include "charger_logging/mdboperations_qxlog.h"
#include "tests/support/qt_app.h"

namespace charttest {

::testing::AssertionResult IsError(const QString& text, const QString& start, int number) {
  // Worked: number 3265 gives the end " [3265]", which the text must finish with while also
  // starting with the given start.
  const QString end = QStringLiteral(" [%1]").arg(number);
  if (text.startsWith(start) && text.endsWith(end)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << '"' << text.toStdString() << "\" is not \""
                                       << start.toStdString() << " ..." << end.toStdString() << '"';
}

QList<Sample> Ramp(int count, int step, int firstSec) {
  QList<Sample> rows;
  for (int k = 0; k < count; ++k) {
    // Row k is at firstSec + k·step seconds with V = 12000 + k; every other column keeps its
    // Sample default.
    Sample s{firstSec + k * step};
    s.v = 12000 + k;
    rows.append(s);
  }
  return rows;
}

void ChartTest::SetUp() {
  testsupport::EnsureQApplication();
  ui_ = std::make_unique<mUi::UiScript>();
  glimora::SetLibraryFolder(libraryFolder_.path());
  // Layer errors are collected rather than shown, so tests can inspect them; TearDown clears the
  // sink.
  localdb::SetErrorSink([this](const QString& m) { layerErrors_.append(m); });
}

void ChartTest::TearDown() {
  // The control is destroyed first, while the library folder, error sink and UI script are still
  // in place.
  control_.reset();
  glimora::SetLibraryFolder(QString());
  localdb::SetErrorSink({});
  ui_.reset();
}

KvBatChart& ChartTest::Control() {
  if (!control_) {
    control_ = std::make_unique<KvBatChart>();
    // A fixed size that is shown, so geometry and layout exist before the tests look at them.
    control_->resize(800, 500);
    control_->show();
  }
  return *control_;
}

QStringList ChartTest::TakeTexts() {
  const QStringList texts = ui_->Texts();
  ui_->ClearShown();
  return texts;
}

QString ChartTest::MakeSampleDb(const QString& name, const QList<Sample>& rows) {
  const QString path = env_.dataHome() + "/" + name;
  localdb::DbError error;
  EXPECT_TRUE(localdb::MakeDatabase(path, localdb::Journal::Local,
                                    {mDBOperations::ChannelTableDef(1)}, &error))
      << error.description.toStdString();
  Append(path, rows);
  return path;
}

void ChartTest::Append(const QString& path, const QList<Sample>& rows, const QString& table) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(path, localdb::Journal::AsIs));
  ASSERT_TRUE(conn.Execute("BEGIN"));
  // All rows go in inside one BEGIN/COMMIT; the table name is quoted, and the eight placeholders
  // follow Sample's field order.
  for (const Sample& s : rows)
    ASSERT_TRUE(conn.Execute("INSERT INTO " + localdb::QuoteName(table) +
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                             {s.sec, s.v, s.i, s.v1, s.v2, s.v3, s.v4, s.t}))
        << conn.LastError().description.toStdString();
  ASSERT_TRUE(conn.Execute("COMMIT"));
}

bool ChartTest::Exec(const QString& path, const QString& sql) {
  localdb::Connection conn;
  return conn.Open(path, localdb::Journal::AsIs, true) && conn.Execute(sql);
}

}  // namespace charttest
