// The card commands through the real command surface (hollowmere-invoke, which has no window and no volume
// monitor): what each answers when nothing is on offer, and the sentences for what needs a window.
#include "common/invoke.h"
#include "common/kit_installation.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

namespace {

using support::Json;

// A table pairs each call with the exact JSON it must answer; all calls go out in one invocation
// and the answers are compared by position. The installation is real, but the volume path is only
// a string that was never offered as a card. Importing or ejecting it is therefore an error, while
// cancelling answers false and dismissing answers null.
TEST(CardCommands, AnswerWithoutCardsOrWindow) {
    test::ScratchFolder scratch;
    auto installation = test::make_kit_installation(scratch);
    const std::string volume = (scratch / "media/ada/EOS_DIGITAL").string();
    const Json instance = {{"instancePath", installation.string()}};
    struct Row {
        test::Call call;
        Json expected;
    };
    const std::vector<Row> rows = {
        {{"card_offers", instance}, Json{{"ok", Json::array()}}},
        {{"import_card", {{"instancePath", installation.string()}, {"volumePath", volume}}},
         Json{{"error", "This drive is no longer connected."}}},
        {{"cancel_card_import", {{"volumePath", volume}}}, Json{{"ok", false}}},
        {{"dismiss_card", {{"volumePath", volume}}}, Json{{"ok", nullptr}}},
        {{"eject_card", {{"volumePath", volume}}}, Json{{"error", "This drive is no longer connected."}}},
        {{"choose_import_drive", Json::object()},
         Json{{"error", "Choosing a drive needs the application window."}}},
        {{"card_offers", Json::object()},
         Json{{"error",
               "invalid args `instancePath` for command `card_offers`: missing required key instancePath"}}},
    };
    std::vector<test::Call> calls;
    for (const Row& row : rows)
        calls.push_back(row.call);
    // XDG_DATA_HOME points into the scratch folder, so the commands do not look at the data of
    // whoever runs the test.
    auto answers = test::invoke_calls({{"XDG_DATA_HOME", (scratch / "data").string()}}, calls);
    // Stops here on a differing count, since the loop indexes both lists together.
    ASSERT_EQ(answers.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].call.command);
        EXPECT_EQ(answers[index], rows[index].expected);
    }
}

} // namespace
