// chargersim: plays USB battery chargers on pseudo-terminals, for the tests
// and the demo. See --help.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/program_options.h"
#include "tools/chargersim/battery_model.h"
#include "tools/chargersim/charger_model.h"
#include "tools/chargersim/sim_charger.h"
#include "tools/chargersim/simulator.h"

namespace {

// Starts the simulator and runs it until "quit" or a signal. The order of start-up matters:
// standard descriptors are secured first, then options are checked and the folder is made, then
// the signal pipe is set up, then the control socket listens, then chargers are plugged, and only
// after that are --speed and --battery applied. A bad option, folder, charger, speed or battery
// ends the program with 2, and a failed pipe ends it with 1. Otherwise the exit code is that of
// the Qt event loop, which ends with 0 through quitRequested or a signal byte. Sim.Shutdown runs
// after the loop has ended.
const char kSocketName[] = "chargersim.sock";
// The self-pipe for signals. OnSignal writes to [1], and a QSocketNotifier in the event loop
// watches [0]. Both stay -1 until pipe2 succeeds.
int g_signalPipe[2] = {-1, -1};

// Does nothing but a write() of one byte, which a signal handler may call. The exit itself happens
// in the event loop. The write end is non-blocking, so a full pipe drops the byte instead of
// stalling the handler.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Without this, a closed descriptor 0, 1 or 2 would be handed to the first pty
// we open, and control answers or logs would land on the charger's wire.
void KeepStandardDescriptors() {
  // fcntl(F_GETFD) fails only for a descriptor that is not open. open() returns the lowest free
  // number, so if 1 is closed, /dev/null lands on 1 itself and must stay open.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        ::close(null);
      }
    }
  }
}

// The command line: --help shows it before the rest of the help, an unknown
// option shows it on standard error.
QString UsageText() {
  // Shared by --help, the refusal of an unknown option and the report of any other parse error.
  return QStringLiteral(
      "Usage: chargersim [options]\n"
      "Plays USB battery chargers for the tests and the demo. Each charger gets a\n"
      "pseudo-terminal and appears as a simulated USB adapter: a file <serial>.adapter\n"
      "in the simulation folder, with the lines\n"
      "  tty=<pty slave path>\n"
      "  type=<device type, default 5 (FT232R)>\n"
      "  location=<USB location id in decimal, default 0>\n"
      "  serial=<the serial number the adapter reports> (only with usbserial=)\n"
      "  peer=<this process: it keeps the pty open, which is no program's use of it>\n"
      "  control=<the control socket> (only when there is one)\n"
      "Creating the file is the adapter's arrival, deleting it its removal. On unplug\n"
      "and at the end the pty is closed first and the file deleted after.\n"
      "\n"
      "Options:\n"
      "  --dir <dir>         simulation folder (default: $ORVANE_SIM_DIR); made when missing\n"
      "  --charger <spec>    one charger: <serial>[,type=N][,location=N][,usbserial=S]\n"
      "                      [,<field>=<value>...]; usbserial= gives the adapter another\n"
      "                      serial number (blanks kept, empty allowed). Repeat for more.\n"
      "                      Serials are 1 to 15 letters, digits, '-' or '_'.\n"
      "                      Fields are those of \"set\" (below), applied in order, e.g.\n"
      "                      SIM001,kind=unit,config=C4,serial=U-1,bat1.phase=3\n"
      "  --socket <path>     control socket (default: <dir>/chargersim.sock); \"none\": no socket\n"
      "  --battery \"<serial> <channel> [<spec>]\"\n"
      "                      puts a battery that charges into a channel at the start, as\n"
      "                      the control command insert (see Batteries); repeat for more\n"
      "  --speed <factor>    simulated seconds per real second of the batteries (default 1)\n"
      "  --quit-on-eof       end when standard input ends (tests drive it through a pipe)\n"
      "  --verbose           log every frame and reply on standard error\n"
      "  -h, --help          this text\n"
      "  -V, --version       the program's version\n"
      "It ends with exit code 2 when it cannot start (no simulation folder, a wrong\n"
      "option, charger or battery), 0 when it is ended.\n"
      "\n"
      "Environment:\n"
      "  ORVANE_SIM_DIR      the simulation folder when --dir is not given\n");
}

