// One connection of a database per thread that uses it, made on that
// thread's first statement and closed with the owner: the writer thread's
// transaction then never shares a connection with a request thread's read,
// and no statement waits for another thread's connection. The map is the
// only shared state; a connection itself is used by its thread alone.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace service {

template <typename Connection>
class PerThreadConnections {
 public:
  // The calling thread's connection, made by `open` (which gives null on
  // failure; null is then returned and nothing kept, so the next statement
  // tries again). A thread id that returns belongs to a thread that ended,
  // which can no longer be using the connection it left.
  template <typename Open>
  Connection* ForThisThread(Open&& open) {
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      const auto found = connections_.find(self);
      if (found != connections_.end()) return found->second.get();
    }
    std::unique_ptr<Connection> made = open();
    if (!made) return nullptr;
    std::lock_guard lock(mutex_);
    return (connections_[self] = std::move(made)).get();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::thread::id, std::unique_ptr<Connection>> connections_;
};

}  // namespace service
