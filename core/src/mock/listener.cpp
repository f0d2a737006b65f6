#include "mock/listener.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mock/handler.hpp"
#include "mock/running.hpp"
#include "mock/serve.hpp"
#include "text/ascii.hpp"

namespace korvane::mock::listener {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Forwarding and recording block on the HTTP client and the disk; they run here, process-wide,
// like an async runtime's blocking pool. Never destroyed, so the process does not wait at exit
// for an exchange still in progress.
asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(32);
  return *pool;
}

// Bytes read and dropped after a refused body so that the client sees the reply, not a reset.
constexpr std::uint64_t kDrainLimit = std::uint64_t{64} << 20;
constexpr auto kDrainTime = std::chrono::seconds(10);

class Session;

// One serving thread's I/O context and the connections it serves. Everything here but the
// context is touched only on that thread (or once the thread has ended), so a connection costs
// no shared lock.
struct Lane {
  std::unordered_set<Session*> sessions;
  // Connections waiting for their next request, the longest waiting first.
  std::list<Session*> idle;
  std::size_t idle_limit = 1;
  // Set at a stop: no new request is read, the exchanges in progress are finished.
  bool stopping = false;
  // Last: its handlers, destroyed with it, may still hold connections that leave the lists.
  asio::io_context io{1};
};

// What the listener's sessions share. A session holds it, so the I/O contexts outlive every
// socket.
struct Core {
  std::deque<Lane> lanes;  // the first also holds the listening socket
  std::shared_ptr<MockState> state;
  ServerOptions options;

  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;  // serving threads that have not returned

