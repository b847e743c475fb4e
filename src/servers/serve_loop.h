// The serving loop both servers share: one thread watches the listener and every connection whose request
// head is still arriving; complete requests are answered by a few worker threads. A slow or idle client
// therefore costs only its own connection, and deadlines that no trickle of bytes can extend bound each one.
#pragma once

#include "servers/request_head.h"
#include "support/descriptor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace servers {

// Writes the whole response for one request on the connection.
using RequestHandler = std::function<void(const support::Descriptor& connection, const Request& request)>;

struct ServeLimits {
    // From the connection's arrival to the blank line ending its head.
    std::chrono::milliseconds head_time = std::chrono::seconds(2);
    // From the complete head to the end of the answer, however steadily the client reads.
    std::chrono::milliseconds answer_time = std::chrono::seconds(60);
    // Without progress, a single read or write on an answering connection gives up after this long.
    std::chrono::milliseconds stall_time = std::chrono::seconds(2);
    // Connections whose heads are still arriving; past this the one waiting longest is closed.
    size_t arriving_connections = 256;
    // Answers written at the same time; further complete requests wait for a free worker.
    size_t answer_workers = 8;
};

// Serves connections until `stop` is set: each connection from another user is closed at once, each head is
// read within its time, and each request is handed to `handler` on a worker, which closes the connection
// afterwards. On the way out every worker is stopped and joined.
void serve_loop(support::Descriptor listener, const std::atomic<bool>& stop, const RequestHandler& handler,
                const ServeLimits& limits = {});

} // namespace servers