// The %1 is WireTimeMs(20) = (20*10*1000 + 4800) / 9600 = 21 (integer division), so the text reads
// 21 ms.
QString HelpText() {
  using chargersim::WireTimeMs;
  return UsageText() +
         QStringLiteral(
      "\n"
      "The wire: a frame is \"$\" payload \"*\" two upper-case hex digits (XOR of the\n"
      "payload's bytes) CR LF. A frame whose checksum field is missing, not two\n"
      "upper-case hex digits or wrong is answered with $CKS_ERROR CR LF. Every reply\n"
      "(CR LF included) leaves in one write after its time on a 9600-baud wire,\n"
      "about 1.04 ms a byte (a 20-byte reply: %1 ms).\n"
      "\n"
      "Control: one command a line, on standard input (answers on standard output) or\n"
      "on the control socket. Each line is answered with one line: OK [values] or\n"
      "ERR <why>. Logs go to standard error.\n")
             .arg(WireTimeMs(20)) +
         chargersim::Simulator::ControlHelp() +
         QStringLiteral(
             "\nFaults (fault <serial> ...), each for that charger only:\n"
             "  silent on|off          answers nothing, not even $CKS_ERROR\n"
             "  badsum on|off          checksummed replies carry a wrong checksum\n"
             "  split on|off [gap-ms]  a reply leaves in two writes: up to its CR, then the LF\n"
             "                         gap-ms later (default 5)\n"
             "  delay <ms>             waits that much longer before every reply (0: off)\n"
             "  resend <n>             answers the next n good frames with $CKS_ERROR\n"
             "  reply <text>           the next good frame gets this text verbatim (escapes\n"
             "                         \\r \\n \\t \\\\ \\xHH; no CR LF added); repeat to queue more\n"
             "  nak <n>                a boot loader answers the next n blocks with NAK, sound\n"
             "                         or not (and keeps nothing of them)\n"
             "  bootsilent <n>|off     a boot loader answers n more blocks, then nothing at all\n"
             "  silent on              also silences a boot loader\n"
             "  clear                  all faults off\n"
             "\n") +
         chargersim::ModelHelp() + chargersim::BatteryHelp() +
         QStringLiteral(
             "\nEnds on SIGTERM, SIGINT, SIGHUP or \"quit\": every pty closed, then every\n"
             "adapter file and the control socket deleted.\n");
}

}  // namespace

