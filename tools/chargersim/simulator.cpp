/*
 * Turns control lines into actions on a map of simulated chargers keyed by serial. Each line, from
 * standard input or a local socket, is split at whitespace, and its first word picks an entry from
 * the command table that Table() rebuilds on every call. That entry's function gets the words and
 * the whole line and returns one "OK ..." or "ERR ..." answer. Plugging goes through AddCharger,
 * which checks the whole spec before creating or reusing a SimCharger. The battery bay reaches a
 * charger's model through a lookup callback into the same map.
 */
#include "tools/chargersim/simulator.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "tools/chargersim/battery_model.h"
#include "tools/chargersim/sim_charger.h"

namespace chargersim {

namespace {

// Applies to bytes still buffered after every complete line is taken out: stdin drops them, a
// socket is aborted.
constexpr int kLineLimit = 8192;  // a control line longer than this is dropped

// Only the exact, case-sensitive words "on" and "off" pass; anything else leaves *on untouched and
// returns false so the caller can answer with its usage.
bool OnOff(const QString& word, bool* on) {
  if (word == QLatin1String("on")) *on = true;
  else if (word == QLatin1String("off")) *on = false;
  else return false;
  return true;
}

// The text after the first n words of a line, blanks inside it kept.
QString RestAfterWords(const QString& line, int n) {
  static const QRegularExpression word(QStringLiteral("^\\s*\\S+"));
  QString rest = line;
  // Each pass strips leading blanks plus one word; e.g. "send A1  a  b" with n=2 leaves "  a  b",
  // and only one leading blank is dropped below, giving " a  b".
  for (int i = 0; i < n; ++i) {
    const QRegularExpressionMatch m = word.match(rest);
    // A line with fewer than n words yields an empty string.
    if (!m.hasMatch()) return {};
    rest = rest.mid(m.capturedLength());
  }
  if (rest.startsWith(' ')) rest.remove(0, 1);
  return rest;
}

}  // namespace

QString Simulator::Ok(const QString& values) { return values.isEmpty() ? "OK" : "OK " + values; }
QString Simulator::Err(const QString& why) { return "ERR " + why; }

bool IsValidSerial(const QString& serial) {
  // Anchored at both ends, so any blank, dot or a 16th character fails the whole serial.
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,15}$"));
  return re.match(serial).hasMatch();
}

Simulator::Simulator(const QString& dir, bool verbose, QObject* parent)
    : QObject(parent), dir_(dir), verbose_(verbose) {
  // The bay gets a lookup rather than the map itself, so it reaches chargers plugged later; an
  // unknown serial gives null with why set by Find.
  bay_ = new BatteryBay(
      [this](const QString& serial, QString* why) -> ChargerModel* {
        SimCharger* c = Find(serial, why);
        return c ? &c->model() : nullptr;
      },
      this);
}

Simulator::~Simulator() { Shutdown(); }

void Simulator::Shutdown() {
  // The SimCharger objects stay in the map; they are children of this simulator.
  for (SimCharger* c : std::as_const(chargers_)) c->Unplug();
}

