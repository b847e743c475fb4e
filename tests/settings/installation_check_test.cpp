// The checks run on a folder the page sends, the typed-folder resolver, and the instance pointer, called
// directly with HOME moved into a scratch folder.
#include "settings/installations.h"

#include "common/environment.h"
#include "common/installation.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using test::InstallationLayout;

// Flattens a Result into one string, so a table can hold successes and failures in a single
// expected column. A failure becomes "error: " plus its message. A value goes through
// std::filesystem::path first, which lets the same helper take results that hold a string or a
// path.
template <typename T> std::string outcome(const support::Result<T>& result) {
    if (!result)
        return "error: " + result.error();
    // This has to be a compile-time choice: with T = void there is no value to dereference, and
    // the other branch would not compile if it were instantiated.
    if constexpr (std::is_same_v<T, void>)
        return "ok";
    else
        return "ok: " + std::filesystem::path(*result).string();
}

// Runs the rest of a test from another working folder, as the application would when started elsewhere.
class ScopedWorkingFolder {
  public:
    // The old folder is saved in the initializer list, before the change. If the change throws,
    // the destructor does not run, but there is then nothing to restore.
    explicit ScopedWorkingFolder(const std::filesystem::path& folder)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // The working folder belongs to the whole process, so leaving it changed would alter how later
    // tests resolve relative paths.
    ~ScopedWorkingFolder() { std::filesystem::current_path(m_previous); }

  private:
    std::filesystem::path m_previous;
};

TEST(ResolvePathValue, TildeSlashOnly) {
    test::ScratchFolder home;
    test::ScopedEnvironment environment({{"HOME", home.path().string()}});
    const std::string h = home.path().string();
    struct Case {
        const char* value;
        std::string expected;
    };
    // Blanks are trimmed before the checks: the line feed at the end of the second value
    // disappears, while the one inside "/srv/a\nb" is refused, and two spaces count as empty. Only
    // the "~" of a leading "~/" is replaced and the rest is kept as typed, so "~//srv/x" becomes
    // the home folder plus "//srv/x" and does not jump to /srv/x.
    const Case cases[] = {
        {"~/hollowmere", "ok: " + h + "/hollowmere"},
        {" \t~/Documents/My Archive\n", "ok: " + h + "/Documents/My Archive"},
        {"~//srv/x", "ok: " + h + "//srv/x"},
        {"~", "ok: ~"},
        {"~root/hollowmere", "ok: ~root/hollowmere"},
        {"$HOME/hollowmere", "ok: $HOME/hollowmere"},
        {"relative/folder", "ok: relative/folder"},
        {"/srv/Café", "ok: /srv/Café"},
        {"  ", "error: Installation folder is required."},
        {"/srv/a=b", "error: Installation folder contains an unsupported character."},
        {"/srv/a\nb", "error: Installation folder contains an unsupported character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The second argument is the field name that opens the error sentences in the table.
        EXPECT_EQ(outcome(settings::resolve_path_value(c.value, "Installation folder")), c.expected);
    }
}

TEST(InstalledInstance, AnswersTheCanonicalReadyFolder) {
    test::ScratchFolder home;
    test::make_installation(home / "hollowmere");
    test::make_installation(home / "fresh", InstallationLayout().not_ready());
    // Two ways of not being ready: an installation laid out as unfinished, and below it a folder
    // with nothing but an empty scripts folder. Both must give the same sentence.
    home.make_folder("plain/scripts");
    // A folder really named "$HOME", placed under cwd so that it is found only once the working
    // folder moves there.
    test::make_installation(home / "cwd/$HOME/hollowmere");
    std::filesystem::create_directory_symlink(home / "hollowmere", home / "link");
    test::ScopedEnvironment environment({{"HOME", home.path().string()}});
    // The expected answers are built from this text while the function answers canonical paths, so
    // the comparisons hold only if the scratch path itself contains no symbolic link.
    const std::string h = home.path().string();

    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"~/hollowmere", "ok: " + h + "/hollowmere"},
        {h + "/link/", "ok: " + h + "/hollowmere"},
        {"~/link/../hollowmere", "ok: " + h + "/hollowmere"},
        {"~/fresh", "error: This Hollowmere installation is not ready yet."},
        {"~/plain", "error: This Hollowmere installation is not ready yet."},
        {"~/missing", "error: Could not find this Hollowmere installation."},
        // Variables are not expanded: this is a relative folder named "$HOME", and there is none here.
        {"$HOME/hollowmere", "error: Could not find this Hollowmere installation."},
        {"", "error: Installation folder is required."},
        {"~/a=b", "error: Installation folder contains an unsupported character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(outcome(settings::installed_instance(c.value)), c.expected);
    }

    SCOPED_TRACE("a relative folder literally named $HOME");
    // The same value failed in the table above and succeeds here, so the working folder alone
    // makes the difference. Declared after the scratch folder, this object is destroyed first and
    // leaves that folder before its owner goes away.
    ScopedWorkingFolder working(home / "cwd");
    EXPECT_EQ(outcome(settings::installed_instance("$HOME/hollowmere")),
              "ok: " + h + "/cwd/$HOME/hollowmere");
}

