// The HTTP server on Boost.Beast: accepting, reading requests, the three
// pools routes run on, event streams and shutting down. Over 500 lines on
// purpose: it is the one file that includes Beast and Asio, which keeps
// their heavy headers out of every other compilation.
#include "http/server.hpp"
#include "core/memory.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/contained_file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/event_stream.hpp"
#include "http/peer_account.hpp"
#include "http/range.hpp"

namespace zelko::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A body that sends one byte range of an open file in 64 KiB pieces.
struct RangeFileBody {
  // Owns the open file; offset and length must be set before the message is prepared, because the
  // announced Content-Length comes from them.
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t size(const value_type& body) { return body.length; }

  // Beast calls init() once and then get() until it returns none or a pair whose second value is
  // false. Each piece points into buf_, so it is valid only until the next get().
  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(bhttp::header<isRequest, Fields>&, value_type& body)
        : body_(body), remaining_(body.length) {}

    void init(beast::error_code& ec) { body_.file.seek(body_.offset, ec); }

    // A length of 100000 gives a piece of 65536 bytes with "more" set, then one of 34464 without
    // it. A short read is fine: remaining_ falls only by what was really read.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buf_.size()));
      // Reached at once for an empty file, which has no piece to send.
      if (want == 0) {
        ec = {};
        return boost::none;
      }
      const std::size_t got = body_.file.read(buf_.data(), want, ec);
      if (ec) return boost::none;
      if (got == 0) {
        // The head has already promised the full length, so the write has to fail; write() then
        // closes the connection instead of reusing it.
        ec = bhttp::error::short_read;  // the file shrank under us
        return boost::none;
      }
      remaining_ -= got;
      return {{const_buffers_type(buf_.data(), got), remaining_ > 0}};
    }

   private:
    value_type& body_;
    std::uint64_t remaining_;
    std::array<char, 65536> buf_{};
  };
};

}  // namespace

// Owns the event loop, the listening socket and the three pools. One thread runs the loop, and
// connections use no locks because their state is touched only there; pool threads hand their
// results back by posting to it.
class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options)
      : router_(router),
        options_(std::move(options)),
        ioc_(1),
        acceptor_(ioc_),
        accept_retry_(ioc_),
        signals_(ioc_),
        pool_(static_cast<std::size_t>(std::max(1, options_.worker_threads))),
        slow_pool_(static_cast<std::size_t>(std::max(1, options_.slow_threads))),
        session_pool_(static_cast<std::size_t>(std::max(1, options_.session_load_threads))) {}

  // All pools are told to stop before the first join, so none goes on taking queued jobs while
  // another is waited for. Jobs already running are waited for, since they still use the router,
  // the options and the loop.
  ~Impl() {
    pool_.stop();
    slow_pool_.stop();
    session_pool_.stop();
    pool_.join();
    slow_pool_.join();
    session_pool_.join();
  }

  void listen() {
    tcp::resolver resolver(ioc_);
    beast::error_code ec;
    auto results = resolver.resolve(options_.host, std::to_string(options_.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
      throw std::runtime_error("cannot resolve host " + options_.host + ": " + ec.message());
    }
    // Only the first address is used, even when the host name resolves to several.
    const tcp::endpoint ep = results.begin()->endpoint();
    acceptor_.open(ep.protocol(), ec);
    // Each step runs only if the one before it succeeded, so ec still holds the first failure when
    // it is reported below. Reusing the address lets a restarted service bind while old
    // connections linger in TIME_WAIT.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      throw std::runtime_error(fmt::format("cannot listen on {}:{}: {}", options_.host,
                                           options_.port, ec.message()));
    }
  }

  // With port 0 in the options this is the port the kernel picked. It throws when the acceptor is
  // not open, so call it after listen().
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // A handler that throws on the event loop costs its connection, never
  // the service: the loop logs it and goes on.
  void run() {
    // Queued before the loop starts, because run() returns at once when it has no work.
    do_accept();
    for (;;) {
      try {
        // After an exception the loop can be entered again without a restart; a normal return
        // means that it was stopped or ran out of work.
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        log::error("A handler failed on the event loop: {}", e.what());
      } catch (...) {
        log::error("A handler failed on the event loop: unknown exception");
      }
    }
  }

  // Can be called from any thread. Handlers still queued are not run, and the pools keep working
  // until the destructor.
  void stop() { ioc_.stop(); }

  // Waits for one signal only. The acceptor is closed first, so no new connection is taken while
  // on_signal runs on the loop thread; the loop stops after it returns.
  void stop_on_signals(std::function<void()> on_signal) {
    signals_.add(SIGINT);
    signals_.add(SIGTERM);
    signals_.async_wait([this, on_signal = std::move(on_signal)](beast::error_code ec, int signal) {
      if (ec) return;
      log::info("Signal {} received: shutting down", signal);
      beast::error_code ignored;
      acceptor_.close(ignored);
      on_signal();
      ioc_.stop();
    });
  }

  // The way onto the loop from other threads; fn runs later, never inside this call.
  void post(std::function<void()> fn) { net::post(ioc_, std::move(fn)); }

  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  // kLoop routes do not come here, as on_read() runs them itself; kWorker gets the default pool.
  net::thread_pool& pool(RunsOn where) {
    if (where == RunsOn::kSlow) return slow_pool_;
    if (where == RunsOn::kSessionLoad) return session_pool_;
    return pool_;
  }

 private:
  void do_accept();

  // Held by reference, so the router must outlive the server.
  const Router& router_;
  ServerOptions options_;
  // Declared ahead of everything built on it, so that it is destroyed after the acceptor, the
  // timer and the signal set.
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  net::signal_set signals_;
  // Keeps the log to one warning for each shortage; the next successful accept clears it.
  bool told_out_of_descriptors_ = false;
  net::thread_pool pool_;
  net::thread_pool slow_pool_;
  net::thread_pool session_pool_;
};

