// git run on an installation's checkout: never waiting on a person (no terminal prompt, no askpass program,
// no ssh question, no pager), never waiting on a network for ever, the folder always absolute and paths
// taken literally, so nothing the user typed can be read as one of git's options or patterns.
#pragma once

#include "support/result.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// Runs `git -C {checkout} {arguments}` through the tool runner. Gives git's standard output, or the runner's
// message (git's trimmed error output when it fails).
support::Result<std::string> run_git(const std::filesystem::path& checkout,
                                     const std::vector<std::string>& arguments);

// The same with `input` on git's standard input (a NUL-separated path list for --stdin or
// --pathspec-from-file=-).
support::Result<std::string> run_git_with_input(const std::filesystem::path& checkout,
                                                const std::vector<std::string>& arguments, std::string input);

// How long git may talk to an upstream: no bytes for `stalled` ends it (git's low-speed limit over http,
// ssh's keep-alive and connect timeout), and so does `total`, whatever it is doing (the runner kills git and
// everything it started).
struct NetworkDeadlines {
    std::chrono::seconds stalled{30};
    std::chrono::seconds total{300};
};

// The deadlines every later network call uses; the product keeps the defaults, a test shortens them.
void set_network_deadlines(NetworkDeadlines deadlines);

// `git fetch --quiet` from the remote the checkout's branch follows, within the network deadlines. ssh runs
// in batch mode (an unknown host key or a passphrase fails instead of asking), after the person's own ssh
// command when git has one.
support::Result<std::string> fetch_upstream(const std::filesystem::path& checkout);

// The first line of a message: git often follows its error with hints.
std::string first_line(std::string_view message);

// The entries of git's NUL-separated output (-z), empty ones left out.
std::vector<std::string> nul_separated(std::string_view output);

// One check or update per installation at a time: held for the whole of it, by the path of its root.
std::unique_lock<std::mutex> installation_turn(const std::filesystem::path& root);

} // namespace update
