// A store is read with SQLite's own quick check and no busy wait: a lock answers at once as SQLITE_BUSY,
// damage as SQLITE_CORRUPT or SQLITE_NOTADB. Any other failure (a full disk, an input/output error) says
// nothing about the store itself, which is then left to the engine as it is.
#include "desktop/portal/cookie_store.h"

#include "desktop/portal/download_files.h"
#include "desktop/portal/website_folders.h"
#include "support/files.h"
#include "support/free_name.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace desktop::portal {
namespace {

constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};
constexpr std::array<std::string_view, 3> companion_suffixes{"-journal", "-wal", "-shm"};
constexpr int most_dated_names = 99;

enum class Reading { Fine, Unreadable, Locked, Unknown };

Reading reading_of(int code) {
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Reading::Fine;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Reading::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Reading::Unreadable;
    default:
        return Reading::Unknown;
    }
}

// The first bytes of the file: empty is a new database to SQLite, anything else must start as one does.
support::Result<bool> looks_like_database(const std::filesystem::path& path) {
    auto file = TRY(support::open_regular_file(path, O_RDONLY));
    std::array<char, 16> head{};
    ssize_t got = ::read(file.get(), head.data(), head.size());
    if (got < 0)
        return support::system_failure(errno);
    return got == 0 || std::string_view(head.data(), static_cast<size_t>(got)) == sqlite_header;
}

Reading quick_check(const std::filesystem::path& path) {
    sqlite3* database = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr);
    Reading reading = reading_of(code);
    sqlite3_stmt* statement = nullptr;
    if (reading == Reading::Fine) {
        sqlite3_busy_timeout(database, 0);
        reading = reading_of(sqlite3_prepare_v2(database, "PRAGMA quick_check", -1, &statement, nullptr));
    }
    if (reading == Reading::Fine) {
        code = sqlite3_step(statement);
        reading = reading_of(code);
        // The check answers one row, "ok", or rows naming what is wrong.
        if (code == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (!text || std::strcmp(text, "ok") != 0)
                reading = Reading::Unreadable;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return reading;
}

// Moves the store and its companions aside under the first free dated name; answers that name.
support::Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view today) {
    std::string base = path.filename().string() + ".unreadable-" + std::string(today);
    auto name = [&](int number) { return number <= 1 ? base : base + "-" + std::to_string(number); };
    auto taken = TRY(support::first_free_number(most_dated_names, [&](int number) -> support::Result<bool> {
        int error = move_without_replacing(path, path.parent_path() / name(number));
        if (error != 0 && error != EEXIST)
            return support::system_failure(error);
        return error == 0;
    }));
    if (!taken)
        return support::system_failure(EEXIST);
    std::filesystem::path aside = path.parent_path() / name(*taken);
    for (std::string_view suffix : companion_suffixes) {
        std::filesystem::path companion = path.string() + std::string(suffix);
        // A journal left in place would be played back into the new store; where it cannot go beside the
        // old one, it goes.
        if (move_without_replacing(companion, aside.string() + std::string(suffix)) != 0)
            ::unlink(companion.c_str());
    }
    return aside;
}

} // namespace

CookieStoreCheck prepare_cookie_store(const std::filesystem::path& path, std::string_view today) {
    if (auto made = make_file_private(path); !made)
        return {CookieStoreState::Ready, "Could not keep " + path.string() + " private: " + made.error()};
    auto database = looks_like_database(path);
    if (!database)
        return {CookieStoreState::Ready, "Could not read " + path.string() + ": " + database.error()};
    Reading reading = *database ? quick_check(path) : Reading::Unreadable;
    if (reading == Reading::Locked)
        return {CookieStoreState::Locked, path.string() + " is locked by another program."};
    if (reading != Reading::Unreadable)
        return {};
    auto aside = move_aside(path, today);
    if (!aside)
        return {CookieStoreState::Ready,
                "Could not move the unreadable " + path.string() + " aside: " + aside.error()};
    if (auto made = make_file_private(path); !made)
        return {CookieStoreState::Replaced, "Could not create " + path.string() + ": " + made.error()};
    return {CookieStoreState::Replaced,
            "Moved the unreadable " + path.string() + " to " + aside->string() + "."};
}

std::string today_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

} // namespace desktop::portal
