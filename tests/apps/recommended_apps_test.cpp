// Recommended store apps: which manifests count, their order, and installing the chosen ones through the
// kit's real module tool.
#include "apps/recommended_apps.h"

#include "common/environment.h"
#include "common/fifo.h"
#include "common/file_checks.h"
#include "common/invoke.h"
#include "common/kit_installation.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::Json;

// Each test builds an installation under a scratch folder, from hand-written manifests or a copy
// of the kit's store, and passes its path to the listing or the installing function. Listings are
// compared as JSON text, installs by the warnings returned and the files left in local/modules. A
// test that really installs needs the scripts, the store and the interpreter in place first;
// others leave a piece out to see which answer that gives. The last test asks for the same listing
// as a command.
const fs::path kit = fs::path(HOLLOWMERE_SOURCE_DIR) / "tests" / "kit";

// Compared as text, a listing must match in the order of its apps and of the keys within each app,
// not just in its values.
std::string listed(const std::vector<apps::RecommendedApp>& list) {
    return support::to_json_text(apps::to_json(list));
}

using test::file_names;

class RecommendedAppsTest : public ::testing::Test {
  protected:
    test::ScratchFolder scratch;
    // Initialised from scratch, so it has to stay declared after it: members are built in the
    // order of their declaration.
    fs::path installation = scratch.make_folder("installation");

    // The folder's name is given apart from the manifest's text, so it can differ from the slug,
    // as with "z" and "zeta".
    void write_manifest(const std::string& folder, const std::string& text) const {
        test::ScratchFolder::write_file(installation / "apps" / "store" / folder / "manifest.json", text);
    }

    // The kit's scripts and store, with its interpreter standing in for the installation's own: the module
    // tool needs nothing beyond the standard library.
    void install_kit_tools() const {
        // Without an overwrite option fs::copy throws on a file that already exists, so this runs
        // once per installation, before anything else fills these folders.
        fs::copy(kit / "scripts", installation / "scripts", fs::copy_options::recursive);
        fs::copy(kit / "apps", installation / "apps", fs::copy_options::recursive);
        test::link_interpreter(installation);
    }

    // The warnings quote this path in full when the interpreter cannot be started.
    std::string interpreter() const { return (installation / ".venv" / "bin" / "python3").string(); }
};

TEST_F(RecommendedAppsTest, ListsOnlyRecommendedManifestsSortedBySlug) {
    write_manifest("z", R"({"slug": "zeta", "name": "Zeta", "description": "Last", "recommended": true})");
    write_manifest("a", R"({"slug": "alpha", "name": "Alpha", "recommended": true, "extra": [1, 2]})");
    // A description that is not a string counts as empty, like the missing one of alpha; neither
    // drops the app.
    write_manifest("m", R"({"slug": "mid", "name": "Mid", "description": 42, "recommended": true})");
    // Only the JSON value true recommends an app: the text "true" here and the number 1 below do
    // not.
    write_manifest("string-true", R"({"slug": "s", "name": "S", "recommended": "true"})");
    write_manifest("number-one", R"({"slug": "n", "name": "N", "recommended": 1})");
    write_manifest("not-recommended", R"({"slug": "f", "name": "F", "recommended": false})");
    write_manifest("no-flag", R"({"slug": "x", "name": "X"})");
    // Name and slug are both required, and as the next manifest shows, a slug of another type is
    // not converted.
    write_manifest("no-name", R"({"slug": "nameless", "recommended": true})");
    write_manifest("numeric-slug", R"({"slug": 7, "name": "Seven", "recommended": true})");
    write_manifest("broken", R"({"slug": "broken", "name": "Broken", "recommended": true,)");
    // An ordinary literal, since a raw one would keep the escape as four characters: the lone byte
    // E9 makes the file invalid UTF-8.
    write_manifest("not-utf8", "{\"slug\": \"latin\", \"name\": \"Caf\xE9\", \"recommended\": true}");
    write_manifest("array", R"([{"slug": "inner", "name": "Inner", "recommended": true}])");
    scratch.make_folder("installation/apps/store/no-manifest");
    scratch.write("installation/apps/store/README.txt", "not an app");

    EXPECT_EQ(listed(apps::list_recommended_apps(installation)),
              R"([{"slug":"alpha","name":"Alpha","description":""},)"
              R"({"slug":"mid","name":"Mid","description":""},)"
              R"({"slug":"zeta","name":"Zeta","description":"Last"}])");
}

TEST_F(RecommendedAppsTest, AManifestThatIsNotARegularFileIsSkippedAtOnce) {
    write_manifest("a", R"({"slug": "alpha", "name": "Alpha", "recommended": true})");
    // Opening a fifo for reading normally blocks until something opens it for writing, so a plain
    // open of this manifest would hang the listing.
    auto fifo = test::make_fifo(installation / "apps" / "store" / "fifo" / "manifest.json");
    scratch.make_folder("installation/apps/store/zero");
    // Reading /dev/zero never reaches an end, so the listing has to see what the link leads to
    // before it reads.
    fs::create_symlink("/dev/zero", installation / "apps" / "store" / "zero" / "manifest.json");
    std::string answer;
    EXPECT_TRUE(test::finishes_despite_fifos({fifo}, [&] {
        answer = listed(apps::list_recommended_apps(installation));
    })) << "the listing waited for a writer";
    EXPECT_EQ(answer, R"([{"slug":"alpha","name":"Alpha","description":""}])");
}

