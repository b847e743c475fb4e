// Scratch folders for tests: a fresh folder under the system's temporary folder, removed with everything in
// it when the test ends. Header-only so that every test binary can include it ("common/scratch.h").
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace test {

class ScratchFolder {
  public:
    ScratchFolder() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary && *temporary ? temporary : "/tmp") + "/hollowmere-test-XXXXXX";
        if (char* created = ::mkdtemp(pattern.data()))
            // Canonical, so that tests can compare it with the canonical paths the application answers.
            m_path = std::filesystem::canonical(created);
        else
            ADD_FAILURE() << "Could not create a scratch folder from " << pattern;
    }
    ~ScratchFolder() {
        if (m_path.empty())
            return;
        // Tests make folders read-only to provoke errors; give the owner access back so removal succeeds.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 m_path, std::filesystem::directory_options::skip_permission_denied, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(m_path, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's canonical absolute path.
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

    // Creates a folder (and its parents) inside the scratch folder and answers its path.
    std::filesystem::path make_folder(const std::filesystem::path& relative) const {
        std::filesystem::create_directories(m_path / relative);
        return m_path / relative;
    }

    // Writes a whole file inside the scratch folder, creating its parent folders, and answers its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
        return write_file(m_path / relative, content);
    }

    // Reads a whole file inside the scratch folder; an empty text when it cannot be read.
    std::string read(const std::filesystem::path& relative) const { return read_file(m_path / relative); }

    static std::filesystem::path write_file(const std::filesystem::path& file, std::string_view content) {
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!stream)
            ADD_FAILURE() << "Could not write " << file;
        return file;
    }

    static std::string read_file(const std::filesystem::path& file) {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }

  private:
    std::filesystem::path m_path;
};

} // namespace test