  // Connections accepted and not yet gone, on every lane, and how many may be open at once.
  std::atomic<std::size_t> open{0};
  std::size_t open_limit = std::numeric_limits<std::size_t>::max();
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Core> core, Lane& lane, tcp::socket socket)
      : core_(std::move(core)), lane_(lane), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    core_->open.fetch_add(1, std::memory_order_relaxed);
  }

  ~Session() {
    leave_idle();
    lane_.sessions.erase(this);
    core_->open.fetch_sub(1, std::memory_order_relaxed);
  }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->lane_.sessions.insert(self.get());
      // Idle connections are bounded: the newcomer may well carry a request, the longest idle
      // one most likely carries none.
      while (self->lane_.idle.size() >= self->lane_.idle_limit) self->lane_.idle.front()->close();
      self->read_head();
    });
  }

  // Runs on the session's thread.
  void close() {
    leave_idle();
    closed_ = true;
    timer_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // At a stop: a connection between requests closes now; one whose request has been read is
  // answered first and closes after its reply.
  void stop_serving() {
    if (!in_exchange_) close();
  }

  auto executor() { return stream_.get_executor(); }

 private:
  const MockState& state() const { return *core_->state; }

  void read_head() {
    if (closed_) return;
    if (lane_.stopping) return close();
    enter_idle();
    parser_.emplace();
    parser_->header_limit(64 * 1024);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // the size is judged once the head is in
    stream_.expires_after(core_->options.header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    leave_idle();
    if (ec) {
      if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        refuse_malformed(ec == bhttp::error::header_limit ? 431 : 400);
      } else {
        close();
      }
      return;
    }
    const auto& message = parser_->get();
    if (!body_length_known(message)) return refuse_malformed(400);
    in_exchange_ = true;
    start_ = std::chrono::steady_clock::now();
    head_ = server::RequestHead{};
    head_.method = std::string(message.method_string());
    head_.target = std::string(message.target());
    HeaderPairs raw;
    for (const auto& field : message) raw.emplace_back(std::string(field.name_string()), std::string(field.value()));
    head_.headers = capture::header_map(raw);
    keep_alive_ = message.keep_alive();
    drain_ = false;
    body_.clear();
    labels_ = server::Reply{};

    if (!server::host_allowed(head_.headers)) {
      reply_ = server::error_reply(403, "host_not_allowed", "requests must use localhost or an IP address as host",
                                   Source::Error);
      if (!parser_->is_done()) refuse_body();
      return finish_reply();
    }
    config_ = core_->state->config();
    const auto length = parser_->content_length();
    if (length && *length > kMaxRequestBody) {
      reply_ = body_too_large();
      refuse_body();
      return finish_reply();
    }
    if (parser_->is_done()) return after_body();
    parser_->body_limit(kMaxRequestBody);
    const auto expect = std::find_if(head_.headers.begin(), head_.headers.end(),
                                     [](const auto& h) { return h.first == "expect"; });
    if (expect != head_.headers.end() && text::ascii_iequals(expect->second, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(core_->options.body_timeout);
      asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    if (closed_) return;
    stream_.expires_after(core_->options.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec) {
      body_.clear();
      reply_ = body_too_large();
      if (ec == bhttp::error::body_limit) {
        refuse_body();
      } else {
        keep_alive_ = false;
      }
      return finish_reply();
    }
    body_ = std::move(parser_->get().body());
    after_body();
  }

  static server::Reply body_too_large() {
    return server::error_reply(413, "body_too_large", "request body exceeds 32 MB", Source::Error);
  }

  // The rest of a body that is not read is dropped after the reply, and the connection ends.
  void refuse_body() {
    drain_ = true;
    keep_alive_ = false;
  }

  void after_body() {
    const auto wait = server::latency(*config_, fake::thread_random());
    if (wait.count() <= 0) return decide();
    if (closed_) return;
    stream_.expires_never();
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->decide();
    });
  }

  void decide() {
    auto decision = server::decide(state(), *config_, head_, fake::thread_random());
    if (!decision.forward) {
      reply_ = std::move(decision.reply);
      return finish_reply();
    }
    labels_ = std::move(decision.reply);
    auto plan = std::move(*decision.forward);
    blocking([plan = std::move(plan)](Session& s) { return server::proxy_reply(s.state(), plan, s.head_, s.body_); },
             [](Session& s, server::Reply reply) {
               reply.route = s.labels_.route;
               reply.request_path = s.labels_.request_path;
               s.reply_ = std::move(reply);
               s.finish_reply();
             });
  }

  void finish_reply() {
    auto exchange = server::traffic_record(state(), head_, body_, reply_, std::chrono::steady_clock::now() - start_);
    if (!server::records_automatically(state(), exchange)) return respond(std::move(exchange));
    blocking(
        [exchange = std::move(exchange)](Session& s) mutable {
          server::record_automatically(*s.core_->state, exchange);
          return std::move(exchange);
        },
        [](Session& s, capture::Exchange recorded) { s.respond(std::move(recorded)); });
  }

  void respond(capture::Exchange exchange) {
    core_->state->publish(exchange);
    if (closed_) return;
    const server::WireResponse wire = server::build_response(reply_);
    try {
      fill_response(wire);
    } catch (const std::exception&) {
      fill_response(server::WireResponse{500, {}, R"({"code":"mock_error","message":"cannot build response"})"});
    }
    write_response();
  }

  void fill_response(const server::WireResponse& wire) {
    response_ = {};
    response_.version(11);
    response_.result(wire.status);
    for (const auto& [name, value] : wire.headers) response_.insert(name, value);
    response_.keep_alive(keep_alive_ && !lane_.stopping);
    // These statuses carry no body on the wire (the traffic record keeps the reply's).
    const bool bodiless = wire.status < 200 || wire.status == 204 || wire.status == 304;
    if (bodiless) return;
    if (head_.method == "HEAD") {
      response_.content_length(wire.body.size());
    } else {
      response_.body() = wire.body;
      response_.prepare_payload();
    }
  }

  void write_response() {
    stream_.expires_after(core_->options.body_timeout);
    serializer_.emplace(response_);
    if (head_.method == "HEAD") serializer_->split(true);
    const auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); };
    if (head_.method == "HEAD") {
      bhttp::async_write_header(stream_, *serializer_, done);
    } else {
      bhttp::async_write(stream_, *serializer_, done);
    }
  }

  void on_write(beast::error_code ec) {
    serializer_.reset();
    in_exchange_ = false;
    if (ec || closed_) return close();
    if (drain_) return drain();
    if (!keep_alive_ || lane_.stopping) return end_gracefully();
    read_head();
  }

  void end_gracefully() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    close();
  }

  // Stops sending and reads what the client still sends until it closes, for a while.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = 0;
    stream_.expires_after(kDrainTime);
    drain_more();
  }

  void drain_more() {
    if (closed_) return;
    scratch_.resize(64 * 1024);
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->close();
      self->drain_more();
    });
  }

  void refuse_malformed(unsigned status) {
    keep_alive_ = false;
    static const std::string k400 = "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    static const std::string k431 =
        "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    stream_.expires_after(core_->options.header_timeout);
    asio::async_write(stream_, asio::buffer(status == 431 ? k431 : k400),
                      [self = shared_from_this()](beast::error_code, std::size_t) { self->drain(); });
  }

  // A request whose body length cannot be told from its head (a transfer coding list that does
  // not end in chunked, and no Content-Length beside it) is refused rather than read as bodiless:
  // its body would otherwise be answered as the next request.
  static bool body_length_known(const bhttp::request_parser<bhttp::string_body>::value_type& message) {
    std::string_view last;
    bool present = false;
    const auto [first, end] = message.equal_range(bhttp::field::transfer_encoding);
    for (auto field = first; field != end; ++field) {
      present = true;
      for (const auto& coding : bhttp::token_list(field->value())) last = std::string_view(coding.data(), coding.size());
    }
    return !present || text::ascii_iequals(last, "chunked");
  }

  void enter_idle() {
    if (idle_at_) return;
    idle_at_ = lane_.idle.insert(lane_.idle.end(), this);
  }

  void leave_idle() {
    if (!idle_at_) return;
    lane_.idle.erase(*idle_at_);
    idle_at_.reset();
  }

  // Runs `work` on the blocking pool and `then` with its result back on this session's thread,
  // which is kept serving meanwhile (a stop waits for it).
  template <class Work, class Then>
  void blocking(Work work, Then then) {
    asio::post(blocking_pool(), [self = shared_from_this(), busy = asio::make_work_guard(lane_.io), work = std::move(work),
                                 then = std::move(then)]() mutable {
      auto result = work(*self);
      auto executor = self->executor();
      asio::post(executor, [self = std::move(self), then = std::move(then), result = std::move(result)]() mutable {
        then(*self, std::move(result));
      });
      busy.reset();
    });
  }

  std::shared_ptr<Core> core_;  // first: released last
  Lane& lane_;
  std::optional<std::list<Session*>::iterator> idle_at_;
  bool in_exchange_ = false;  // from a request's head until its reply is written
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  std::vector<char> scratch_;
  std::uint64_t drained_ = 0;
  bool closed_ = false;

  std::chrono::steady_clock::time_point start_;
  server::RequestHead head_;
  std::string body_;
  std::shared_ptr<const server::Config> config_;
  server::Reply labels_;
  server::Reply reply_;
  bool keep_alive_ = true;
  bool drain_ = false;
};

