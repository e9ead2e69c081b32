/*
 * Answers the shared options before a program starts. The first pass looks at every word for help
 * or version and ends the program with exit code 0, so "--bogus --help" prints the help instead of
 * an error. Only then does a second pass refuse the first "--" word that is not one of the
 * program's own.
 */
#include "common/program_options.h"

#include <cstdio>

namespace mProgramOptions {

QString Version() { return QStringLiteral(ORVANE_VERSION_TEXT); }

int RefuseUnknownOption(const QString& program, const QString& word, const QString& usage) {
  std::fprintf(stderr, "%s: unknown option %s\n%s", qPrintable(program), qPrintable(word),
               qPrintable(usage));
  return 2;
}

std::optional<int> AnswerStandardOptions(int argc, char** argv, const QString& program,
                                         const QString& usage, const QStringList& ownOptions,
                                         const QString& help, OneDash oneDash) {
  const bool shortVersion = oneDash == OneDash::HelpAndVersion;
  for (int i = 1; i < argc; ++i) {
    const QString word = QString::fromLocal8Bit(argv[i]);
    if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
      std::fputs(qPrintable(help.isEmpty() ? usage : help), stdout);
      return 0;
    }
    if (word == QLatin1String("--version") || (shortVersion && word == QLatin1String("-V"))) {
      std::printf("%s %s\n", qPrintable(program), qPrintable(Version()));
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const QString word = QString::fromLocal8Bit(argv[i]);
    // Words with one dash and plain words are left to the program here.
    if (!word.startsWith(QLatin1String("--"))) continue;
    // The name is the text between "--" and the first "=", so "--log=x" is checked as "log". A
    // bare "--" gives an empty name and is refused.
    const QString name = word.mid(2).section(QLatin1Char('='), 0, 0);
    if (ownOptions.contains(name)) continue;
    return RefuseUnknownOption(program, word, usage);
  }
  return std::nullopt;
}

}  // namespace mProgramOptions
