// The other process of the common library's two-process tests.
//
//   common_peer shm-write <map>        create or join the monitor-link map and write
//                                      StopRequest 1, ChargerModel "PEER MODEL" and
//                                      Heartbeat 40605.5, nothing else
//   common_peer shm-read <map>         open the existing map and print its fields;
//                                      exit 2 when it cannot be opened
//   common_peer settings-write <app> <section> <key> <value>
//   common_peer fleet-folder           prints AppPathSlash() and GetFleetFolder()
//   common_peer instance <name>        a program that calls ActivatePrevInstance;
//                                      prints "running" once it goes on starting
//   common_peer window                 publishes its window token, prints "token <n>"
//   common_peer db-hold <file> <how>   holds a database file as another program
//                                      would: "exclusive" (BEGIN EXCLUSIVE), "writer"
//                                      (BEGIN IMMEDIATE) or "reader" (a read
//                                      transaction left open); prints "held", then
//                                      lets it go when its input ends
//
// The window programs print "shown" / "hidden" when their main window is shown
// or hidden, and end after 30 seconds at the latest.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/window_token.h"

namespace {

void Say(const QByteArray& line) {
  std::fputs((line + '\n').constData(), stdout);
  std::fflush(stdout);
}

class VisibilityReporter : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) Say("shown");
    if (event->type() == QEvent::Hide) Say("hidden");
    return QObject::eventFilter(watched, event);
  }
};

int RunWindow(QApplication& app, bool asInstance, const QString& name) {
  QWidget window;
  window.resize(200, 100);
  VisibilityReporter reporter;
  window.installEventFilter(&reporter);
  if (asInstance) {
    mLibrary::ActivatePrevInstance(&window, name);
    Say("running");
  } else {
    Say("token " + QByteArray::number(mWindowToken::PublishWindowToken(&window)));
  }
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString mode = args.value(1);
  using namespace mShareData;

  if (mode == "shm-write") {
    if (!CreateSharedMap01(0, args.value(2), kMonitorLinkSize)) return 2;
    MonitorLinkRecs[0].StopRequest = 1;
    MonitorLinkRecs[0].ChargerModel = QStringLiteral("PEER MODEL");
    MonitorLinkRecs[0].Heartbeat = 40605.5;
    WriteSharedMap01(0, MonitorField::StopRequest | MonitorField::ChargerModel | MonitorField::Heartbeat);
    DeleteSharedMap01(0);
    return 0;
  }
  if (mode == "shm-read") {
    if (!OpenSharedMap01(0, args.value(2))) return 2;
    ReadSharedMap01(0);
    const MonitorLinkRecord& r = MonitorLinkRecs[0];
    Say(QStringLiteral("stop=%1 model=%2 online=%3 port=%4 heartbeat=%5")
            .arg(r.StopRequest)
            .arg(r.ChargerModel.trimmed())
            .arg(r.ChargerOnline)
            .arg(r.UdpPort)
            .arg(r.Heartbeat, 0, 'f', 1)
            .toUtf8());
    DeleteSharedMap01(0);
    return 0;
  }
  if (mode == "settings-write")
    return mLibrary::SaveSetting(args.value(2), args.value(3), args.value(4), args.value(5)) ? 0 : 1;
  if (mode == "fleet-folder") {
    Say(mLibrary::AppPathSlash().toUtf8());
    Say(mLibrary::GetFleetFolder().toUtf8());
    return 0;
  }
  if (mode == "db-hold") {
    localdb::Connection conn;
    const QString how = args.value(3);
    bool held = conn.Open(args.value(2), localdb::Journal::AsIs);
    if (how == "exclusive") held = held && conn.Execute("BEGIN EXCLUSIVE");
    else if (how == "writer") held = held && conn.Execute("BEGIN IMMEDIATE");
    else if (how == "reader") held = held && conn.Execute("BEGIN") && conn.Execute("SELECT count(*) FROM sqlite_master");
    else held = false;
    Say(held ? "held" : "failed: " + conn.LastError().description.toUtf8());
    if (!held) return 2;
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {  // held until the test closes our input
    }
    conn.Execute("ROLLBACK");
    return 0;
  }
  if (mode == "instance") return RunWindow(app, true, args.value(2));
  if (mode == "window") return RunWindow(app, false, QString());
  return 64;
}
