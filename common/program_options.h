// The command-line conventions that every program of the system keeps on top
// of its own words, answered before anything else starts (no application
// object, no window, no shared memory):
//   --help      the usage on standard output, exit code 0
//   --version   "<program> <version>" on standard output, exit code 0
//   --<other>   the usage on standard error, exit code 2
// Every other word is left to the program.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace mProgramOptions {

// The project's version, "major.minor.patch".
QString Version();

// nullopt: the program goes on with its start; otherwise it ends at once with
// this exit code. ownOptions are the program's own "--name" options (written
// without the dashes, "--name" or "--name=value" on the command line), which
// are left to it. help is the text of --help where it says more than the usage.
std::optional<int> AnswerStandardOptions(int argc, char** argv, const QString& program,
                                         const QString& usage,
                                         const QStringList& ownOptions = {},
                                         const QString& help = QString());

}  // namespace mProgramOptions
