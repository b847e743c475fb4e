// The mount table says which block device holds a folder; udev's links name its UUID and label, and where
// there is no udev (a container), blkid reads them from the device itself, which only works where the
// device may be read. Never from blkid's cache: a card put in where another was keeps the same device name,
// and the cache would give it the other card's UUID.
#include "cards/volume_identity.h"

#include "support/files.h"
#include "support/process.h"

#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <vector>

namespace cards {
namespace {

namespace fs = std::filesystem;

// The mount table spells a space, a tab, a line end and a backslash in octal ("\040").
std::string unescaped(std::string_view text) {
    std::string plain;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\\' && index + 3 < text.size()) {
            std::string_view digits = text.substr(index + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                plain +=
                    static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                index += 3;
                continue;
            }
        }
        plain += text[index];
    }
    return plain;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        size_t end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    }
    return fields;
}

struct Mount {
    std::string source; // the device, as mounted ("/dev/sdb1")
    fs::path inside;    // `folder`'s path inside the file system ("/" at its top)
};

// The mount that holds `folder` (canonical): the longest mount point above it on the folder's device.
std::optional<Mount> mount_of(const fs::path& folder, dev_t device) {
    auto table = support::read_file("/proc/self/mountinfo", size_t(16) << 20);
    if (!table)
        return std::nullopt;
    std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::optional<Mount> found;
    size_t longest = 0;
    std::string_view rest = *table;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        auto fields = fields_of(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (separator + 2 >= fields.size() || fields[2] != wanted)
            continue;
        fs::path point = unescaped(fields[4]);
        fs::path below = folder.lexically_relative(point);
        if (below.empty() || *below.begin() == ".." || point.native().size() < longest)
            continue;
        longest = point.native().size();
        fs::path inside = fs::path(unescaped(fields[3])) / below;
        found = Mount{unescaped(fields[separator + 2]), inside.lexically_normal()};
    }
    return found;
}

// The name of the link in udev's `folder` (/dev/disk/by-uuid) that leads to `device`.
std::string udev_name(const fs::path& folder, const fs::path& device) {
    // Never the range form: its step throws when an entry cannot be read.
    std::error_code error;
    fs::directory_iterator link(folder, error);
    for (; !error && link != fs::directory_iterator(); link.increment(error))
        if (support::canonical_path(link->path()) == device)
            return support::path_text(link->path().filename());
    return {};
}

// blkid's "NAME=value" lines for `device`; empty where it may not read the device.
std::string blkid_value(const std::string& export_lines, std::string_view name) {
    std::string_view rest = export_lines;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '=')
            return std::string(line.substr(name.size() + 1));
    }
    return {};
}

struct Names {
    std::string uuid;
    std::string label;
};

Names names_of(const fs::path& device) {
    Names names{udev_name("/dev/disk/by-uuid", device), udev_name("/dev/disk/by-label", device)};
    if (!names.uuid.empty())
        return names;
    auto probed = support::run_process({.program = "/sbin/blkid",
                                        .arguments = {"-p", "-o", "export", "--", device.string()},
                                        .working_folder = std::nullopt,
                                        .input = std::nullopt});
    if (!probed || !probed->succeeded())
        return names;
    return Names{blkid_value(probed->output, "UUID"), blkid_value(probed->output, "LABEL")};
}

} // namespace

std::string volume_identity(const fs::path& folder) {
    auto canonical = support::canonical_path(folder);
    struct stat info;
    if (!canonical || ::stat(canonical->c_str(), &info) != 0)
        return {};
    auto mount = mount_of(*canonical, info.st_dev);
    // Only a block device has a UUID or a label of its own; a network share or a tmpfs has neither.
    if (!mount || !mount->source.starts_with("/dev/"))
        return {};
    auto device = support::canonical_path(mount->source);
    if (!device)
        return {};
    Names names = names_of(*device);
    std::string identity;
    struct statvfs space;
    if (!names.uuid.empty())
        identity = "uuid:" + names.uuid;
    else if (!names.label.empty() && ::statvfs(canonical->c_str(), &space) == 0)
        identity =
            "label:" + names.label + ":" + std::to_string(std::uint64_t(space.f_blocks) * space.f_frsize);
    else
        return {};
    if (mount->inside != "/")
        identity += "@" + support::path_text(mount->inside);
    return identity;
}

} // namespace cards
