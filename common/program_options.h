// The command-line conventions that every program of the system keeps on top
// of its own words, answered before anything else starts (no application
// object, no window, no shared memory):
//   -h, --help      the usage on standard output, exit code 0
//   -V, --version   "<program> <version>" on standard output, exit code 0
//                   (-V only where the program gives it no other meaning)
//   --<other>       "<program>: unknown option --<other>" and the usage on
//                   standard error, exit code 2
// Every other word is left to the program; a program whose own parser finds
// an unknown option says so in the same words (RefuseUnknownOption).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace mProgramOptions {

// The project's version, "major.minor.patch".
QString Version();

// The one-dash words answered here; every other such word is the program's.
enum class OneDash {
  // -h only: the monitor, whose command line is a free text of which only
  // "DEBUG" means something, and -V is one more word it ignores.
  HelpOnly,
  // -h and -V.
  HelpAndVersion,
};

// nullopt: the program goes on with its start; otherwise it ends at once with
// this exit code. ownOptions are the program's own "--name" options (written
// without the dashes, "--name" or "--name=value" on the command line), which
// are left to it. help is the text of --help where it says more than the usage.
std::optional<int> AnswerStandardOptions(int argc, char** argv, const QString& program,
                                         const QString& usage,
                                         const QStringList& ownOptions = {},
                                         const QString& help = QString(),
                                         OneDash oneDash = OneDash::HelpAndVersion);

// Says that word is an unknown option of program, in the wording of every
// program, with the usage; returns the exit code 2.
int RefuseUnknownOption(const QString& program, const QString& word, const QString& usage);

}  // namespace mProgramOptions