// The cores this process may run on (its affinity), so that a pinned process gets one thread.
unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Asks for short time slices for a serving thread. Where it shares a core with the window and the
// web view, a request that comes in while one of them runs then waits less for its turn; the core
// is shared as fairly as before. Kernels that cannot are left as they are.
void ask_for_short_slices() {
#if defined(__linux__) && defined(SYS_sched_setattr)
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = nice;  // kept: the call sets it too
  attr.runtime = 100'000;  // ns, the shortest slice asked for
  syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

// The open files the process may have.
std::size_t open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
  return static_cast<std::size_t>(std::min<rlim_t>(soft, rlim_t{1} << 20));
}

// Idle connections kept at most, across all threads: half the open files the process may have,
// so that the rest of the application and the connections carrying requests always find one.
std::size_t idle_connection_limit() {
  return std::clamp<std::size_t>(open_file_limit() / 2, 8, std::size_t{1} << 16);
}

// Connections open at most, idle or not: a flood is accepted faster than the serving threads
// close idle ones, and the rest of the application keeps a quarter of the open files whatever comes.
std::size_t open_connection_limit() {
  return std::max<std::size_t>(open_file_limit() / 4 * 3, idle_connection_limit() + 8);
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

}  // namespace

struct Listener::Impl {
  std::shared_ptr<Core> core = make_core();
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer retry{core->lanes.front().io};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::size_t next = 0;
  std::uint16_t port = 0;
  bool stopped = false;

  static std::shared_ptr<Core> make_core() {
    auto core = std::make_shared<Core>();
    core->lanes.emplace_back();
    return core;
  }

  // The longest idle connection of every lane closes, each on its own thread.
  void make_room() {
    for (auto& l : core->lanes) {
      asio::post(l.io, [&l] {
        if (!l.idle.empty()) l.idle.front()->close();
      });
    }
  }

  void accept_later(std::chrono::milliseconds wait) {
    retry.expires_after(wait);
    retry.async_wait([this](beast::error_code e) {
      if (!e && acceptor->is_open()) accept();
    });
  }

