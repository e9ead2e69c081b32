// Runs a test program in process and mount namespaces of its own, for tests
// of programs that end other processes by name (the monitor ends every stray
// back-end and chart viewer of the user) and that use the fixed map names of
// /dev/shm: inside, /proc shows only the test's own processes and /dev/shm is
// a private tmpfs, so a test can never end or disturb programs of the user or
// of other tests running at the same time.
//
// The program's main() calls EnterPrivateNamespace(argc, argv) first. The call
// re-executes the program under unshare(1) (user namespace too when not
// root); inside, the first process mounts the private /dev/shm, forks the
// test run and reaps every orphan (started programs are detached and become
// its children) until the run ends. unshare --kill-child takes the whole
// namespace down when the run is ended from outside (a CTest time-out).
#pragma once

namespace testsupport {

// Returns in the process that runs the tests (or when only listing them).
// False when no private namespace could be made: tests then skip themselves.
bool EnterPrivateNamespace(int argc, char* argv[]);
// What the last EnterPrivateNamespace found.
bool InPrivateNamespace();

}  // namespace testsupport
