#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/texts.hpp"
#include "net/tls_stream.hpp"
#include "support/scripted_peer.hpp"
#include "support/test_ca.hpp"

namespace qs::net {
namespace {

// A socketpair: the test writes on `peer`, the stream reads the other end.
struct Pair {
  int peer = -1;
  std::unique_ptr<TlsStream> stream;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[0];
    stream = TlsStream::adopt(fds[1]);
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void write(const std::string& s) { ASSERT_EQ(::write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void hang_up() {
    ::close(peer);
    peer = -1;
  }
};

template <class F>
NetError net_error_of(F&& f) {
  try {
    f();
  } catch (const NetError& e) {
    return e;
  }
  ADD_FAILURE() << "no NetError thrown";
  return NetError(NetError::Kind::Io, "");
}

// A loopback port that nobody listens on.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(TlsStream, LinesAndExactReads) {
  Pair p;
  p.write("first line\r\nsecond\nbinary:");
  EXPECT_EQ(p.stream->read_line(), "first line\r\n");
  EXPECT_EQ(p.stream->read_line(), "second\n");
  std::string out = "pre-";
  std::thread writer([&] { p.write(std::string(200'000, 'x') + "tail\r\n"); });
  p.stream->read_exact(7 + 200'000, out);  // part buffered, the rest read straight in
  writer.join();
  EXPECT_EQ(out, "pre-binary:" + std::string(200'000, 'x'));
  EXPECT_EQ(p.stream->read_line(), "tail\r\n");
}

TEST(TlsStream, StreamConditions) {
  struct Case {
    const char* name;
    std::string sent;
    bool hang_up;
    NetError::Kind kind;
  } cases[] = {
      {"closed_before_line_end", "partial", true, NetError::Kind::Closed},
      {"closed_at_once", "", true, NetError::Kind::Closed},
      {"line_too_long", std::string(100, 'a') + "\r\n", false, NetError::Kind::Protocol},
      {"line_too_long_without_end", std::string(100, 'a'), false, NetError::Kind::Protocol},
      {"silence_times_out", "", false, NetError::Kind::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.stream->set_read_timeout(std::chrono::milliseconds(200));
    if (!c.sent.empty()) p.write(c.sent);
    if (c.hang_up) p.hang_up();
    auto e = net_error_of([&] { p.stream->read_line(64); });
    EXPECT_EQ(e.kind(), c.kind);
  }
}

TEST(TlsStream, ConnectReportsTheSystemsText) {
  auto e = net_error_of([&] { TlsStream::connect("127.0.0.1", closed_port()); });
  EXPECT_EQ(e.kind(), NetError::Kind::Connect);
  EXPECT_EQ(std::string(e.what()), "Connection refused (os error 111)");
}

TEST(TlsStream, ConnectsAndTalksOverLoopback) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server([&] {
    int c = ::accept(listener, nullptr, nullptr);
    const char hello[] = "* OK hi\r\n";
    ::write(c, hello, sizeof hello - 1);
    char buf[16];
    ssize_t n = ::read(c, buf, sizeof buf);
    ::write(c, buf, n > 0 ? static_cast<size_t>(n) : 0);
    ::close(c);
  });
  auto s = TlsStream::connect("localhost", ntohs(a.sin_port));
  EXPECT_EQ(s->read_line(), "* OK hi\r\n");
  s->write_all("echo\r\n");
  EXPECT_EQ(s->read_line(), "echo\r\n");
  server.join();
  ::close(listener);
}

TEST(TlsStream, AbortStopsABlockedReadAndOutlivesTheStream) {
  Pair p;
  StreamAborter aborter = p.stream->abort_handle();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    aborter.abort();
  });
  auto e = net_error_of([&] { p.stream->read_line(); });
  EXPECT_EQ(e.kind(), NetError::Kind::Aborted);
  stopper.join();
  p.stream.reset();
  aborter.abort();  // the stream is gone: nothing happens
}

// OpenSSL writes with write(2): a peer gone mid-write must give an error, not a SIGPIPE that
// ends the program.
TEST(TlsStream, WritingToAVanishedTlsPeerFailsQuietly) {
  test::TestCa::instance();
  test::ScriptedPeer peer;
  peer.starttls().hang_up();
  peer.start();
  auto s = TlsStream::connect("localhost", static_cast<std::uint16_t>(peer.port()));
  TlsClientConfig tls(false);
  s->start_tls(tls, "localhost");
  EXPECT_TRUE(peer.finish());
  const std::string block(64 * 1024, 'x');
  auto e = net_error_of([&] {
    for (int i = 0; i < 1000; ++i) {
      s->write_all(block);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_TRUE(e.kind() == NetError::Kind::Io || e.kind() == NetError::Kind::Closed || e.kind() == NetError::Kind::Tls)
      << e.what();
}

TEST(TlsStream, TlsConfigBuildsForBothSettings) {
  EXPECT_NO_THROW(TlsClientConfig(false));
  EXPECT_NO_THROW(TlsClientConfig(true));
}

}  // namespace
}  // namespace qs::net
