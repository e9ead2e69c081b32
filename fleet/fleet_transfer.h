// Moving, copying or merging a fleet (the fleet database "ZyFleet.dat" and
// its folder "Log/" of per-charge logs) from the fleet folder into another
// folder, as the fleet-location dialog does it.
//
// A transfer runs a step at a time from the event loop: one file, or one
// charge record of a merge, per step. Whoever waits for its end while events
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
//   the umask allows.
// - The new location is saved, and the source removed, only when everything
//   is copied and no back-end runs; otherwise the source stays whole and the
//   location as it was.
// - The fleet may be shared: another PC may write into it while it is
//   copied. Each database file's stamp (localdb::FileStamp) is read under a
//   short shared lock before and after its copy; passes over the source copy
//   (or merge) again what changed since, until a pass finds nothing new
//   (kPasses at most; otherwise the source stays, with the file named). A
//   source file is removed only under its own exclusive lock, held for a
//   moment, while its stamp is still that of its proved copy.
// - What an interrupted transfer of this machine left (side files, staging
//   folders, markers: names made by mLibrary::SideName) is removed by the
//   next one once the process that made it is proved gone (no process of
//   its pid, or one started at another time); a staging folder only while
//   the marker inside it names it.
// - A database file is read (its stamp, its copy) through the engine's own
//   file handle: no descriptor of it is closed here, which would drop the
//   locks of this process's connections to it.
// - A merge writes its rows in windows of one transaction each and pairs
//   charges of the same battery and date one to one, in the order of their
//   IDs, so that running it again after a failure part-way gives the same
//   fleet.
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
#include <memory>
#include <utility>

#include "common/local_db.h"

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
    // when everything is copied once (before the passes), "saved" when the
    // new location is saved, "removal" after each file of the source that
    // goes. For tests: what happens there happens inside the transfer.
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

 signals:
  // A merge: row done of total, and its "Transferring: ..." text.
  void Progress(qint64 done, qint64 total, const QString& text);
  void Finished();

 private:
  enum class Phase { Begin, CopyDatabase, CopyLogs, MergeOpen, MergeRows, MergeLogs, Verify, Finish };

  // A source file's state when it was copied: its stamp (a database file)
  // or its identity, size and modification time (another file).
  struct Proof {
    localdb::FileStamp stamp;
    qint64 modified = 0;
    bool operator==(const Proof&) const = default;
  };
  struct Copy {
    QString to;
    Proof proof;
    bool proved = false;  // unchanged from before its copy to after it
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
  bool CopyProved(const char* step, const QString& from, const QString& to, const QString& shown);
  static bool ReadProof(const QString& path, Proof* proof);
  bool Unchanged(const QString& from) const;
  void Reached(const char* point);
  void SweepLeftovers();
  bool RefuseLogsInTheWay();
  bool ProbeDestination();
  // After the save: every proved file checked again; false when one changed.
  bool SourceStillAsCopied();
  // Puts the old location back after the save and ends with outcome.
  void PutBack(Outcome outcome);
  // Moves the staged logs into the destination's Log/.
  bool PlaceLogs();
  bool SyncDestination();
  void RemoveCopiedSource();
  void RemoveMergedSource();
  // Removes a proved source file under its own lock; names what stays.
  bool RemoveProved(const QString& path);
  bool FetchWindow();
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
  void RemoveMade();
  bool MakeFolder(const QString& folder, const QString& like);

  QString src_, dst_;
  bool removeSource_;
  Hooks hooks_;
  Phase phase_ = Phase::Begin;
  Outcome outcome_ = Outcome::Running;
  bool merge_ = false;
  bool inStep_ = false;
  QTimer timer_;
  QString heading_, reason_;
  QStringList keptNamed_, notRemoved_, wholeKept_, leftBehind_;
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
  QSet<QString> walKept_;  // WAL files: copied, never removed (no stamp proves them)

  // Copy or move.
  QStringList made_;   // what this transfer made in the destination, oldest first
  QString staging_;    // the new Log/ being filled, under a name of its own
  std::unique_ptr<QDirIterator> walk_;

  // Merge.
  localdb::Connection source_, target_;
  QString fetch_;
  localdb::Statement find_, insert_, update_;
  qint64 total_ = 0, done_ = 0;
  QVariant lastId_;
  QList<QVariantList> window_;
  qsizetype windowAt_ = 0;
  bool inTransaction_ = false;
  QList<std::pair<qint64, qint64>> pairs_;  // source ID, destination ID of a window
  QHash<qint64, qint64> merged_;  // source ID to destination ID, every pass
  localdb::FileStamp sourceStamp_;  // the source database's, when a pass began
  qsizetype pairAt_ = 0;
};

}  // namespace fleettransfer
