#include "common/program_options.h"

#include <cstdio>

namespace mProgramOptions {

QString Version() { return QStringLiteral(ORVANE_VERSION_TEXT); }

std::optional<int> AnswerStandardOptions(int argc, char** argv, const QString& program,
                                         const QString& usage, const QStringList& ownOptions,
                                         const QString& help) {
  for (int i = 1; i < argc; ++i) {
    const QString word = QString::fromLocal8Bit(argv[i]);
    if (word == QLatin1String("--help")) {
      std::fputs(qPrintable(help.isEmpty() ? usage : help), stdout);
      return 0;
    }
    if (word == QLatin1String("--version")) {
      std::printf("%s %s\n", qPrintable(program), qPrintable(Version()));
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const QString word = QString::fromLocal8Bit(argv[i]);
    if (!word.startsWith(QLatin1String("--"))) continue;
    const QString name = word.mid(2).section(QLatin1Char('='), 0, 0);
    if (ownOptions.contains(name)) continue;
    std::fprintf(stderr, "%s: unknown option %s\n%s", qPrintable(program), qPrintable(word),
                 qPrintable(usage));
    return 2;
  }
  return std::nullopt;
}

}  // namespace mProgramOptions
