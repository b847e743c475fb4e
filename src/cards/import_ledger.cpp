// The ledger is a small JSON document. It is only ever replaced whole through the one file writer, so a
// reader never meets half of one.
#include "cards/import_ledger.h"

#include "cards/content_digest.h"
#include "settings/home.h"
#include "shell/identity.h"
#include "support/files.h"
#include "support/json.h"

#include <cstdlib>

namespace cards {
namespace {

using support::fail;
using support::Json;

// A ledger of a million files is a few hundred megabytes; no one imports more into one installation.
constexpr size_t ledger_size_limit = size_t(512) * 1024 * 1024;

support::Error unreadable(const std::string& why) {
    return fail("Could not read the import record: " + why);
}

} // namespace

support::Result<std::filesystem::path> application_data_folder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute path counts, as the base directory rules ask.
    if (data && *data == '/')
        return std::filesystem::path(data) / shell::identity::application_id;
    return TRY(settings::home_dir()) / ".local" / "share" / shell::identity::application_id;
}

std::filesystem::path ledger_path(const std::filesystem::path& data_folder,
                                  const std::filesystem::path& installation) {
    return data_folder / "card-imports" / (text_digest(installation.native()) + ".json");
}

support::Result<Ledger> read_ledger(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return Ledger{};
    auto text = support::read_file(path, ledger_size_limit);
    if (!text)
        return unreadable(text.error());
    auto document = support::parse_json(*text);
    if (!document || !document->is_object() || !(*document)["files"].is_array())
        return unreadable("it is not a ledger");
    Ledger ledger;
    for (const Json& file : (*document)["files"]) {
        if (!file.is_object() || !file.value("sha256", Json()).is_string() ||
            !file.value("size", Json()).is_number_unsigned() ||
            !file.value("modified", Json()).is_number_integer() || !file.value("name", Json()).is_string())
            return unreadable("it is not a ledger");
        ledger.entries.push_back(
            LedgerEntry{file["sha256"].get<std::string>(), file["size"].get<std::uint64_t>(),
                        file["modified"].get<std::int64_t>(), file["name"].get<std::string>()});
    }
    return ledger;
}

support::Status write_ledger(const std::filesystem::path& path, const Ledger& ledger) {
    Json files = Json::array();
    for (const LedgerEntry& entry : ledger.entries)
        files.push_back(Json{{"sha256", entry.digest},
                             {"size", entry.size},
                             {"modified", entry.modified},
                             {"name", entry.name}});
    TRY_STATUS(support::create_folders(path.parent_path()));
    return support::write_file(path, support::to_json_text(Json{{"files", files}}) + "\n");
}

} // namespace cards