int main(int argc, char** argv) {
  KeepStandardDescriptors();
  // Answers the standard options before any Qt object exists. When it returns an exit code, the
  // program ends with that code at once.
  if (const auto exitCode = mProgramOptions::AnswerStandardOptions(
          argc, argv, QStringLiteral("chargersim"), UsageText(),
          {"dir", "charger", "socket", "battery", "speed", "quit-on-eof", "verbose"}, HelpText()))
    return *exitCode;

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("chargersim");
  QCommandLineParser parser;
  parser.addOption({"dir", "simulation folder", "dir"});
  parser.addOption({"charger", "one charger", "spec"});
  parser.addOption({"socket", "control socket", "path"});
  parser.addOption({"quit-on-eof", "end at end of input"});
  parser.addOption({"battery", "a battery that charges", "spec"});
  parser.addOption({"speed", "speed-up of the batteries", "factor"});
  parser.addOption({"verbose", "log frames"});
  // parse() rather than process(), so that every error is reported here and ends with exit code 2.
  if (!parser.parse(app.arguments())) {
    // An unknown option in the words of every program of the system.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
      return mProgramOptions::RefuseUnknownOption(
          "chargersim", (unknown.first().size() == 1 ? "-" : "--") + unknown.first(), UsageText());
    std::fprintf(stderr, "chargersim: %s\n%s", qPrintable(parser.errorText()), qPrintable(UsageText()));
    return 2;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "chargersim: unexpected argument %s (see --help)\n",
                 qPrintable(parser.positionalArguments().first()));
    return 2;
  }
  // --dir wins over the environment. An empty --dir value is refused just like a missing variable.
  QString dir = parser.isSet("dir") ? parser.value("dir") : qEnvironmentVariable("ORVANE_SIM_DIR");
  if (dir.isEmpty()) {
    std::fprintf(stderr, "chargersim: no simulation folder: give --dir or set ORVANE_SIM_DIR\n");
    return 2;
  }
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "chargersim: cannot make the folder %s\n", qPrintable(dir));
    return 2;
  }
  // Made absolute so that the default socket path and the adapter files built from it do not
  // depend on the working directory.
  dir = QDir(dir).absolutePath();

  // Set up before the Simulator exists, so a signal during start-up is already queued as a byte
  // for the event loop.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("chargersim: pipe");
    return 1;
  }
  // sa_flags stays zero, so there is no SA_RESTART.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  // A write to a control client that has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);  // a control client that went away is not our end

  chargersim::Simulator sim(dir, parser.isSet("verbose"));
  QObject::connect(&sim, &chargersim::Simulator::quitRequested, &app, [&] { app.exit(0); });
  QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
  // Any byte on the pipe ends the loop with exit code 0, whichever of the three signals wrote it.
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] { app.exit(0); });

  // Listening before the first charger is plugged: its adapter file names
  // the socket.
  chargersim::SocketControl socketControl(&sim);
  // The literal "none" turns the socket off, and any other value is a path.
  const QString socketPath = parser.isSet("socket") ? parser.value("socket") : dir + "/" + kSocketName;
  if (socketPath != QLatin1String("none")) {
    QString why;
    // A socket that fails to listen does not stop start-up. It is logged, and the adapter files
    // then carry no control= line.
    if (socketControl.Listen(socketPath, &why))
      sim.SetControlPath(socketControl.FullPath());
    else
      std::fprintf(stderr, "chargersim: no control socket at %s: %s\n", qPrintable(socketPath), qPrintable(why));
  }

  int status = 0;
  // Chargers are added in command-line order. The first one that fails stops the loop.
  for (const QString& spec : parser.values("charger")) {
    QString why;
    if (!sim.AddCharger(spec, &why)) {
      std::fprintf(stderr, "chargersim: %s\n", qPrintable(why));
      status = 2;
      break;
    }
  }
  if (status == 0 && parser.isSet("speed")) {
    QString why;
    bool ok = false;
    const double factor = parser.value("speed").toDouble(&ok);
    // When the value is not a number, SetSpeed is never called and the message is "not a number".
    if (!ok || !sim.bay()->SetSpeed(factor, &why)) {
      std::fprintf(stderr, "chargersim: --speed: %s\n", ok ? qPrintable(why) : "not a number");
      status = 2;
    }
  }
  // Each --battery runs as the control command "insert". Any answer other than exactly "OK" fails
  // start-up. Batteries come after the chargers so that their serials exist.
  for (const QString& battery : parser.values("battery")) {
    if (status != 0) break;
    const QString answer = sim.Execute("insert " + battery);
    if (answer != QLatin1String("OK")) {
      std::fprintf(stderr, "chargersim: --battery %s: %s\n", qPrintable(battery), qPrintable(answer));
      status = 2;
    }
  }
  // Returns before the event loop ever starts.
  if (status != 0) return status;  // sim's destructor unplugs what was plugged

  // Standard-input control starts only after start-up has succeeded, so no control line is read
  // while chargers are still being added.
  chargersim::StdinControl stdinControl(&sim, parser.isSet("quit-on-eof"));
  std::fprintf(stderr, "chargersim: simulation folder %s\n", qPrintable(dir));
  std::fflush(stderr);

  // Runs until quitRequested or the signal notifier calls app.exit(0).
  status = app.exec();
  // Shutdown runs after the loop, so every pty and file is handled outside any event handler.
  sim.Shutdown();
  return status;
}
