#include "app/state/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace tq::app {
namespace {
std::size_t cores() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

struct Runtime::Pools {
  asio::thread_pool workers{cores()};
  asio::thread_pool blocking{std::max<std::size_t>(8, 2 * cores())};
  bool finished = false;
};

Runtime::Runtime() : pools_(std::make_unique<Pools>()) {}

Runtime::~Runtime() { finish(); }

void Runtime::finish() {
  if (pools_->finished) return;  // the owner's thread only: a second call does nothing
  pools_->finished = true;
  // A worker may still hand a body to the blocking pool: the workers finish first.
  pools_->workers.wait();
  pools_->blocking.wait();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { asio::post(pools_->blocking, std::move(task)); }

}  // namespace tq::app
