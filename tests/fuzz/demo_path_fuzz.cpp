// Request-targets against a real folder tree with links leading in and out and a neighbour whose name starts
// like the root's: whatever the target, the answer is the root, an entry inside it, or nothing.
#include "fuzz_check.h"
#include "servers/demo_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Set once by the initialiser and only read afterwards, so every input meets the same tree.
std::filesystem::path scratch;
std::filesystem::path root;

void write(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << content;
}

void remove_scratch() {
    std::error_code ignored;
    // remove_all deletes links without following them, so the link to "/" goes and its target
    // stays. The error_code form keeps a failure from throwing during exit.
    std::filesystem::remove_all(scratch, ignored);
}

bool is_inside_root(const std::filesystem::path& answer) {
    if (answer == root)
        return true;
    // The slash matters: demo-neighbour starts with "demo" but not with "demo/".
    std::string prefix = root.string() + "/";
    return answer.string().starts_with(prefix);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp writes the chosen name over the X characters, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "hollowmere-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    // Made canonical because answers are compared with the root as text.
    scratch = std::filesystem::canonical(pattern);
    std::atexit(remove_scratch);
    root = scratch / "demo";
    write(root / "index.html", "home");
    write(root / "journey" / "index.html", "journey");
    write(root / "assets" / "site.css", "css");
    write(root / "with space.txt", "space");
    // Decoding %2541.txt once gives this name; decoding it twice would give A.txt, which does not
    // exist.
    write(root / "%41.txt", "percent");
    write(scratch / "secret.txt", "outside");
    write(scratch / "demo-neighbour" / "secret.txt", "beside");
    std::filesystem::create_symlink("journey/index.html", root / "inside-link.html");
    std::filesystem::create_symlink(scratch / "secret.txt", root / "outside-link.txt");
    std::filesystem::create_symlink(scratch / "demo-neighbour", root / "neighbour");
    // Leads back to the root itself, so assets/up/assets/up can go on without end and still be
    // inside.
    std::filesystem::create_symlink("..", root / "assets" / "up");
    std::filesystem::create_symlink("/", root / "system");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto answer = servers::resolve_demo_file(root, fuzz::as_text(data, size));
    if (!answer)
        return 0;
    fuzz::require(is_inside_root(*answer), "the answer is inside the root");
    std::error_code error;
    fuzz::require(std::filesystem::exists(*answer, error), "the answer exists");
    // The prefix alone would accept outside-link.txt, whose path starts with the root while its
    // target lies outside.
    fuzz::require(std::filesystem::canonical(*answer, error) == *answer, "the answer is canonical");
    return 0;
}
