// What the three files of a merge's run records share (records.cpp:
// the run's entries and runs; pairs.cpp: pair files and
// set-aside logs; takeback.cpp: take-over and take-back).
#pragma once

#include "fleet/transfer/parts.h"

namespace fleettransfer::parts {

// The columns of TransferInserted: the row, its run's number in
// TransferRuns, the source row, 1 in NoLog when the run found the source
// charge without a log (such a row is whole without one), and 1 in Held for
// a row the destination held that the run wrote into and that another
// program changed before the run placed its log (the sweep could not put it
// back: the run again completes it, or names it); both nullable, added in
// place to a table of an earlier build.
inline const QString kEntryColumns = QStringLiteral(
    "(ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL, NoLog INTEGER, Held INTEGER)");

// This run's number in TransferRuns of the fleet of conn, inside its write
// transaction: the tables made where they are missing (or gain the
// columns of this build), the run's row added with its source folder,
// host and start where it has none. false: the engine failed.
bool RunNumber(localdb::Connection& conn, const QString& owner, const QString& source, qint64 started, qint64* run);

inline QString RunMark(const QString& fleet, const QString& kind, const QString& owner) {
  return fleet + kLogName + QStringLiteral("/.") + kind + QLatin1Char('.') + owner;
}
// The hidden names in fleet's Log/ (runs' marks, pair files, logs set
// aside), read in one pass: a Log/ holds a log for every charge.
QStringList RecordNames(const QString& fleet);
// The owners of the marks of that kind among such names.
QStringList MarkedOwners(const QStringList& names, const QString& kind);
// The pair files a done mark lists.
QStringList MarkedPairs(const QString& mark);
// The PC a taken-back mark names ("the PC <host>", or "another PC").
QString TakenBy(const QString& mark);
// Writes and syncs a mark, with text; false and *why when it could not.
bool WriteMark(const QString& path, const QByteArray& text, QString* why);

// Of a run's records, in windows of the fleet's write lock each held
// about Transfer::kWindowMs: a completed run's entries and its row go (the
// tables once empty), its pair files and set-aside logs (pairFiles) unread;
// a taken-back run's rows without their logs go as well, with its claims at
// their log names (*taken names them), and its pairs are put back. false:
// the fleet was busy or failed (*error); what is left is continued the
// next time.
bool DropRun(const QString& fleet, const QString& owner, bool takeBack, QStringList* taken, localdb::DbError* error);
// Whether anything of a run is left in fleet (*left): its done mark, a pair
// file of it, its row among the runs or (the earlier form) an entry of it.
// false: the fleet could not be read (*error).
bool RunLeft(const QString& fleet, const QString& owner, bool* left, localdb::DbError* error);
// What a step of a run's records dropped (or of a put-back of pairs)
// leaves: more to do, all done, or a failure (the rest is continued the
// next time).
enum class Next { More, Done, Failed };
// DropRun a step at a time, as PairsPutBack (below); Taken: what it took
// back so far.
class RunDrop {
 public:
  RunDrop(const QString& fleet, const QString& owner, bool takeBack);
  ~RunDrop();
  Next Step(localdb::DbError* error);
  const QStringList& Taken() const;
  // What its put-back of the pairs names (PairsPutBack::Named).
  QStringList Named() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Every column of Datalog but the ID, quoted, in the table's order.
QStringList ValueColumns();

bool SameFolder(const QString& a, const QString& b);

// An owner text's parts: machine, process id, its start, random letters.
QRegularExpressionMatch OwnerParts(const QString& owner);
// This process as owner texts begin: "<machine>.<pid>.<start>".
QString ThisProcess();
// Whether the run of an owner text is proved gone, as the sweep proves the
// owner of a side name (a run of this process once it has ended); an owner
// of no known form counts as running.
bool OwnerGone(const QString& owner);

// What a run recorded in a fleet is to this PC: one that may still run (an
// owner of no known form counts so), one of another PC (which only that PC
// can prove gone, or complete), or one of this PC that is gone.
// One whose done mark lies in fleet is completed, whoever ran it.
enum class RunIs { Running, OtherPc, Gone, Completed };
RunIs Classify(const QString& owner, const QString& fleet);

// The entries of the fleet database of conn with their runs, by ID: ID,
// Owner, Source, SourceID, Host, Started, NoLog, Held (NULL where the tables lack them:
// the earlier form, with the owner and source on each entry; runs' tables of
// earlier builds, without host and start). *earlier: the table is of the
// earlier form. None but an empty list without the tables; false: the
// engine failed.
bool ListEntries(localdb::Connection& conn, bool* earlier, QList<QVariantList>* rows);

// A run in a fleet's records, with the rows it inserted that still have
// their entries.
struct RunRecord {
  QString owner, source, host;
  qint64 started = 0;
  QList<qint64> rows;   // the rows it inserted
  QSet<qint64> noLog;   // those of them whose source charge had no log
  QList<qint64> held;   // rows the destination held that it left for its run again (Held)
};
QList<RunRecord> Grouped(const QList<QVariantList>& entries);

// Why a transfer stops at the records of merges into the fleet of folder
// that are not its own to complete: each run, by its PC, since when, the
// rows it inserted and how many of them are without their logs, and what
// to do. Only a run of this PC has its source folder looked at.
QString RecordsRefusal(const QString& folder, const QList<RunRecord>& runs);
// The rows of a run without their logs: nothing lies at their log's name,
// or a claim of that run's process does (*claims names those), and the
// source charge had a log.
QList<qint64> RowsWithoutLogs(const QString& folder, const RunRecord& run, QStringList* claims = nullptr);

inline bool SameKey(const QVariantList& row, const QVariantList& key) {
  return row.size() >= 3 && key.size() >= 3 &&
         KeyOf(row.value(0), row.value(1), row.value(2)) == KeyOf(key.value(0), key.value(1), key.value(2));
}

// Another PC's merge as a refusal names it, with the charges it left
// without their logs.
Transfer::OtherPcMerge OtherOf(const QString& folder, const RunRecord& run);
// What the records of merges into the fleet in folder say to a transfer
// that takes that fleet: the refusal's lines (none when nothing stands in
// the way), and in *other the first merge of another PC among them.
QStringList RecordsIn(const QString& folder, std::optional<Transfer::OtherPcMerge>* other);

// Puts back together the pairs in fleet's Log/ of runs that are gone: each
// row's own values and log, only over what that run wrote and placed (fleet
// ends with "/"), in windows of the write lock. false: a pair could not be
// put back now (*error), and stays with its logs.
// Which pairs: those of runs of this machine that are gone (the sweep), or
// those of one run (a take-back, which the operator confirmed, or the sweep
// of its taken-back mark): the pair files that name that run, and those of
// its process that name none (an earlier build's); but for those named in
// skip.
struct PairsOf {
  QString process;  // "<machine>.<pid>.<start>"
  QString run;      // the run's owner text
  QSet<QString> skip;
};
bool PutBackPairs(const QString& fleet, const PairsOf& which, localdb::DbError* error);
// PutBackPairs a step at a time: each step looks at the logs of the next
// rows (digests and all, no lock held) or holds the fleet's write lock for
// one window; between two steps no lock is held, and each leaves a state
// the next continues from. The rows the sweep cannot put back are left in
// their runs' records by the last windows, before any pair file goes.
class PairsPutBack {
 public:
  PairsPutBack(const QString& fleet, PairsOf which);
  ~PairsPutBack();
  Next Step(localdb::DbError* error);
  // A take-back's: the rows another program changed since the run wrote
  // into them, whose own values it could not put back, each with the log
  // at its name and the file that keeps its own values.
  const QStringList& Named() const;

 private:
  Next Leave(localdb::DbError* error);
  struct State;
  std::unique_ptr<State> s_;
};
// The run a pair file names (its owner text) and its PC's host: empty in
// pair files of earlier builds.
void PairRun(const QString& path, QString* owner, QString* host);
// Removes the files in fleet's Log/ that keep a row's own values for a
// take-back (".<log's number>.own-values.<side name's parts>") once no
// charge of that number holds the battery and date it held then.
void SweepOwnValues(const QString& fleet);
// Removes a pair file and the logs set aside under its letters.
void RemovePairFile(const QString& path);

}  // namespace fleettransfer::parts
