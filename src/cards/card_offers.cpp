// Every card's state sits behind one lock; the slow parts (a scan, an import) run outside it and write
// their results back only to a card that is still the one they started from.
#include "cards/card_offers.h"

#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "cards/volume_identity.h"
#include "support/files.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

namespace cards {
namespace {

using support::Json;

enum class Stage {
    Waiting, // not counted for the page's installation yet
    Counting,
    Offered,
    Importing,
    Copied,     // every new file copied and verified
    Incomplete, // the import ended with files that failed
    Removed,    // the volume went away during the import
    Failed,     // the scan, or the import's ledger, failed
    Dismissed,
};

// Whether `folder` is where a file system of its own is mounted, which only then can be ejected: a folder
// the person picked on the computer's own disk is not.
bool is_mount_root(const std::filesystem::path& folder) {
    struct stat own;
    struct stat parent;
    return ::stat(folder.c_str(), &own) == 0 && ::stat((folder / "..").c_str(), &parent) == 0 &&
           own.st_dev != parent.st_dev;
}

const char* stage_name(Stage stage) {
    switch (stage) {
    case Stage::Waiting:
    case Stage::Counting:
        return "counting";
    case Stage::Offered:
        return "offered";
    case Stage::Importing:
        return "importing";
    case Stage::Copied:
        return "copied";
    case Stage::Incomplete:
        return "incomplete";
    case Stage::Removed:
        return "removed";
    case Stage::Failed:
    case Stage::Dismissed:
        break;
    }
    return "failed";
}

} // namespace

struct CardOffers::Card {
    VolumeNotice notice;
    Stage stage = Stage::Waiting;
    // The ledger the counts were made against: another installation's needs its own count.
    std::filesystem::path counted_for;
    // The volume's identity as the count found it, recorded with every file the import brings in.
    std::string device;
    std::size_t total = 0;
    std::vector<CardFile> fresh;
    // The import's own numbers: `planned` is how many new files it set out to copy.
    std::size_t planned = 0;
    ImportProgress progress;
    std::chrono::steady_clock::time_point started;
    std::size_t copied = 0;
    std::size_t already = 0;
    std::vector<FileOutcome> failures;
    // What the scan could not look into, with why.
    std::vector<SkippedEntry> skipped;
    std::string error;
    std::atomic<bool> cancelled{false};
};

namespace {

// The time left from the pace so far: unknown (null) until a first piece has arrived, none once all have.
Json seconds_left(const ImportProgress& progress, std::chrono::steady_clock::time_point started) {
    if (progress.bytes_total > 0 && progress.bytes_done >= progress.bytes_total)
        return Json(0);
    if (progress.bytes_done == 0)
        return Json(nullptr);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double left = elapsed * double(progress.bytes_total - progress.bytes_done) / double(progress.bytes_done);
    return Json(static_cast<std::int64_t>(left + 0.5));
}

} // namespace

CardOffers::~CardOffers() {
    {
        std::lock_guard lock(m_mutex);
        for (const auto& card : m_cards)
            card->cancelled = true;
    }
    for (std::thread& import : m_imports)
        import.join();
}

std::shared_ptr<CardOffers::Card> CardOffers::find(const std::filesystem::path& folder) {
    for (const auto& card : m_cards)
        if (card->notice.folder == folder)
            return card;
    return nullptr;
}

void CardOffers::volume_added(VolumeNotice notice) {
    std::lock_guard lock(m_mutex);
    if (auto known = find(notice.folder)) {
        // The same volume reported twice while it copies (a launch with its folder, say) changes nothing.
        if (known->stage == Stage::Importing) {
            known->notice.requested = known->notice.requested || notice.requested;
            return;
        }
        std::erase(m_cards, known);
    }
    auto card = std::make_shared<Card>();
    card->notice = std::move(notice);
    m_cards.push_back(std::move(card));
}

void CardOffers::volume_removed(const std::filesystem::path& folder) {
    std::lock_guard lock(m_mutex);
    auto card = find(folder);
    // A card removed during its import keeps its place: the import says how far it came.
    if (!card || card->stage == Stage::Importing || card->stage == Stage::Removed)
        return;
    std::erase(m_cards, card);
}

void CardOffers::count(const std::shared_ptr<Card>& card, const std::filesystem::path& ledger) {
    std::vector<SkippedEntry> skipped;
    auto scanned = scan_volume(card->notice.folder, card->notice.scope, &skipped);
    auto known = scanned ? read_ledger(ledger) : support::Result<Ledger>(support::fail(scanned.error()));
    std::string device = volume_identity(card->notice.folder);
    std::vector<CardFile> fresh;
    if (known)
        fresh = new_files(*scanned, *known, device);
    std::lock_guard lock(m_mutex);
    // The volume may have gone, or come again as a new card, while it was being counted.
    if (std::find(m_cards.begin(), m_cards.end(), card) == m_cards.end() || card->stage != Stage::Counting)
        return;
    card->counted_for = ledger;
    card->skipped = std::move(skipped);
    if (!known) {
        card->stage = Stage::Failed;
        card->error = known.error();
        return;
    }
    card->stage = Stage::Offered;
    card->device = std::move(device);
    card->total = scanned->size();
    card->fresh = std::move(fresh);
}

Json CardOffers::list(const std::filesystem::path& ledger) {
    std::vector<std::shared_ptr<Card>> to_count;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& card : m_cards) {
            bool stale = card->stage == Stage::Offered && card->counted_for != ledger;
            if (card->stage == Stage::Waiting || stale) {
                card->stage = Stage::Counting;
                to_count.push_back(card);
            }
        }
    }
    for (const auto& card : to_count)
        count(card, ledger);

    std::lock_guard lock(m_mutex);
    Json cards = Json::array();
    for (const auto& card : m_cards) {
        if (card->stage == Stage::Dismissed)
            continue;
        Json failures = Json::array();
        for (const FileOutcome& failure : card->failures)
            failures.push_back(Json{{"name", failure.name}, {"reason", failure.detail}});
        Json skipped = Json::array();
        for (const SkippedEntry& entry : card->skipped)
            skipped.push_back(Json{{"name", entry.name}, {"reason", entry.reason}});
        bool imported =
            card->stage != Stage::Offered && card->stage != Stage::Waiting && card->stage != Stage::Counting;
        cards.push_back(Json{
            {"volumePath", support::path_text(card->notice.folder)},
            {"volumeName", card->notice.name},
            {"state", stage_name(card->stage)},
            {"requested", card->notice.requested},
            {"ejectable", is_mount_root(card->notice.folder)},
            {"files", card->total},
            {"newFiles", imported ? card->planned : card->fresh.size()},
            {"progress", Json{{"filesDone", card->progress.files_done},
                              {"filesTotal", card->progress.files_total},
                              {"bytesDone", card->progress.bytes_done},
                              {"bytesTotal", card->progress.bytes_total},
                              {"secondsLeft", seconds_left(card->progress, card->started)}}},
            {"copied", card->copied},
            {"alreadyInArchive", card->already},
            {"failures", failures},
            {"skipped", skipped},
            {"error", card->error},
        });
    }
    return cards;
}

