// A stand-in `ssh` for checking how the application calls the client: placed first on PATH, it appends each
// argument on a line of its own to a record, then "end", and answers like a server that accepts the key.
// Asked to run "bash -s", it also records the first line of its standard input (where the script's values
// arrive) and reports a new login.
#pragma once

#include "common/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test {

class RecordingSsh {
  public:
    explicit RecordingSsh(const std::filesystem::path& folder)
        : m_bin(folder / "bin"), m_record(folder / "ssh-calls") {
        std::filesystem::path ssh = m_bin / "ssh";
        ScratchFolder::write_file(ssh, "#!/bin/sh\n"
                                       "record='" +
                                           m_record.string() +
                                           "'\n"
                                           "printf '%s\\n' \"$@\" end >> \"$record\"\n"
                                           "eval \"last=\\${$#}\"\n"
                                           "if [ \"$last\" = -s ]; then\n"
                                           "  IFS= read -r values\n"
                                           "  printf '%s\\n' \"$values\" >> \"$record\"\n"
                                           "  cat > /dev/null\n"
                                           "  echo ADMIN_USER=admin\n"
                                           "  echo ADMIN_PASSWORD=chosen-by-the-server\n"
                                           "fi\n");
        std::filesystem::permissions(ssh, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }

    // PATH with the stand-in first.
    std::string path_variable() const {
        const char* path = std::getenv("PATH");
        return m_bin.string() + ":" + (path ? path : "/usr/bin:/bin");
    }

    // Every call so far; empty when ssh was never started.
    std::string calls() const { return ScratchFolder::read_file(m_record); }

  private:
    std::filesystem::path m_bin;
    std::filesystem::path m_record;
};

} // namespace test
