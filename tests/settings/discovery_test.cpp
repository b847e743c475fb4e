// Discovery through hollowmere-invoke, in a scratch home folder: which candidates are looked at, in which
// order, how duplicates collapse, and what each record says about the installation's site file.
#include "settings/installations.h"

#include "common/fifo.h"
#include "common/installation.h"
#include "common/invoke.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using support::Json;
using test::InstallationLayout;

// The defaults describe an installation without a site file: no address, not configured, not
// local. Most cases therefore give only the path and the name.
Json record(const std::filesystem::path& path, const std::string& name, Json site_url = nullptr,
            bool configured = false, bool local_only = false) {
    return Json{{"path", path.string()},
                {"name", name},
                {"siteUrl", site_url},
                {"configured", configured},
                {"localOnly", local_only}};
}

// HOME is not added here, so each caller has to pass it. The working folder matters only when
// HOLLOWMERE_HOME is a relative path.
Json discover(const test::Environment& environment,
              std::optional<std::filesystem::path> working_folder = std::nullopt) {
    return test::invoke(environment, "discover_local_instances", Json::object(), std::move(working_folder));
}

// Each case lays out a home folder and answers the extra environment it runs with (HOME is always the
// scratch home) and the records it expects.
struct Expectation {
    test::Environment environment;
    Json records;
};

struct Case {
    const char* name;
    // A function and not plain data, because the expected records hold absolute paths that are
    // known only once the scratch home exists.
    std::function<Expectation(const test::ScratchFolder& home)> arrange;
};