support::Status CardOffers::start_import(const std::filesystem::path& folder, ImportTarget target) {
    auto startable = [&]() -> support::Result<std::shared_ptr<Card>> {
        auto card = find(folder);
        if (!card || card->stage == Stage::Removed)
            return support::fail("This drive is no longer connected.");
        if (card->stage == Stage::Importing)
            return support::fail(card->notice.name + " is already being imported.");
        if (card->stage != Stage::Offered || card->counted_for != target.ledger)
            return support::fail(card->notice.name + " is still being looked through.");
        return card;
    };
    std::vector<CardFile> fresh;
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        auto card = TRY(startable());
        fresh = card->fresh;
        name = card->notice.name;
    }
    // The Sink's disk is asked outside the lock: a slow network disk must not hold up the other cards.
    TRY_STATUS(check_room(target.sink, fresh, name));

    std::lock_guard lock(m_mutex);
    auto card = TRY(startable());
    card->stage = Stage::Importing;
    card->planned = card->fresh.size();
    card->progress = ImportProgress{0, card->planned, 0, 0};
    card->started = std::chrono::steady_clock::now();
    card->copied = 0;
    card->already = 0;
    card->failures.clear();
    card->error.clear();
    card->cancelled = false;
    ImportPlan plan{card->notice.folder, card->fresh,   target.sink,
                    target.holding,      target.ledger, card->device};
    m_imports.emplace_back(&CardOffers::run_import, this, card, std::move(plan), std::move(target));
    return {};
}

void CardOffers::run_import(std::shared_ptr<Card> card, ImportPlan plan, ImportTarget target) {
    ImportControls controls{[&](const ImportProgress& progress) {
                                std::lock_guard lock(m_mutex);
                                card->progress = progress;
                            },
                            [&] { return card->cancelled.load(); }};
    auto report = import_files(plan, controls);
    {
        std::lock_guard lock(m_mutex);
        if (!report) {
            card->stage = Stage::Failed;
            card->error = report.error();
        } else {
            card->copied = report->copied;
            for (const FileOutcome& outcome : report->outcomes) {
                if (outcome.result == FileResult::AlreadyInArchive)
                    ++card->already;
                if (outcome.result == FileResult::Failed)
                    card->failures.push_back(outcome);
            }
            switch (report->end) {
            case ImportEnd::Finished:
                card->stage = card->failures.empty() ? Stage::Copied : Stage::Incomplete;
                break;
            case ImportEnd::Cancelled:
                // Offered again with what is still new: the cancelled import's verified files are not.
                card->stage = Stage::Waiting;
                card->counted_for.clear();
                break;
            case ImportEnd::VolumeRemoved:
                card->stage = Stage::Removed;
                break;
            }
        }
    }
    if (report && report->copied > 0 && target.start_worker)
        target.start_worker();
}

bool CardOffers::cancel(const std::filesystem::path& folder) {
    std::lock_guard lock(m_mutex);
    auto card = find(folder);
    if (!card || card->stage != Stage::Importing)
        return false;
    card->cancelled = true;
    return true;
}

void CardOffers::dismiss(const std::filesystem::path& folder) {
    std::lock_guard lock(m_mutex);
    auto card = find(folder);
    if (!card || card->stage == Stage::Importing)
        return;
    if (card->stage == Stage::Removed)
        std::erase(m_cards, card);
    else
        card->stage = Stage::Dismissed;
}

support::Status CardOffers::check_ejectable(const std::filesystem::path& folder) {
    std::lock_guard lock(m_mutex);
    auto card = find(folder);
    if (!card || card->stage == Stage::Removed)
        return support::fail("This drive is no longer connected.");
    if (card->stage == Stage::Importing)
        return support::fail("Cancel the import before ejecting " + card->notice.name + ".");
    return {};
}

} // namespace cards
