// The Sink commands. The application keeps no Sink state: each call checks the installation and asks the
// script afresh, and the worker it starts lives on its own.
#include "sink/sink_commands.h"

#include "settings/installations.h"
#include "settings/toolkit.h"
#include "sink/sink_script.h"
#include "support/files.h"
#include "support/process.h"

namespace sink {
namespace {

using support::fail;
using support::Json;
using support::Result;
using support::Status;

// The program that shows a folder in the system's file browser.
#ifdef __APPLE__
constexpr const char* folder_opener = "open";
#else
constexpr const char* folder_opener = "xdg-open";
#endif

} // namespace

Result<Json> sink_status(std::string_view instance_path) {
    auto installation = TRY(settings::installed_instance(instance_path));
    return sink_json(installation, "status");
}

Status open_sink(std::string_view instance_path) {
    auto installation = TRY(settings::installed_instance(instance_path));
    auto prepared = TRY(sink_json(installation, "ensure"));
    auto folder = TRY(sink_folder(prepared));
    // The opener may leave a file browser running with its outputs attached; they are discarded so it can
    // never write into a channel the application answers on or hold one open.
    support::ProcessRequest request{.program = folder_opener,
                                    .arguments = {folder.string()},
                                    .working_folder = std::nullopt,
                                    .input = std::nullopt};
    auto started = support::start_background_process(request);
    if (!started)
        return fail("Could not open the Sink: " + started.error());
    return {};
}

Status process_sink(std::string_view instance_path) {
    auto installation = TRY(settings::installed_instance(instance_path));
    // Only the success of `ensure` matters here; the worker reads the Sink itself.
    TRY(sink_json(installation, "ensure"));

    auto log_path = settings::toolkit::sink_worker_log(installation);
    auto folder = support::create_folders(log_path.parent_path());
    if (!folder)
        return fail("Could not prepare the import worker: " + folder.error());
    // Opened here rather than by the child, so a log that cannot be written is reported as such. Appending
    // keeps every earlier run's lines, and lets two workers share the file.
    auto log = support::AppendLog::open(log_path);
    if (!log)
        return fail("Could not start the import log: " + log.error());

    auto interpreter = TRY(locate_interpreter(installation));
    auto script = TRY(locate_sink_script(installation));
    support::ProcessRequest request{.program = interpreter.string(),
                                    .arguments = {"--", script.string(), "process", "--json"},
                                    .working_folder = installation,
                                    .input = std::nullopt};
    auto started = support::start_background_process(request, &*log);
    if (!started)
        return fail("Could not start the import: " + started.error());
    return {};
}

} // namespace sink
