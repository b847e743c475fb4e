// Cards told apart by the device they are, on real ext2 images on loop devices: two camera bodies that name,
// size and time their photos alike are both imported, the same card again is known without reading it, and
// two cards imported at once into one installation are both recorded whole.
#include "card_image.h"
#include "card_layout.h"
#include "cards/card_offers.h"
#include "cards/import_ledger.h"
#include "common/file_checks.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using support::Json;
using test::LayoutFile;

// The photos of one camera body: the names, sizes and times every body of its model gives them, the
// contents its own. `count` photos, a minute apart.
std::vector<LayoutFile> shots(char body, int count = 2) {
    std::vector<LayoutFile> files;
    for (int shot = 1; shot <= count; ++shot) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", shot);
        files.push_back({std::string("DCIM/100CANON/IMG_") + number + ".JPG",
                         test::patterned(4000 + size_t(shot) * 10, static_cast<char>(body + shot)), shot});
    }
    return files;
}

// One installation and the cards on offer to it.
struct Desk {
    test::ScratchFolder scratch;
    std::filesystem::path ledger = cards::ledger_path(scratch / "data", scratch / "hollowmere");
    std::filesystem::path sink = scratch.make_folder("hollowmere/sink/inbox");
    cards::CardOffers offers;

    // A card made from `files`, with the UUID given; the reason when no card can be made here.
    std::variant<std::unique_ptr<test::CardImage>, std::string> card(const std::string& uuid,
                                                                     const std::vector<LayoutFile>& files) {
        auto tree = scratch / ("tree-" + uuid);
        std::filesystem::remove_all(tree);
        test::write_layout(tree, files);
        return test::CardImage::make(tree, scratch / ("images/" + uuid + ".img"), uuid, "EOS_DIGITAL");
    }

    Json card_at(const std::filesystem::path& folder) {
        for (const Json& card : offers.list(ledger))
            if (card["volumePath"] == folder.string())
                return card;
        return Json();
    }

    // The card at `folder` as offered once it has been counted.
    Json offered(const std::filesystem::path& folder) {
        offers.volume_added({folder, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});
        return card_at(folder);
    }

    void start(const std::filesystem::path& folder) {
        auto started =
            offers.start_import(folder, {sink, scratch / "hollowmere/local/state/staging", ledger, {}});
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    // The card once its import has ended, with a deadline far beyond any import here.
    Json imported(const std::filesystem::path& folder) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            Json card = card_at(folder);
            if (card.is_null() || card["state"] != "importing")
                return card;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "The import never ended: " << card.dump();
                return card;
            }
            std::this_thread::yield();
        }
    }

    std::vector<cards::LedgerEntry> recorded() {
        auto read = cards::read_ledger(ledger);
        EXPECT_TRUE(read.has_value()) << read.error();
        return read ? read->entries : std::vector<cards::LedgerEntry>{};
    }
};

#define INSERT_OR_SKIP(made, image, folder)                                                                  \
    if (auto* reason = std::get_if<std::string>(&(made)))                                                    \
        GTEST_SKIP() << "No card image can be made here (" << *reason << ")";                                \
    auto& image = std::get<std::unique_ptr<test::CardImage>>(made);                                          \
    if (auto failed = image->insert(folder))                                                                 \
    GTEST_SKIP() << "No card image can be inserted here (" << *failed << ")"

constexpr const char* first_body = "1b5c6a04-0000-4000-8000-000000000001";
constexpr const char* second_body = "1b5c6a04-0000-4000-8000-000000000002";

