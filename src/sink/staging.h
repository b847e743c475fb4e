// Staging dropped files: every acceptable file is copied into the Sink under a name that is free there, each
// refused one gets its own message, and the answer is a fresh Sink snapshot listing both.
#pragma once

#include "support/descriptor.h"
#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace sink {

// Copies the dropped `paths` (as the page sent them, in drop order) into the installation's Sink and answers
// the `status` snapshot with `staged_files` and `stage_errors` set. The originals are never changed.
support::Result<support::Json> stage_sink_files(std::string_view instance_path,
                                                const std::vector<std::string>& paths);

// Sees each piece of a file's contents on its way into the Sink, in order; a failure stops the copy, which
// then leaves nothing behind, and becomes the copy's failure.
using ChunkObserver = std::function<support::Status(std::string_view chunk)>;

// How a copy is made beyond its contents.
struct CopyOptions {
    // With an observer the contents are read and written by this process, so that it sees every byte.
    const ChunkObserver* observer = nullptr;
    // The copy's permission bits, set before it gets its name; without them it takes the source's.
    std::optional<mode_t> permissions;
    // Each copy reaches the disk before it gets its name. A caller that copies many files turns this off,
    // prepares a batch of copies, makes them durable at once (sync_copies) and only then names them.
    bool durable_each = true;
};

enum class CopyOutcome {
    Copied,
    // Something already exists under the target name; nothing was written and nothing was replaced.
    NameTaken,
};

// The installation's folder for copies on their way into a Sink whose file system cannot hold unnamed files.
// Neither the Sink nor its status lists it, and it is usually on the Sink's file system.
std::filesystem::path holding_folder(const std::filesystem::path& installation);

// One dropped file on its way into a folder. The contents are copied once, into a file without a name, and
// only a complete copy with its permission bits gets a name, so nothing in the folder is ever half-written.
// Where the file system cannot hold unnamed files, the copy is written under a hidden name in the `holding`
// folder, or in the folder itself where the holding folder is on another file system, and moved to its name
// once complete and synced to the disk.
class SinkCopy {
  public:
    SinkCopy(std::filesystem::path source, std::filesystem::path folder, std::filesystem::path holding,
             CopyOptions options = {});
    ~SinkCopy();
    SinkCopy(const SinkCopy&) = delete;
    SinkCopy& operator=(const SinkCopy&) = delete;

    // Copies the contents now, without naming the copy; place_as does this itself when it was not done. The
    // failure is the system's error text.
    support::Status prepare();
    // The prepared copy, open for reading and writing, or -1 when it failed or has its name already.
    int descriptor() const;
    const std::filesystem::path& folder() const { return m_folder; }

    // Gives the copy `name` inside the folder, which must not exist yet: an entry that turns up there at the
    // last moment is never replaced or followed, and the same copy can then try another name. The failure
    // is the system's error text; a failed copy leaves nothing in the folder.
    support::Result<CopyOutcome> place_as(const std::filesystem::path& name);

  private:
    std::filesystem::path m_source;
    std::filesystem::path m_folder;
    std::filesystem::path m_holding;
    CopyOptions m_options;
    bool m_prepared = false;
    support::Result<support::Descriptor> m_copy = support::Descriptor();
    // The hidden name in the holding folder that the copy waits under, until it gets its name.
    std::filesystem::path m_held_at;
};

// Copies `source` into `folder` under `file_name`, or the first "{stem}-{n}.{ext}" that is free there, the
// way a dropped file enters the Sink. Answers the name the copy got, or the system's error text for this
// file (inner); the outer failure ("Hollowmere could not choose a free name in the Sink.") concerns every
// file.
support::Result<support::Result<std::string>> place_in_folder(const std::filesystem::path& source,
                                                              const std::filesystem::path& folder,
                                                              const std::filesystem::path& holding,
                                                              const std::filesystem::path& file_name,
                                                              const CopyOptions& options = {});

// Whether the regular file open as `descriptor`, found under a name the copy wanted, already holds the copy's
// contents.
using SameContent = std::function<bool(int descriptor)>;

struct Placement {
    // The name the copy got, or that of the file found to hold its contents already.
    std::string name;
    bool existing = false;
};

// Names the copy as place_in_folder does. With `same`, every name that is taken by a regular file is asked
// first: one that holds the copy's contents already ends the search, and the copy is dropped, so that a file
// brought in by an earlier run that stopped before recording it is neither copied twice nor replaced.
support::Result<support::Result<Placement>> name_copy(SinkCopy& copy, const std::filesystem::path& file_name,
                                                      const SameContent* same = nullptr);

// Makes the copies prepared without durable_each in `folder` (their descriptors) durable before any of them
// is named: one sync of the folder's file system, which carries every copy on it, named or not, or each
// copy's own sync where the file system is a FUSE or network one. The failure is the system's error text.
support::Status sync_copies(const std::filesystem::path& folder, const std::vector<int>& copies);

// Makes the names given in `folder` durable. The failure is the system's error text.
support::Status sync_names(const std::filesystem::path& folder);

// Copies a regular file's contents and permission bits to `target`, which this call creates and which must
// not exist yet (a SinkCopy placed once, holding its copy in `holding` where it must). The kernel copies the
// data (a reflink clone where the file system shares blocks, else copy_file_range), with a buffered loop as
// the fallback.
support::Result<CopyOutcome> copy_new_file(const std::filesystem::path& source,
                                           const std::filesystem::path& target,
                                           const std::filesystem::path& holding);

} // namespace sink
