// How the monitor's start tells the failures of its database steps: nothing
// of the start waits for a person. For the life of the scope each failure is
// shown without waiting for it, once per operation (its first text), above
// the monitor's window; a step on a file that failed to open, which fails on
// the closed table, goes to stderr only, as does an operation told already.
// The way failures were told before comes back at the end of the scope.
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <cstdio>

#include "common/local_db.h"
#include "common/ui_services.h"

class StartErrors {
 public:
  explicit StartErrors(QWidget* above) : before_(localdb::CurrentErrorSink()), above_(above) {
    localdb::SetErrorSink([this](const QString& message) { Tell(message); });
  }
  ~StartErrors() { localdb::SetErrorSink(before_); }
  StartErrors(const StartErrors&) = delete;
  StartErrors& operator=(const StartErrors&) = delete;

 private:
  void Tell(const QString& message) {
    // "Error in <operation>: ...": the operation is what is told once.
    const QString operation = message.section(QStringLiteral(": "), 0, 0);
    if (message.contains(localdb::kClosedText) || told_.contains(operation)) {
      std::fprintf(stderr, "[%s] %s\n", qPrintable(mUi::ProgramTitle()), qPrintable(message));
      return;
    }
    told_.insert(operation);
    mUi::ShowModeless(message, mUi::Icon::Exclamation, QString(), above_);
  }

  localdb::ErrorSink before_;
  QPointer<QWidget> above_;
  QSet<QString> told_;
};
