// The loopback HTTP responder both servers share: a listener on 127.0.0.1 with its own thread, the handle
// that stops it, and the few fixed response forms.
#pragma once

#include "servers/request_head.h"
#include "support/descriptor.h"
#include "support/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace servers {

// The body of a server thread: runs until `stop` is set or accepting fails, and owns the listener.
using ServeFunction = std::function<void(support::Descriptor listener, const std::atomic<bool>& stop)>;

// The handle of one running loopback server. Dropping or replacing it always stops the server and waits for
// its thread, so a handle never outlives its thread unnoticed.
class DemoServer {
  public:
    DemoServer(std::string url, std::shared_ptr<std::atomic<bool>> stop,
               std::shared_ptr<std::atomic<bool>> running, std::thread thread);
    ~DemoServer() { release(); }
    DemoServer(DemoServer&& other) noexcept = default;
    DemoServer& operator=(DemoServer&& other) noexcept;
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // "http://127.0.0.1:{port}/".
    const std::string& url() const { return m_url; }
    // False once the server thread's accept loop has ended, for whatever reason.
    bool is_running() const;
    // Asks the thread to stop and waits for it. Safe to call more than once.
    void release();

  private:
    std::string m_url;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::shared_ptr<std::atomic<bool>> m_running;
    std::optional<std::thread> m_thread;
};

// The two sentences a server reports its start failures with; the system's error text follows each.
struct ServerTexts {
    std::string start_failure;   // "Could not start the local demo: "
    std::string address_failure; // "Could not read the local demo address: "
};

// Binds 127.0.0.1 on a port the system picks and runs `serve` on a new thread with the given name.
support::Result<DemoServer> start_server(const std::string& thread_name, ServeFunction serve,
                                         const ServerTexts& texts);

// The response form every answer but the redirect uses: six fixed header lines, then the body unless
// `head_only` is set (its length is announced either way). The failure is the first write error.
support::Status write_demo_response(const support::Descriptor& connection, int status,
                                    std::string_view content_type, std::string_view body, bool head_only);

// A 200 answer with the first `size` bytes of `file` as its body, in the same form, read and sent a piece at
// a time. The failure is the first read or write error; once the head has gone the connection can only be
// ended short.
support::Status write_file_response(const support::Descriptor& connection, std::string_view content_type,
                                    const support::Descriptor& file, uint64_t size, bool head_only);

// The one redirect: 302 to `location`, no body, the same for GET and HEAD.
support::Status write_redirect(const support::Descriptor& connection, std::string_view location);

std::string_view reason_phrase(int status);

inline constexpr std::string_view plain_text_type = "text/plain; charset=utf-8";
inline constexpr std::string_view html_type = "text/html; charset=utf-8";
inline constexpr std::string_view json_type = "application/json; charset=utf-8";

} // namespace servers
