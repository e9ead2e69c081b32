/*
 * Sample-write failures are tracked per target so that each is told once. NoteSampleWrite adds,
 * replaces or removes entries in a process-wide list, at most one per target. Every change pushes
 * the texts still standing to the faults hook. TellStatus writes each line to stderr and then to
 * the status hook, if one is set. AppendRow writes one row through a recordset and leaves any
 * refusal in the caller's error.
 */
#include "charger_logging/logging_status.h"

#include <QList>
#include <algorithm>
#include <cstdio>

namespace mDBOperations {

namespace {

StatusHook& Hook() {
  static StatusHook hook;
  return hook;
}

// A condition already told: its error number and its text.
struct Told {
  QString target;
  int number = 0;
  QString text;
};

// Oldest first; a handful at most (one per file written).
QList<Told>& Failing() {
  static QList<Told> failing;
  return failing;
}

FaultsHook& Faults() {
  static FaultsHook hook;
  return hook;
}

void FaultsChanged() {
  if (Faults()) Faults()(StandingFaults());
}

}  // namespace

void SetLogStatusHook(StatusHook hook) { Hook() = std::move(hook); }

void SetFaultsHook(FaultsHook hook) { Faults() = std::move(hook); }

QStringList StandingFaults() {
  QStringList texts;
  for (const Told& told : Failing()) texts.append(told.text);
  return texts;
}

void TellStatus(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (Hook()) Hook()(text);
}

void NoteSampleWrite(const QString& target, bool ok, const localdb::DbError& error,
                     const QString& what) {
  QList<Told>& failing = Failing();
  // Entries are found by target and replaced rather than appended, so a target never has two.
  const auto told = std::find_if(failing.begin(), failing.end(), [&](const Told& t) { return t.target == target; });
  if (ok) {
    if (told == failing.end()) return;
    failing.erase(told);
    FaultsChanged();
    return;
  }
  // A constraint refusal (a duplicate second) is neither told nor clears a failure already
  // standing for the target.
  if (error.number == localdb::kErrSqliteConstraint) return;
  if (told != failing.end() && told->number == error.number) return;
  const QString text = what + QStringLiteral(" cannot be written to ") + target +
                       QStringLiteral(": ") + error.description + QStringLiteral(" [") +
                       QString::number(error.number) + QStringLiteral("]");
  // A new error number replaces the text in place, keeping the entry's oldest-first position, and
  // is told again.
  if (told != failing.end())
    *told = Told{target, error.number, text};
  else
    failing.append(Told{target, error.number, text});
  TellStatus(text);
  FaultsChanged();
}

QString TargetFile(const localdb::Connection& conn) {
  // section(-1) keeps the text after the last '/', so "/data/fleet.db" gives "fleet.db".
  const QString name = conn.Path().section(QLatin1Char('/'), -1);
  return name.isEmpty() ? QStringLiteral("(not open)") : name;
}

bool AppendRow(localdb::Recordset& rs, const QStringList& columns, const QVariantList& values,
               localdb::DbError& error) {
  bool ok = rs.AddNew();
  // Stops at the first refused field; values must have at least as many entries as columns.
  for (int i = 0; ok && i < columns.size(); ++i) ok = rs.SetField(columns.at(i), values.at(i));
  ok = ok && rs.Update();
  if (!ok) {
    error = rs.LastError();
    // Also runs when AddNew itself failed, so no half-filled new row is left pending.
    rs.CancelUpdate();
  }
  return ok;
}

}  // namespace mDBOperations
