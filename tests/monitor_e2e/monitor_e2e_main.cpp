// The tests run in a private process namespace: see private_namespace.h.
#include <gtest/gtest.h>

#include "tests/support/private_namespace.h"

int main(int argc, char* argv[]) {
  testsupport::EnterPrivateNamespace(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