TEST_F(RecommendedAppsTest, TheKitRecommendsTakeoutAndWhatsapp) {
    // This reads the kit in the source tree itself, so a changed name, description or flag in its
    // manifests has to be changed here too.
    EXPECT_EQ(
        listed(apps::list_recommended_apps(kit)),
        R"([{"slug":"takeout","name":"Google Takeout","description":"Bring in photos, locations and mail )"
        R"(from a Google Takeout archive."},{"slug":"whatsapp","name":"WhatsApp","description":"Import )"
        R"(WhatsApp chat exports with their photos, voice notes and contacts."}])");
}

TEST_F(RecommendedAppsTest, NoStoreListsNothing) {
    EXPECT_EQ(listed(apps::list_recommended_apps(installation)), "[]");
    // The same path now exists but is no folder; that, like a missing installation below, gives an
    // empty list and no exception.
    scratch.write("installation/apps/store", "a file where the store belongs");
    EXPECT_EQ(listed(apps::list_recommended_apps(installation)), "[]");
    EXPECT_EQ(listed(apps::list_recommended_apps(scratch / "missing")), "[]");
}

TEST_F(RecommendedAppsTest, InstallsTheRequestedRecommendedAppsWithTheModuleTool) {
    install_kit_tools();
    auto warnings =
        apps::install_recommended_apps(installation, {"takeout", "webmail", "unknown", "whatsapp"});
    EXPECT_EQ(warnings, std::vector<std::string>{});
    // webmail is in the store but not recommended; unknown is not in the store: both skipped silently.
    EXPECT_EQ(file_names(installation / "local" / "modules"),
              (std::set<std::string>{"takeout.json", "whatsapp.json"}));
}

TEST_F(RecommendedAppsTest, EachFailedInstallGivesOneWarningAndRepeatsRunAgain) {
    install_kit_tools();
    // The switch fails whatsapp alone, and has to live until the install call returns. Takeout,
    // asked for between the two failures, still installs.
    test::ScopedEnvironment failing(
        test::Environment{{"HOLLOWMERE_KIT_MODULES_FAIL", std::string("whatsapp")}});
    auto warnings = apps::install_recommended_apps(installation, {"whatsapp", "takeout", "whatsapp"});
    const std::string failed =
        "Could not install whatsapp: The store could not install whatsapp (modules-fail switch).";
    // The repeated name is not merged: two requests for whatsapp give two identical warnings.
    EXPECT_EQ(warnings, (std::vector<std::string>{failed, failed}));
    EXPECT_EQ(file_names(installation / "local" / "modules"), (std::set<std::string>{"takeout.json"}));
}

TEST_F(RecommendedAppsTest, AMissingInterpreterFailsEachRequestedApp) {
    fs::copy(kit / "apps", installation / "apps", fs::copy_options::recursive);
    // "nope" gives no warning because names are filtered before anything is started. The others
    // keep the order of the request, whatsapp first, though the listing sorts takeout first.
    auto warnings = apps::install_recommended_apps(installation, {"whatsapp", "nope", "takeout"});
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{
            "Could not install whatsapp: Could not start " + interpreter() + ": No such file or directory",
            "Could not install takeout: Could not start " + interpreter() + ": No such file or directory",
        }));
}

TEST_F(RecommendedAppsTest, NothingRunsWhenTheStoreRecommendsNothing) {
    // No interpreter either: running anything would give a warning.
    EXPECT_EQ(apps::install_recommended_apps(installation, {"whatsapp", "takeout"}),
              std::vector<std::string>{});
    EXPECT_EQ(apps::install_recommended_apps(installation, {}), std::vector<std::string>{});
}

TEST_F(RecommendedAppsTest, AnInstallationPathThatIsNotTextCannotRunPython) {
    // Linux accepts the byte E9 in a file name, but alone it is not valid UTF-8.
    fs::path odd = scratch.make_folder("caf\xE9");
    const std::vector<std::string> warnings{"Could not install the requested apps: Python isn't ready."};
    EXPECT_EQ(apps::install_recommended_apps(odd, {"whatsapp"}), warnings);
    // Even an empty request gets the one warning, so it belongs to the installation and not to an
    // app.
    EXPECT_EQ(apps::install_recommended_apps(odd, {}), warnings);
}

TEST_F(RecommendedAppsTest, RecommendedAppsCommandThroughTheBridge) {
    fs::path home = scratch.make_folder("home/Hollowmere").parent_path();
    fs::copy(kit / "apps", home / "Hollowmere" / "apps", fs::copy_options::recursive);
    // The first path loses its outer spaces and has "~" replaced by the HOME set here. A folder
    // that does not exist answers with an empty list, while a blank path, one with "=" and a
    // misspelt key are errors.
    auto answers = test::invoke_calls({{"HOME", home.string()}},
                                      {{"recommended_apps", Json{{"instancePath", " ~/Hollowmere "}}},
                                       {"recommended_apps", Json{{"instancePath", "~/Elsewhere"}}},
                                       {"recommended_apps", Json{{"instancePath", "  "}}},
                                       {"recommended_apps", Json{{"instancePath", "~/a=b"}}},
                                       {"recommended_apps", Json{{"instance_path", "~/Hollowmere"}}}});
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], test::ok(apps::to_json(apps::list_recommended_apps(kit))));
    EXPECT_EQ(answers[1], test::ok(Json::array()));
    EXPECT_EQ(answers[2], test::error("Installation folder is required."));
    EXPECT_EQ(answers[3], test::error("Installation folder contains an unsupported character."));
    EXPECT_EQ(
        answers[4],
        test::error(
            "invalid args `instancePath` for command `recommended_apps`: missing required key instancePath"));
}

} // namespace
