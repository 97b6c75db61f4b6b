/*
 * Plays the proxy's side of a SOCKS5 conversation for each connection the loopback listener hands
 * over. The steps run in protocol order in carry: method choice, optional login, CONNECT request,
 * outgoing connection, reply, then relay until an end closes or the listener stops. Failure at a
 * step ends the conversation by returning, and the listener's callback then closes the client's
 * socket. Connections share one State, which the tests read through targets and refused.
 */
#include "tests/support/fake_socks.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/support/listener.hpp"

namespace tolmar::test {

// The lock guards targets and refused. The login is set before the server starts and does not
// change afterwards, so connections read it without the lock.
struct FakeSocks5::State {
  mutable std::mutex lock;
  std::optional<std::pair<std::string, std::string>> login;
  std::vector<std::string> targets;
  int refused = 0;
};

struct FakeSocks5::Server {
  Loopback loop;
  explicit Server(Loopback::Serve serve) : loop(std::move(serve)) {}
};

namespace {

int connect_to(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in turn and stops at the first that connects; if none does, fd
  // ends as -1.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(int a, int b, const Loopback& loop) {
  char buf[16384];
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!loop.stopping()) {
    // The 50 ms limit lets an idle relay notice that the listener is stopping.
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::recv(p[i].fd, buf, sizeof buf, 0);
      // What came from one socket goes to the other: index 1 - i turns 0 into 1 and 1 into 0.
      if (got <= 0 || !write_all(p[1 - i].fd, buf, static_cast<std::size_t>(got))) return;
    }
  }
}

// One client: the greeting, the login when one is asked, the CONNECT, the relay.
void carry(FakeSocks5::State& st, Loopback& loop, int fd) {
  unsigned char head[2];
  if (!read_exactly(fd, head, 2) || head[0] != 5) return;
  std::vector<unsigned char> methods(head[1]);
  if (!read_exactly(fd, methods.data(), methods.size())) return;
  // Method 2 is user name and password, 0 is no login. A client that does not offer the wanted one
  // gets 0xFF and is dropped, without adding to refused.
  const unsigned char wanted = st.login ? 2 : 0;
  const bool offered = std::find(methods.begin(), methods.end(), wanted) != methods.end();
  const unsigned char choice[2] = {5, offered ? wanted : static_cast<unsigned char>(0xFF)};
  if (!write_all(fd, choice, 2) || !offered) return;
  if (st.login) {
    unsigned char ver_len[2];
    if (!read_exactly(fd, ver_len, 2)) return;
    std::string user(ver_len[1], '\0');
    unsigned char plen = 0;
    if (!read_exactly(fd, user.data(), user.size()) || !read_exactly(fd, &plen, 1)) return;
    std::string pass(plen, '\0');
    if (!read_exactly(fd, pass.data(), pass.size())) return;
    const bool good = user == st.login->first && pass == st.login->second;
    if (!good) {
      // Counted before the status is sent, so a client that has seen the refusal already finds it
      // in the count.
      std::lock_guard l(st.lock);
      ++st.refused;
    }
    const unsigned char status[2] = {1, static_cast<unsigned char>(good ? 0 : 1)};
    if (!write_all(fd, status, 2) || !good) return;
  }
  unsigned char req[4];
  if (!read_exactly(fd, req, 4) || req[0] != 5 || req[1] != 1) return;
  std::string host;
  if (req[3] == 1 || req[3] == 4) {
    unsigned char addr[16];
    const std::size_t n = req[3] == 1 ? 4 : 16;
    if (!read_exactly(fd, addr, n)) return;
    char text[INET6_ADDRSTRLEN];
    ::inet_ntop(req[3] == 1 ? AF_INET : AF_INET6, addr, text, sizeof text);
    host = text;
  } else if (req[3] == 3) {
    unsigned char len = 0;
    if (!read_exactly(fd, &len, 1)) return;
    host.assign(len, '\0');
    if (!read_exactly(fd, host.data(), len)) return;
  } else {
    return;
  }
  unsigned char port_bytes[2];
  if (!read_exactly(fd, port_bytes, 2)) return;
  // The port comes high byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080.
  const int port = port_bytes[0] << 8 | port_bytes[1];
  const int out = connect_to(host, port);
  if (out >= 0) {
    std::lock_guard l(st.lock);
    // Recorded only once the outgoing connection stands, and before the reply, so a test sees the
    // target as soon as its client is told of success.
    st.targets.push_back(host + ":" + std::to_string(port));
  }
  // Reply: succeeded (0) or connection refused (5), bound to 0.0.0.0:0.
  const unsigned char reply[10] = {
      5, static_cast<unsigned char>(out >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
  if (!write_all(fd, reply, sizeof reply) || out < 0) {
    if (out >= 0) ::close(out);
    return;
  }
  relay(fd, out, loop);
  ::close(out);
}

}  // namespace

FakeSocks5::FakeSocks5(std::optional<std::pair<std::string, std::string>> login)
    : state_(std::make_shared<State>()) {
  state_->login = std::move(login);
  std::shared_ptr<State> state = state_;
  // The callback holds its own reference to the state, so the state lasts as long as the callback
  // does.
  server_ = std::make_unique<Server>([state](Loopback& loop, int fd) {
    carry(*state, loop, fd);
    loop.close_connection(fd);
  });
}

// Stops the server while the rest of the object is still whole.
FakeSocks5::~FakeSocks5() { server_.reset(); }

int FakeSocks5::port() const { return server_->loop.port(); }

std::string FakeSocks5::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> FakeSocks5::targets() const {
  std::lock_guard l(state_->lock);
  return state_->targets;
}

int FakeSocks5::refused() const {
  std::lock_guard l(state_->lock);
  return state_->refused;
}

}  // namespace tolmar::test