  void accept() {
    // At the limit the next connection waits in the backlog until an idle one has made room.
    if (core->open.load(std::memory_order_relaxed) >= core->open_limit) {
      make_room();
      return accept_later(std::chrono::milliseconds(2));
    }
    auto& lane = core->lanes[next++ % core->lanes.size()];
    acceptor->async_accept(lane.io.get_executor(), [this, &lane](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (ec) {
        // Out of descriptors: idle connections make room; then try again shortly instead of spinning.
        if (out_of_descriptors(ec)) make_room();
        return accept_later(std::chrono::milliseconds(20));
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(core, lane, std::move(socket))->start();
      accept();
    });
  }

  // Runs `act` on every connection of every lane, each on its own thread.
  template <class Act>
  void each_session(Act act) {
    for (auto& lane : core->lanes) {
      asio::post(lane.io, [&lane, act] {
        std::vector<std::shared_ptr<Session>> open;
        open.reserve(lane.sessions.size());
        for (auto* s : lane.sessions) {
          if (auto held = s->weak_from_this().lock()) open.push_back(std::move(held));
        }
        for (auto& s : open) act(*s);
      });
    }
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { stop(); }

std::expected<std::shared_ptr<Listener>, AppError> Listener::bind(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  const auto failed = [&](const beast::error_code& ec) {
    return std::unexpected(AppError::with_detail("mock_error", "cannot bind port " + std::to_string(port),
                                                 io_error_text(std::error_code(ec.value(), std::system_category()))));
  };
  beast::error_code ec;
  tcp::acceptor acceptor(impl->core->lanes.front().io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed(ec);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return failed(ec);
  acceptor.bind(endpoint, ec);
  if (ec) return failed(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(ec);
  acceptor.non_blocking(true, ec);
  if (ec) {
    return std::unexpected(AppError::with_detail("mock_error", "cannot configure listener",
                                                 io_error_text(std::error_code(ec.value(), std::system_category()))));
  }
  const auto local = acceptor.local_endpoint(ec);
  if (ec) {
    return std::unexpected(AppError::with_detail("mock_error", "cannot read listener address",
                                                 io_error_text(std::error_code(ec.value(), std::system_category()))));
  }
  impl->port = local.port();
  impl->acceptor.emplace(std::move(acceptor));
  return std::shared_ptr<Listener>(new Listener(std::move(impl)));
}

std::uint16_t Listener::port() const { return impl_->port; }

void Listener::start(std::shared_ptr<MockState> state, const ServerOptions& options) {
  auto& core = *impl_->core;
  core.state = std::move(state);
  core.options = options;
  const unsigned threads = options.threads != 0 ? options.threads : std::clamp(usable_cores(), 1u, 8u);
  while (core.lanes.size() < threads) core.lanes.emplace_back();
  const std::size_t idle = std::max<std::size_t>(1, idle_connection_limit() / core.lanes.size());
  core.open_limit = open_connection_limit();
  for (auto& lane : core.lanes) {
    lane.idle_limit = idle;
    impl_->guards.push_back(asio::make_work_guard(lane.io));
  }
  impl_->accept();
  core.running = core.lanes.size();
  for (auto& lane : core.lanes) {
    impl_->threads.emplace_back([core = impl_->core, &lane] {
      ask_for_short_slices();
      lane.io.run();
      {
        std::lock_guard lock(core->mutex);
        --core->running;
      }
      core->ended.notify_all();
    });
  }
}

void Listener::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  auto& core = *impl_->core;
  if (impl_->threads.empty()) {
    beast::error_code ignored;
    impl_->acceptor->close(ignored);
    return;
  }
  // No new connection from now on. The acceptor is closed on its own thread, like every
  // connection.
  asio::post(core.lanes.front().io, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor->close(ignored);
    impl->retry.cancel();
  });
  for (auto& lane : core.lanes) asio::post(lane.io, [&lane] { lane.stopping = true; });
  impl_->each_session([](Session& s) { s.stop_serving(); });
  // Each thread ends once its connections have closed and no exchange of it is being forwarded
  // or recorded. A caller whose request was read gets its answer: one that is told nothing
  // might send it again, and a forwarded one has already reached the upstream.
  impl_->guards.clear();
  const auto self = std::this_thread::get_id();
  const bool inside = std::any_of(impl_->threads.begin(), impl_->threads.end(),
                                  [&](const std::thread& t) { return t.get_id() == self; });
  if (!inside) {
    std::unique_lock lock(core.mutex);
    const bool quiet = core.ended.wait_for(lock, core.options.stop_grace, [&] { return core.running == 0; });
    lock.unlock();
    if (!quiet) impl_->each_session([](Session& s) { s.close(); });
  }
  for (auto& t : impl_->threads) {
    if (t.get_id() == self) {
      t.detach();
    } else {
      t.join();
    }
  }
  impl_->threads.clear();
  // Work handed back just before the stop, run here so that nothing stays queued.
  if (!inside) {
    for (auto& lane : core.lanes) {
      lane.io.restart();
      lane.io.poll();
    }
  }
}

}  // namespace korvane::mock::listener
