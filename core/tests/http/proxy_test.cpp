/*
 * Runs the HTTP engine through a real tinyproxy process to show that a configured proxy, or one
 * taken from http_proxy, carries plain requests, and that https passes through it in a CONNECT
 * tunnel. Tinyproxy writes a configuration into a temporary tree, forks the proxy and waits until
 * its port accepts connections; the via handler echoes the Via header, so each test can tell
 * whether the proxy touched the request. An unreachable proxy shows up as a status 0 response with
 * a connect error.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "http/engine.hpp"
#include "support/http_server.hpp"
#include "support/temp_tree.hpp"

namespace korvane::http {
namespace {

using testing::HttpServer;
using testing::ReceivedRequest;
using testing::Reply;

// A real tinyproxy on a free loopback port, in the foreground, ended with its process.
class Tinyproxy {
 public:
  // The port is chosen first and written into the config, which lets only loopback clients in.
  Tinyproxy() : port_(testing::unused_port()) {
    tree_.write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                      "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nMaxClients 8\nLogLevel Critical\n");
    pid_ = ::fork();
    // In the child, exec replaces the process with tinyproxy; if exec returns, _exit ends the
    // child with 127 without running the parent's destructors or test teardown.
    if (pid_ == 0) {
      const std::string conf = (tree_ / "tinyproxy.conf").string();
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once it accepts a connection.
    for (int i = 0; i < 200; ++i) {
      // A fresh socket on each attempt; a socket whose connect failed is closed, not tried again.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port_);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached after 200 tries 10 ms apart, about two seconds; pid_ stays set, so the destructor
    // still ends the child.
    ADD_FAILURE() << "tinyproxy did not start";
  }
  // SIGTERM then waitpid, so the proxy is ended and reaped before tree_, holding its config, is
  // destroyed.
  ~Tinyproxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  testing::TempTree tree_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

model::ResolvedRequest get(std::string url) {
  model::ResolvedRequest r;
  r.name = "proxied";
  r.url = std::move(url);
  return r;
}

// Echoes the request's Via header, or direct when none came; the tests look for tinyproxy in it.
Reply via(const ReceivedRequest& r) { return Reply{.body = r.header("via").value_or("direct")}; }

TEST(Proxy, ConfiguredProxyCarriesHttpAndHttps) {
  Tinyproxy proxy;
  HttpServer plain(via);
  for (auto address : {proxy.address(), "http://" + proxy.address()}) {
    SCOPED_TRACE(address);
    auto engine = HttpProtocol::new_({.proxy = address});
    ASSERT_TRUE(engine) << engine.error().debug();
    auto got = engine->send(get(plain.url("/x")));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_NE(got->body.find("tinyproxy"), std::string::npos) << got->body;
  }

  testing::TempTree tree;
  testing::TestPki pki(tree.root());
  HttpServer secure(via, pki.server());
  // root_ca makes the engine trust the test PKI, so the handshake through the tunnel succeeds.
  auto engine = HttpProtocol::new_({.proxy = proxy.address(), .root_ca = pki.ca_certificate});
  ASSERT_TRUE(engine);
  auto got = engine->send(get(secure.url("/s")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  // Through a CONNECT tunnel the proxy cannot add its header.
  EXPECT_EQ(got->body, "direct");
}

TEST(Proxy, EnvironmentProxyServesAnEngineWithoutOne) {
  Tinyproxy proxy;
  HttpServer plain(via);
  // keep and restore save the three variables and put them back, unset ones included.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto old_proxy = keep("http_proxy");
  auto old_no = keep("no_proxy");
  auto old_no_upper = keep("NO_PROXY");
  ::setenv("http_proxy", ("http://" + proxy.address()).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Both no_proxy spellings were removed so neither exempts the loopback server; this engine has
  // no proxy of its own and must take http_proxy.
  auto engine = HttpProtocol::new_({});
  auto got = engine->send(get(plain.url("/env")));
  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  };
  // Restored before any ASSERT, which would return early and leave the environment changed.
  restore("http_proxy", old_proxy);
  restore("no_proxy", old_no);
  restore("NO_PROXY", old_no_upper);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_NE(got->body.find("tinyproxy"), std::string::npos) << got->body;
}

TEST(Proxy, UnreachableProxyIsAConnectFailure) {
  // Nothing listens on the proxy port, so the target on port 9 is never reached.
  auto engine = HttpProtocol::new_({.proxy = "127.0.0.1:" + std::to_string(testing::unused_port())});
  ASSERT_TRUE(engine);
  auto got = engine->send(get("http://127.0.0.1:9/never"));
  // A failed exchange is still a response: status 0, and the error text names the refused
  // connection, here the proxy's.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 0);
  EXPECT_EQ(got->error, "connect: The connection was refused. Check the API address, port and whether the server is running.");
}

}  // namespace
}  // namespace korvane::http
