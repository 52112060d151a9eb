// The remote server's runtime: one io_context on a few threads for sockets, TLS and timers, and a
// blocking pool for the jobs of requests (database, keyring, files). Its I/O threads never block,
// so a slow job or a long desktop command never holds up another computer's connection.
// Made on first use and never destroyed (tasks may still run when the program ends). Any thread.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qs {

namespace asio = boost::asio;

class RemoteRuntime {
 public:
  static RemoteRuntime& get();
  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  // True on one of the I/O threads, where nothing may wait for the server's own tasks.
  static bool on_io_thread();

 private:
  RemoteRuntime();
  asio::io_context io_;
  asio::thread_pool blocking_;
};

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result, or
// rethrows what `fn` threw. Not a coroutine itself, and callers pass a named job, never a lambda
// made inside the co_await: GCC 12 copies such a temporary's captures bytewise into the frame.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  return asio::co_spawn(
      RemoteRuntime::get().blocking().get_executor(),
      [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); }, asio::use_awaitable);
}

}  // namespace qs