namespace {

// One client connection, which handles one request at a time: do_read(), on_read(), respond(),
// write() and, on keep-alive, do_read() again. No list holds it: each pending operation or pool
// job keeps a shared pointer, and the object goes away with the last of them. Its members are used
// only on the loop thread.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server), keepalive_timer_(stream_.get_executor()) {
    beast::error_code ec;
    const auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = fmt::format("{}:{}", ep.address().to_string(), ep.port());
    // Asked once, while the peer is certainly still connected.
    same_account_ = !server_.options().own_account_only || peer_is_same_account(stream_.socket().native_handle());
  }

  void start() { do_read(); }

 private:
  void do_read() {
    // A parser reads a single message, so each request needs a new one, and its limits have to be
    // set again. buffer_ is kept, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_.options().body_limit);
    parser_->header_limit(server_.options().header_limit);
    // One deadline for both the wait for a request and its arrival; when it passes, the read fails
    // and on_read() closes the connection.
    stream_.expires_after(server_.options().idle_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Connection::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    // The two limit errors belong to the same category as the parse errors tested below, so they
    // must come first or they would be answered with 400.
    if (ec == bhttp::error::body_limit) {
      keep_alive_ = false;
      // Makes write() drain the connection after the answer instead of closing it at once.
      unread_request_ = true;
      version_ = parser_->get().version();
      write_plain(Response::detail(413, "Request body too large"));
      return;
    }
    if (ec == bhttp::error::header_limit) {
      keep_alive_ = false;
      unread_request_ = true;
      write_plain(Response::detail(431, "Request header fields too large"));
      return;
    }
    // bad_method only serves to name the HTTP parser's error category. A client that closed
    // between requests (end_of_stream) or in the middle of one (partial_message) is left out, as
    // nobody is there to read an answer.
    if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      keep_alive_ = false;  // not HTTP we can read: say so and hang up
      unread_request_ = true;
      write_plain(Response::detail(400, "Bad request"));
      return;
    }
    // What is left is a closed or broken connection or a timeout: no answer is sent.
    if (ec) {
      close();
      return;
    }

    auto msg = parser_->release();
    keep_alive_ = msg.keep_alive();
    version_ = msg.version();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.remote = remote_;
    req.same_account = same_account_;
    for (const auto& field : msg) {
      // Names are stored in lower case, which is why write_file() asks for "range".
      req.headers.emplace_back(to_lower_ascii(field.name_string()), std::string(field.value()));
    }
    req.body = std::move(msg.body());

    auto dispatch = server_.router().dispatch(req);
    if (dispatch.answer) {
      respond(req, std::move(*dispatch.answer));
      return;
    }
    const Route* route = dispatch.route;
    // Runs right here, so every other connection waits until the handler returns.
    if (route->runs_on == RunsOn::kLoop) {
      Response res = server_.router().invoke(*route, req);
      respond(req, std::move(res));
      return;
    }
    // The idle timeout must not run while the handler works; write() sets it again for the answer.
    stream_.expires_never();
    // The raw route pointer stays valid because the table is not changed after start-up. The job
    // keeps the connection alive and leaves its stream alone.
    net::post(server_.pool(route->runs_on), [self = shared_from_this(), req = std::move(req), route]() mutable {
      Response res = self->server_.router().invoke(*route, req);
      const bool heavy = route->runs_on == RunsOn::kSlow;
      // Back to the loop thread, the only one that may touch the stream.
      net::post(self->stream_.get_executor(),
                [self, req = std::move(req), res = std::move(res)]() mutable {
                  self->respond(req, std::move(res));
                });
      // Slow routes (scans, probes, tracks) may have used a lot for a moment.
      if (heavy) give_back_free_memory();
    });
  }

  void access_log(const Request& req, int status) {
    if (!server_.options().access_log) return;
    const std::string line =
        fmt::format("[INFO] {} - \"{} {} HTTP/{}.{}\" {}\n", req.remote, req.method, req.target,
                    version_ / 10, version_ % 10, status);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }

  // The order of the tests decides: the first special case that is set wins, and the fields of the
  // later ones are ignored. A dropped connection is logged with status 0. Files are logged by
  // write_file(), because their status is known only once the file is open.
  void respond(const Request& req, Response res) {
    if (res.drop_connection) {
      access_log(req, 0);
      close();
      return;
    }
    if (res.cut_body_after) {
      access_log(req, res.status);
      write_cut(std::move(res));
      return;
    }
    if (res.stream) {
      access_log(req, 200);
      start_stream(std::move(res));
      return;
    }
    if (res.file) {
      write_file(req, std::move(res));
      return;
    }
    access_log(req, res.status);
    write_plain(std::move(res));
  }

  template <class Body>
  void apply_common(bhttp::response<Body>& msg, const Response& res) {
    msg.set(bhttp::field::server, "zelko-backend");
    msg.set(bhttp::field::content_type, res.content_type);
    // insert() keeps repeated names as separate fields, which several cookies need. It would also
    // add a second Content-Type, so a route sets its type in content_type and not in the headers.
    for (const auto& [name, value] : res.headers) msg.insert(name, value);
    msg.keep_alive(keep_alive_);
  }

  void write_plain(Response res) {
    bhttp::response<bhttp::string_body> msg{static_cast<bhttp::status>(res.status), version_};
    apply_common(msg, res);
    msg.body() = std::move(res.body);
    try {
      // Sets Content-Length from the body, so it must come after the body is in place.
      msg.prepare_payload();
    } catch (const std::exception& e) {
      // A status that may carry no body (1xx, 204, 304) was given one.
      log::error("Response {} could not be sent: {}", res.status, e.what());
      // Starts from a new message, so the headers of the failed answer are dropped with it.
      msg = bhttp::response<bhttp::string_body>{bhttp::status::internal_server_error, version_};
      msg.set(bhttp::field::server, "zelko-backend");
      msg.set(bhttp::field::content_type, "application/json");
      msg.keep_alive(keep_alive_);
      msg.body() = R"({"detail": "Internal Server Error", "code": "internal"})";
      msg.prepare_payload();
    }
    write(bhttp::message_generator(std::move(msg)));
  }

  // The head announces the whole body; part of it follows, then the
  // connection closes.
  void write_cut(Response res) {
    bhttp::response<bhttp::string_body> msg{static_cast<bhttp::status>(res.status), version_};
    apply_common(msg, res);
    msg.keep_alive(false);
    // Copied, not moved, because part of res.body is still needed below.
    msg.body() = res.body;
    msg.prepare_payload();
    std::ostringstream head;
    head << msg.base();
    // For a body of 1000 bytes cut after 100, the head says Content-Length: 1000 and 100 bytes
    // follow. A cut beyond the end sends the whole body. The shared string lives until the write
    // is done.
    auto buffer = std::make_shared<std::string>(head.str() +
                                                res.body.substr(0, std::min(*res.cut_body_after, res.body.size())));
    net::async_write(stream_.socket(), net::buffer(*buffer),
                     [self = shared_from_this(), buffer](beast::error_code, std::size_t) { self->close(); });
  }

  void write_file(const Request& req, Response res) {
    RangeFileBody::value_type body;
    beast::error_code ec;
    // Opened here, as it is sent: a link put in its place since the route
    // looked at it is not followed.
    const int fd = open_contained_file(res.file->inside, res.file->path);
    // The file object takes over the descriptor and closes it, on the early returns below as well.
    if (fd >= 0) body.file.native_handle(fd);
    std::uint64_t size = 0;
    if (fd >= 0) size = body.file.size(ec);
    if (fd < 0 || ec) {
      Response missing = Response::detail(404, "File not found");
      missing.headers = res.headers;
      access_log(req, 404);
      write_plain(std::move(missing));
      return;
    }
    const ByteRange range = parse_range(req.header("range"), size);
    // Set before the branches, so that a 416 carries it too.
    res.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::kUnsatisfiable) {
      Response refused = Response::text(416, "");
      refused.headers = res.headers;
      refused.set_header("Content-Range", fmt::format("bytes */{}", size));
      access_log(req, 416);
      write_plain(std::move(refused));
      return;
    }
    int status = 200;
    body.offset = 0;
    body.length = size;
    if (range.kind == ByteRange::kPartial) {
      status = 206;
      body.offset = range.first;
      // Both ends are inclusive: "bytes=0-99" of a 1000-byte file has length 100 and is announced
      // as "bytes 0-99/1000".
      body.length = range.last - range.first + 1;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    access_log(req, status);
    bhttp::response<RangeFileBody> msg{static_cast<bhttp::status>(status), version_};
    apply_common(msg, res);
    msg.body() = std::move(body);
    msg.prepare_payload();
    write(bhttp::message_generator(std::move(msg)));
  }

  void write(bhttp::message_generator gen) {
    stream_.expires_after(server_.options().idle_timeout);
    beast::async_write(stream_, std::move(gen),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         // Tested before keep_alive_, which is false in this case too and would
                         // close the connection without draining it.
                         if (!ec && self->unread_request_) {
                           self->close_after_draining();
                           return;
                         }
                         if (ec || !self->keep_alive_) {
                           self->close();
                           return;
                         }
                         // The next request is read only now, so answers leave in the order the
                         // requests came.
                         self->do_read();
                       });
  }

  // --- Event streams -----------------------------------------------------
  // One write at a time: an event (or ping) is asked for only after the
  // previous one is on the wire. A read stays pending the whole time, so a
  // client that leaves is noticed at once.

  void start_stream(Response res) {
    events_ = std::move(res.stream);
    // HTTP/1.0 has no chunked coding; there the closing connection marks the end of the stream.
    chunked_ = version_ >= 11;
    std::string head = "HTTP/1.1 200 OK\r\nServer: zelko-backend\r\n"
                       "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    if (chunked_) head += "Transfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    // A stream may stay quiet for longer than the idle timeout; the keep-alive pings take over
    // from here.
    stream_.expires_never();
    write_raw(std::move(head), [](Connection& self) {
      self.watch_for_disconnect();
      self.wait_for_event();
    });
  }

  // Exactly one read is pending at a time, and what it receives is thrown away. An error, which
  // includes the client closing its sending side, ends the stream.
  void watch_for_disconnect() {
    stream_.socket().async_read_some(
        net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (self->stream_ended_) return;
          if (ec) {
            self->end_stream();
            return;
          }
          self->watch_for_disconnect();  // ignore anything the client sends
        });
  }

  void wait_for_event() {
    if (stream_ended_) return;
    // The timer and the event source race, and the first to arrive raises turn_, which makes the
    // other stale. If both were started with turn 5 and the ping wins, turn_ becomes 6 and an
    // event callback still holding 5 returns without writing. There is no lock, so the source must
    // call back on the loop thread.
    const std::uint64_t turn = ++turn_;
    // Armed before next() is called, so that an event delivered at once finds a timer to cancel.
    keepalive_timer_.expires_after(server_.options().stream_keepalive);
    keepalive_timer_.async_wait([self = shared_from_this(), turn](beast::error_code ec) {
      // The turn is compared as well as ec, because cancel() cannot recall a timer handler that is
      // already queued.
      if (ec || self->stream_ended_ || turn != self->turn_) return;
      ++self->turn_;  // the pending next() is void from now on
      self->events_->cancel_next();
      self->write_event("ping", Json::object());
    });
    events_->next([self = shared_from_this(), turn](std::string name, Json payload) {
      if (self->stream_ended_ || turn != self->turn_) return;
      // Also makes a second call of the same callback do nothing.
      ++self->turn_;
      self->keepalive_timer_.cancel();
      self->write_event(name, payload);
    });
  }

  void write_event(const std::string& name, const Json& payload) {
    std::string text;
    try {
      text = format_sse_event(name, payload);
    } catch (const std::exception& e) {
      // The stream ends here without a closing chunk, so an HTTP/1.1 client can tell that it was
      // cut short.
      log::error("Event stream failed to write {}: {}", name, e.what());
      end_stream();
      return;
    }
    const bool terminal = name == "done" || name == "error";
    // "done" and "error" are the last events of a stream. The zero-length chunk after them marks a
    // complete body.
    write_raw(chunk(text) + (terminal && chunked_ ? "0\r\n\r\n" : ""),
              [terminal](Connection& self) {
                if (terminal) {
                  self.end_stream();
                } else {
                  self.wait_for_event();
                }
              });
  }

  std::string chunk(const std::string& data) const {
    if (!chunked_) return data;
    // The size is in hexadecimal and leaves out the line breaks: 26 bytes of data are preceded by
    // "1a".
    return fmt::format("{:x}\r\n", data.size()) + data + "\r\n";
  }

  // The handler holds both the text and the connection until the write ends. `then` gets the
  // connection as an argument, so callers need not capture it.
  template <class Then>
  void write_raw(std::string data, Then then) {
    auto buffer = std::make_shared<std::string>(std::move(data));
    net::async_write(stream_.socket(), net::buffer(*buffer),
                     [self = shared_from_this(), buffer, then](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->end_stream();
                         return;
                       }
                       // The disconnect watch may have ended the stream while this write was under
                       // way.
                       if (!self->stream_ended_) then(*self);
                     });
  }

  // Reached from a failed read, a failed write or the last event, so a second call must do
  // nothing. The flag is set first, so that callbacks set off by the calls below return early.
  void end_stream() {
    if (stream_ended_) return;
    stream_ended_ = true;
    keepalive_timer_.cancel();
    // Moved to a local, which keeps the source alive during the two calls and then lets go of it.
    // A source that stores the callback from next() would otherwise hold the connection while the
    // connection holds the source.
    auto events = std::move(events_);
    events->cancel_next();
    events->closed();
    close();
  }

  // The answer went out before the client finished sending its request.
  // Closing now, with its bytes unread, would make the kernel reset the
  // connection, and a client still sending would lose the answer along with
  // it. So: stop sending, read and drop what still arrives until the client
  // closes or a few seconds pass, then close.
  void close_after_draining() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      stream_.close();
      return;
    }
    // Allocated only here, as most connections never drain.
    drain_.resize(64 * 1024);
    // Set once and not renewed by drain(), so a client that keeps sending cannot hold the
    // connection open beyond it.
    stream_.expires_after(std::chrono::seconds(5));
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // The client closing and the deadline passing both arrive here as errors.
      if (ec) {
        self->stream_.close();
        return;
      }
      self->drain();
    });
  }

  // The shutdown lets data already written go out ahead of the end of the connection; its error is
  // ignored, as the peer may be gone. Closing the stream makes pending operations fail, and their
  // handlers then release the object.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  // Must be declared before keepalive_timer_, which takes its executor from it.
  beast::tcp_stream stream_;
  Server::Impl& server_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
  bool keep_alive_ = true;
  bool unread_request_ = false;
  std::vector<char> drain_;
  // Stays at 11 (HTTP/1.1) for answers to a first request that could not be parsed.
  unsigned version_ = 11;

  // Event stream state.
  std::shared_ptr<EventStream> events_;
  net::steady_timer keepalive_timer_;
  std::array<char, 512> discard_{};
  std::uint64_t turn_ = 0;
  bool chunked_ = true;
  bool stream_ended_ = false;
  bool same_account_ = true;
};

}  // namespace

