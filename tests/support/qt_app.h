// A QApplication for tests that need event loops, widgets or local sockets.
// GoogleTest's main does not make one; the first call does (offscreen, as
// every test runs), later calls return the same.
#pragma once

class QApplication;

namespace testsupport {

QApplication* EnsureQApplication();

}  // namespace testsupport
