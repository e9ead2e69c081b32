// Moving, copying or merging a fleet (the fleet database "ZyFleet.dat" and
// its folder "Log/" of per-charge logs) from the fleet folder into another
// folder, as the fleet-location dialog does it.
//
// A transfer runs a step at a time from the event loop: one file, or one
// window of a merge's charge records, per step. Whoever waits for its end while events
// go on (the monitor's Exit) therefore sees it end.
//
// What it guarantees:
// - The destination is another folder than the fleet folder, by identity
//   (CheckPlace), before anything is closed or written and again before the
//   source goes.
// - Every database file is checked before it is copied (a journal left by a
//   writer that died is rolled back first); every copy goes through a side
//   file created exclusively in its folder (never through a link), is synced
//   and read back, and is renamed into place; its mode is the source's, as
//   the umask allows. A staged database is copied each time into a new side
//   file of its own, never into a side name made from a side name.
// - A copy or move places its database and logs in its last step, never
//   over an entry that is there (another fleet that appeared meanwhile ends
//   it with the source kept); a merge places the log of a charge it added
//   the same way. The start tries the destination's file system once and
//   places by the way it offers (mLibrary::PlaceWay: a no-replace rename, a
//   hard link, or a claim replaced by a plain rename); where none works the
//   transfer is refused before anything is written. Each placed log is
//   recorded as it lies (identity and stamp) and must still lie so before
//   the save and before each source file goes; a placed database, which
//   other programs may write into from then on, by its identity and the
//   engine's quick check, as a merge's destination. What a failed transfer
//   made goes only while it is that.
// - The new location is saved, and the source removed, only when everything
//   is copied and no back-end runs; otherwise the source stays whole and the
//   location as it was.
// - The fleet may be shared: another PC may write into it while it is
//   copied. Each database file's stamp (localdb::FileStamp) is read under a
//   short shared lock before and after its copy; passes over the source copy
//   (or merge) again what changed since, until a pass finds nothing new and
//   the source database is at its end as at its start (kPasses at most;
//   otherwise the source stays, with the file named). A
//   source file is removed only under its own exclusive lock, held for a
//   moment, while its stamp is still that of its proved copy.
// - What an interrupted transfer of this machine left (side files, staging
//   folders, markers, logs kept aside: names made by mLibrary::SideName;
//   claims) is removed by the next one once the process that made it is
//   proved gone (no process of its pid, or one started at another time); a
//   staging folder only while the marker inside it names it, which stays
//   until the folder has become Log/ or been emptied; a claim only while the
//   file is exactly a claim.
// - A database file is read (its stamp, its copy) through the engine's own
//   file handle: no descriptor of it is closed here, which would drop the
//   locks of this process's connections to it.
// - A merge writes its rows in windows of one transaction each, every
//   window within one step (about kWindowMs), so that the destination is
//   never write-locked across an event-loop turn. It pairs charges of the
//   same battery and date one to one, in the order of their IDs, so that
//   running it again after a failure part-way gives the same fleet. Within
//   one run it follows each source row by its ID: a later pass updates the
//   row it gave; a row gone from the source, or given another battery or
//   date, takes away the destination row this run inserted for it (never
//   one that was there before) and is then paired anew. A row the
//   destination held gets its own values and log back when its source row
//   is given another battery or date, while it still holds what this run
//   wrote (the log a pass replaces waits aside in Log/ until the merge
//   ends). A merge that fails takes back, in one short transaction, the rows
//   it inserted whose logs it did not place; what it cannot take back it
//   names, as charges that a run again completes.
// - What a merge killed part-way leaves is completed by the next one. The
//   rows it inserted are listed, in the window's own transaction, in the
//   destination's side table TransferInserted (with the run's number, the
//   source row, and whether the source charge had no log: such a row lacks
//   nothing; the run itself, as side names name their process, and its
//   source folder are in TransferRuns once). Once its location is saved the
//   run writes its done mark in the destination's Log/ (a merge-move whose
//   mark cannot be written keeps its source), then its entries go, its
//   pairs and its mark. A merge that finds the entries of a run that is
//   gone, from its own source, takes back the rows whose source charge is
//   gone or has another battery or date (with what lies at their log's
//   name) and completes the others as its own, before it pairs anything;
//   entries of a run that still runs, of another PC, or from another
//   source, stop it. Records of a run whose done mark lies there are a
//   completed run's, whoever finds them: the sweep drops them. The values
//   a row the destination held had before the merge wrote into it are kept
//   in a side file (a pair), with its own log's identity, size and time
//   where it has one, a digest of the values the run writes and the size
//   and digest (taken while it is copied) of the log it places (its time
//   once placed), written and synced before the window's write lock; its
//   log goes aside under the pair's random letters. The sweep of a run that
//   is gone puts each row and its own log back together only while the row
//   holds what that run wrote and its log's name what it placed
//   (PutBackPairs); a destination it cannot put back now is not merged into.
//   A row another program changed before the run placed its log there
//   cannot be put back: it stays in the run's records (its entry marked
//   Held), for the run again to complete or name.
//   Another PC's records are taken back only once the operator confirms
//   it: a taken-back mark first, which that run, should it still go on,
//   finds at its next window or before its save, and fails. The sweep, a
//   take-over and a take-back each hold the destination's write lock in
//   windows (about kWindowMs or kWindowRows), each leaving a state the next
//   continues from; a take-over and a take-back (OtherPcTakeBack) a window
//   a step, the event loop running between two.
#pragma once

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "common/local_db.h"
#include "common/mlibrary.h"

