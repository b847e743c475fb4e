// The command table: one row per command, each reading its arguments and calling the subsystem that owns it.
#include "commands/dispatch.h"

#include "apps/recommended_apps.h"
#include "cards/import_ledger.h"
#include "commands/host_os.h"
#include "commands/open_portal.h"
#include "desktop/desktop_notifier.h"
#include "desktop/window_shell.h"
#include "settings/desktop_settings.h"
#include "settings/installations.h"
#include "setup/server_login.h"
#include "setup/setup_steps.h"
#include "sink/sink_commands.h"
#include "sink/sink_script.h"
#include "sink/staging.h"
#include "support/files.h"
#include "update/update_check.h"
#include "update/update_steps.h"

#include <chrono>

#include <array>

namespace commands {
namespace {

using support::Json;
using support::Result;

// A command with nothing to return answers JSON null.
Result<Json> null_or_error(support::Status status) {
    if (!status)
        return std::move(status).take_error();
    return Json(nullptr);
}

Result<Json> host_os_command(CommandContext&, const Json&) {
    return Json(host_os());
}

Result<Json> target_url_command(CommandContext&, const Json&) {
    auto address = settings::target_url();
    return address ? Json(*address) : Json(nullptr);
}

Result<Json> save_target_url_command(CommandContext&, const Json& arguments) {
    std::string url = TRY(support::string_argument(arguments, "url", "save_target_url"));
    return Json(TRY(settings::save_target_url(url)));
}

Result<Json> forget_instance_command(CommandContext&, const Json&) {
    return null_or_error(settings::forget_instance());
}

// Asked when the person forgets the portal's address: they may also want to be signed out of it.
Result<Json> offer_sign_out_command(CommandContext& context, const Json& arguments) {
    std::string url = TRY(support::string_argument(arguments, "url", "offer_sign_out"));
    std::string address = TRY(settings::valid_url(url));
    if (!context.windows)
        return Json(false);
    return Json(TRY(context.windows->offer_sign_out(address)));
}

Result<Json> start_demo_command(CommandContext& context, const Json&) {
    return Json(TRY(servers::start_demo(context.resource_folder, context.demo_servers)));
}

Result<Json> start_local_portal_command(CommandContext& context, const Json& arguments) {
    std::string instance_path =
        TRY(support::string_argument(arguments, "instancePath", "start_local_portal"));
    return Json(TRY(servers::start_local_portal(instance_path, context.local_portals)));
}

Result<Json> discover_local_instances_command(CommandContext&, const Json&) {
    Json instances = Json::array();
    for (const settings::LocalInstance& instance : settings::discover_local_instances())
        instances.push_back(settings::to_json(instance));
    return instances;
}

// A setup or an update is on its way from the moment the page asks for it, so a cancel while it waits for its
// turn is kept for it.
void task_arrived(CommandContext& context) {
    context.task_progress.expect();
}

Result<Json> complete_setup_command(CommandContext& context, const Json& arguments) {
    struct Settle {
        setup::TaskProgress& progress;
        ~Settle() { progress.settle(); }
    } settle{context.task_progress};
    setup::SetupRequest request = TRY(setup::read_setup_request(arguments));
    auto result = setup::complete_setup(request, context.task_progress);
    // Kept for a page that reloads before it has shown this answer.
    if (!result) {
        context.task_progress.conclude_failed(result.error());
        return std::move(result).take_error();
    }
    Json answer = setup::to_json(*result);
    context.task_progress.conclude(answer);
    return answer;
}

// With {"resultShown": true}, the page says it has shown how the last setup ended, which drops the admin
// password kept for it.
Result<Json> task_progress_command(CommandContext& context, const Json& arguments) {
    if (TRY(support::optional_boolean_argument(arguments, "resultShown", "task_progress", false)))
        context.task_progress.mark_shown();
    auto snapshot = context.task_progress.snapshot();
    return snapshot ? setup::to_json(*snapshot) : Json(nullptr);
}

// True when a setup (running, or asked for and not begun) will end; false when there was none to cancel.
Result<Json> cancel_task_command(CommandContext& context, const Json&) {
    return Json(context.task_progress.cancel());
}

// Without {"now": true} the upstream is asked at most once a day per installation.
Result<Json> check_installation_update_command(CommandContext&, const Json& arguments) {
    std::string instance_path =
        TRY(support::string_argument(arguments, "instancePath", "check_installation_update"));
    bool now = TRY(support::optional_boolean_argument(arguments, "now", "check_installation_update", false));
    auto state = TRY(update::state_folder());
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto check = TRY(update::check_installation_update(
        instance_path, now ? update::CheckTiming::Now : update::CheckTiming::WhenDue, state, seconds));
    return update::to_json(check);
}

using UpdateTask = support::Status (*)(std::string_view, setup::TaskProgress&);

// An update shares the setup's progress and Cancel: one of them runs at a time, on the sequential queue. So
// do finishing an update that was cut off and going back from it.
Result<Json> run_update_task(CommandContext& context, const Json& arguments, std::string_view command,
                             UpdateTask task) {
    struct Settle {
        setup::TaskProgress& progress;
        ~Settle() { progress.settle(); }
    } settle{context.task_progress};
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", command));
    auto updated = task(instance_path, context.task_progress);
    if (!updated) {
        context.task_progress.conclude_failed(updated.error());
        return std::move(updated).take_error();
    }
    // The snapshot tells a finished update from one still without an answer by a result that is not null.
    context.task_progress.conclude(true);
    return Json(nullptr);
}

Result<Json> update_installation_command(CommandContext& context, const Json& arguments) {
    return run_update_task(context, arguments, "update_installation", update::update_installation);
}

Result<Json> finish_installation_update_command(CommandContext& context, const Json& arguments) {
    return run_update_task(context, arguments, "finish_installation_update",
                           update::finish_installation_update);
}

Result<Json> undo_installation_update_command(CommandContext& context, const Json& arguments) {
    return run_update_task(context, arguments, "undo_installation_update", update::undo_installation_update);
}

Result<Json> check_server_connection_command(CommandContext&, const Json& arguments) {
    std::string host = TRY(support::string_argument(arguments, "serverHost", "check_server_connection"));
    std::string user = TRY(support::string_argument(arguments, "serverUser", "check_server_connection"));
    return null_or_error(setup::check_server_connection(host, user));
}

Result<Json> recommended_apps_command(CommandContext&, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "recommended_apps"));
    return apps::to_json(TRY(apps::recommended_apps(instance_path)));
}

