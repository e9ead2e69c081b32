// A fixture for the chart control's tests: folders of their own, scripted
// answers to the control's boxes, sample tables made to order and a control
// with its inside in reach.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "chart_control/kvbatchart_impl.h"
#include "common/local_db.h"
#include "common/ui_services.h"
#include "tests/support/test_env.h"

namespace charttest {

struct Sample {
  qint32 sec;
  qint32 v = 12000;
  qint32 i = 1500;
  qint32 v1 = 3000, v2 = 3001, v3 = 3002, v4 = 3003;
  double t = 25.0;
};

// A box text of the error-message form: the given start (procedure and the
// engine's description, which the layer may follow with the file's name) and
// the number in brackets at the end.
::testing::AssertionResult IsError(const QString& text, const QString& start, int number);

// Rows 0, step, 2*step ... below upTo (seconds), with their index in V.
QList<Sample> Ramp(int count, int step = 5, int firstSec = 0);

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A sample database (the back-end's layout, WAL) at dataHome/name holding
  // table "B1" with the rows.
  QString MakeSampleDb(const QString& name, const QList<Sample>& rows);
  // Appends rows through a connection of its own.
  void Append(const QString& path, const QList<Sample>& rows, const QString& table = "B1");
  bool Exec(const QString& path, const QString& sql);

  KvBatChart& Control();
  glimora::KvBatChartImpl& Impl() { return ImplOf(Control()); }
  // The texts of the boxes shown since the last call.
  QStringList TakeTexts();

  testsupport::ScopedTestEnv env_;
  QTemporaryDir libraryFolder_;
  std::unique_ptr<mUi::UiScript> ui_;
  std::unique_ptr<KvBatChart> control_;
  QStringList layerErrors_;
};

}  // namespace charttest