bool Simulator::AddCharger(const QString& spec, QString* why) {
  // E.g. "A1,type=7,location=2" gives serial "A1", type 7 and location 2; a trailing comma adds an
  // empty part that is rejected as an unknown option.
  const QStringList parts = spec.split(',');
  const QString serial = parts.value(0).trimmed();
  if (!IsValidSerial(serial)) {
    *why = QStringLiteral("serial \"%1\" must be 1 to 15 letters, digits, '-' or '_'").arg(serial);
    return false;
  }
  // A charger that is in the map but unplugged is reused: its type, location and usbserial carry
  // over unless the spec overrides them.
  SimCharger* existing = chargers_.value(serial);
  if (existing && existing->plugged()) {
    *why = QStringLiteral("%1 is already plugged in").arg(serial);
    return false;
  }
  uint type = existing ? existing->type() : 5;
  quint32 location = existing ? existing->location() : 0;
  QString usbSerial = existing ? existing->usbSerial() : QString();
  bool hasUsbSerial = existing && existing->hasUsbSerial();
  // Every other key=value is a data field of the charger, applied in order
  // (so kind=... first, as it resets the others).
  QList<QPair<QString, QString>> fields;
  for (int i = 1; i < parts.size(); ++i) {
    // The key is the text before the first '=', the value everything after it, so "x=a=b" gives
    // key "x" and value "a=b".
    const QString key = parts[i].section('=', 0, 0).trimmed();
    const QString value = parts[i].section('=', 1).trimmed();
    bool ok = false;
    if (key == QLatin1String("type")) {
      // toUInt fails on negative or non-numeric text, which ends in the whole-number error below.
      type = value.toUInt(&ok);
    } else if (key == QLatin1String("location")) {
      location = value.toUInt(&ok);
    } else if (key == QLatin1String("usbserial")) {
      // Exactly as written: blanks kept, empty allowed.
      usbSerial = parts[i].section('=', 1);
      hasUsbSerial = true;
      ok = true;
    } else if (!key.isEmpty() && parts[i].contains('=')) {
      fields.append({key, value});
      continue;
    } else {
      *why = QStringLiteral("unknown option \"%1\" (type=N, location=N, usbserial=S, <field>=<value>)").arg(parts[i]);
      return false;
    }
    if (!ok) {
      *why = QStringLiteral("%1 needs a whole number").arg(key);
      return false;
    }
  }
  // Fields go to the model before Plug. A new charger is deleted on any failure, but a reused one
  // keeps the fields set before the one that failed.
  SimCharger* charger = existing ? existing : new SimCharger(serial, dir_, this);
  for (const auto& [key, value] : fields) {
    if (!charger->model().SetField(key, value, why)) {
      if (!existing) delete charger;
      return false;
    }
  }
  // Type, location and usbserial are set only after every field has been accepted.
  charger->setType(type);
  charger->setLocation(location);
  if (hasUsbSerial) charger->setUsbSerial(usbSerial);
  charger->setVerbose(verbose_);
  // Copied at plug time, so SetControlPath only reaches chargers plugged after it.
  charger->setControl(controlPath_);
  if (!charger->Plug(why)) {
    if (!existing) delete charger;
    return false;
  }
  // For a reused charger this stores the same pointer again.
  chargers_.insert(serial, charger);
  return true;
}

SimCharger* Simulator::Find(const QString& serial, QString* why) const {
  SimCharger* c = chargers_.value(serial);
  if (!c) *why = serial.isEmpty() ? QStringLiteral("serial missing") : "no charger " + serial;
  return c;
}