TEST(InstancePointer, WrittenExactlyAndReadTrimmed) {
    test::ScratchFolder home;
    test::ScopedEnvironment environment({{"HOME", home.path().string()}});
    // Before any setup there is no pointer file, which reads as "no value" and not as an error.
    EXPECT_EQ(settings::read_instance_pointer(home.path()), std::nullopt);

    // The folders are created; the content is the bare path, with no line feed.
    EXPECT_EQ(outcome(settings::write_instance_pointer(home / "Documents/My Archive")), "ok");
    // The test never creates the folder it names: the pointer is written without asking whether
    // its target exists.
    EXPECT_EQ(home.read(".config/hollowmere/home"), (home / "Documents/My Archive").string());
    EXPECT_EQ(settings::instance_pointer_path(home.path()), home / ".config/hollowmere/home");

    // A later setup replaces it whole.
    EXPECT_EQ(outcome(settings::write_instance_pointer("/srv/h")), "ok");
    // The new path is shorter than the old one, so leftovers of the earlier content would show up
    // here.
    EXPECT_EQ(home.read(".config/hollowmere/home"), "/srv/h");
    EXPECT_EQ(settings::read_instance_pointer(home.path()), std::filesystem::path("/srv/h"));
    // The whole permission set is compared, so a single group or other bit fails the test.
    EXPECT_EQ(std::filesystem::status(home / ".config/hollowmere/home").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "where the archive lives is the user's own business";

    struct Case {
        const char* name;
        std::string content;
        std::optional<std::filesystem::path> expected;
    };
    // Trimming covers multi-byte Unicode blanks as well as ASCII ones. Content that is blank after
    // trimming, or is not valid UTF-8, counts as no pointer at all.
    const Case cases[] = {
        {"line feed and blanks after the path", "/srv/h\n  \t\n", "/srv/h"},
        {"blanks before the path", "\xE2\x80\x83 /srv/h", "/srv/h"},
        {"blank", " \n\t", std::nullopt},
        {"empty", "", std::nullopt},
        {"not UTF-8", "/srv/h\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly instead of through write_instance_pointer, to try content that function
        // does not produce, such as a trailing line feed.
        home.write(".config/hollowmere/home", c.content);
        EXPECT_EQ(settings::read_instance_pointer(home.path()), c.expected);
    }
}

TEST(InstancePointer, FailuresNameTheSystemError) {
    test::ScratchFolder scratch;
    {
        SCOPED_TRACE("the configuration folder is blocked by a file");
        // With a plain file named .config, no folder can be created below it. The two blocks use
        // separate home folders so that one obstacle does not hide the other.
        scratch.write("home-a/.config", "");
        test::ScopedEnvironment environment({{"HOME", (scratch / "home-a").string()}});
        EXPECT_EQ(outcome(settings::write_instance_pointer("/srv/h")),
                  "error: Could not save this installation: Not a directory");
    }
    {
        SCOPED_TRACE("the pointer file is a folder");
        // Here the parent folders exist, so the failure comes from the last step, putting a file
        // where a folder stands.
        scratch.make_folder("home-b/.config/hollowmere/home");
        test::ScopedEnvironment environment({{"HOME", (scratch / "home-b").string()}});
        EXPECT_EQ(outcome(settings::write_instance_pointer("/srv/h")),
                  "error: Could not save this installation: Is a directory");
    }
}

TEST(EnvFlagFromFile, OnlyExactLowerCaseValuesTurnItOn) {
    test::ScratchFolder scratch;
    struct Case {
        const char* content;
        bool expected;
    };
    // One matching line is enough: "false" followed by "yes" is on, and so is "yes" followed by
    // "false". Blanks around the line and value are dropped, as are nested quotes, but the name
    // must be followed directly by "=". An invalid byte anywhere turns the whole file into "off",
    // even after a line that would match.
    const Case cases[] = {
        {"LOCAL_MODE=true\n", true},
        {"LOCAL_MODE=1", true},
        {"  LOCAL_MODE= \"'yes'\" \r\n", true},
        {"LOCAL_MODE='yes'\n", true},
        {"LOCAL_MODE=True\n", false},
        {"LOCAL_MODE=YES\n", false},
        {"LOCAL_MODE=on\n", false},
        {"LOCAL_MODE=\n", false},
        {"LOCAL_MODE=false\nLOCAL_MODE=yes\n", true},
        {"LOCAL_MODE=yes\nLOCAL_MODE=false\n", true},
        {"# LOCAL_MODE=true\n#LOCAL_MODE=true\n", false},
        {"export LOCAL_MODE=true\n", false},
        {"LOCAL_MODE =true\n", false},
        {"LOCAL_MODE_X=true\nLOCAL_MOD=true\n", false},
        {"LOCAL_MODE=true\n\xff\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        auto file = scratch.write("site.env", c.content);
        EXPECT_EQ(settings::env_flag_from_file(file, "LOCAL_MODE"), c.expected);
    }
    // A file that does not exist reads as "off", so callers get no separate error for it.
    EXPECT_FALSE(settings::env_flag_from_file(scratch / "missing.env", "LOCAL_MODE"));
}

} // namespace
