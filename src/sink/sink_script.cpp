// The Sink script is the installation's business; this side only starts it the agreed way and insists on a
// clean answer, because the page draws whatever document comes back.
#include "sink/sink_script.h"

#include "settings/toolkit.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"

namespace sink {

using support::fail;
using support::Json;
using support::Result;

Result<std::filesystem::path> locate_interpreter(const std::filesystem::path& installation) {
    auto interpreter = settings::toolkit::interpreter(installation);
    if (!support::is_regular_file(interpreter))
        return fail("Hollowmere's local Python environment is missing.");
    return interpreter;
}

Result<std::filesystem::path> locate_sink_script(const std::filesystem::path& installation) {
    auto script = settings::toolkit::sink_script(installation);
    if (!support::is_regular_file(script))
        return fail("This Hollowmere installation needs an update before it can import files.");
    return script;
}

Result<Json> sink_json(const std::filesystem::path& installation, std::string_view subcommand) {
    // The interpreter is checked first: without it no script can run, whatever else is missing.
    auto interpreter = TRY(locate_interpreter(installation));
    auto script = TRY(locate_sink_script(installation));
    support::ProcessRequest request{.program = interpreter.string(),
                                    .arguments = {"--", script.string(), std::string(subcommand), "--json"},
                                    .working_folder = installation,
                                    .input = std::nullopt};
    auto outcome = support::run_process(request);
    if (!outcome)
        return fail("Could not read the Sink: " + outcome.error());
    if (!outcome->succeeded()) {
        std::string message(support::trim(support::decode_lossy(outcome->error_output)));
        if (message.empty())
            return fail("The Sink could not start.");
        return fail(message);
    }
    return read_sink_document(outcome->output);
}

Result<Json> read_sink_document(std::string_view output) {
    // The parser would quietly skip a byte-order mark, which is not the white space a document may have
    // around it.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    auto document = output.starts_with(byte_order_mark) ? std::nullopt : support::parse_json(output);
    if (!document)
        return fail("The Sink returned an invalid status update.");
    return std::move(*document);
}

Result<std::filesystem::path> sink_folder(const Json& document) {
    if (!document.is_object())
        return fail("The Sink path is unavailable.");
    auto found = document.find("sink_path");
    if (found == document.end() || !found->is_string())
        return fail("The Sink path is unavailable.");
    // The folder goes to the file browser and receives copies; a relative path would depend on where the
    // application was started, and one that starts with "-" would reach the file browser as an option.
    std::filesystem::path folder(found->get<std::string>());
    if (!folder.is_absolute())
        return fail("The Sink path is unavailable.");
    return folder;
}

} // namespace sink