// The table is built anew on each call, and every entry captures this; its order is the order help
// lists.
QList<Simulator::ControlCommand> Simulator::Table() {
  QList<ControlCommand> t;
  t.append({"help", "help", "the control commands, one line",
            [this](const QStringList&, const QString&) {
              QStringList names;
              for (const ControlCommand& c : Table()) names << c.usage;
              return Ok(names.join(" | "));
            }});
  t.append({"list", "list", "every charger with its tty, or \"unplugged\"",
            [this](const QStringList&, const QString&) {
              QStringList items;
              // QMap iterates in key order, so chargers are listed sorted by serial.
              for (SimCharger* c : std::as_const(chargers_))
                items << c->serial() + "=" + (c->plugged() ? c->ttyPath() : QStringLiteral("unplugged"));
              return Ok(items.join(' '));
            }});
  t.append({"plug", "plug <serial>[,type=N][,location=N][,<field>=<value>...]",
            "plugs a charger in (a new one, or one that was unplugged); answers its tty",
            [this](const QStringList& w, const QString&) {
              if (w.size() != 2) return Err("usage: plug <serial>[,type=N][,location=N][,<field>=<value>...]");
              QString why;
              if (!AddCharger(w[1], &why)) return Err(why);
              // Looks up the serial the same way AddCharger derives it; a successful AddCharger
              // has put it in the map.
              return Ok(chargers_.value(w[1].section(',', 0, 0).trimmed())->ttyPath());
            }});
  t.append({"unplug", "unplug <serial>", "closes the charger's pty, then deletes its adapter file",
            [this](const QStringList& w, const QString&) {
              QString why;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              // Unplugging an unplugged charger is an error, just as plugging a plugged one is in
              // AddCharger.
              if (!c->plugged()) return Err(c->serial() + " is not plugged in");
              c->Unplug();
              return Ok();
            }});
  t.append({"release", "release <serial>",
            "ends the exclusive use (TIOCEXCL) that a process which died left on the charger's\n"
            "      port, as a real port's last close does (the simulator keeps the port open)",
            [this](const QStringList& w, const QString&) {
              QString why;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              if (!c->Release(&why)) return Err(why);
              return Ok();
            }});
  t.append({"fault", "fault <serial> <what> ...", "switches a fault (see Faults)",
            [this](const QStringList& w, const QString& line) { return Fault(w, line); }});
  t.append({"set", "set <serial> <field> <value>", "changes a data field of the charger",
            [this](const QStringList& w, const QString&) {
              QString why;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              if (w.size() != 4) return Err("usage: set <serial> <field> <value>");
              if (!c->model().SetField(w[2], w[3], &why)) return Err(why);
              return Ok();
            }});
  t.append({"get", "get <serial> <field>", "reads a data field of the charger",
            [this](const QStringList& w, const QString&) {
              QString why, value;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              if (w.size() != 3) return Err("usage: get <serial> <field>");
              if (!c->model().GetField(w[2], &value, &why)) return Err(why);
              return Ok(value);
            }});
  t.append({"send", "send <serial> <text>",
            "writes the text (escapes \\r \\n \\t \\\\ \\xHH) at once, outside any exchange",
            [this](const QStringList& w, const QString& line) {
              QString why;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              bool ok = false;
              // Skips "send" and the serial; the rest keeps its inner blanks before the escapes
              // are decoded.
              const QByteArray bytes = Unescape(RestAfterWords(line, 2), &ok);
              if (!ok || bytes.isEmpty()) return Err("send needs a text; escapes are \\r \\n \\t \\\\ \\xHH");
              if (!c->Inject(bytes, &why)) return Err(why);
              return Ok();
            }});
  t.append({"stats", "stats <serial>",
            "frames=<good frames> bad=<frames answered $CKS_ERROR> replies=<replies written>",
            [this](const QStringList& w, const QString&) {
              QString why;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              const Counters& n = c->counters();
              return Ok(QStringLiteral("frames=%1 bad=%2 replies=%3").arg(n.frames).arg(n.badFrames).arg(n.replies));
            }});
  t.append({"boot", "boot <serial>",
            "the boot loaders' counts: hex=<blocks that reached a boot loader> acks=<ACKs>\n"
            "      naks=<NAKs> xonxoff=<1: the port had XON/XOFF flow control (0x11/0x13) at\n"
            "      the last block; 0: it had not; -1: no block yet>",
            [this](const QStringList& w, const QString&) {
              QString why;
              SimCharger* c = Find(w.value(1), &why);
              if (!c) return Err(why);
              const Counters& n = c->counters();
              return Ok(QStringLiteral("hex=%1 acks=%2 naks=%3 xonxoff=%4")
                            .arg(n.hexBlocks).arg(n.acks).arg(n.naks).arg(n.xonXoff));
            }});
  t.append(BatteryCommands());
  t.append({"quit", "quit", "unplugs every charger and ends",
            [this](const QStringList&, const QString&) {
              // Queued, so the OK answer is written before quitRequested is handled.
              QMetaObject::invokeMethod(this, &Simulator::quitRequested, Qt::QueuedConnection);
              return Ok();
            }});
  return t;
}

QString Simulator::Fault(const QStringList& w, const QString& line) {
  QString why;
  SimCharger* c = Find(w.value(1), &why);
  if (!c) return Err(why);
  Faults& f = c->faults();
  const QString what = w.value(2);
  const QString arg = w.value(3);
  bool on = false;
  bool ok = false;
  // Both take exactly one on|off word after the fault name.
  if (what == QLatin1String("silent") || what == QLatin1String("badsum")) {
    if (w.size() != 4 || !OnOff(arg, &on)) return Err("usage: fault <serial> " + what + " on|off");
    (what == QLatin1String("silent") ? f.silent : f.badChecksum) = on;
    return Ok();
  }
  if (what == QLatin1String("split")) {
    // The gap word is optional; without it the earlier gap is kept.
    if ((w.size() != 4 && w.size() != 5) || !OnOff(arg, &on)) return Err("usage: fault <serial> split on|off [gap-ms]");
    f.splitCrLf = on;
    if (w.size() == 5) {
      const int gap = w[4].toInt(&ok);
      if (!ok || gap < 0 || gap > 60000) return Err("gap-ms is 0 to 60000");
      f.splitGapMs = gap;
    }
    return Ok();
  }
  if (what == QLatin1String("delay") || what == QLatin1String("resend")) {
    // delay (ms) and resend (a count of frames) share the 0 to 600000 range; a missing word reads
    // as empty text, and toInt fails on it.
    const int n = arg.toInt(&ok);
    if (w.size() != 4 || !ok || n < 0 || n > 600000) return Err("usage: fault <serial> " + what + " <n>, n from 0");
    (what == QLatin1String("delay") ? f.delayMs : f.resendNotices) = n;
    return Ok();
  }
  if (what == QLatin1String("nak")) {
    const int n = arg.toInt(&ok);
    if (w.size() != 4 || !ok || n < 0 || n > 1000000) return Err("usage: fault <serial> nak <n>, n from 0");
    f.bootNaks = n;
    return Ok();
  }
  if (what == QLatin1String("bootsilent")) {
    // "off" becomes -1, the value Faults reads as off; e.g. "bootsilent 3" lets three more blocks
    // be answered.
    const int n = arg == QLatin1String("off") ? -1 : arg.toInt(&ok);
    if (w.size() != 4 || (arg != QLatin1String("off") && (!ok || n < 0 || n > 1000000)))
      return Err("usage: fault <serial> bootsilent <n>|off");
    f.bootAnswersLeft = n;
    return Ok();
  }
  if (what == QLatin1String("reply")) {
    // Skips "fault", the serial and "reply"; each call queues one more reply, and the answer is
    // the queue length, e.g. "OK 2" after the second.
    const QByteArray bytes = Unescape(RestAfterWords(line, 3), &ok);
    if (!ok || bytes.isEmpty()) return Err("usage: fault <serial> reply <text>; escapes are \\r \\n \\t \\\\ \\xHH");
    f.scripted.append(bytes);
    return Ok(QString::number(f.scripted.size()));
  }
  if (what == QLatin1String("clear")) {
    // Resets every fault, including the scripted queue, to the struct's defaults.
    f = Faults();
    return Ok();
  }
  return Err("faults: silent on|off, badsum on|off, split on|off [gap-ms], delay <ms>, resend <n>, "
             "reply <text>, nak <n>, bootsilent <n>|off, clear");
}

