// A FUSE file system for a test: bindfs mirrors a folder at another place, through a file system that, like
// NFS, SMB and exFAT, holds no unnamed files. Mounted for one test and unmounted when it ends. Header-only,
// like the other shared test helpers ("common/fuse_mount.h").
#pragma once

#include "support/process.h"
#include "support/text.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace test {

// Mounting needs /dev/fuse, bindfs and root; where one is missing, mount() answers why, for the test to skip.
class FuseMount {
  public:
    static std::variant<std::unique_ptr<FuseMount>, std::string> mount(const std::filesystem::path& backing,
                                                                       const std::filesystem::path& at) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("no usable /dev/fuse");
        if (::geteuid() != 0)
            return std::string("not root");
        std::filesystem::create_directories(backing);
        std::filesystem::create_directories(at);
        // bindfs goes into the background only once the file system is mounted.
        auto ran = support::run_process({.program = "bindfs",
                                         .arguments = {backing.string(), at.string()},
                                         .working_folder = {},
                                         .input = {}});
        if (!ran)
            return "bindfs could not start: " + ran.error();
        if (!ran->succeeded())
            return "bindfs failed: " + std::string(support::trim(ran->error_output));
        std::unique_ptr<FuseMount> mounted(new FuseMount(at));
        if (!mounted->is_mounted())
            return std::string("bindfs ended but nothing is mounted");
        return mounted;
    }
    ~FuseMount() { ::umount2(m_at.c_str(), MNT_DETACH); }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

  private:
    explicit FuseMount(std::filesystem::path at) : m_at(std::move(at)) {}

    // A mount point is on another device than its parent folder.
    bool is_mounted() const {
        struct stat here;
        struct stat parent;
        return ::stat(m_at.c_str(), &here) == 0 && ::stat(m_at.parent_path().c_str(), &parent) == 0 &&
               here.st_dev != parent.st_dev;
    }

    std::filesystem::path m_at;
};

} // namespace test