Result<Json> sink_status_command(CommandContext&, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "sink_status"));
    return sink::sink_status(instance_path);
}

Result<Json> open_sink_command(CommandContext&, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "open_sink"));
    return null_or_error(sink::open_sink(instance_path));
}

Result<Json> process_sink_command(CommandContext&, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "process_sink"));
    return null_or_error(sink::process_sink(instance_path));
}

Result<Json> stage_sink_files_command(CommandContext&, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "stage_sink_files"));
    auto paths = TRY(support::string_list_argument(arguments, "paths", "stage_sink_files"));
    return sink::stage_sink_files(instance_path, paths);
}

Result<Json> notify_imports_finished_command(CommandContext& context, const Json& arguments) {
    std::string message = TRY(support::string_argument(arguments, "message", "notify_imports_finished"));
    if (!context.notifier)
        return support::fail("Desktop notifications need the application window.");
    return Json(TRY(context.notifier->notify(message)));
}

// The keyboard's way into the Sink: the files the person picks, for the page to stage as it stages a drop.
Result<Json> choose_sink_files_command(CommandContext& context, const Json&) {
    if (!context.windows)
        return support::fail("Choosing files needs the application window.");
    auto paths = context.windows->choose_files("Add files to the Sink");
    if (!paths)
        return support::fail("Could not choose files: " + paths.error());
    return Json(*paths);
}

// The ledger of the installation the page shows, in the application's data folder.
Result<std::filesystem::path> card_ledger(const std::filesystem::path& installation) {
    return cards::ledger_path(TRY(cards::application_data_folder()), installation);
}

Result<Json> card_offers_command(CommandContext& context, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "card_offers"));
    auto installation = TRY(settings::installed_instance(instance_path));
    return context.card_offers.list(TRY(card_ledger(installation)));
}

// The copies go where a drop's go; the command answers as soon as the import has started.
Result<Json> import_card_command(CommandContext& context, const Json& arguments) {
    std::string instance_path = TRY(support::string_argument(arguments, "instancePath", "import_card"));
    std::string volume = TRY(support::string_argument(arguments, "volumePath", "import_card"));
    auto installation = TRY(settings::installed_instance(instance_path));
    auto sink = TRY(sink::sink_folder(TRY(sink::sink_json(installation, "ensure"))));
    if (auto folder = support::create_folders(sink); !folder)
        return support::fail("Could not prepare the Sink: " + folder.error());
    cards::ImportTarget target{sink, sink::holding_folder(installation), TRY(card_ledger(installation)),
                               [installation] {
                                   // Its failure reaches the person through the monitor's next status.
                                   (void)sink::process_sink(installation.native());
                               }};
    return null_or_error(context.card_offers.start_import(volume, std::move(target)));
}

Result<Json> cancel_card_import_command(CommandContext& context, const Json& arguments) {
    std::string volume = TRY(support::string_argument(arguments, "volumePath", "cancel_card_import"));
    return Json(context.card_offers.cancel(volume));
}

