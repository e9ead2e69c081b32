// A fleet folder of its own with charge records and charge logs, for the
// Ziravav Uvudoz window.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QVariantMap>

#include "tests/support/test_env.h"

class frmDoctor;

namespace doctortest {

class DoctorTest : public ::testing::Test {
 public:
  // The record of the charge the issue's log belongs to, analysed or not.
  static QVariantMap IssueCharge();
  // The analysis columns of the issue's charge as the analysis writes them.
  static QVariantMap IssueResults();

 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Appends a charge record with these columns (names as in Datalog) and
  // returns its ID.
  qint32 AddCharge(const QVariantMap& columns);
  // Writes the issue's sample log for the charge.
  void MakeIssueLog(qint32 id);
  // The charge's Datalog row as stored (column name: value).
  QVariantMap Row(qint32 id);
  void Execute(const QString& sql, const QVariantList& values = {});

  // Opens the window on the charge (null when it refused).
  frmDoctor* Open(qint32 id);
  static void CloseDoctor();

  testsupport::ScopedTestEnv env_;
};

}  // namespace doctortest
