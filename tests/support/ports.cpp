/*
 * Occupies loopback ports by binding sockets to them, and finds a run of free neighbouring ports
 * by trying to bind them one after another. The ports of a run are let go again, so they were free
 * when tried but are not reserved.
 */
#include "ports.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace tolmar::test {

HeldPort::HeldPort(int port, bool listening)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (!listening || ::listen(fd_, 4) == 0);
}

HeldPort::~HeldPort() { release(); }

void HeldPort::release() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second release, or the destructor after one, do nothing.
  fd_ = -1;
}

int free_run(int n) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = std::uniform_int_distribution<int>(30000, 59000)(random);
    bool all = true;
    // The temporary gives its port back at the end of the statement, and the first taken port ends
    // the run.
    for (int p = base; p < base + n && all; ++p) all = HeldPort(p).ok();
    if (all) return base;
  }
  ADD_FAILURE() << "no run of free ports";
  // ADD_FAILURE does not end the test, so the caller goes on with 0.
  return 0;
}

}  // namespace tolmar::test
