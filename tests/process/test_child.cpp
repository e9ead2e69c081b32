// A program for the process tests to start, find, show, hide and end.
//
//   --record FILE        first thing: writes its arguments (one a line) and a
//                        line "fds:" with every open descriptor above 2
//   --window             publishes a window token for a hidden main window
//   --window-delay MS    ... only after MS milliseconds
//   --state FILE         writes "shown" / "hidden" whenever the window does so
//   --ignore-term        stays alive on SIGTERM
// Other arguments are only recorded. Runs until it is ended.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "common/window_token.h"

namespace {

std::string OpenDescriptors() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "?";
  while (const dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
    list += ' ';
    list += e->d_name;
  }
  ::closedir(dir);
  return list;
}

void Record(const char* path, int argc, char** argv) {
  // Before any library opens a file of its own.
  const std::string fds = OpenDescriptors();
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  text += "fds:" + fds + "\n";
  const std::string tmp = std::string(path) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), path);
}

class StateWindow : public QWidget {
 public:
  explicit StateWindow(QString stateFile) : stateFile_(std::move(stateFile)) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Show) Write("shown");
    if (e->type() == QEvent::Hide) Write("hidden");
    return QWidget::event(e);
  }

 private:
  void Write(const char* state) {
    if (stateFile_.isEmpty()) return;
    QSaveFile f(stateFile_);
    if (f.open(QIODevice::WriteOnly)) {
      f.write(state);
      f.commit();
    }
  }
  QString stateFile_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* recordFile = nullptr;
  const char* stateFile = nullptr;
  bool window = false;
  int windowDelayMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--record") && i + 1 < argc) recordFile = argv[++i];
    else if (!std::strcmp(argv[i], "--state") && i + 1 < argc) stateFile = argv[++i];
    else if (!std::strcmp(argv[i], "--window")) window = true;
    else if (!std::strcmp(argv[i], "--window-delay") && i + 1 < argc) windowDelayMs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--ignore-term")) std::signal(SIGTERM, SIG_IGN);
  }
  if (recordFile) Record(recordFile, argc, argv);
  if (!window) {
    for (;;) ::pause();
  }

  QApplication app(argc, argv);
  StateWindow main(stateFile ? QString::fromLocal8Bit(stateFile) : QString());
  QTimer::singleShot(windowDelayMs, &main, [&main]() { mWindowToken::PublishWindowToken(&main); });
  return app.exec();
}
