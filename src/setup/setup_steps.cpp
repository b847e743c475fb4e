// The guided setup's steps. Two stages: installing the core project (skipped for a finished installation)
// and configuring it. Nothing is undone on failure: a second run continues from what is already on disk,
// because each installation step first looks at what exists.
#include "setup/setup_steps.h"

#include "apps/recommended_apps.h"
#include "settings/desktop_settings.h"
#include "settings/home.h"
#include "settings/installations.h"
#include "settings/tool_runner.h"
#include "settings/toolkit.h"
#include "setup/site_config.h"
#include "setup/step_runner.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"

#include <functional>

#ifndef HOLLOWMERE_CORE_REPOSITORY
#error "HOLLOWMERE_CORE_REPOSITORY names the core project's git repository; src/CMakeLists.txt defines it."
#endif

namespace setup {
namespace {

namespace fs = std::filesystem;
namespace toolkit = settings::toolkit;
using support::fail;
using support::Result;
using support::Status;

// git, python3 and bash all get this folder (or a path inside it) as an argument, so it must be a full path:
// a relative one would depend on where the application was started, and one that starts with "-" would be
// read as an option.
Result<fs::path> installation_folder(std::string_view value) {
    fs::path folder = TRY(settings::resolve_path_value(value, labels::installation_folder));
    if (!folder.is_absolute())
        return fail("Installation folder must be a full path, starting with / or ~/.");
    return folder;
}

// The parent folder of the installation, as a folder path; nullopt for the file-system root.
std::optional<fs::path> parent_folder(fs::path folder) {
    while (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    if (!folder.has_relative_path())
        return std::nullopt;
    return folder.parent_path();
}

Status create_parent_folder(const fs::path& installation) {
    auto parent = parent_folder(installation);
    if (!parent)
        return fail("Choose a folder inside your home directory.");
    if (auto created = support::create_folders(*parent); !created)
        return fail("Could not create the installation folder: " + created.error());
    return {};
}

// Cloning into a folder of the user's own would mix the project into it, so only a folder that does not
// exist yet, or one that is already an installation, goes on. An empty folder is refused too.
Status refuse_foreign_folder(const fs::path& installation) {
    std::error_code error;
    if (fs::exists(installation, error) && !settings::is_instance(installation))
        return fail(
            "That folder already exists and isn't a Hollowmere installation. Choose a different folder.");
    return {};
}

Status clone_core_project(const fs::path& installation) {
    if (settings::is_instance(installation))
        return {};
    return settings::run_command("git",
                                 {"clone", "--", std::string(core_repository()), installation.string()});
}

Status create_python_environment(const fs::path& installation) {
    fs::path interpreter = toolkit::interpreter(installation);
    if (support::is_regular_file(interpreter))
        return {};
    fs::path environment = interpreter.parent_path().parent_path();
    return settings::run_command("python3", {"-m", "venv", "--", environment.string()});
}

Status create_private_structure(const fs::path& installation) {
    fs::path home = TRY(settings::home_dir());
    return settings::run_command("bash", {"--", toolkit::private_structure_script(installation).string(),
                                          (home / "hollowmere-private").string()});
}

Status create_database(const std::string& python, const fs::path& installation) {
    return settings::run_command(python,
                                 {"--", toolkit::database_seed_script(installation).string(), "--init"});
}

Status install_core_project(const fs::path& installation, TaskProgress& progress) {
    TRY_STATUS(create_parent_folder(installation));
    TRY_STATUS(refuse_foreign_folder(installation));
    TRY_STATUS(run_step(
        progress, TaskStep::download, [&] { return clone_core_project(installation); },
        settings::is_instance(installation)));
    TRY_STATUS(run_step(
        progress, TaskStep::python_environment, [&] { return create_python_environment(installation); },
        support::is_regular_file(toolkit::interpreter(installation))));
    std::string python;
    TRY_STATUS(run_step(progress, TaskStep::python_packages, [&]() -> Status {
        python = TRY(interpreter_program(installation));
        return install_requirements(python, installation);
    }));
    TRY_STATUS(run_step(progress, TaskStep::private_folders,
                        [&] { return create_private_structure(installation); }));
    TRY_STATUS(run_step(progress, TaskStep::database, [&] { return create_database(python, installation); }));
    return {};
}

constexpr TaskStep installation_steps[] = {TaskStep::download, TaskStep::python_environment,
                                           TaskStep::python_packages, TaskStep::private_folders,
                                           TaskStep::database};

// Every step this request runs, in order; the installation steps are listed (and shown skipped) even for a
// finished installation, so that the user sees what setting up again left alone.
std::vector<TaskStep> planned_steps(const SetupRequest& request) {
    std::vector<TaskStep> steps(std::begin(installation_steps), std::end(installation_steps));
    steps.push_back(TaskStep::site_configuration);
    if (request.local_only) {
        steps.insert(steps.end(),
                     {TaskStep::portal_pages, TaskStep::recommended_apps, TaskStep::background_jobs});
        return steps;
    }
    steps.insert(steps.end(),
                 {TaskStep::home_server_check, TaskStep::recommended_apps, TaskStep::background_jobs});
    if (!support::trim(request.admin_user).empty())
        steps.push_back(TaskStep::portal_login);
    return steps;
}

// A blank address means the server's own plain-http address.
Result<std::string> portal_address(std::string_view site_url, std::string_view host) {
    std::string_view typed = support::trim(site_url);
    if (typed.empty())
        return settings::valid_url("http://" + std::string(host));
    return settings::valid_url(typed);
}

void append(std::vector<std::string>& warnings, std::vector<std::string> more) {
    for (std::string& warning : more)
        warnings.push_back(std::move(warning));
}

void start_background_jobs(const fs::path& installation, std::vector<std::string>& warnings) {
    if (auto started = install_launch_agents(installation); !started)
        warnings.push_back("Could not start the background jobs: " + started.error());
}

// The steps both flows share: the chosen apps, then the background jobs; their problems are warnings.
Status install_apps_and_start_jobs(const fs::path& installation, const SetupRequest& request,
                                   TaskProgress& progress, SetupResult& result) {
    TRY_STATUS(run_step(progress, TaskStep::recommended_apps, [&]() -> Status {
        append(result.warnings, apps::install_recommended_apps(installation, request.recommended_apps));
        return {};
    }));
    TRY_STATUS(run_step(progress, TaskStep::background_jobs, [&]() -> Status {
        start_background_jobs(installation, result.warnings);
        return {};
    }));
    return {};
}

Result<SetupResult> configure_local_only(const fs::path& installation, const SetupRequest& request,
                                         TaskProgress& progress) {
    TRY_STATUS(run_step(progress, TaskStep::site_configuration, [&]() -> Status {
        TRY_STATUS(write_site_config(installation, request, ""));
        return settings::write_instance_pointer(installation);
    }));

    SetupResult result{.url = "",
                       .instance_path = support::path_text(installation),
                       .warnings = {},
                       .admin_credentials = std::nullopt};
    TRY_STATUS(run_step(progress, TaskStep::portal_pages, [&]() -> Status {
        if (auto built = settings::build_local_site(installation); !built)
            result.warnings.push_back("Could not generate the local portal pages yet: " + built.error() +
                                      " They will be generated when the portal is first opened.");
        return {};
    }));
    TRY_STATUS(install_apps_and_start_jobs(installation, request, progress, result));
    // The desktop settings stay as they are: a local-only portal is served on demand.
    return result;
}

void set_up_login(const fs::path& installation, const SetupRequest& request, std::string_view host,
                  std::string_view user, bool reachable, SetupResult& result) {
    std::string admin_name(support::trim(request.admin_user));
    if (admin_name.empty())
        return;
    if (!reachable) {
        result.warnings.push_back("Could not set up the login for " + admin_name +
                                  ": the server wasn't reachable. Run this again from Settings once it is.");
        return;
    }
    auto login = run_authelia_setup(installation, host, user, admin_name, request.admin_email, result.url,
                                    request.admin_password);
    if (!login)
        result.warnings.push_back("Could not set up the login: " + login.error());
    else
        result.admin_credentials = std::move(*login);
}

Result<SetupResult> configure_home_server(const fs::path& installation, const SetupRequest& request,
                                          TaskProgress& progress) {
    std::string host, user, url;
    TRY_STATUS(run_step(progress, TaskStep::site_configuration, [&]() -> Status {
        host = TRY(server_host_value(request.server_host));
        user = TRY(server_user_value(request.server_user));
        url = TRY(portal_address(request.site_url, host));
        TRY_STATUS(write_site_config(installation, request, url));
        TRY_STATUS(settings::write_instance_pointer(installation));
        return settings::save_desktop_url(url);
    }));

    SetupResult result{.url = url,
                       .instance_path = support::path_text(installation),
                       .warnings = {},
                       .admin_credentials = std::nullopt};
    std::optional<std::string> unreachable;
    TRY_STATUS(run_step(progress, TaskStep::home_server_check, [&]() -> Status {
        unreachable = test_server_connection(host, user);
        if (unreachable)
            result.warnings.push_back(*unreachable);
        return {};
    }));
    TRY_STATUS(install_apps_and_start_jobs(installation, request, progress, result));
    if (!support::trim(request.admin_user).empty()) {
        TRY_STATUS(run_step(progress, TaskStep::portal_login, [&]() -> Status {
            set_up_login(installation, request, host, user, !unreachable, result);
            return {};
        }));
    }
    return result;
}

// Ends the progress however the setup answers.
struct EndOfSetup {
    TaskProgress& progress;
    ~EndOfSetup() { progress.end(); }
};

} // namespace

support::Json to_json(const SetupResult& result) {
    return support::Json{
        {"url", result.url},
        {"instancePath", result.instance_path},
        {"warnings", result.warnings},
        {"adminCredentials", result.admin_credentials ? to_json(*result.admin_credentials) : support::Json()},
    };
}

std::string_view core_repository() {
    return HOLLOWMERE_CORE_REPOSITORY;
}

Status install_launch_agents(const fs::path& installation) {
    return settings::run_command("bash", {"--", toolkit::launch_agents_script(installation).string()});
}

Result<SetupResult> complete_setup(const SetupRequest& request) {
    TaskProgress progress;
    return complete_setup(request, progress);
}

Result<SetupResult> complete_setup(const SetupRequest& request, TaskProgress& progress) {
    progress.begin({request.admin_password});
    EndOfSetup ending{progress};
    // Every tool of this setup, however deep it is started, reports to the progress and can be stopped.
    support::WatchProcesses watch(progress);
    fs::path installation = TRY(installation_folder(request.instance_path));
    progress.plan(planned_steps(request));
    // A finished installation (its database exists) goes straight to the configuration stage.
    if (!settings::is_ready_instance(installation)) {
        TRY_STATUS(install_core_project(installation, progress));
    } else {
        for (TaskStep step : installation_steps)
            progress.finish(step, StepState::skipped);
    }
    if (request.local_only)
        return configure_local_only(installation, request, progress);
    return configure_home_server(installation, request, progress);
}

} // namespace setup
