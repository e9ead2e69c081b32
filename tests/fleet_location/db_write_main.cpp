// A test-only program: another process that writes into a database file.
//
//   fleet_db_write FILE SQL
//
// Runs the statement once, without waiting for a lock another process
// holds. Exits 0 when it was committed, 1 when it failed (the engine's words
// on stderr), 2 on bad arguments.
#include <QCoreApplication>
#include <cstdio>

#include "common/local_db.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: %s FILE SQL\n", argv[0]);
    return 2;
  }
  localdb::Connection conn;
  conn.SetBusyTimeout(0);
  if (conn.Open(args[1], localdb::Journal::AsIs) && conn.Execute(args[2])) return 0;
  std::fprintf(stderr, "%s\n", qPrintable(conn.LastError().description));
  return 1;
}
