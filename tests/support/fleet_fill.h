// A fleet database as a workshop has it after years of use: many charge
// records of many batteries, written in one statement (a fraction of a
// second for 100 000 rows). The batteries are "Z0000" to "Z<n-1>" of the
// models "BULK-0" to "BULK-6", every record complete, their dates before 2025.
#pragma once

#include <QString>

namespace testsupport {

// Appends the records to the Datalog table of the file; false (with the
// engine's text in error) when that fails.
bool FillFleet(const QString& path, int charges, int batteries, QString* error = nullptr);

// Leaves Datalog the indexes another tool may have given it: its key and an
// index "I002" over Serno alone. False (with the engine's text) on failure.
bool GiveSernoOnlyIndex(const QString& path, QString* error = nullptr);

// The fleet database of the fleet window's tests, at the fleet folder: as the
// system makes it, or, with ORVANE_TEST_FLEET_INDEX=serno in the environment,
// with the indexes of GiveSernoOnlyIndex (the same tests run once more so).
void CreateFleetFile();

}  // namespace testsupport
