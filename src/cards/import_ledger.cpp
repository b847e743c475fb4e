// The ledger is a JSON file, replaced whole only through the one file writer, and a journal beside it that
// takes one line per imported file. Every write holds the installation's lock file exclusively and every
// reading holds it shared, so a reader never meets a compaction half done and two writers never interleave.
#include "cards/import_ledger.h"

#include "cards/content_digest.h"
#include "desktop/identity.h"
#include "settings/home.h"
#include "support/files.h"
#include "support/json.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unordered_set>

namespace cards {
namespace {

using support::fail;
using support::Json;

// A ledger of a million files is a few hundred megabytes; no one imports more into one installation.
constexpr size_t ledger_size_limit = size_t(512) * 1024 * 1024;

support::Error unreadable(const std::string& why) {
    return fail("Could not read the import record: " + why);
}

std::filesystem::path journal_path(std::filesystem::path path) {
    return path.replace_extension(".journal");
}

std::filesystem::path lock_path(std::filesystem::path path) {
    return path.replace_extension(".lock");
}

bool is_present(const std::filesystem::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Holds the lock file (shared or exclusive) until it goes out of scope.
class Held {
  public:
    explicit Held(int descriptor) : m_descriptor(descriptor) {}
    Held(Held&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
        if (m_descriptor >= 0)
            ::flock(m_descriptor, LOCK_UN);
    }

  private:
    int m_descriptor;
};

support::Result<Held> hold(const support::Descriptor& lock, int operation) {
    while (::flock(lock.get(), operation) != 0)
        if (errno != EINTR)
            return fail(support::system_error_text(errno));
    return Held(lock.get());
}

support::Result<support::Descriptor> open_lock(const std::filesystem::path& ledger) {
    TRY_STATUS(support::create_folders(ledger.parent_path()));
    return support::open_regular_file(lock_path(ledger), O_RDWR | O_CREAT, 0600);
}

// The entry a record holds, or nothing for what is not one. "device" is absent in records written before
// devices were told apart.
std::optional<LedgerEntry> entry_of(const Json& record) {
    if (!record.is_object() || !record.value("sha256", Json()).is_string() ||
        !record.value("size", Json()).is_number_unsigned() ||
        !record.value("modified", Json()).is_number_integer() || !record.value("name", Json()).is_string())
        return std::nullopt;
    Json device = record.value("device", Json(""));
    if (!device.is_string())
        return std::nullopt;
    return LedgerEntry{record["sha256"].get<std::string>(), record["size"].get<std::uint64_t>(),
                       record["modified"].get<std::int64_t>(), record["name"].get<std::string>(),
                       device.get<std::string>()};
}

Json record_of(const LedgerEntry& entry) {
    return Json{{"sha256", entry.digest},
                {"size", entry.size},
                {"modified", entry.modified},
                {"name", entry.name},
                {"device", entry.device}};
}

support::Status read_file_part(const std::filesystem::path& path, Ledger& ledger) {
    if (!is_present(path))
        return {};
    auto text = support::read_file(path, ledger_size_limit);
    if (!text)
        return unreadable(text.error());
    auto document = support::parse_json(*text);
    if (!document || !document->is_object() || !(*document)["files"].is_array())
        return unreadable("it is not a ledger");
    for (const Json& file : (*document)["files"]) {
        auto entry = entry_of(file);
        if (!entry)
            return unreadable("it is not a ledger");
        ledger.entries.push_back(std::move(*entry));
    }
    return {};
}

// Only whole lines count: a line cut short by a kill is either the last, without its line end, or was
// closed by the next writer's line end and does not parse; either way it is passed over, and every record
// before and after it stays.
support::Status read_journal_part(const std::filesystem::path& path, Ledger& ledger) {
    if (!is_present(path))
        return {};
    auto text = support::read_file(path, ledger_size_limit);
    if (!text)
        return unreadable(text.error());
    std::string_view rest = *text;
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        auto record = support::parse_json(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (auto entry = record ? entry_of(*record) : std::nullopt)
            ledger.entries.push_back(std::move(*entry));
    }
    return {};
}

support::Result<Ledger> read_held(const std::filesystem::path& path) {
    Ledger ledger;
    TRY_STATUS(read_file_part(path, ledger));
    TRY_STATUS(read_journal_part(journal_path(path), ledger));
    return ledger;
}

// The same file recorded twice (a compaction interrupted between its two steps) is kept once.
Ledger without_repeats(Ledger ledger) {
    std::unordered_set<std::string> seen;
    std::vector<LedgerEntry> kept;
    for (LedgerEntry& entry : ledger.entries) {
        std::string key = entry.digest + '\0' + std::to_string(entry.size) + '\0' +
                          std::to_string(entry.modified) + '\0' + entry.device + '\0' + entry.name;
        if (seen.insert(std::move(key)).second)
            kept.push_back(std::move(entry));
    }
    return Ledger{std::move(kept)};
}

// Replaces the file and then empties the journal, with the lock held exclusively. Stopped between the two,
// the journal's records are in the file too, which only repeats them.
support::Status replace_held(const std::filesystem::path& path, const Ledger& ledger) {
    Json files = Json::array();
    for (const LedgerEntry& entry : ledger.entries)
        files.push_back(record_of(entry));
    TRY_STATUS(support::write_file(path, support::to_json_text(Json{{"files", files}}) + "\n"));
    if (::truncate(journal_path(path).c_str(), 0) != 0 && errno != ENOENT)
        return fail(support::system_error_text(errno));
    return {};
}

support::Status write_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(support::system_error_text(errno));
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

} // namespace

support::Result<std::filesystem::path> application_data_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute path counts, as the base directory rules ask.
    if (data && *data == '/')
        return std::filesystem::path(data) / desktop::identity::application_id;
    return TRY(settings::home_dir()) / ".local" / "share" / desktop::identity::application_id;
}

std::filesystem::path ledger_path(const std::filesystem::path& data_folder,
                                  const std::filesystem::path& installation) {
    return data_folder / "card-imports" / (text_digest(installation.native()) + ".json");
}

support::Result<Ledger> read_ledger(const std::filesystem::path& path) {
    if (!is_present(path) && !is_present(journal_path(path)))
        return Ledger{};
    auto lock = open_lock(path);
    if (!lock)
        return unreadable(lock.error());
    auto held = hold(*lock, LOCK_SH);
    if (!held)
        return unreadable(held.error());
    return read_held(path);
}

support::Status write_ledger(const std::filesystem::path& path, const Ledger& ledger) {
    auto lock = TRY(open_lock(path));
    auto held = TRY(hold(lock, LOCK_EX));
    return replace_held(path, ledger);
}

support::Result<LedgerWriter> LedgerWriter::open(const std::filesystem::path& path) {
    auto lock = TRY(open_lock(path));
    auto journal = TRY(support::open_regular_file(journal_path(path), O_RDWR | O_APPEND | O_CREAT, 0600));
    ::fcntl(journal.get(), F_SETFL, ::fcntl(journal.get(), F_GETFL) & ~O_NONBLOCK);
    return LedgerWriter(path, std::move(lock), std::move(journal));
}

support::Status LedgerWriter::append(const LedgerEntry& entry) {
    return append(std::vector<LedgerEntry>{entry});
}

support::Status LedgerWriter::append(const std::vector<LedgerEntry>& entries) {
    if (entries.empty())
        return {};
    std::string line;
    for (const LedgerEntry& entry : entries)
        line += support::to_json_text(record_of(entry)) + "\n";
    auto held = TRY(hold(m_lock, LOCK_EX));
    // A line left without its end by a killed writer is closed first, so that it cannot swallow this one.
    struct stat info;
    if (::fstat(m_journal.get(), &info) != 0)
        return fail(support::system_error_text(errno));
    char last = '\n';
    if (info.st_size > 0 && ::pread(m_journal.get(), &last, 1, info.st_size - 1) != 1)
        return fail(support::system_error_text(errno));
    if (last != '\n')
        line.insert(line.begin(), '\n');
    TRY_STATUS(write_all(m_journal.get(), line));
    // The records are what keeps their files from being offered again, so they are on the disk before the
    // import goes on. EINVAL: a file system without a notion of syncing.
    if (::fdatasync(m_journal.get()) != 0 && errno != EINVAL)
        return fail(support::system_error_text(errno));
    return {};
}

support::Status LedgerWriter::compact() {
    auto held = TRY(hold(m_lock, LOCK_EX));
    struct stat info;
    if (::fstat(m_journal.get(), &info) == 0 && info.st_size == 0)
        return {};
    return replace_held(m_path, without_repeats(TRY(read_held(m_path))));
}

} // namespace cards
