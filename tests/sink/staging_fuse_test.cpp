// Staging into a Sink on a file system without unnamed files (FUSE here; NFS, SMB and exFAT behave alike):
// each copy is written under a hidden name in the installation's holding folder, or in the Sink itself when
// the Sink is a file system of its own, and moved to its name only when complete, under the same free names
// as anywhere else, and nothing is left behind.
#include "common/fuse_mount.h"
#include "common/invoke.h"
#include "sink/sink_commands.h"
#include "sink/staging.h"
#include "sink_installation.h"
#include "sink_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using support::Json;
using test::ScratchFolder;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string patterned(size_t size) {
    std::string content(size, '\0');
    for (size_t index = 0; index < size; index += 4096)
        content[index] = static_cast<char>(index >> 12);
    return content;
}

// An installation whose whole folder, Sink included, is on a bindfs mount.
class StagingOnFuse : public ::testing::Test {
  protected:
    void SetUp() override {
        auto mounted = test::FuseMount::mount(m_scratch / "backing", m_scratch / "fuse");
        if (auto* reason = std::get_if<std::string>(&mounted))
            GTEST_SKIP() << "Could not mount a FUSE file system with bindfs (" << *reason
                         << "); this needs /dev/fuse, the bindfs package and root.";
        m_mount = std::move(std::get<std::unique_ptr<test::FuseMount>>(mounted));
        m_root = test::make_fixture_installation(m_scratch, "sink_lists_inbox_sizes.py", "fuse/hollowmere");
        std::filesystem::create_directories(inbox());
        // What this suite is about: the Sink's file system refuses unnamed files.
        int unnamed = ::open(inbox().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        int refusal = errno;
        if (unnamed >= 0)
            ::close(unnamed);
        ASSERT_LT(unnamed, 0) << "this FUSE mount holds unnamed files, so the hidden-name copy is not used";
        ASSERT_EQ(refusal, EOPNOTSUPP);
    }

    std::filesystem::path inbox() const { return m_root / "local" / "sink" / "inbox"; }
    std::filesystem::path holding() const { return sink::holding_folder(m_root); }

    Json stage(const std::vector<std::filesystem::path>& paths) const {
        Json list = Json::array();
        for (const auto& path : paths)
            list.push_back(path.string());
        return test::invoke({}, "stage_sink_files", {{"instancePath", m_root.string()}, {"paths", list}});
    }

    ScratchFolder m_scratch;
    std::filesystem::path m_root;

  private:
    // Declared after the scratch folder, so it is unmounted before the folder is removed.
    std::unique_ptr<test::FuseMount> m_mount;
};

// Asks the Sink for its status over and over on a thread of its own, and keeps every file it ever listed
// with a size other than the file's whole size.
class StatusPoller {
  public:
    StatusPoller(std::filesystem::path root, std::map<std::string, size_t> whole_sizes)
        : m_root(std::move(root)), m_whole_sizes(std::move(whole_sizes)) {
        m_thread = std::thread([this] { poll(); });
    }
    ~StatusPoller() { stop(); }

