// The saved portal address: the commands through hollowmere-invoke with HOME in a scratch folder, and the
// SITE_URL reader and address validation called directly.
#include "settings/desktop_settings.h"

#include "common/environment.h"
#include "common/fifo.h"
#include "common/file_checks.h"
#include "common/invoke.h"
#include "common/scratch.h"
#include "common/small_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using support::Json;

// Both the save_target_url command and settings::valid_url give this one message for a rejected
// address. The tests compare it whole, so a change of wording in the application has to be made
// here too.
constexpr const char* invalid_address = "Enter a complete http:// or https:// address.";

// The arguments default to an empty object, not null, so a command that takes none is written
// call("target_url").
test::Call call(const char* command, Json args = Json::object()) {
    return test::Call{command, std::move(args)};
}

TEST(SaveTargetUrl, SavesTheNormalisedAddressAsTheWholeFile) {
    test::ScratchFolder home;
    home.write(".config/hollowmere/desktop.env", "# my notes\nTHEME=dark\nSITE_URL=http://old.example/\n");
    auto answers = test::invoke_calls(
        {{"HOME", home.path().string()}},
        {call("save_target_url", {{"url", "  HTTP://Example.COM:80  "}}), call("target_url")});
    EXPECT_EQ(answers, std::vector<Json>({test::ok("http://example.com/"), test::ok("http://example.com/")}));
    // Other lines a user added are not kept: the file is rewritten whole, and only its owner may read it.
    EXPECT_EQ(home.read(".config/hollowmere/desktop.env"), "SITE_URL=http://example.com/\n");
    // This compares the whole mode, so one extra bit for the group or for others fails it: the
    // file has to be exactly 0600.
    EXPECT_EQ(std::filesystem::status(home / ".config/hollowmere/desktop.env").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SaveTargetUrl, RejectedAddressLeavesTheFileUntouched) {
    // Between them the entries cover a missing scheme, nothing but blanks, schemes other than http
    // and https, a missing host and a space inside the host.
    const char* rejected[] = {"example.com",         "  ",      "ftp://files.example/", "file:///etc/passwd",
                              "javascript:alert(1)", "http://", "http://exa mple.com/"};
    test::ScratchFolder home;
    // The note after the address makes any rewrite visible. A successful save leaves only the
    // address line, so even saving the same address again would lose "# note" and fail the last
    // comparison.
    const std::string before = "SITE_URL=https://kept.example/\n# note\n";
    home.write(".config/hollowmere/desktop.env", before);
    std::vector<test::Call> calls;
    for (const char* url : rejected)
        calls.push_back(call("save_target_url", {{"url", url}}));
    auto answers = test::invoke_calls({{"HOME", home.path().string()}}, calls);
    // Seven addresses must give seven equal errors, and std::size keeps the count in step when an
    // entry is added.
    EXPECT_EQ(answers, std::vector<Json>(std::size(rejected), test::error(invalid_address)));
    EXPECT_EQ(home.read(".config/hollowmere/desktop.env"), before);
}

// Sources are asked in a fixed order: a valid HOLLOWMERE_SITE_URL, then a valid line in
// desktop.env, and null when neither gives an address. A variable that fails validation is passed
// over without an error, just as if it were not set.
TEST(TargetUrl, VariableFileAndForgetting) {
    struct Case {
        const char* name;
        std::optional<std::string> file; // desktop.env content; unset: no file
        // Holds only what the case adds; the loop supplies HOME, because the scratch folder does
        // not exist yet when the table is built.
        test::Environment environment;
        // Run in order in one home folder, so a target_url after forget_instance sees the file
        // already deleted.
        std::vector<test::Call> calls;
        std::vector<Json> expected;
    };
    const Case cases[] = {
        {"no variable, no file", std::nullopt, {}, {call("target_url")}, {test::ok(nullptr)}},
        {"a file without a valid line",
         "SITE_URL = http://a.example/\n",
         {},
         {call("target_url")},
         {test::ok(nullptr)}},
        {"a variable with another scheme is ignored",
         "SITE_URL=http://file.example/\n",
         {{"HOLLOWMERE_SITE_URL", "ftp://variable.example/"}},
         {call("target_url")},
         {test::ok("http://file.example/")}},
        {"a variable that is not UTF-8 is ignored",
         "SITE_URL=http://file.example/\n",
         {{"HOLLOWMERE_SITE_URL", "http://variable.example/\xff"}},
         {call("target_url")},
         {test::ok("http://file.example/")}},
        {"a valid variable wins, normalised",
         "SITE_URL=http://file.example/\n",
         {{"HOLLOWMERE_SITE_URL", " https://Variable.Example:443 "}},
         {call("target_url")},
         {test::ok("https://variable.example/")}},
        {"forgetting deletes the file; the variable still answers",
         "SITE_URL=http://file.example/\n",
         {{"HOLLOWMERE_SITE_URL", "http://variable.example/"}},
         {call("forget_instance"), call("target_url")},
         {test::ok(nullptr), test::ok("http://variable.example/")}},
        {"forgetting twice, and with no file, is harmless",
         "SITE_URL=http://file.example/\n",
         {},
         {call("forget_instance"), call("target_url"), call("forget_instance")},
         {test::ok(nullptr), test::ok(nullptr), test::ok(nullptr)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder home;
        if (c.file)
            home.write(".config/hollowmere/desktop.env", *c.file);
        // The cases are const, so HOME goes into a copy.
        test::Environment environment = c.environment;
        environment.push_back({"HOME", home.path().string()});
        EXPECT_EQ(test::invoke_calls(environment, c.calls), c.expected);
    }
}

// Whatever another program or a damaged disk leaves in place of the settings file, the application starts as
// one with no saved address: no error and no hang.
TEST(TargetUrl, ASettingsFileThatCannotBeReadIsNoSavedAddress) {
    struct Case {
        const char* name;
        // Receives the path of desktop.env with its parent folder already made and nothing at the
        // path itself, so a case is free to put a folder or a link there.
        std::function<void(const std::filesystem::path& file)> make;
    };
    std::vector<Case> cases = {
        {"binary bytes around a valid line",
         [](const auto& file) {
             // The literal is split after \x7f because a hex escape takes in every hex digit that
             // follows, and the E would otherwise become part of it.
             static constexpr char bytes[] =
                 "\x7f"
                 "ELF\x02\x01\x00\x00\xff\xfe\nSITE_URL=http://a.example/\n\x00\x9c";
             // The length is passed because the bytes contain zeros: built from the pointer alone,
             // the string would end after six bytes and never reach the address line. The 1 taken
             // off is the literal's own terminator. The address line is valid by itself, but the
             // bytes 0xff and 0xfe before it mean the file is not UTF-8, and then no line of it
             // counts.
             test::ScratchFolder::write_file(file, std::string(bytes, sizeof bytes - 1));
         }},
        {"a folder", [](const auto& file) { std::filesystem::create_directories(file); }},
        {"a link that leads nowhere",
         [](const auto& file) { std::filesystem::create_symlink(file.parent_path() / "gone.env", file); }},
        {"a link to itself", [](const auto& file) { std::filesystem::create_symlink(file, file); }},
    };
    // The owner's read permission means nothing to root, who reads the file anyway.
    if (::geteuid() != 0) {
        // The content is a valid address on purpose: a null answer can then only come from the
        // file being unreadable.
        cases.push_back({"no read permission", [](const auto& file) {
                             test::ScratchFolder::write_file(file, "SITE_URL=http://a.example/\n");
                             std::filesystem::permissions(file, std::filesystem::perms::none);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder home;
        // Only the folder is made here; what stands at desktop.env is left to the case.
        auto file = home.make_folder(".config/hollowmere") / "desktop.env";
        c.make(file);
        EXPECT_EQ(test::invoke({{"HOME", home.path().string()}}, "target_url"), test::ok(nullptr));
    }
}

// The pointer to the installation lies in the same folder as the saved address, so forgetting has
// to remove the one file and not clear out the folder.
TEST(TargetUrl, ForgettingLeavesTheInstancePointerAlone) {
    test::ScratchFolder home;
    home.write(".config/hollowmere/desktop.env", "SITE_URL=http://file.example/\n");
    home.write(".config/hollowmere/home", "/srv/hollowmere");
    EXPECT_EQ(test::invoke({{"HOME", home.path().string()}}, "forget_instance"), test::ok(nullptr));
    EXPECT_FALSE(std::filesystem::exists(home / ".config/hollowmere/desktop.env"));
    EXPECT_EQ(home.read(".config/hollowmere/home"), "/srv/hollowmere");
}

// The three blocks share one scratch folder and their order matters: the second checks that the
// file written by the first is still as it was.
TEST(DesktopConfigPath, FollowsAnAbsoluteXdgConfigHome) {
    test::ScratchFolder home;
    {
        SCOPED_TRACE("absolute XDG_CONFIG_HOME");
        EXPECT_EQ(test::invoke({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "xdg").string()}},
                               "save_target_url", {{"url", "http://xdg.example"}}),
                  test::ok("http://xdg.example/"));
        EXPECT_EQ(home.read("xdg/hollowmere/desktop.env"), "SITE_URL=http://xdg.example/\n");
        // With an absolute XDG_CONFIG_HOME, the default folder under HOME must not even be
        // created.
        EXPECT_FALSE(std::filesystem::exists(home / ".config"));
    }
    {
        SCOPED_TRACE("relative XDG_CONFIG_HOME is ignored");
        // The scratch home is also the working folder here. Were the relative "xdg" followed, it
        // would lead to the very file the first block wrote, and the last check of this block
        // would find home.example in it instead of xdg.example.
        EXPECT_EQ(test::invoke({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", "xdg"}},
                               "save_target_url", {{"url", "http://home.example"}}, home.path()),
                  test::ok("http://home.example/"));
        EXPECT_EQ(home.read(".config/hollowmere/desktop.env"), "SITE_URL=http://home.example/\n");
        EXPECT_EQ(home.read("xdg/hollowmere/desktop.env"), "SITE_URL=http://xdg.example/\n");
    }
    {
        SCOPED_TRACE("in process");
        // desktop_config_path is called directly, so the variables have to be set in the test's
        // own process and not handed to an invoked one.
        test::ScopedEnvironment environment(
            {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / "xdg").string()}});
        EXPECT_EQ(settings::desktop_config_path(), home / "xdg/hollowmere/desktop.env");
    }
}

TEST(DesktopSettingsFile, WriteFailuresNameTheSystemError) {
    test::ScratchFolder scratch;
    {
        SCOPED_TRACE("the configuration folder is blocked by a file");
        // An empty file named .config stands where a folder is needed, so hollowmere/ cannot be
        // created below it and the system answers "Not a directory".
        scratch.write("home-a/.config", "");
        EXPECT_EQ(test::invoke({{"HOME", (scratch / "home-a").string()}}, "save_target_url",
                               {{"url", "http://a.example/"}}),
                  test::error("Could not save the address: Not a directory"));
    }
    {
        SCOPED_TRACE("the settings file is a folder");
        // Saving and forgetting each report the system error behind their own wording, while
        // reading treats the same folder as no saved address.
        scratch.make_folder("home-b/.config/hollowmere/desktop.env");
        const test::Environment environment{{"HOME", (scratch / "home-b").string()}};
        EXPECT_EQ(test::invoke_calls(environment, {call("save_target_url", {{"url", "http://a.example/"}}),
                                                   call("forget_instance"), call("target_url")}),
                  std::vector<Json>({test::error("Could not save the address: Is a directory"),
                                     test::error("Could not forget this installation: Is a directory"),
                                     test::ok(nullptr)}));
    }
}

// A save on a full disk once reported the failure yet left desktop.env cut, so that the application then
// opened another address than the one saved before.
TEST(DesktopSettingsFile, ASaveOnAFullDiskKeepsTheSavedAddress) {
    test::ScratchFolder scratch;
    // At 64 KiB the file system is quickly filled, and filling it leaves the real disk alone.
    auto mounted = test::SmallFileSystem::mount(scratch / "config", 64 * 1024);
    // The variant holds a string when mounting failed, with the reason in it. The test is then
    // skipped, since an ordinary run without root cannot mount.
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a small file system to fill (" << *reason << "); this needs root.";
    // Only the configuration folder lies on the small file system; XDG_CONFIG_HOME points there
    // while HOME stays on the ordinary disk.
    const test::Environment environment{{"HOME", scratch.path().string()},
                                        {"XDG_CONFIG_HOME", (scratch / "config").string()}};
    // The old address has to be saved while there is still room. These steps use ASSERT because
    // the rest proves nothing without a saved address and a full disk.
    ASSERT_EQ(test::invoke(environment, "save_target_url", {{"url", "http://old.example/"}}),
              test::ok("http://old.example/"));
    ASSERT_EQ(test::fill_disk(scratch / "config/filler"), "No space left on device");

    // Longer than the block the old file frees, so that a file cut at the block's end would still be read
    // as an address, only another one.
    const std::string longer = "https://new.example/" + std::string(6000, 'p');
    // The new file would need 6030 bytes: 9 for "SITE_URL=", 6020 for the address and 1 for the
    // line end. The read that follows the failed save must still give the old address, not a
    // shortened new one.
    EXPECT_EQ(
        test::invoke_calls(environment, {call("save_target_url", {{"url", longer}}), call("target_url")}),
        std::vector<Json>({test::error("Could not save the address: No space left on device"),
                           test::ok("http://old.example/")}));
    EXPECT_EQ(scratch.read("config/hollowmere/desktop.env"), "SITE_URL=http://old.example/\n");
    // A failed save must not leave a partly written file beside desktop.env either.
    EXPECT_EQ(test::file_names(scratch / "config/hollowmere"), std::set<std::string>{"desktop.env"});
}

TEST(DesktopSettingsFile, WhatIsNotARegularFileIsNeitherWaitedOnNorReadWithoutEnd) {
    test::ScratchFolder scratch;
    auto fifo_home = scratch.make_folder("home-fifo");
    auto fifo = test::make_fifo(fifo_home / ".config/hollowmere/desktop.env");
    auto zero_home = scratch.make_folder("home-zero");
    scratch.make_folder("home-zero/.config/hollowmere");
    // Reading /dev/zero never reaches an end, so a reader that went on until the end of the file
    // would not return.
    std::filesystem::create_symlink("/dev/zero", zero_home / ".config/hollowmere/desktop.env");
    const std::vector<test::Call> calls{call("target_url"),
                                        call("save_target_url", {{"url", "http://a.example/"}})};
    // Opening a FIFO normally waits for the other side. A non-blocking open for writing fails at
    // once when nobody reads, with "No such device or address", which is the error expected of the
    // save. /dev/zero has no such wait, so there the save has to be refused for the kind of file
    // it is.
    struct Case {
        const char* name;
        std::filesystem::path home;
        std::vector<Json> expected;
    } cases[] = {
        {"a FIFO",
         fifo_home,
         {test::ok(nullptr), test::error("Could not save the address: No such device or address")}},
        {"a link to /dev/zero",
         zero_home,
         {test::ok(nullptr), test::error("Could not save the address: Not a regular file")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Json> answers;
        // The answers are stored through the captured reference and compared afterwards, so a wait
        // and a wrong answer show up as separate failures.
        EXPECT_TRUE(test::finishes_despite_fifos({fifo}, [&] {
            answers = test::invoke_calls({{"HOME", c.home.string()}}, calls);
        })) << "the settings file was waited on";
        EXPECT_EQ(answers, c.expected);
    }
}

TEST(UrlFromFile, ReadingRules) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a plain line", "SITE_URL=http://a.example", "http://a.example/"},
        {"blanks and single quotes around a mixed-case host", "  SITE_URL=  'http://Box.Local'  \n",
         "http://box.local/"},
        {"double quotes", "SITE_URL=\"https://a.example/x\"", "https://a.example/x"},
        {"single quotes inside double quotes", "SITE_URL=\"'https://a.example/'\"", "https://a.example/"},
        {"double quotes inside single quotes stay and fail", "SITE_URL='\"https://a.example/\"'",
         std::nullopt},
        {"a space before the equals sign", "SITE_URL =http://a.example/", std::nullopt},
        {"an export prefix", "export SITE_URL=http://a.example/", std::nullopt},
        {"a lower-case key", "site_url=http://a.example/", std::nullopt},
        {"a longer key", "SITE_URLS=http://a.example/", std::nullopt},
        {"an empty value", "SITE_URL=\n", std::nullopt},
        {"another scheme", "SITE_URL=ftp://a.example/", std::nullopt},
        {"the first valid line wins",
         "SITE_URL=not a url\nSITE_URL=https://b.example\nSITE_URL=https://c.example/", "https://b.example/"},
        {"comments, other keys and carriage returns",
         "# portal\r\nOTHER=1\r\nSITE_URL=https://b.example/?q=a=b\r\n", "https://b.example/?q=a=b"},
        {"a byte-order mark is not white space", "\xEF\xBB\xBFSITE_URL=http://a.example/", std::nullopt},
        {"a file that is not UTF-8", "SITE_URL=http://a.example/\n# caf\xe9\n", std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    test::ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings::url_from_file(scratch.write("site.env", c.content)), c.expected);
    }
    // A missing file and a folder give the same empty result as a file without a valid line; the
    // caller gets no separate error.
    EXPECT_EQ(settings::url_from_file(scratch / "missing.env"), std::nullopt);
    EXPECT_EQ(settings::url_from_file(scratch.path()), std::nullopt);
}

TEST(ValidUrl, AcceptsOnlyHttpAndHttpsAndNormalises) {
    struct Case {
        const char* input;
        const char* expected; // nullptr: rejected
    };
    // White space beyond ASCII is trimmed too: the second case has an em space in front and a
    // no-break space behind. A space inside the path becomes %20, but one inside the host is an
    // error. Port 8080 stays because it is not the default. A leading zero makes an IPv4 part
    // octal, so 010 becomes 8, and a host with an umlaut is turned into its xn-- form.
    const Case cases[] = {
        {"  HTTP://Example.COM:80  ", "http://example.com/"},
        {"\xE2\x80\x83https://Example.com:443/a b\xC2\xA0", "https://example.com/a%20b"},
        {"http://[::1]:8080", "http://[::1]:8080/"},
        {"https://B\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
        {"http://192.168.1.010/", "http://192.168.1.8/"},
        {"example.com", nullptr},
        {"mailto:me@example.com", nullptr},
        {"file:///etc/passwd", nullptr},
        {"ws://example.com/", nullptr},
        {"http://exa mple.com/", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = settings::valid_url(c.input);
        // Both outcomes are turned into one string, so a failure prints the address or the
        // message. The "error: " prefix keeps a message from passing as an address.
        EXPECT_EQ(result ? *result : "error: " + result.error(),
                  c.expected ? c.expected : std::string("error: ") + invalid_address);
    }
}

} // namespace
