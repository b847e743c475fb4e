// Environment changes for tests. A list of changes serves both ways a test reaches the application: applied
// to this process for the length of a scope (direct calls), or handed to a child (see common/invoke.h).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test {

// Sets `name` to `value`, or removes it when `value` is nullopt.
struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;
};

using Environment = std::vector<EnvironmentChange>;

// The variables through which the application is configured. Tests start from none of them, so a
// developer's own settings never leak into a result.
inline Environment clean_environment() {
    return {{"HOLLOWMERE_HOME", std::nullopt},
            {"HOLLOWMERE_SITE_URL", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt}};
}

// Applies changes to this process and restores every touched variable when the scope ends.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const Environment& changes) {
        for (const EnvironmentChange& change : changes) {
            const char* previous = std::getenv(change.name.c_str());
            m_saved.push_back({change.name, previous ? std::optional<std::string>(previous) : std::nullopt});
            apply(change);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            apply(*it);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    static void apply(const EnvironmentChange& change) {
        if (change.value)
            ::setenv(change.name.c_str(), change.value->c_str(), 1);
        else
            ::unsetenv(change.name.c_str());
    }

    Environment m_saved;
};

} // namespace test