void Server::Impl::do_accept() {
  acceptor_.async_accept(ioc_, [this](beast::error_code ec, tcp::socket socket) {
    // A closed acceptor ends the chain of accepts; this is how shutting down stops it.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    // no_descriptors is the limit of this process, ENFILE that of the whole system.
    if (ec == net::error::no_descriptors || ec.value() == ENFILE) {
      // Out of descriptors: the pending connection stays queued; try again
      // shortly instead of spinning.
      if (!told_out_of_descriptors_) log::warning("Out of file descriptors: accepting again in 100 ms");
      told_out_of_descriptors_ = true;
      accept_retry_.expires_after(std::chrono::milliseconds(100));
      accept_retry_.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) do_accept();
      });
      return;
    }
    if (!ec) {
      told_out_of_descriptors_ = false;
      // Small writes such as single events go out at once instead of being held back to be merged;
      // a failure here is ignored.
      socket.set_option(tcp::no_delay(true), ec);
      // The shared pointer made here is dropped right away; the read begun by start() keeps the
      // connection alive.
      std::make_shared<Connection>(std::move(socket), *this)->start();
    }
    do_accept();
  });
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}
// Defined here, where Impl is a complete type, as the destructor of unique_ptr requires.
Server::~Server() = default;
void Server::listen() { impl_->listen(); }
std::uint16_t Server::port() const { return impl_->port(); }
void Server::run() { impl_->run(); }
void Server::stop() { impl_->stop(); }
void Server::stop_on_signals(std::function<void()> on_signal) { impl_->stop_on_signals(std::move(on_signal)); }
void Server::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

}  // namespace zelko::http
