// A hollowmere-invoke process that stays alive between calls, so a server a call starts keeps serving while
// the test talks to it. Closing its standard input ends it, and with it every server it runs.
#pragma once

#include "common/environment.h"
#include "support/json.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Runs hollowmere-invoke as a child with pipes on its standard input and output, and exchanges one
// JSON text per line with it. The constructor builds the child's environment and starts it; call()
// writes a line and collects output in m_pending until a whole line is there. send() only writes,
// so a later call() gets whichever line arrives first. The destructor closes the input, waits and
// expects exit status 0, while kill_all() ends the whole process group and skips that check.
extern char** environ;

namespace test {

class InvokeSession {
  public:
    // Starts hollowmere-invoke (HOLLOWMERE_INVOKE) with this process's environment, the variables of
    // clean_environment() removed and `changes` applied.
    explicit InvokeSession(const Environment& changes = {}) {
        const char* binary = std::getenv("HOLLOWMERE_INVOKE");
        if (!binary || !*binary) {
            ADD_FAILURE() << "HOLLOWMERE_INVOKE names no hollowmere-invoke binary";
            return;
        }
        // Keyed by name, so each variable appears once and a later change replaces the earlier
        // value.
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            // Splits at the first equals sign: "A=b=c" gives the name A and the value "b=c".
            size_t equals = text.find('=');
            if (equals != std::string_view::npos)
                variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
        Environment all = clean_environment();
        // The caller's changes come last, so they win over clean_environment() for the same name.
        all.insert(all.end(), changes.begin(), changes.end());
        for (const EnvironmentChange& change : all) {
            if (change.value)
                variables[change.name] = *change.value;
            else
                variables.erase(change.name);
        }
        std::vector<std::string> texts;
        for (const auto& [name, value] : variables)
            texts.push_back(name + "=" + value);
        // Pointers are taken only once texts is complete, because adding another string could move
        // the earlier ones and leave the pointers dangling.
        std::vector<char*> environment;
        for (std::string& text : texts)
            environment.push_back(text.data());
        environment.push_back(nullptr);

        int input[2];
        int output[2];
        // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of
        // its own input would never see that input end.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "Could not make pipes for hollowmere-invoke";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates made here do not inherit close-on-exec, so they stay open in the new
        // program.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // A process group of its own, so kill_all() reaches every program the session started too.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose number is the child's process ID, which is why
        // kill_all() can signal -m_child.
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string program = std::filesystem::absolute(binary).string();
        char* arguments[] = {program.data(), nullptr};
        int failed =
            ::posix_spawn(&m_child, program.c_str(), &actions, &attributes, arguments, environment.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        // The child's ends are closed in this process by now; a write end kept open here would
        // stop read() from ever reporting the end of the output.
        m_input = input[1];
        m_output = output[0];
        if (failed != 0) {
            ADD_FAILURE() << "Could not start hollowmere-invoke";
            // The process ID is unspecified after a failed spawn, so it is reset to keep the
            // destructor from waiting for it.
            m_child = -1;
        }
    }

    ~InvokeSession() {
        // The input must close before the wait, since that is what tells the child to end; the
        // other order would wait forever.
        if (m_input >= 0)
            ::close(m_input);
        if (m_child > 0) {
            int status = 0;
            ::waitpid(m_child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "hollowmere-invoke did not end cleanly (status " << status << ")";
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    InvokeSession(const InvokeSession&) = delete;
    InvokeSession& operator=(const InvokeSession&) = delete;

    // Kills hollowmere-invoke and every program it started, as a crash or the system would, and waits for it.
    void kill_all() {
        // Without this check, an m_child of -1 would turn the signal below towards process 1.
        if (m_child <= 0)
            return;
        ::kill(-m_child, SIGKILL);
        int status = 0;
        ::waitpid(m_child, &status, 0);
        // Keeps the destructor from waiting a second time and from expecting a clean exit.
        m_child = -1;
    }

    // Sends one call without waiting for its answer.
    void send(std::string_view command, const support::Json& args = support::Json::object()) {
        std::string line = support::to_json_text(support::Json{{"command", command}, {"args", args}}) + "\n";
        if (::write(m_input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "Could not write to hollowmere-invoke";
    }

    // Sends one call and answers its line, {"ok": RESULT} or {"error": MESSAGE}; null when none came within
    // the time limit.
    support::Json call(std::string_view command, const support::Json& args = support::Json::object(),
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::string line = support::to_json_text(support::Json{{"command", command}, {"args", args}}) + "\n";
        if (::write(m_input, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ADD_FAILURE() << "Could not write to hollowmere-invoke";
            return {};
        }
        // One deadline covers the whole call, so output arriving in small pieces does not extend
        // it.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // Looks at kept bytes before reading, as one read may bring more than a line: after
            // "A\nB", A is returned and B waits for the next call.
            size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string answer = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                auto parsed = support::parse_json(answer);
                if (!parsed)
                    ADD_FAILURE() << "hollowmere-invoke answered a line that is not JSON: " << answer;
                return parsed ? *parsed : support::Json();
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wanted{m_output, POLLIN, 0};
            // The time left is checked first because a negative time-out would make poll wait
            // without end. Less than a millisecond rounds down to 0 and counts as expired.
            if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "hollowmere-invoke did not answer " << command;
                return {};
            }
            char buffer[4096];
            ssize_t count = ::read(m_output, buffer, sizeof buffer);
            // A count of 0 is the end of the output, and a negative one is an error; both end the
            // call.
            if (count <= 0) {
                ADD_FAILURE() << "hollowmere-invoke ended before answering " << command;
                return {};
            }
            m_pending.append(buffer, static_cast<size_t>(count));
        }
    }

    // The address a successful call answered; an empty text (and a test failure) otherwise.
    std::string address(std::string_view command, const support::Json& args = support::Json::object()) {
        support::Json answer = call(command, args);
        // The null that call() returns on failure is not an object, so it stops at the first test
        // and "ok" is not looked up.
        if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_string()) {
            ADD_FAILURE() << command << " answered " << support::to_json_text(answer);
            return {};
        }
        return answer["ok"].get<std::string>();
    }

  private:
    pid_t m_child = -1;
    int m_input = -1;
    int m_output = -1;
    // Bytes read beyond the last line returned, kept for the next call().
    std::string m_pending;
};

} // namespace test
