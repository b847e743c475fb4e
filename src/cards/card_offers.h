// The cards on offer: every volume the desktop reported or the person picked, counted against the page's
// installation, and the imports running from them. The window shell reports volumes coming and going; the
// page lists, imports, cancels and dismisses through commands. Lives as long as the application.
#pragma once

#include "cards/card_import.h"
#include "cards/card_scan.h"
#include "support/json.h"
#include "support/result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cards {

// A volume as the desktop reports it.
struct VolumeNotice {
    std::filesystem::path folder;
    // The name the desktop shows for it ("EOS_DIGITAL", "Pixel 8").
    std::string name;
    ScanScope scope = ScanScope::CameraFolder;
    // Asked for by the person (a launch with the volume's folder, a drive they picked): the page opens the
    // monitor on it.
    bool requested = false;
};

// Where an import puts its files, resolved by the command from the page's installation.
struct ImportTarget {
    std::filesystem::path sink;
    std::filesystem::path holding;
    std::filesystem::path ledger;
    // Runs on the import's thread once it ends with files copied: the Sink's worker is started once.
    std::function<void()> start_worker;
};

class CardOffers {
  public:
    CardOffers() = default;
    // Cancels the imports still running and waits for them.
    ~CardOffers();
    CardOffers(const CardOffers&) = delete;
    CardOffers& operator=(const CardOffers&) = delete;

    void volume_added(VolumeNotice notice);
    void volume_removed(const std::filesystem::path& folder);

    // The cards not dismissed, as records for the page, each counted against the installation whose ledger
    // is `ledger` (a card not yet counted for it is scanned first, on the calling thread).
    support::Json list(const std::filesystem::path& ledger);

    // Starts importing the card's new files on a thread of its own and returns at once. Fails with
    // "{volume name} is no longer connected." or "{volume name} is already being imported.".
    support::Status start_import(const std::filesystem::path& folder, ImportTarget target);
    // True when an import of the card was running and will stop.
    bool cancel(const std::filesystem::path& folder);
    // "Not now": the card is not offered again until the volume is connected again.
    void dismiss(const std::filesystem::path& folder);
    // Whether the card is known and not being imported: only then may it be ejected.
    support::Status check_ejectable(const std::filesystem::path& folder);

  private:
    struct Card;
    void run_import(std::shared_ptr<Card> card, ImportPlan plan, ImportTarget target);
    void count(const std::shared_ptr<Card>& card, const std::filesystem::path& ledger);
    std::shared_ptr<Card> find(const std::filesystem::path& folder);

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Card>> m_cards;
    std::vector<std::thread> m_imports;
};

} // namespace cards
