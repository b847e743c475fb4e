// The cookie store before the engine gets it: a readable one stays, an unreadable one goes aside under a
// dated free name with its journal and a new one takes its place, a locked one is left exactly as it is.
#include "desktop/portal/cookie_store.h"

#include "common/file_checks.h"
#include "common/scratch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using desktop::portal::CookieStoreState;

constexpr const char* today = "2026-01-02";
const std::string garbage = "these bytes were never a database, but they are the person's own";

void run_sql(const fs::path& path, const char* sql) {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
}

// A store as the engine leaves it: a table of cookies with one signed-in session.
void make_store(const fs::path& path) {
    run_sql(path, "CREATE TABLE moz_cookies (name TEXT, value TEXT);"
                  "INSERT INTO moz_cookies VALUES ('session', 'signed-in');");
    fs::permissions(path, fs::perms(0644), fs::perm_options::replace);
}

// A store SQLite recognises by its header whose second page (the cookies table) is overwritten.
void make_damaged_store(const fs::path& path) {
    make_store(path);
    std::string bytes = test::ScratchFolder::read_file(path);
    ASSERT_GE(bytes.size(), 8192u);
    for (size_t index = 4096; index < 4096 + 64; ++index)
        bytes[index] = '\x7f';
    test::ScratchFolder::write_file(path, bytes);
}

TEST(PrepareCookieStore, KeepsWhatItCanReadAndReplacesWhatItCannot) {
    struct Case {
        const char* name;
        std::function<void(const test::ScratchFolder&)> make;
        CookieStoreState state;
        std::set<std::string> files; // in the folder afterwards
        const char* aside;           // the name the old store went to, "" when it stayed
    };
    const std::string store = "cookies.sqlite";
    const std::string aside = store + ".unreadable-" + today;
    const Case cases[] = {
        {"no store yet", [](const test::ScratchFolder&) {}, CookieStoreState::Ready, {store}, ""},
        {"an empty store",
         [&](const test::ScratchFolder& folder) { folder.write(store, ""); },
         CookieStoreState::Ready,
         {store},
         ""},
        {"a readable store",
         [&](const test::ScratchFolder& folder) { make_store(folder / store); },
         CookieStoreState::Ready,
         {store},
         ""},
        {"garbage bytes",
         [&](const test::ScratchFolder& folder) { folder.write(store, garbage); },
         CookieStoreState::Replaced,
         {store, aside},
         "cookies.sqlite.unreadable-2026-01-02"},
        {"a damaged database",
         [&](const test::ScratchFolder& folder) { make_damaged_store(folder / store); },
         CookieStoreState::Replaced,
         {store, aside},
         "cookies.sqlite.unreadable-2026-01-02"},
        {"garbage with its journal",
         [&](const test::ScratchFolder& folder) {
             folder.write(store, garbage);
             folder.write(store + "-journal", "a journal of garbage");
         },
         CookieStoreState::Replaced,
         {store, aside, aside + "-journal"},
         "cookies.sqlite.unreadable-2026-01-02"},
        {"a second unreadable store on one day",
         [&](const test::ScratchFolder& folder) {
             folder.write(aside, "the first one");
             folder.write(store, garbage);
         },
         CookieStoreState::Replaced,
         {store, aside, aside + "-2"},
         "cookies.sqlite.unreadable-2026-01-02-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder folder;
        c.make(folder);
        std::string before = fs::exists(folder / store) ? test::ScratchFolder::read_file(folder / store) : "";
        auto check = desktop::portal::prepare_cookie_store(folder / store, today);
        EXPECT_EQ(check.state, c.state) << check.note;
        EXPECT_EQ(test::file_names(folder.path()), c.files);
        EXPECT_EQ(test::permission_bits(folder / store), 0600u);
        if (*c.aside) {
            EXPECT_EQ(test::ScratchFolder::read_file(folder / c.aside), before);
            EXPECT_EQ(test::ScratchFolder::read_file(folder / store), "");
            EXPECT_NE(check.note.find(c.aside), std::string::npos) << check.note;
        } else {
            EXPECT_EQ(test::ScratchFolder::read_file(folder / store), before);
        }
    }
    test::ScratchFolder folder;
    folder.write(aside, "the first one");
    folder.write(store, garbage);
    ASSERT_EQ(desktop::portal::prepare_cookie_store(folder / store, today).state, CookieStoreState::Replaced);
    EXPECT_EQ(test::ScratchFolder::read_file(folder / aside), "the first one");
}

TEST(PrepareCookieStore, ANewStoreAfterAReplacementWorks) {
    test::ScratchFolder folder;
    folder.write("cookies.sqlite", garbage);
    ASSERT_EQ(desktop::portal::prepare_cookie_store(folder / "cookies.sqlite", today).state,
              CookieStoreState::Replaced);
    make_store(folder / "cookies.sqlite");
    EXPECT_EQ(desktop::portal::prepare_cookie_store(folder / "cookies.sqlite", today).state,
              CookieStoreState::Ready);
}

TEST(PrepareCookieStore, LeavesAStoreAnotherConnectionHoldsLockedAsItIs) {
    test::ScratchFolder folder;
    fs::path store = folder / "cookies.sqlite";
    make_store(store);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string before = test::ScratchFolder::read_file(store);
    auto check = desktop::portal::prepare_cookie_store(store, today);
    EXPECT_EQ(check.state, CookieStoreState::Locked);
    for (const std::string& name : test::file_names(folder.path()))
        EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << name;
    EXPECT_EQ(test::ScratchFolder::read_file(store), before);
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(desktop::portal::prepare_cookie_store(store, today).state, CookieStoreState::Ready);
}

TEST(TodayText, IsADateOfTenCharacters) {
    std::string today_text = desktop::portal::today_text();
    ASSERT_EQ(today_text.size(), 10u);
    EXPECT_EQ(today_text[4], '-');
    EXPECT_EQ(today_text[7], '-');
}

} // namespace