TEST(CardDevices, TwoCameraBodiesThatNameSizeAndTimeTheirPhotosAlikeAreBothImported) {
    Desk desk;
    auto folder = desk.scratch / "media/ada/EOS_DIGITAL";
    auto first = desk.card(first_body, shots('a'));
    INSERT_OR_SKIP(first, first_card, folder);
    EXPECT_EQ(desk.offered(folder)["newFiles"], 2);
    desk.start(folder);
    EXPECT_EQ(desk.imported(folder)["copied"], 2);
    desk.offers.volume_removed(folder);
    first_card->pull();

    auto second = desk.card(second_body, shots('b'));
    INSERT_OR_SKIP(second, second_card, folder);
    Json offered = desk.offered(folder);
    EXPECT_EQ(offered["files"], 2);
    EXPECT_EQ(offered["newFiles"], 2);
    desk.start(folder);
    Json imported = desk.imported(folder);
    EXPECT_EQ(imported["state"], "copied");
    EXPECT_EQ(imported["copied"], 2);
    EXPECT_EQ(imported["alreadyInArchive"], 0);
    EXPECT_EQ(test::file_names(desk.sink),
              (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0001-2.JPG", "IMG_0002-2.JPG"}));
    std::set<std::string> devices;
    for (const cards::LedgerEntry& entry : desk.recorded())
        devices.insert(entry.device);
    EXPECT_EQ(devices,
              (std::set<std::string>{std::string("uuid:") + first_body, std::string("uuid:") + second_body}));
}

TEST(CardDevices, TheSameCardAgainIsKnownByItsDeviceAndPathWithoutReadingItsFiles) {
    Desk desk;
    auto folder = desk.scratch / "media/ada/EOS_DIGITAL";
    auto original = desk.card(first_body, shots('a'));
    INSERT_OR_SKIP(original, original_card, folder);
    desk.offered(folder);
    desk.start(folder);
    EXPECT_EQ(desk.imported(folder)["copied"], 2);
    desk.offers.volume_removed(folder);
    original_card->pull();

    // The first photo's contents change while its name, size and time stay: only a card that is read can
    // see it, so the count shows which cards were read.
    auto changed = shots('a');
    changed[0].content = test::patterned(changed[0].content.size(), 'z');
    struct Case {
        const char* name;
        const char* uuid;
        int expected_new;
    };
    const Case cases[] = {
        {"the same card again, not read", first_body, 0},
        {"another card with the same files, read", second_body, 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto made = desk.card(row.uuid, changed);
        INSERT_OR_SKIP(made, card, folder);
        Json offered = desk.offered(folder);
        EXPECT_EQ(offered["files"], 2);
        EXPECT_EQ(offered["newFiles"], row.expected_new);
        desk.offers.volume_removed(folder);
        card->pull();
    }
}

TEST(CardDevices, ACardWithoutAUuidIsKnownByItsLabelAndSize) {
    Desk desk;
    auto folder = desk.scratch / "media/ada/EOS_DIGITAL";
    // "clear" leaves the file system without a UUID, as some cameras format their cards.
    auto original = desk.card("clear", shots('a'));
    INSERT_OR_SKIP(original, original_card, folder);
    desk.offered(folder);
    desk.start(folder);
    EXPECT_EQ(desk.imported(folder)["copied"], 2);
    desk.offers.volume_removed(folder);
    original_card->pull();
    auto recorded = desk.recorded();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[0].device.starts_with("label:EOS_DIGITAL:")) << recorded[0].device;

    // Put in again with a photo changed behind its name, size and time: known without being read.
    auto changed = shots('a');
    changed[0].content = test::patterned(changed[0].content.size(), 'z');
    auto again = desk.card("clear", changed);
    INSERT_OR_SKIP(again, again_card, folder);
    EXPECT_EQ(desk.offered(folder)["newFiles"], 0);
}

TEST(CardDevices, TwoCardsImportedAtOnceIntoOneInstallationAreBothRecordedWhole) {
    Desk desk;
    auto first_folder = desk.scratch / "media/ada/EOS_DIGITAL";
    auto second_folder = desk.scratch / "media/ada/EOS_DIGITAL1";
    auto first = desk.card(first_body, shots('a', 60));
    auto second = desk.card(second_body, shots('b', 60));
    INSERT_OR_SKIP(first, first_card, first_folder);
    INSERT_OR_SKIP(second, second_card, second_folder);
    EXPECT_EQ(desk.offered(first_folder)["newFiles"], 60);
    EXPECT_EQ(desk.offered(second_folder)["newFiles"], 60);

    desk.start(first_folder);
    desk.start(second_folder);
    EXPECT_EQ(desk.imported(first_folder)["copied"], 60);
    EXPECT_EQ(desk.imported(second_folder)["copied"], 60);

    EXPECT_EQ(desk.recorded().size(), 120u);
    EXPECT_EQ(test::file_names(desk.sink).size(), 120u);
    for (const auto& folder : {first_folder, second_folder}) {
        SCOPED_TRACE(folder.string());
        desk.offers.volume_removed(folder);
        EXPECT_EQ(desk.offered(folder)["newFiles"], 0);
    }
}

} // namespace
