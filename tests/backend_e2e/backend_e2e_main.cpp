// Quenta broadcasts its batteries' datagrams on the port the monitor-link
// record holds, and these tests give it one: they run in network, process and
// mount namespaces of their own (see private_namespace.h), where nothing sent
// can leave the machine.
#include <gtest/gtest.h>

#include "tests/support/private_namespace.h"

int main(int argc, char* argv[]) {
  testsupport::EnterPrivateNamespace(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