TEST(DiscoverLocalInstances, CandidateOrderAndDuplicates) {
    const Case cases[] = {
        {"nothing installed",
         [](const test::ScratchFolder& home) {
             home.make_folder("Documents/Hollowmere/scripts"); // no tool: not an installation
             return Expectation{{}, Json::array()};
         }},
        {"the six usual folders in order",
         [](const test::ScratchFolder& home) {
             // The records are collected in the order the folders are listed, and the answer must
             // keep that order. The folders hollowmere and Hollowmere count as two, which needs a
             // file system that tells upper from lower case.
             Json expected = Json::array();
             for (const char* folder : {"hollowmere", "Hollowmere", "hollowmere-core", "Documents/Hollowmere",
                                        "Documents/HollowmereMe", "Documents/hollowmere-core"}) {
                 test::make_installation(home / folder);
                 // The name is the last part of the path, so "Documents/HollowmereMe" is shown as
                 // "HollowmereMe".
                 expected.push_back(record(home / folder, std::filesystem::path(folder).filename()));
             }
             return Expectation{{}, expected};
         }},
        {"the variable comes first and also stands for the default home",
         [](const test::ScratchFolder& home) {
             test::make_installation(home / "hollowmere-core");
             test::make_installation(home / "elsewhere/mine");
             return Expectation{{{"HOLLOWMERE_HOME", (home / "elsewhere/mine").string()}},
                                Json::array({record(home / "elsewhere/mine", "mine"),
                                             record(home / "hollowmere-core", "hollowmere-core")})};
         }},
        {"the variable naming ~/hollowmere lists it once, first",
         [](const test::ScratchFolder& home) {
             // Both the variable and the list of usual folders lead to ~/hollowmere. It must keep
             // the variable's place at the front and not turn up again later.
             test::make_installation(home / "Hollowmere");
             test::make_installation(home / "hollowmere");
             return Expectation{{{"HOLLOWMERE_HOME", (home / "hollowmere").string()}},
                                Json::array({record(home / "hollowmere", "hollowmere"),
                                             record(home / "Hollowmere", "Hollowmere")})};
         }},
        {"the pointer, trimmed, comes before the usual folders",
         [](const test::ScratchFolder& home) {
             test::make_installation(home / "Hollowmere");
             test::make_installation(home / "projects/archive");
             // The line end, blanks and tab after the path have to be trimmed, or the pointer
             // would name a folder that does not exist.
             home.write(".config/hollowmere/home", (home / "projects/archive").string() + "\n  \t\n");
             return Expectation{{},
                                Json::array({record(home / "projects/archive", "archive"),
                                             record(home / "Hollowmere", "Hollowmere")})};
         }},
        {"a set variable replaces the pointer",
         [](const test::ScratchFolder& home) {
             // This is a complete installation that only the pointer names. Its absence from the
             // answer shows that the pointer is not followed once the variable is set.
             test::make_installation(home / "projects/archive");
             test::make_installation(home / "projects/other");
             home.write(".config/hollowmere/home", (home / "projects/archive").string());
             return Expectation{{{"HOLLOWMERE_HOME", (home / "projects/other").string()}},
                                Json::array({record(home / "projects/other", "other")})};
         }},
        {"an empty variable falls back to the pointer",
         [](const test::ScratchFolder& home) {
             // The folder is not one of the usual ones, so it can be listed only if the empty
             // variable is treated as unset and the pointer is read.
             test::make_installation(home / "projects/archive");
             home.write(".config/hollowmere/home", (home / "projects/archive").string());
             return Expectation{{{"HOLLOWMERE_HOME", ""}},
                                Json::array({record(home / "projects/archive", "archive")})};
         }},
        {"a blank pointer means ~/hollowmere",
         [](const test::ScratchFolder& home) {
             test::make_installation(home / "hollowmere");
             home.write(".config/hollowmere/home", " \n");
             return Expectation{{}, Json::array({record(home / "hollowmere", "hollowmere")})};
         }},
        {"a pointer to a folder that is gone is skipped",
         [](const test::ScratchFolder& home) {
             // The usual folder is still found, so a stale pointer neither fails the command nor
             // ends the search.
             test::make_installation(home / "hollowmere-core");
             home.write(".config/hollowmere/home", (home / "removed").string());
             return Expectation{{}, Json::array({record(home / "hollowmere-core", "hollowmere-core")})};
         }},
        {"one folder through a link, the pointer and the variable is listed once, canonical",
         [](const test::ScratchFolder& home) {
             test::make_installation(home / "Documents/hollowmere-core");
             std::filesystem::create_directory_symlink(home / "Documents/hollowmere-core",
                                                       home / "Hollowmere");
             home.write(".config/hollowmere/home", (home / "Hollowmere").string());
             // The record gives the real folder under Documents instead of the link, and the name
             // follows it: "hollowmere-core", not "Hollowmere".
             return Expectation{{{"HOLLOWMERE_HOME", (home / "Hollowmere/../Hollowmere").string()}},
                                Json::array({record(home / "Documents/hollowmere-core", "hollowmere-core")})};
         }},
        {"a relative variable is taken from the working folder",
         [](const test::ScratchFolder& home) {
             // The loop below runs discovery with the scratch home as the working folder, so
             // "relative/inst" means the folder made here. The record still carries the absolute
             // path.
             test::make_installation(home / "relative/inst");
             return Expectation{{{"HOLLOWMERE_HOME", "relative/inst"}},
                                Json::array({record(home / "relative/inst", "inst")})};
         }},
        {"a path that is not UTF-8 is shown with a replacement character",
         [](const test::ScratchFolder& home) {
             test::make_installation(home / "inst\xff");
             // JSON text has to be UTF-8, so the byte 0xff appears in the path as U+FFFD, the
             // bytes EF BF BD. The name is not patched in the same way but falls back to
             // "Hollowmere".
             return Expectation{{{"HOLLOWMERE_HOME", (home / "inst\xff").string()}},
                                Json::array({record(home / "inst\xEF\xBF\xBD", "Hollowmere")})};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder home;
        // This has to run before discovery, since it creates the folders as well as naming the
        // expected records.
        Expectation expected = c.arrange(home);
        expected.environment.push_back({"HOME", home.path().string()});
        EXPECT_EQ(discover(expected.environment, home.path()), test::ok(expected.records));
    }
}

TEST(DiscoverLocalInstances, WhatMakesAnInstallation) {
    test::ScratchFolder home;
    // Not installations: a tool that is a folder, a missing scripts folder, a scripts file.
    home.make_folder("hollowmere/bin/hollowmere");
    // The scripts folder is there, so the tool being a folder is the only thing wrong. The next
    // two candidates likewise have a tool file and fail on scripts alone.
    home.make_folder("hollowmere/scripts");
    home.write("Hollowmere/bin/hollowmere", "");
    home.write("Documents/Hollowmere/bin/hollowmere", "");
    home.write("Documents/Hollowmere/scripts", "");
    // Installations: a tool linked to a file elsewhere, and one without its database.
    home.write("tools/hollowmere", "");
    home.make_folder("hollowmere-core/scripts");
    home.make_folder("hollowmere-core/bin");
    // Links are followed when the tool is looked for, and the empty target shows that its content
    // does not matter.
    std::filesystem::create_symlink(home / "tools/hollowmere", home / "hollowmere-core/bin/hollowmere");
    test::make_installation(home / "Documents/hollowmere-core", InstallationLayout().not_ready());

    // The answer keeps the order of the usual folders, and the three rejected ones leave no trace
    // in it.
    EXPECT_EQ(discover({{"HOME", home.path().string()}}),
              test::ok(Json::array({record(home / "hollowmere-core", "hollowmere-core"),
                                    record(home / "Documents/hollowmere-core", "hollowmere-core")})));
}

TEST(DiscoverLocalInstances, SiteFileDecidesHowToOpen) {
    struct SiteCase {
        const char* name;
        std::optional<std::string> site_env;
        Json site_url;
        // True when there is a valid address or local mode is on. An invalid address alone does
        // not count.
        bool configured;
        // True only when local mode is on and no valid address was found, because an address wins
        // whichever line comes first.
        bool local_only;
    };
    // The values 'yes' and "1" turn local mode on, with their quotes removed, while "True" does
    // not because case matters. Lines are read on after a "no", so a later "1" still counts. As
    // with the saved address, one byte that is not UTF-8 voids the whole file.
    const SiteCase cases[] = {
        {"no site file", std::nullopt, nullptr, false, false},
        {"a valid address, normalised", "SITE_URL=HTTPS://Photos.Example.org:443\n",
         "https://photos.example.org/", true, false},
        {"an address wins over local mode", "LOCAL_MODE=true\nSITE_URL=http://box.local/\n",
         "http://box.local/", true, false},
        {"an invalid address and local mode 'yes' in quotes", "SITE_URL=not an address\nLOCAL_MODE='yes'\n",
         nullptr, true, true},
        {"local mode True with a capital", "LOCAL_MODE=True\n", nullptr, false, false},
        {"a later line may turn local mode on", "LOCAL_MODE=no\r\nLOCAL_MODE=\"1\"\r\n", nullptr, true, true},
        {"commented, exported and spaced lines do not count",
         "#LOCAL_MODE=true\nexport LOCAL_MODE=true\nLOCAL_MODE =true\nlocal_mode=true\n", nullptr, false,
         false},
        {"a site file that is not UTF-8", "LOCAL_MODE=true\n# caf\xe9\n", nullptr, false, false},
    };
    test::ScratchFolder home;
    Json expected = Json::array();
    for (const SiteCase& c : cases) {
        // The case name doubles as the folder name, and so as the name in the expected record. It
        // must be unique and free of slashes: "a/b" would make two folders, and discovery would
        // report just "b".
        auto folder = home / "sites" / c.name;
        InstallationLayout layout;
        // Without content the layout is left as it is, so the first case has no site file at all.
        if (c.site_env)
            layout.with_site_env(*c.site_env);
        test::make_installation(folder, layout);
        expected.push_back(record(folder, c.name, c.site_url, c.configured, c.local_only));
    }
    for (size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        auto folder = home / "sites" / cases[index].name;
        // The folder "sites" is not a usual place, so an installation there is found only through
        // the variable. Each run therefore lists the one case under test, although all of them lie
        // in the same home.
        EXPECT_EQ(discover({{"HOME", home.path().string()}, {"HOLLOWMERE_HOME", folder.string()}}),
                  test::ok(Json::array({expected[index]})));
    }
}

TEST(DiscoverLocalInstances, FifosInPlaceOfItsFilesAreSkippedAtOnce) {
    // The page asks at start-up: a FIFO where the pointer or a site file belongs must not keep it waiting.
    test::ScratchFolder home;
    // Laid out without a site file, which leaves config/site.env free for the FIFO made below.
    test::make_installation(home / "hollowmere");
    test::make_installation(home / "Hollowmere", InstallationLayout().with_site_env("LOCAL_MODE=1\n"));
    auto pointer = test::make_fifo(home / ".config/hollowmere/home");
    auto site = test::make_fifo(home / "hollowmere/config/site.env");
    // The layout has already written site.env, and creating a link fails where something exists.
    // The link is made under another name and then renamed, which replaces the file and its
    // LOCAL_MODE=1.
    fs::create_symlink("/dev/zero", home / "Hollowmere/config/site.env.zero");
    fs::rename(home / "Hollowmere/config/site.env.zero", home / "Hollowmere/config/site.env");
    Json answer;
    EXPECT_TRUE(test::finishes_despite_fifos({pointer, site}, [&] {
        answer = discover({{"HOME", home.path().string()}});
    })) << "discovery waited for a writer";
    // Both are still listed, with the defaults of an installation that has no site file: what
    // cannot be read costs the record its details, not its place in the list.
    EXPECT_EQ(answer, test::ok(Json::array({record(home / "hollowmere", "hollowmere"),
                                            record(home / "Hollowmere", "Hollowmere")})));
}

} // namespace
