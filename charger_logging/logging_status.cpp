#include "charger_logging/logging_status.h"

#include <QHash>
#include <cstdio>

namespace mDBOperations {

namespace {

StatusHook& Hook() {
  static StatusHook hook;
  return hook;
}

// target -> error number of the condition already told
QHash<QString, int>& Failing() {
  static QHash<QString, int> failing;
  return failing;
}

}  // namespace

void SetLogStatusHook(StatusHook hook) { Hook() = std::move(hook); }

void TellStatus(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (Hook()) Hook()(text);
}

void NoteSampleWrite(const QString& target, bool ok, const localdb::DbError& error,
                     const QString& what) {
  if (ok) {
    Failing().remove(target);
    return;
  }
  if (error.number == localdb::kErrSqliteConstraint) return;
  const auto told = Failing().constFind(target);
  if (told != Failing().constEnd() && told.value() == error.number) return;
  Failing().insert(target, error.number);
  const QString text = what + QStringLiteral(" cannot be written to ") + target +
                       QStringLiteral(": ") + error.description + QStringLiteral(" [") +
                       QString::number(error.number) + QStringLiteral("]");
  TellStatus(text);
}

QString TargetFile(const localdb::Connection& conn) {
  const QString name = conn.Path().section(QLatin1Char('/'), -1);
  return name.isEmpty() ? QStringLiteral("(not open)") : name;
}

bool AppendRow(localdb::Recordset& rs, const QStringList& columns, const QVariantList& values,
               localdb::DbError& error) {
  bool ok = rs.AddNew();
  for (int i = 0; ok && i < columns.size(); ++i) ok = rs.SetField(columns.at(i), values.at(i));
  ok = ok && rs.Update();
  if (!ok) {
    error = rs.LastError();
    rs.CancelUpdate();
  }
  return ok;
}

}  // namespace mDBOperations
