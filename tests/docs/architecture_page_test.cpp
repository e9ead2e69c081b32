// docs/architecture.md marks the names it relies on with a comment right
// after them: `Quenta`<!--program-->, `Orvane_MMap`<!--map-->,
// `ZyFleet.dat`<!--file-->, `Datalog`<!--table-->. Each must still occur in the
// source of the programs: a program as a CMake target or output name, the
// others as text (a "<...>" part of a marked name stands for a value and is
// not looked for).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "tests/support/test_env.h"

namespace {

using testsupport::SourcePath;

// The folders of the programs, the libraries and the scripts; not the tests,
// whose stand-ins would keep a name alive that the system lost.
const char* const kSourceFolders[] = {"platform", "common",       "charger_comm",     "charger_logging",
                                      "backend",  "monitor",      "chart_control",    "fleet",
                                      "chart_viewer", "tools",    "scripts"};

struct Source {
  QStringList cmakeFiles;
  QStringList codeFiles;
};

QString ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const Source& TheSource() {
  static const Source source = [] {
    Source s;
    s.cmakeFiles << ReadAll(SourcePath("CMakeLists.txt"));
    for (const char* folder : kSourceFolders) {
      QDirIterator it(SourcePath(folder), QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith("/CMakeLists.txt")) s.cmakeFiles << ReadAll(path);
        else if (QRegularExpression(R"(\.(cpp|h|sh|py|qrc)$)").match(path).hasMatch())
          s.codeFiles << ReadAll(path);
      }
    }
    return s;
  }();
  return source;
}

bool IsProgramTarget(const QString& name) {
  const QString n = QRegularExpression::escape(name);
  const QRegularExpression target(R"(add_(executable|library)\(\s*)" + n + R"([\s)])" +
                                  R"(|OUTPUT_NAME\s+)" + n + R"(\b)");
  for (const QString& text : TheSource().cmakeFiles)
    if (target.match(text).hasMatch()) return true;
  return false;
}

bool OccursInCode(const QString& name) {
  const QStringList pieces = name.split(QRegularExpression("<[^>]*>"), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return false;
  for (const QString& piece : pieces) {
    bool found = false;
    for (const QString& text : TheSource().codeFiles)
      if (text.contains(piece)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

TEST(ArchitecturePageTest, EveryMarkedNameOccursInTheSource) {
  const QString page = ReadAll(SourcePath("docs/architecture.md"));
  ASSERT_FALSE(page.isEmpty()) << "docs/architecture.md is missing";
  ASSERT_FALSE(TheSource().codeFiles.isEmpty());

  QHash<QString, int> kinds;
  const QRegularExpression marked(R"(`([^`\n]+)`<!--(program|map|file|table)-->)");
  for (auto m = marked.globalMatch(page); m.hasNext();) {
    const auto match = m.next();
    const QString name = match.captured(1);
    const QString kind = match.captured(2);
    ++kinds[kind];
    const bool found = kind == "program" ? IsProgramTarget(name) : OccursInCode(name);
    EXPECT_TRUE(found) << kind.toStdString() << " " << name.toStdString()
                       << " is marked on docs/architecture.md but no longer in the source";
  }
  // The page marks names of every kind: a markup that no longer matches
  // would otherwise check nothing.
  for (const char* kind : {"program", "map", "file", "table"})
    EXPECT_GT(kinds.value(kind), 0) << "no " << kind << " marked on docs/architecture.md";
}

// Every marker is one of the four kinds and sits right after a name.
TEST(ArchitecturePageTest, MarkersAreWellFormed) {
  const QString page = ReadAll(SourcePath("docs/architecture.md"));
  int markers = 0, good = 0;
  for (auto m = QRegularExpression(R"(<!--)").globalMatch(page); m.hasNext(); m.next()) ++markers;
  for (auto m = QRegularExpression(R"(`[^`\n]+`<!--(program|map|file|table)-->)").globalMatch(page);
       m.hasNext(); m.next())
    ++good;
  EXPECT_EQ(markers, good) << "a marker that is not a name in backticks followed by "
                              "<!--program-->, <!--map-->, <!--file--> or <!--table-->";
}

}  // namespace
