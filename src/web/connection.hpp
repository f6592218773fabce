#pragma once
// One client connection of the viewer: its requests read under their
// deadlines, answered (pages on the worker pool), written back, and the
// connection closed. See connection.cpp for the threading.
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "web/net.hpp"

namespace vorl::web {

class Server;
struct ListenOptions;
class MemoryBudget;
class Registry;
class Conn;

// What every connection of one Listen shares.
struct Serving {
  const Server& srv;
  net::thread_pool& pool;  // builds the pages that run git
  const ListenOptions& opts;
  Registry& registry;
  MemoryBudget& budget;
};

// Serves a socket that the registry has counted, on a strand of its own,
// until the connection closes.
void serve(Tcp::socket sock, const Serving& sv);

// Closes the connection on its strand, to make room for a newer one.
void evict(const std::shared_ptr<Conn>& c);

}  // namespace vorl::web
