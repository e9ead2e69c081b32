// The main() of test programs registered with orvane_add_test(... PRIVATE):
// programs that create a back-end window or start Quenta or Orvane. A back-end
// broadcasts its batteries' datagrams to 255.255.255.255 as soon as its slot's
// monitor-link record holds a port, so these programs run in network, process
// and mount namespaces of their own (see private_namespace.h): inside there is
// only the loopback interface, brought up with a route for the broadcast
// address, /dev/shm is a private tmpfs, and nothing sent can leave the machine.
// Where no such namespace can be made every test of the program skips with a
// message.
#pragma once

namespace testsupport {

// True in the process that runs the tests once the private network is in
// force: only loopback, up, with the broadcast route.
bool InPrivateNetwork();

}  // namespace testsupport