namespace fleettransfer {

// Where a destination lies with respect to the fleet folder.
enum class Place {
  Apart,      // another folder (it may lie inside the fleet folder, not in its Log/)
  Same,       // the fleet folder itself (or its database or Log/), however reached
  InsideLog,  // the fleet's Log/ folder or a folder inside it
  Unknown,    // cannot be told: the fleet folder could not take the marker file
};
struct PlaceCheck {
  Place place = Place::Apart;
  QString reason;  // for Unknown: why the marker could not be written
};

// Compares by identity (device and inode): the two folders, their
// "ZyFleet.dat" and "Log/", and every parent of the destination. A mount of
// this computer's own share shows other device numbers: for it a marker file
// of a name no one else uses is written into the fleet folder (and one into
// its Log/) and looked for at the destination and its parents. The markers
// are gone again when this returns. Folders end with "/".
PlaceCheck CheckPlace(const QString& fleet, const QString& destination);

class Transfer : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // A back-end runs (it would write into the fleet).
    std::function<bool()> BackEndRuns;
    // Makes folder the fleet location; false when that cannot be saved.
    std::function<bool(const QString& folder)> SaveLocation;
    // Closes what holds the fleet database open (a fleet window may have
    // been opened while the transfer ran); called before the location changes.
    std::function<void()> CloseFleet;
    // Told each point the transfer passes: "step" after each step, "copied"
    // when everything is copied once (before the passes), "database copy"
    // when a copy of the source database is whole in its side file,
    // "staging" when the staged logs have become Log/ (before their marker
    // goes), "placed" when everything is in its place (before the final
    // checks), "saved" when the new location is saved, "removal" after
    // each file of the source that goes, "database placed" between the
    // placing of the database and that of the logs, "staging marker moved"
    // when a staging folder's marker lies beside it (before the folder
    // goes); a merge's "window" when a window of rows is committed (before
    // their logs), "held put back" when a row the destination held has its
    // own log back (before its values are committed), "pairs written" when
    // pairs are synced before a window's write lock, "entries dropped"
    // once the location is saved and the run's entries are gone (before its
    // pairs go), "take-over window" when a window of a take-over is
    // committed. For tests: what happens there happens inside the transfer.
    std::function<void(const char* point)> Reached;
    // The operator chose the destination folder (rather than the local
    // data folder): a refusal may say "choose another folder".
    bool destinationChosen = false;
  };
  enum class Outcome {
    Running,
    Done,
    Failed,
    BackEndRuns,    // a back-end runs (the location is as it was)
    SamePlace,
    SourceChanged,  // the source kept changing, or changed after the save
    NotRestored,    // the location could not be put back: it names the destination
  };

  // Passes over the source that may find changes before it counts as busy.
  static constexpr int kPasses = 3;

  // At most this many logs are named in KeptLogs().
  static constexpr int kKeptNamed = 20;
  // The first kKeptNamed of names, and "... and n more" for the rest.
  static QStringList FirstNamed(QStringList names);

  // A merge commits its window of rows once this long has passed.
  static constexpr int kWindowMs = 50;
  // The longest time, in nanoseconds, that a merge of this process held the
  // destination's write lock (BEGIN IMMEDIATE to COMMIT), for measurements.
  static qint64 LongestDestinationLockNs();
  // How many holds of a destination's write lock this process noted (each
  // window of a merge, a sweep, a take-over or a take-back), for tests.
  static qint64 DestinationHoldsNoted();
  // A sweep, take-over or take-back also ends its window after this many rows.
  static constexpr int kWindowRows = 1000;

  // removeSource: move (the source goes once the new location is saved)
  // rather than copy.
  Transfer(const QString& source, const QString& destination, bool removeSource, Hooks hooks,
           QObject* parent = nullptr);
  ~Transfer() override;

  // Steps begin from the event loop; Finished() comes after the last.
  void Start();
  bool Running() const { return outcome_ == Outcome::Running; }
  Outcome Result() const { return outcome_; }

  // Copy or move mode: the first line of the failure's "Operation Failed"
  // box, e.g. "Operation Failed (Logs), (Err:28)"; empty for a merge.
  const QString& FailureHeading() const { return heading_; }
  // The file and the reason, e.g. ".../Log/0000042.dat: No space left on device".
  const QString& FailureReason() const { return reason_; }
  // Logs that failed their check: copied byte for byte and kept in the
  // source. The first kKeptNamed of them, and how many there are.
  const QStringList& KeptLogs() const { return keptNamed_; }
  qint64 KeptLogCount() const { return keptCount_; }
  // What stayed in the source after a successful move.
  const QStringList& NotRemoved() const { return notRemoved_; }
  // Damaged source logs not copied over the whole destination log of their
  // charge (a merge), kept in the source.
  const QStringList& WholeKeptLogs() const { return wholeKept_; }
  // Links in the source's Log/ that lead to no file: not copied, left there.
  const QStringList& LeftBehind() const { return leftBehind_; }
  // Charges the destination held whose source charge was given another
  // battery or date (or, after a run before this one was killed, removed)
  // after the merge wrote into them, and that another program changed
  // since: they keep what the merge wrote (a merge).
  const QStringList& LeftAsMerged() const { return leftAsMerged_; }
  // The staging folders that interrupted transfers of other PCs left in the
  // destination, each with its PC (in the reason of a failure), and the
  // text that names them.
  const QStringList& OthersStaging() const { return othersStaging_; }
  static QString OthersStagingText(const QStringList& folders);
  // Another PC's merge whose records lie in a fleet and that has not
  // completed: the fleet's folder, the run's owner text (of its process
  // alone where only a pair file of an earlier build names it), its PC as
  // refusals name it, what its records are, as a refusal names them, and
  // the charges it inserted whose logs are not there ("<db> (ID n)").
  struct OtherPcMerge {
    QString folder, owner, pc, text;
    QStringList charges;
  };
  // The first such merge in the records of the fleet in folder (its side
  // tables, or its pair files); none when there is none.
  static std::optional<OtherPcMerge> OtherPcMergeIn(const QString& folder);
  // Once the operator said that no transfer runs on that PC: marks the run
  // as taken back (a run that still goes on fails at its next window), then
  // takes back, in windows of the fleet's write lock, the charges it
  // inserted without their logs (with a claim of its process at their log
  // names), puts back the values and logs of the charges it wrote into
  // (its pairs), and drops its records. A run found completed meanwhile
  // has its records dropped, nothing taken back. What it did, or why it
  // could not. All at once, the lock left free between its windows (an
  // OtherPcTakeBack lets the event loop run there).
  static QString TakeBackOtherPcMerge(const OtherPcMerge& merge);
  // A transfer refused by the records of another PC's merge (in the
  // destination of a merge, or in the fleet a copy, move or merge reads):
  // that merge; none otherwise. Only that PC can complete it.
  const std::optional<OtherPcMerge>& OtherPcRecords() const { return other_; }

 signals:
  // A merge: row done of total, and its "Transferring: ..." text.
  void Progress(qint64 done, qint64 total, const QString& text);
  void Finished();

 private:
  enum class Phase { Begin, CopyDatabase, CopyLogs, MergeOpen, TakeOver, MergeRows, MergeLogs, Verify, Finish };

  // A source file's state when it was copied: its stamp (a database file)
  // or its identity, size and modification time (another file).
  struct Proof {
    localdb::FileStamp stamp;
    qint64 modified = 0;
    bool operator==(const Proof&) const = default;
  };
  struct Copy {
    QString to;     // where it was copied: a side entry, or (a merge) its place
    QString final;  // where it is placed at the end
    Proof proof;
    bool proved = false;  // unchanged from before its copy to after it
    quint64 device = 0, inode = 0;  // the copy's file as made
  };

  void Step();
  void Begin();
  void CopyDatabase();
  void CopyLog();
  void MergeOpen();
  void MergeRow();
  void MergeLog();
  void Verify();
  void StartPass();
  void Finish();
  // Copies one entry of the source's Log/ into the staging folder.
  void CopyLogEntry(const QString& from, const QFileInfo& info);
  // Copies from over to; the copy counts as proved when from's proof is the
  // same before and after. false: the copy failed (the transfer ended).
  // Over: what is at to is written over (a side entry of this transfer's,
  // or a merge's log this run placed); Free: a file at to fails the transfer
  // as another fleet's; Fresh: the copy goes into a new side file beside
  // final, and copies_[from].to names it (to, the one before, stays).
  enum class Into { Over, Free, Fresh };
  // digest: that of the bytes copied, known when before runs.
  bool CopyProved(const char* step, const QString& from, const QString& to, const QString& final,
                  Into into = Into::Over, const std::function<void()>& before = {}, QByteArray* digest = nullptr);
  // The source database copied (again) into a new side file, the one before
  // removed while it is still the copy this transfer made.
  bool StageDatabase();
  static bool ReadProof(const QString& path, Proof* proof);
  // Identity, size and modification time alone.
  static bool ReadFileProof(const QString& path, Proof* proof);
  // A placed file's proof: a log that is no whole database (copied as it
  // is) has its file proof.
  static bool ReadPlacedProof(const QString& path, Proof* proof);
  bool Unchanged(const QString& from) const;
  void Reached(const char* point);
  // The reason the transfer cannot go on, or empty.
  QString SweepLeftovers();
  bool RefuseLogsInTheWay();
  bool ProbeDestination();
  // After the save: every proved file checked again; false when one changed.
  bool SourceStillAsCopied();
  // Puts the old location back after the save and ends with outcome.
  void PutBack(Outcome outcome);
  // Refuses a source database or log that the engine keeps in WAL mode.
  bool RefuseWal();
  // Places the staged database, then the staged logs into the destination's
  // Log/, never over what is there; every copy must reach its place.
  bool PlaceDatabase();
  bool PlaceLogs();
  // A placed file's identity and stamp, read as it lies after its placing;
  // and whether it still lies there so. A merge calls them for each log it
  // places.
  void RecordPlaced(const QString& final);
  bool PlacedStill(const QString& final) const;
  // Every placed copy (and a merge's destination database, by identity)
  // still where it was placed; else *lost names the first that is not.
  bool DestinationHolds(QString* lost) const;
  bool TargetStill() const;
  // The reasons of a destination that another transfer or program took.
  QString Appeared() const;
  // That of a log's name taken once the database placed was written into.
  QString WrittenInto(const QString& taken) const;
  // That of a live claim at path (another transfer placing a fleet there),
  // or otherwise.
  static QString ClaimedOr(const QString& path, const QString& otherwise);
  // A merge's: a file at the log path of a charge it added.
  QString Occupied(const QString& log) const;
  // A copy lost from final; copy: where it lay before its placing, when
  // that is what changed.
  QString Lost(const QString& final, const QString& copy = {}) const;
  // What this transfer made lies at path as made but for its identity (a
  // placed file of the same size and contents' counter or modification
  // time, a database's copy of its source's, or a folder still).
  bool Renumbered(const QString& path) const;
  // A merge's destination at path holds the rows this run merged, each at
  // its ID with what this run gave it (a file renumbered by the share).
  bool MergedRowsAt(const QString& path) const;
  // Refuses a copy or move of a fleet that holds the records of a merge
  // into it that has not completed: they stay where they were made.
  bool RefuseMergeRecords();
  bool SyncDestination();
  void RemoveCopiedSource();
  void RemoveMergedSource();
  // Removes a proved source file under its own lock; names what stays.
  bool RemoveProved(const QString& path);
  bool FetchWindow();
  // One source row of the window into the destination; false: the transfer ended.
  bool MergeOne(const QVariantList& row);
  // The destination row of a charge of that key not yet paired in this run,
  // or 0; -1: the transfer ended.
  qint64 Unpaired(const QVariantList& key, const QSet<qint64>* taken = nullptr);
  struct Merged;
  // Forgets a source row's pairing: the destination row this run inserted
  // for it goes (its log first, while it is the one placed), a row that was
  // there before stays, with its own values and log put back when the
  // source row was given another key (reKeyed). false: the transfer ended.
  bool Unmerge(std::map<qint64, Merged>::iterator it, bool reKeyed = false);
  // Puts back what a row the destination held had before this run wrote
  // into it, while it still holds what this run wrote; else names it.
  bool PutBackHeld(qint64 sourceId, const Merged& merged);
  // Where the log of a merged row goes; whether the log this run placed
  // there still is (its identity and change time).
  QString TargetLog(const Merged& merged) const;
  bool OwnLogThere(const Merged& merged) const;
  // The log a pass replaced of a row the destination held, kept aside.
  QString AsideOf(const Merged& merged) const;
  void RemoveAside(const Merged& merged);
  // Removes every log kept aside (RemoveAside): once the location is saved,
  // and at the end. A run that ends without its save (checked) removes only
  // those of rows that hold what it wrote: a row that holds its own values
  // again gets its own log back over the one this run placed; the log of
  // any other stays aside with its pair (which names it), named in the
  // reason.
  void RemoveAsides(bool checked = false);
  // Takes back, in one short transaction, the rows this run inserted whose
  // logs it did not place; names in the reason those it could not. The
  // entries of the rest go.
  void TakeBack();
  // Before any pairing: the rows in TransferInserted of a run that is gone,
  // taken back or taken over against the source as it is now, from the
  // next step on (Phase::TakeOver, TakeOver). false: the transfer ended
  // (entries of a running transfer or of another source).
  bool TakeOverInserted();
  // A step of the take-over: the next entries looked at (no lock held), or
  // one window of the write lock; once all are done, the rows (StartRows).
  void TakeOver();
  // The merge's rows from the source's first on.
  void StartRows();
  // Writes the entries of the rows the open window inserted, and the marks
  // of those whose source charge was found without a log (or with one) since.
  bool FlushEntries();
  // A mark of the entry of an inserted row, written with the next window
  // (or before the save).
  void MarkNoLog(const Merged& merged, bool noLog);
  // Writes the marks left once the passes end, in a window of their own.
  bool FlushMarks();
  // Whether another PC took this run's charges back (its mark lies in the
  // destination's Log/); then the run removes the logs it placed for rows
  // that are gone and fails, its source kept. true: the run ended.
  bool TakenBack();
  // Why the run ends when another PC took it back (the taken-back mark of
  // this run, or of a killed run it takes over, lies in the destination's
  // Log/), naming that PC; empty when none does.
  QString TakeBackMet() const;
  // Once the location is saved: the run's done mark, which tells every PC
  // that its records are a completed run's. false: it could not be written
  // (a merge-move then keeps its source).
  bool MarkDone();
  bool PrepareEntries();
  bool EnsureRun();
  // This run counts as running for TakeOverInserted (its owner text made)
  // until RunEnded.
  void StartRun();
  void RunEnded();
  // Inside an open transaction: the entries of this run go, but those of
  // keep; the table goes when it is empty.
  bool DropEntries(const QSet<qint64>& keep);
  // Once the location is saved: the run's entries go, then its pairs; a
  // destination busy now keeps both, for the next run on this PC to drop.
  void DropRunRecords();
  // The sweep's part in the records of runs that are gone: a folder this
  // PC's location is saved in holds only records of runs that completed,
  // which go; elsewhere each pair is put back. The reason the destination
  // cannot be merged into now (its pairs could not be put back), or empty.
  QString SweepRecords();
  // work in one write transaction of the destination, held for a moment;
  // false: the transfer ended.
  bool ShortTransaction(const std::function<bool()>& work);
  // One pair file for the rows the destination held with a log of their
  // own (the source IDs) that this run wrote into, written and synced before
  // a log that appeared since goes aside; each row's log goes aside under
  // the file's random letters.
  bool WritePairs(const QList<qint64>& sourceIds, QString* why);
  // The destination's Log/, made when it is missing; false and *why when
  // it cannot be.
  bool LogFolderMade(QString* why);
  // Before a window's write lock: a pair, written and synced, for each row
  // with a log of its own that the rest of the rows read may write into
  // and whose pair does not name what it holds and what would be written.
  bool PairAhead();
  // Inside the window: whether target may take values now (a row with a
  // log of its own only while its pair names both); *failed when the
  // transfer ended.
  bool PairedAhead(qint64 target, const QVariantList& values, bool* failed);
  // The log about to be placed at a held row's name (from), and the one
  // placed, told to its pair (not synced: a kill keeps them).
  bool NotePlacing(const Merged& merged, qint64 size, const QByteArray& digest, QString* why);
  void NotePlaced(const Merged& merged, qint64 size, const QByteArray& digest);
  void RemovePairs();
  // Copies the log of a merged source row when it is new or changed.
  void MergeLogOf(qint64 sourceId);
  // MergeLogOf for ids from *at on: one log copied per step, the rows
  // without a log taken together for a moment at most; with texts, each
  // row's "Transferring: ..." is told. true: all done.
  bool LookAtLogs(const QList<qint64>& ids, qsizetype* at, const QStringList* texts = nullptr);
  void KeepLog(const QString& path, const QString& id);

  // Ends the transfer: failed with the reason (file and why); in copy or
  // move mode the heading names the step, "Fleet" or "Logs", and the number.
  void Fail(const char* step, int number, const QString& reason);
  void FailDb(const char* step, const QString& path, const localdb::DbError& error);
  // A failure of the destination database of a merge.
  void FailTarget(const localdb::DbError& error);
  void End(Outcome outcome);
  // Rolls back an open window and closes the destination database.
  void CloseTarget();
  // Removes what this transfer made while it is still that; names the rest.
  void RemoveMade();
  // The staged logs not placed yet, placed into Log/ wherever their names
  // are free, each still the file staged; *without names the rest.
  void PlaceRestOfStaging(QStringList* without);
  // Removes a staging folder of this transfer's with all it holds, its
  // marker moved out beside it first (StagedMarker).
  void RemoveStaging(const QString& folder);
  void AddMade(const QString& path);
  bool MakeFolder(const QString& folder, const QString& like);

  QString src_, dst_;
  // How files are placed without replacing at the destination.
  mLibrary::PlaceWay way_ = mLibrary::PlaceWay::NoReplace;
  bool removeSource_;
  Hooks hooks_;
  Phase phase_ = Phase::Begin;
  Outcome outcome_ = Outcome::Running;
  bool merge_ = false;
  bool inStep_ = false;
  QTimer timer_;
  QString heading_, reason_;
  QStringList keptNamed_, notRemoved_, wholeKept_, leftBehind_, leftAsMerged_, othersStaging_;
  qint64 keptCount_ = 0;
  // Damaged logs kept in the source: relative paths (copy) or IDs (merge).
  QSet<QString> kept_;

  // Every copy of a source file, by the source's path.
  QHash<QString, Copy> copies_;
  // The passes: what is left to check, whether this pass copied anything.
  QStringList checks_;
  qsizetype checkAt_ = 0;
  bool passChanged_ = false;
  int passes_ = 0;
  bool copiedOnce_ = false;
  QString changed_;  // the last source file found changed
  // Each file placed at its final path, as it lay just after its placing.
  QHash<QString, Proof> placed_;

  // Copy or move.
  QStringList made_;   // what this transfer made in the destination, oldest first
  QHash<QString, std::pair<quint64, quint64>> madeIds_;  // their device and inode
  QStringList keptMade_;  // what it made that another program changed: left there
  QStringList keptRenumbered_;  // what it made that shows another identity alone: left there
  QString staging_;    // the new Log/ being filled, under a name of its own
  QString dbStage_;    // the database's copy, under a name of its own until placed
  std::unique_ptr<QDirIterator> walk_;

  // Merge.
  localdb::Connection source_, target_;
  QString fetch_;
  localdb::Statement find_, insert_, update_, delete_;
  // A row the destination held: its values before this run wrote into it
  // (keep_), as this run last wrote them (wrote_), and put back (restore_),
  // in tables of the connection's own temporary store.
  localdb::Statement keep_, wrote_, restore_;
  // A row's values now (main), and those a held row had before (temp).
  localdb::Statement rowNow_, rowsNow_, heldBefore_;
  qint64 total_ = 0, done_ = 0;
  qint64 lastId_ = 0;  // the last source ID the window got to
  QList<QVariantList> window_;
  qsizetype windowAt_ = 0;
  bool inTransaction_ = false;
  bool lastWindow_ = false;  // the window holds the source's last rows
  // The source rows merged by the window written last, and their
  // "Transferring: ..." texts.
  QList<qint64> pairs_;
  QStringList pairTexts_;
  // The rows this run inserted, by source ID, whose logs were not placed
  // yet (a window's at most), with their texts; those of the open window.
  QHash<qint64, QString> unplaced_;
  QHash<qint64, QString> windowInserted_;
  // This run as TransferRuns names it (machine, process, its start, random
  // letters) and its number there; the destination rows it has entries for
  // (kept until the location is saved: a run killed before that is taken
  // over against the source as it is then); whether this run has looked at
  // the tables.
  QString owner_;
  qint64 run_ = 0;
  qint64 started_ = 0;  // when this run began, in seconds since the epoch
  // Another PC's merge that stopped this one.
  std::optional<OtherPcMerge> other_;
  QSet<qint64> entered_;
  // The rows the destination held that this run took over from the entries
  // of a run before it (Held), by their ID.
  QSet<qint64> held_;
  // The rows whose entries are marked as of a source charge without a log,
  // and the marks to be written (true: without one).
  QSet<qint64> noLog_;
  QHash<qint64, bool> marks_;
  // Another PC took this run's charges back; the run's done mark, once
  // written, and why it could not be.
  bool takenBack_ = false;
  QString doneMark_, doneFailed_;
  bool entries_ = false;
  QList<std::pair<qint64, qint64>> windowAdds_;  // the open window's rows: destination and source IDs
  localdb::Statement entryAdd_, entryDrop_, entryMark_;
  // This run's pair files; the rows of the open window that need one; a
  // window rolled back after a row's own log was put back leaves them for
  // the sweep (the row's values were rolled back with it).
  QStringList pairFiles_;
  QSet<QString> keptPairs_;  // those that stay, naming a log kept aside
  bool windowPutBack_ = false, keepPairs_ = false;
  // The rows the destination held whose pairs are durable, by their ID: the
  // pair file's random letters, quick digests of the values the row held
  // when it was written and of those to be written, that of the log it names.
  // The engine's data version (PRAGMA data_version, which only another
  // connection's commit changes) when the row was read for its pair: while
  // it is the same, the row is as read.
  struct Durable {
    quint64 random = 0;
    quint64 own = 0;  // QuickDigest of its values before this run wrote into it
    quint64 found = 0, values = 0;  // QuickDigest
    QByteArray log;
    qint64 version = -1;
  };
  // A digest of a row's values for this run's own checks (quick: asked for
  // each held row of each window).
  static quint64 QuickDigest(const QVariantList& values);
  // The destination rows PairAhead paired the rows of the fetched window
  // with (0: none, the row is inserted), by source ID, and the data
  // version it read them at; cleared when this run unpairs a row.
  QHash<qint64, qint64> ahead_;
  qint64 aheadVersion_ = -1;
  // The destination row of a charge of that key not yet paired, as
  // PairAhead found it where that still holds, else Unpaired; -1: ended.
  qint64 PairedBefore(qint64 sourceId, const QVariantList& key);
  // The source's Log/ as the system names it, and a source log's path in
  // it (asked for each inserted row).
  QByteArray sourceLogs_;
  QByteArray SourceLogPath(qint64 id) const;
  // The data version as the open window began; -1: not known.
  qint64 windowVersion_ = -1;
  qint64 DataVersion();
  QHash<qint64, Durable> durable_;
  // The window ended before a row whose pair is to be written first.
  bool pairFirst_ = false;
  // A source row merged in this run, by its ID (small: a fleet may hold a
  // million charges).
  struct Merged {
    qint64 target = 0;      // the destination row's ID
    size_t key = 0;         // a hash of Model, Serno, ChDate as merged
    bool inserted = false;  // this run inserted that row
    bool logMissing = false;  // the source had no log for it when last looked at
    bool logPlaced = false;   // this run placed the log under target
    bool looked = false, logThere = false;  // its source log as looked at on its insert, not yet taken
    quint64 logDevice = 0, logInode = 0;  // that log's identity,
    qint64 logChanged = 0;                // and its change time
    quint64 aside = 0;  // the random part of the name of the log kept aside (AsideOf), or 0
    quint64 pair = 0;   // that of its pair file, which its log takes when it goes aside, or 0
  };
  std::map<qint64, Merged> merged_;
  // A take-over between its steps: the entries to take over, how many were
  // looked at, and what each is to become (taken back with its row, dropped,
  // or this run's); whether the run's row is made; the next one written.
  struct TakeOverState {
    struct Found {
      qint64 target, sourceId;
      size_t key;
      bool noLog, held;
    };
    QList<QVariantList> gone;
    QStringList owners;  // the runs of those entries
    qsizetype looked = 0;
    bool earlier = false, begun = false;
    QList<Found> kept;
    QList<qint64> taken, vanished;
    qsizetype at = 0;
    localdb::Statement here, there;  // a row's battery and date in the destination, in the source
  };
  std::unique_ptr<TakeOverState> takeOver_;
  QHash<qint64, qint64> paired_;  // destination ID to source ID, this run
  QList<qint64> checkIds_;  // a merge's pass over its logs
  std::pair<quint64, quint64> targetIdentity_{0, 0};  // the destination database's
  localdb::FileStamp sourceStamp_;  // the source database's, when a pass began
  qsizetype pairAt_ = 0;
};

namespace parts {
class RunDrop;
}

// Transfer::TakeBackOtherPcMerge a step at a time from the event loop: one
// window of the fleet's write lock (or the work between two) per step, so
// that the dialog goes on answering through the take-back of a run of a
// hundred thousand charges. No lock is held between two steps, and each
// leaves a state the next (or a later take-back) continues from.
class OtherPcTakeBack : public QObject {
  Q_OBJECT

 public:
  explicit OtherPcTakeBack(Transfer::OtherPcMerge merge, QObject* parent = nullptr);
  ~OtherPcTakeBack() override;
  // Steps begin from the event loop; Finished() comes after the last.
  void Start();
  bool Running() const;
  // One step; false once it has ended (then Result() tells).
  bool Step();
  // What it did, or why it could not, as TakeBackOtherPcMerge says it.
  const QString& Result() const { return result_; }

 signals:
  void Finished();

 private:
  Transfer::OtherPcMerge merge_;
  std::unique_ptr<parts::RunDrop> drop_;
  bool completed_ = false, running_ = false;
  QString result_;
  QTimer timer_;
};

}  // namespace fleettransfer
