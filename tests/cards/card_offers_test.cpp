// The cards on offer as the page sees them: counted against an installation's ledger, imported on a thread
// of their own, put away with "Not now", and a second insertion that offers nothing new.
#include "card_layout.h"
#include "cards/card_offers.h"
#include "cards/import_ledger.h"
#include "common/file_checks.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using support::Json;

struct Installation {
    std::filesystem::path folder;
    std::filesystem::path ledger;
    std::filesystem::path sink;
};

Installation installation_in(const test::ScratchFolder& scratch) {
    return {scratch / "hollowmere", cards::ledger_path(scratch / "data", scratch / "hollowmere"),
            scratch.make_folder("hollowmere/sink/inbox")};
}

// Asks for the cards until `done` holds for the first one, with a deadline far beyond any real import here.
Json wait_for_card(cards::CardOffers& offers, const Installation& installation,
                   const std::function<bool(const Json&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        Json cards = offers.list(installation.ledger);
        if (!cards.empty() && done(cards[0]))
            return cards[0];
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "The card never reached the state asked for: " << cards.dump();
            return Json();
        }
        std::this_thread::yield();
    }
}

TEST(CardOffers, OffersTheNewFilesImportsThemAndOffersNothingNewTheSecondTime) {
    test::ScratchFolder scratch;
    auto installation = installation_in(scratch);
    auto volume = scratch / "media/ada/EOS_DIGITAL";
    test::write_layout(volume, {{"DCIM/100CANON/IMG_0001.CR3", "raw", 1},
                                {"DCIM/100CANON/IMG_0001.JPG", "jpeg", 1},
                                {"DCIM/100CANON/.thumbnails/x.jpg", "cache", 1}});
    cards::CardOffers offers;
    offers.volume_added({volume, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});

    Json offered = offers.list(installation.ledger)[0];
    EXPECT_EQ(offered["volumePath"], volume.string());
    EXPECT_EQ(offered["volumeName"], "EOS_DIGITAL");
    EXPECT_EQ(offered["state"], "offered");
    EXPECT_EQ(offered["files"], 2);
    EXPECT_EQ(offered["newFiles"], 2);
    // A folder of the scratch folder's own file system: nothing of its own to eject.
    EXPECT_EQ(offered["ejectable"], false);

    std::atomic<int> worker_starts{0};
    auto started = offers.start_import(volume, {installation.sink, scratch / "hollowmere/local/state/staging",
                                                installation.ledger, [&] { ++worker_starts; }});
    ASSERT_TRUE(started.has_value()) << started.error();
    Json copied =
        wait_for_card(offers, installation, [](const Json& card) { return card["state"] != "importing"; });
    EXPECT_EQ(copied["state"], "copied");
    EXPECT_EQ(copied["copied"], 2);
    EXPECT_EQ(copied["newFiles"], 2);
    EXPECT_EQ(copied["progress"]["filesDone"], 2);
    EXPECT_EQ(worker_starts.load(), 1);
    EXPECT_EQ(test::file_names(installation.sink), (std::set<std::string>{"IMG_0001.CR3", "IMG_0001.JPG"}));

    // Taken out and put in again: everything on it is in the archive already.
    offers.volume_removed(volume);
    EXPECT_TRUE(offers.list(installation.ledger).empty());
    offers.volume_added({volume, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});
    Json again = offers.list(installation.ledger)[0];
    EXPECT_EQ(again["state"], "offered");
    EXPECT_EQ(again["files"], 2);
    EXPECT_EQ(again["newFiles"], 0);

    // "Not now" puts it away until it is connected again.
    offers.dismiss(volume);
    EXPECT_TRUE(offers.list(installation.ledger).empty());
}

TEST(CardOffers, RefusesWhatCannotBeDoneWithTheCardsName) {
    test::ScratchFolder scratch;
    auto installation = installation_in(scratch);
    auto volume = scratch / "media/ada/PHONE";
    test::write_layout(volume, {{"DCIM/Camera/PXL_1.jpg", "photo", 1}});
    cards::CardOffers offers;
    cards::ImportTarget target{installation.sink, scratch / "holding", installation.ledger, {}};

    auto unknown = offers.start_import(volume, target);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "This drive is no longer connected.");

    offers.volume_added({volume, "PHONE", cards::ScanScope::CameraFolder, false});
    auto uncounted = offers.start_import(volume, target);
    ASSERT_FALSE(uncounted.has_value());
    EXPECT_EQ(uncounted.error(), "PHONE is still being looked through.");

    auto ejectable = offers.check_ejectable(volume);
    EXPECT_TRUE(ejectable.has_value());
    EXPECT_FALSE(offers.cancel(volume));
}

} // namespace