    // Stops after one more status that starts after everything so far.
    void stop() {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<std::string> partial_listings() const {
        std::lock_guard lock(m_mutex);
        return m_partial;
    }
    int snapshots() const {
        std::lock_guard lock(m_mutex);
        return m_snapshots;
    }

  private:
    void poll() {
        for (;;) {
            bool last_round = m_stopping;
            auto status = sink::sink_status(m_root.string());
            std::lock_guard lock(m_mutex);
            if (!status) {
                m_partial.push_back("status failed: " + status.error());
            } else {
                ++m_snapshots;
                for (const auto& [name, size] : (*status)["files"].items()) {
                    auto whole = m_whole_sizes.find(name);
                    if (whole == m_whole_sizes.end() || size.get<size_t>() != whole->second)
                        m_partial.push_back(name + " with " + size.dump() + " bytes");
                }
            }
            if (last_round)
                return;
        }
    }

    std::filesystem::path m_root;
    std::map<std::string, size_t> m_whole_sizes;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_partial;
    int m_snapshots = 0;
};

// The first time the Sink's folder shows a name, the file under it is already whole, and its status never
// lists a file that is still being written, although the copy takes many writes on this file system.
TEST_F(StagingOnFuse, NoFileAppearsInTheSinkBeforeItIsComplete) {
    ScratchFolder::write_file(inbox() / "video.mov", "theirs");
    constexpr size_t large = size_t(48) << 20;
    const std::string content = patterned(large);
    auto video = m_scratch.write("drop/video.mov", content);
    ::chmod(video.c_str(), 0640);
    auto note = m_scratch.write("drop/note.txt", "a short note");

    test::SinkWatcher watcher(inbox());
    StatusPoller poller(m_root, {{"video.mov", 6}, {"video-2.mov", large}, {"note.txt", 12}});
    auto answer = stage({video, note});
    poller.stop();
    watcher.stop();

    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["staged_files"], Json::array({"video-2.mov", "note.txt"}));
    EXPECT_EQ(answer["ok"]["stage_errors"], Json::array());
    EXPECT_EQ(watcher.sizes_on_appearance(),
              (std::map<std::string, off_t>{{"video-2.mov", off_t(large)}, {"note.txt", off_t(12)}}));
    std::set<std::string> visible = {"video.mov", "video-2.mov", "note.txt"};
    for (const std::string& name : watcher.written_names())
        EXPECT_FALSE(visible.contains(name)) << name << " was written to while it had its name";
    EXPECT_GE(poller.snapshots(), 1);
    EXPECT_EQ(poller.partial_listings(), std::vector<std::string>());
    EXPECT_EQ(ScratchFolder::read_file(inbox() / "video-2.mov"), content);
    EXPECT_EQ(std::filesystem::status(inbox() / "video-2.mov").permissions(),
              std::filesystem::status(video).permissions());
    EXPECT_EQ(ScratchFolder::read_file(inbox() / "video.mov"), "theirs");
    EXPECT_EQ(names_in(inbox()), (std::vector<std::string>{"note.txt", "video-2.mov", "video.mov"}));
    EXPECT_EQ(names_in(holding()), std::vector<std::string>()) << "a hidden copy stayed behind";
}

// The same free names as on any other file system: an entry already under a name, be it a file, a folder or
// a link that leads nowhere, is kept and the copy takes the next number.
TEST_F(StagingOnFuse, StoresEachFileUnderTheNextFreeName) {
    struct Row {
        const char* name;
        // What the Sink already holds: a file, a folder ("name/") or a link that leads nowhere ("name@").
        std::vector<std::string> in_sink;
        std::string dropped;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"a free name", {}, "photo.jpg", "photo.jpg"},
        {"the name and its first number taken", {"photo.jpg", "photo-2.jpg"}, "photo.jpg", "photo-3.jpg"},
        {"the first free number, not the highest", {"a.txt", "a-3.txt"}, "a.txt", "a-2.txt"},
        {"a folder under the name", {"scan.pdf/"}, "scan.pdf", "scan-2.pdf"},
        {"a link that leads nowhere", {"clip.mov@"}, "clip.mov", "clip-2.mov"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(inbox());
        std::filesystem::create_directories(inbox());
        std::map<std::string, std::string> before;
        for (std::string entry : row.in_sink) {
            if (entry.ends_with('/')) {
                std::filesystem::create_directories(inbox() / entry.substr(0, entry.size() - 1));
            } else if (entry.ends_with('@')) {
                std::filesystem::create_symlink(m_scratch / "nowhere",
                                                inbox() / entry.substr(0, entry.size() - 1));
            } else {
                ScratchFolder::write_file(inbox() / entry, "theirs: " + entry);
                before[entry] = "theirs: " + entry;
            }
        }
        auto dropped = m_scratch.write("drop/" + row.dropped, "ours: " + row.dropped);

        auto answer = stage({dropped});

        ASSERT_TRUE(answer.contains("ok")) << answer;
        EXPECT_EQ(answer["ok"]["staged_files"], Json::array({row.expected}));
        EXPECT_EQ(ScratchFolder::read_file(inbox() / row.expected), "ours: " + row.dropped);
        for (const auto& [name, content] : before)
            EXPECT_EQ(ScratchFolder::read_file(inbox() / name), content) << name;
        EXPECT_FALSE(std::filesystem::exists(m_scratch / "nowhere"));
        EXPECT_EQ(names_in(holding()), std::vector<std::string>());
    }
}

// A real write failure part-way through: the file-size limit stops the copy after its first bytes. Neither
// the Sink nor the holding folder keeps anything of it.
TEST_F(StagingOnFuse, ACopyThatFailsPartWayLeavesNothingBehind) {
    auto source = m_scratch.write("drop/video.mov", patterned(size_t(1) << 20));
    std::filesystem::create_directories(holding());

    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto copied = sink::copy_new_file(source, inbox() / "video.mov", holding());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "File too large");
    EXPECT_EQ(names_in(inbox()), std::vector<std::string>());
    EXPECT_EQ(names_in(holding()), std::vector<std::string>());
}

