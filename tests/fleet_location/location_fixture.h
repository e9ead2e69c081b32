// A fleet in a temporary "local" folder, a second folder "server", the
// fleet-location dialog with hooks that count their calls, and scripted
// answers for its questions and folder choice.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <memory>

#include "common/ui_services.h"
#include "fleet/frm_location.h"
#include "tests/support/test_env.h"

namespace fleettest {

struct Charge {
  qint32 id;
  QString model;
  QString serno;
  QString date;  // "yyyy-MM-dd HH:mm:ss"
  qint32 cycles;
};

// Makes folder + "ZyFleet.dat" with the charges and folder + "Log/" (empty).
void MakeFleet(const QString& folder, const QList<Charge>& charges);
// folder + "Log/" + the id in seven digits + ".dat" with the given bytes.
void WriteLog(const QString& folder, qint32 id, const QByteArray& bytes);
// Every file below folder by its relative path, with its bytes.
QMap<QString, QByteArray> Snapshot(const QString& folder);
// ID, Model, Serno, ChDate, CCount of every row by ID.
QList<Charge> Charges(const QString& folder);
QString BackendSetting();

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The dialog as the monitor shows it, loaded.
  frmLocation& Dialog();

  std::unique_ptr<testsupport::ScopedTestEnv> env_;
  QString local_, server_;
  bool running_ = false;
  int statusCalls_ = 0, closeCalls_ = 0;
  std::unique_ptr<mUi::UiScript> ui_;
  std::unique_ptr<frmLocation> dialog_;
};

}  // namespace fleettest
