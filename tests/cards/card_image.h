// A camera card as a real file system: an ext2 image made from a folder, with the UUID and label a card
// would carry, inserted by attaching it to a loop device and mounting it, pulled by unmounting and detaching.
// Header-only, shared by the card tests; where the tools or root are missing, the reason is answered for
// the test to skip.
#pragma once

#include "support/process.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <variant>
#include <vector>

namespace test {

class CardImage {
  public:
    // Makes the image from `tree`: its files keep their names, contents and times.
    static std::variant<std::unique_ptr<CardImage>, std::string> make(const std::filesystem::path& tree,
                                                                      const std::filesystem::path& image,
                                                                      const std::string& uuid,
                                                                      const std::string& label) {
        std::filesystem::create_directories(image.parent_path());
        if (auto made = run("/sbin/mkfs.ext2", {"-q", "-F", "-b", "1024", "-L", label, "-U", uuid, "-d",
                                                tree.string(), image.string(), "16M"}))
            return "mkfs.ext2: " + *made;
        return std::unique_ptr<CardImage>(new CardImage(image));
    }

    ~CardImage() { pull(); }
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    // Inserts the card at `folder`; the failure's reason otherwise.
    std::optional<std::string> insert(const std::filesystem::path& folder) {
        auto attached = support::run_process({.program = "/sbin/losetup",
                                              .arguments = {"--find", "--show", "--", m_image.string()},
                                              .working_folder = std::nullopt,
                                              .input = std::nullopt});
        if (!attached || !attached->succeeded())
            return "losetup: " + (attached ? attached->error_output : attached.error());
        m_loop = attached->output.substr(0, attached->output.find('\n'));
        std::filesystem::create_directories(folder);
        if (::mount(m_loop.c_str(), folder.c_str(), "ext2", MS_NOSUID | MS_NODEV, nullptr) != 0) {
            std::string reason = std::strerror(errno);
            pull();
            return "mount: " + reason;
        }
        m_folder = folder;
        return std::nullopt;
    }

    // Pulls the card: unmounted, its loop device given back.
    void pull() {
        // Lazily only if something still holds it, as a pulled card leaves whoever held it behind.
        if (!m_folder.empty() && ::umount2(m_folder.c_str(), 0) != 0)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        m_folder.clear();
        if (!m_loop.empty())
            run("/sbin/losetup", {"-d", m_loop});
        m_loop.clear();
    }

  private:
    explicit CardImage(std::filesystem::path image) : m_image(std::move(image)) {}

    // The tool's complaint, or nothing when it succeeded.
    static std::optional<std::string> run(const std::string& program, std::vector<std::string> arguments) {
        auto outcome = support::run_process({.program = program,
                                             .arguments = std::move(arguments),
                                             .working_folder = std::nullopt,
                                             .input = {}});
        if (!outcome)
            return outcome.error();
        if (!outcome->succeeded())
            return outcome->error_output.empty() ? std::string("it failed") : outcome->error_output;
        return std::nullopt;
    }

    std::filesystem::path m_image;
    std::filesystem::path m_folder;
    std::string m_loop;
};

} // namespace test
