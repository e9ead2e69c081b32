// A fleet in a temporary "local" folder, a second folder "server", the
// fleet-location dialog with hooks that count their calls, and scripted
// answers for its questions and folder choice.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <ostream>

#include "common/ui_services.h"
#include "fleet/frm_location.h"
#include "tests/support/test_env.h"

// Texts in the tests' messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace fleettest {

struct Charge {
  qint32 id;
  QString model;
  QString serno;
  QString date;  // "yyyy-MM-dd HH:mm:ss"
  qint32 cycles;
  bool operator==(const Charge&) const = default;
};
inline void PrintTo(const Charge& c, std::ostream* os) {
  *os << c.id << ' ' << c.model.toStdString() << " #" << c.serno.toStdString() << ' ' << c.date.toStdString()
      << " (" << c.cycles << ')';
}

// Makes folder + "ZyFleet.dat" with the charges and folder + "Log/" (empty).
void MakeFleet(const QString& folder, const QList<Charge>& charges);
// folder + "Log/" + the id in seven digits + ".dat": a charge log (table
// ZyLog) of that many samples, each with the voltage tag, so that the logs
// can be told apart wherever they land.
void WriteLog(const QString& folder, qint32 id, int tag, int samples = 3);
// The tag of that log; -1 when there is no log or it cannot be read whole.
int LogTag(const QString& folder, qint32 id);
// The path of that log.
QString LogPath(const QString& folder, qint32 id);
// Every file below folder by its relative path, with its bytes.
QMap<QString, QByteArray> Snapshot(const QString& folder);
// Commits sql with its bound values into the database file.
void ExecIn(const QString& file, const QString& sql, const QVariantList& values = {});
// ID, Model, Serno, ChDate, CCount of every row by ID.
QList<Charge> Charges(const QString& folder);
QString BackendSetting();
// The state letter of process pid ('T' stopped); 0 when it cannot be read.
char StateOf(qint64 pid);
// The hidden entries of folder and of its Log/ (the transfers' side files,
// staging folders and markers; the fleets here have none of their own).
QStringList HiddenEntries(const QString& folder);

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The dialog as the monitor shows it, loaded.
  frmLocation& Dialog();

  std::unique_ptr<testsupport::ScopedTestEnv> env_;
  QString local_, server_;
  bool running_ = false;
  // Called inside the transfer at each point it passes ("copied" between
  // the copy and the passes over the source, "saved" between the save and
  // the removal, ...): a test writes into the source there.
  std::function<void(const char* point)> reached_;
  int statusCalls_ = 0, closeCalls_ = 0, endCalls_ = 0;
  // Runs in the hand-over hook, as the monitor starts its held back-ends there.
  std::function<void()> whenHandedOver_;
  std::unique_ptr<mUi::UiScript> ui_;
  std::unique_ptr<frmLocation> dialog_;
};

}  // namespace fleettest