// What a staging that crashed left in the holding folder goes with the next drop; a copy that another
// staging still holds, and anything that is not a hidden copy, stays.
TEST_F(StagingOnFuse, TheNextDropRemovesCopiesLeftByACrash) {
    std::filesystem::create_directories(holding());
    ScratchFolder::write_file(holding() / ".copy-abandoned", "half a file");
    auto in_use = ScratchFolder::write_file(holding() / ".copy-in-use", "being written");
    ScratchFolder::write_file(holding() / "notes.txt", "not a copy");
    int held = ::open(in_use.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto dropped = m_scratch.write("drop/photo.jpg", "jpeg bytes");

    auto answer = stage({dropped});
    ::close(held);

    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["staged_files"], Json::array({"photo.jpg"}));
    EXPECT_EQ(names_in(holding()), (std::vector<std::string>{".copy-in-use", "notes.txt"}));
    EXPECT_EQ(names_in(inbox()), std::vector<std::string>{"photo.jpg"});
}

// The Sink is a mount of its own (a network share) while the installation stays on the ordinary disk, so no
// move from the holding folder could reach it: a large drop still first appears under its name whole, by a
// move, and is never written under that name.
TEST(StagingIntoAMountedSink, ALargeDropAppearsUnderItsNameOnlyWhole) {
    ScratchFolder scratch;
    auto root = test::make_fixture_installation(scratch, "sink_lists_inbox_sizes.py", "disk/hollowmere");
    auto inbox = root / "local" / "sink" / "inbox";
    auto mounted = test::FuseMount::mount(scratch / "share", inbox);
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a FUSE file system with bindfs (" << *reason
                     << "); this needs /dev/fuse, the bindfs package and root.";
    auto mount = std::move(std::get<std::unique_ptr<test::FuseMount>>(mounted));
    std::filesystem::create_directories(sink::holding_folder(root));
    struct stat sink_info;
    struct stat holding_info;
    ASSERT_EQ(::stat(inbox.c_str(), &sink_info), 0);
    ASSERT_EQ(::stat(sink::holding_folder(root).c_str(), &holding_info), 0);
    ASSERT_NE(sink_info.st_dev, holding_info.st_dev) << "the Sink must be on another file system";
    ScratchFolder::write_file(inbox / "._hollowmere-copy-abandoned", "half a file a crash left");
    constexpr size_t large = size_t(300) << 20;
    const std::string content = patterned(large);
    auto video = scratch.write("drop/video.mov", content);

    test::SinkWatcher watcher(inbox);
    Json list = Json::array({video.string()});
    auto answer = test::invoke({}, "stage_sink_files", {{"instancePath", root.string()}, {"paths", list}});
    watcher.stop();

    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["staged_files"], Json::array({"video.mov"}));
    std::vector<test::SinkWatcher::Event> on_final_name;
    for (const auto& event : watcher.events())
        if (event.name == "video.mov")
            on_final_name.push_back(event);
    ASSERT_FALSE(on_final_name.empty());
    // Moved in, or linked where the file system has no rename that refuses to replace: never created empty.
    EXPECT_NE(on_final_name.front().kind, "closed");
    for (const auto& event : on_final_name)
        EXPECT_EQ(event.size, off_t(large))
            << "video.mov " << event.kind << " with " << event.size << " bytes";
    EXPECT_FALSE(watcher.written_names().contains("video.mov")) << "video.mov was written to under its name";
    EXPECT_EQ(ScratchFolder::read_file(inbox / "video.mov"), content);
    EXPECT_EQ(names_in(inbox), std::vector<std::string>{"video.mov"}) << "a hidden copy stayed behind";
    EXPECT_EQ(names_in(sink::holding_folder(root)), std::vector<std::string>());
    mount.reset();
}

} // namespace