QString Simulator::Execute(const QString& line) {
  // The first word must match a command name exactly and case-sensitively; the first match in the
  // table wins.
  const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  if (words.isEmpty()) return Err("empty line");
  for (const ControlCommand& c : Table()) {
    if (c.name == words[0]) return c.run(words, line);
  }
  return Err("unknown command " + words[0] + " (try help)");
}

QString Simulator::ControlHelp() {
  QString out;
  // Table needs an instance, so a throwaway Simulator with an empty folder and no chargers
  // supplies one; its entries are only read here, never run.
  for (const ControlCommand& c : Simulator(QString(), false).Table())
    out += QStringLiteral("  %1\n      %2\n").arg(c.usage, c.help);
  return out;
}

StdinControl::StdinControl(Simulator* sim, bool quitOnEof, QObject* parent)
    : QObject(parent), sim_(sim), quitOnEof_(quitOnEof) {
  notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

void StdinControl::OnReadable() {
  char buf[4096];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  // An interrupted or empty non-blocking read just waits for the next notification.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // End of input or a read error stops listening; the quit request follows only when quitOnEof
    // was asked for.
    notifier_->setEnabled(false);
    if (quitOnEof_) emit sim_->quitRequested();
    return;
  }
  buffer_.append(buf, n);
  qsizetype nl;
  while ((nl = buffer_.indexOf('\n')) >= 0) {
    // Trimming makes CR LF line ends work too; blank lines get no answer.
    const QString line = QString::fromLocal8Bit(buffer_.left(nl)).trimmed();
    buffer_.remove(0, nl + 1);
    if (line.isEmpty()) continue;
    const QByteArray answer = sim_->Execute(line).toLocal8Bit() + "\n";
    std::fwrite(answer.constData(), 1, answer.size(), stdout);
    std::fflush(stdout);
  }
  // Only an unterminated tail longer than the limit is dropped here.
  if (buffer_.size() > kLineLimit) buffer_.clear();
}

SocketControl::SocketControl(Simulator* sim, QObject* parent) : QObject(parent), sim_(sim) {}

QString SocketControl::FullPath() const { return server_ ? server_->fullServerName() : QString(); }

SocketControl::~SocketControl() {
  if (server_) server_->close();
}

bool SocketControl::Listen(const QString& path, QString* why) {
  server_ = new QLocalServer(this);
  // Only the user running the simulator may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Deletes a socket file left at the path, which would otherwise make listen fail.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    *why = server_->errorString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      // Each client socket deletes itself once it disconnects; the read handler is tied to it as
      // context, so it goes with it.
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, s, [this, s] {
        while (s->canReadLine()) {
          const QString line = QString::fromLocal8Bit(s->readLine()).trimmed();
          if (line.isEmpty()) continue;
          s->write(sim_->Execute(line).toLocal8Bit() + "\n");
          s->flush();  // "quit" ends the process before the next event turn
        }
        // Unterminated input past the limit ends the connection.
        if (s->bytesAvailable() > kLineLimit) s->abort();
      });
    }
  });
  return true;
}

}  // namespace chargersim
