// The call envelope both callers of the command surface read and write: what makes a text a call, what the
// call's arguments are when it leaves them out, and the two shapes of an answer.
#include "commands/call_envelope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace {

using commands::Call;
using commands::CallFault;
using support::Json;

TEST(ReadCall, TakesTheCommandAndItsArgumentsOrSaysWhatIsWrong) {
    struct Row {
        const char* name;
        std::string text;
        // Empty when the text is a proper call. Only then are the command and arguments below
        // compared; rows with a fault leave them as fillers.
        std::optional<CallFault> fault;
        std::string command;
        Json arguments;
    };
    const Row rows[] = {
        {"a call with arguments", R"({"command":"open_portal","args":{"url":"http://a/"}})", std::nullopt,
         "open_portal", Json{{"url", "http://a/"}}},
        {"arguments left out are an empty object", R"({"command":"host_os"})", std::nullopt, "host_os",
         Json::object()},
        {"arguments of another type are passed on for the command to refuse", R"({"command":"x","args":[1]})",
         std::nullopt, "x", Json::array({1})},
        {"not JSON", "{command", CallFault::NotAnObject, "", nullptr},
        {"JSON but not an object", R"(["host_os"])", CallFault::NotAnObject, "", nullptr},
        {"no command", R"({"args":{}})", CallFault::NoCommand, "", nullptr},
        {"a command that is not a string", R"({"command":7})", CallFault::NoCommand, "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto reading = commands::read_call(row.text);
        if (row.fault) {
            ASSERT_TRUE(std::holds_alternative<CallFault>(reading));
            EXPECT_EQ(std::get<CallFault>(reading), *row.fault);
            // A reading holds either a fault or a call, so a row that expects a fault has nothing
            // more to check.
            continue;
        }
        // Ends the test if a fault came back, since std::get would throw on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<Call>(reading));
        EXPECT_EQ(std::get<Call>(reading).command, row.command);
        EXPECT_EQ(std::get<Call>(reading).arguments, row.arguments);
    }
}

TEST(AnswerText, IsOkWithTheResultOrErrorWithTheSentence) {
    // The keys come out as they were put in, b before a, and are not sorted.
    EXPECT_EQ(commands::answer_text(Json{{"b", 1}, {"a", 2}}), R"({"ok":{"b":1,"a":2}})");
    // A result of null still gives an "ok" key, so a caller tells success from failure by which
    // key is present, not by its value.
    EXPECT_EQ(commands::answer_text(Json(nullptr)), R"({"ok":null})");
    EXPECT_EQ(commands::answer_text(support::fail("The portal address is invalid.")),
              R"({"error":"The portal address is invalid."})");
}

} // namespace