Result<Json> dismiss_card_command(CommandContext& context, const Json& arguments) {
    std::string volume = TRY(support::string_argument(arguments, "volumePath", "dismiss_card"));
    context.card_offers.dismiss(volume);
    return Json(nullptr);
}

Result<Json> eject_card_command(CommandContext& context, const Json& arguments) {
    std::string volume = TRY(support::string_argument(arguments, "volumePath", "eject_card"));
    TRY_STATUS(context.card_offers.check_ejectable(volume));
    if (!context.windows)
        return support::fail("Ejecting a drive needs the application window.");
    if (auto ejected = context.windows->eject_volume(volume); !ejected)
        return support::fail("Could not eject the drive: " + ejected.error());
    context.card_offers.volume_removed(volume);
    return Json(nullptr);
}

// "Import from a drive…": the folder the person picks is looked through whole, not only its camera folder.
// Answers the folder, or null when they cancel.
Result<Json> choose_import_drive_command(CommandContext& context, const Json&) {
    if (!context.windows)
        return support::fail("Choosing a drive needs the application window.");
    auto folder = context.windows->choose_folder("Import from a drive");
    if (!folder)
        return support::fail("Could not choose a drive: " + folder.error());
    if (folder->empty())
        return Json(nullptr);
    std::filesystem::path path(*folder);
    std::string name = support::path_text(path.filename());
    context.card_offers.volume_added(
        {path, name.empty() ? *folder : name, cards::ScanScope::WholeVolume, true});
    return Json(*folder);
}

Result<Json> open_portal_command(CommandContext& context, const Json& arguments) {
    std::string url = TRY(support::string_argument(arguments, "url", "open_portal"));
    return open_portal(context, url);
}

constexpr std::array commands{
    Command{"host_os", CommandMode::Immediate, host_os_command},
    Command{"target_url", CommandMode::Immediate, target_url_command},
    Command{"save_target_url", CommandMode::Immediate, save_target_url_command},
    Command{"forget_instance", CommandMode::Immediate, forget_instance_command},
    Command{"open_portal", CommandMode::Concurrent, open_portal_command},
    // Waits for the person's answer.
    Command{"offer_sign_out", CommandMode::Concurrent, offer_sign_out_command},
    Command{"discover_local_instances", CommandMode::Sequential, discover_local_instances_command},
    Command{"check_server_connection", CommandMode::Sequential, check_server_connection_command},
    Command{"complete_setup", CommandMode::Sequential, complete_setup_command, task_arrived},
    // Both answer while a setup runs, so they cannot wait behind it.
    Command{"task_progress", CommandMode::Concurrent, task_progress_command},
    Command{"cancel_task", CommandMode::Concurrent, cancel_task_command},
    // Asks the network, which may take long; it changes nothing but its own remembered answer.
    Command{"check_installation_update", CommandMode::Concurrent, check_installation_update_command},
    Command{"update_installation", CommandMode::Sequential, update_installation_command, task_arrived},
    Command{"finish_installation_update", CommandMode::Sequential, finish_installation_update_command,
            task_arrived},
    Command{"undo_installation_update", CommandMode::Sequential, undo_installation_update_command,
            task_arrived},
    Command{"recommended_apps", CommandMode::Sequential, recommended_apps_command},
    Command{"start_demo", CommandMode::Sequential, start_demo_command},
    Command{"start_local_portal", CommandMode::Sequential, start_local_portal_command},
    Command{"sink_status", CommandMode::Sequential, sink_status_command},
    Command{"open_sink", CommandMode::Sequential, open_sink_command},
    Command{"process_sink", CommandMode::Sequential, process_sink_command},
    Command{"stage_sink_files", CommandMode::Sequential, stage_sink_files_command},
    // Waits for the user to act on the notification, which may take hours.
    Command{"notify_imports_finished", CommandMode::Concurrent, notify_imports_finished_command},
    // Waits for the person to choose, however long they take.
    Command{"choose_sink_files", CommandMode::Concurrent, choose_sink_files_command},
    // The card commands answer while a scan or an import runs on other threads; listing may itself scan.
    Command{"card_offers", CommandMode::Concurrent, card_offers_command},
    Command{"import_card", CommandMode::Concurrent, import_card_command},
    Command{"cancel_card_import", CommandMode::Concurrent, cancel_card_import_command},
    Command{"dismiss_card", CommandMode::Concurrent, dismiss_card_command},
    // Waits for the desktop, which may ask the person about a volume still in use.
    Command{"eject_card", CommandMode::Concurrent, eject_card_command},
    Command{"choose_import_drive", CommandMode::Concurrent, choose_import_drive_command},
};

} // namespace

std::span<const Command> command_table() {
    return commands;
}

} // namespace commands
