// What a folder chooser shows of a folder, read so that a volume mounted below it is never waited
// on: a stalled network share or an unplugged disk's mount beside the folder the user looks at
// must not stop the chooser. The listing comes from the folder's own entries; whatever must be
// followed to be known (a mount point, a link, an entry the listing does not type) is resolved on
// its own, where the caller can let it wait aside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenor::engine {

struct FolderEntry {
    enum class Kind {
        folder,
        file,
        mountPoint,  // a volume is mounted there: resolveEntry says whether it answers
        unresolved,  // a link, or an entry the listing does not type: resolveEntry says
    };
    std::string name;
    Kind kind = Kind::unresolved;
    bool operator==(const FolderEntry&) const = default;
};

struct FolderListing {
    // In the folder's own order; names beginning with "." are left out, as desktops hide them.
    std::vector<FolderEntry> entries;
    // Why the folder could not be read ("Permission denied"), and its errno; empty and 0 when it
    // was.
    std::string error;
    int errorCode = 0;
};

// Reads folder's entries. Touches the folder alone: nothing mounted below it is looked into.
FolderListing listFolder(const std::filesystem::path& folder);

// A folder or a file, by following path; absent when it cannot be reached (a broken link, a
// volume that refuses). Waits on the volume path lies on, so a hung one hangs the caller.
std::optional<FolderEntry::Kind> resolveEntry(const std::filesystem::path& path);

// The same two, asked of a child process: what the folder's volume, or the volume path lies on,
// waits on holds the child alone. A process cannot end while one of its threads is held in a
// file system's wait (a stalled network share holds it until the share answers, or for ever),
// so the window's looks at folders the person browses are made this way and never keep it from
// quitting. A child that cannot be started is answered for as the folder being unreadable.
FolderListing listFolderAside(const std::filesystem::path& folder);
std::optional<FolderEntry::Kind> resolveEntryAside(const std::filesystem::path& path);

// Makes the folder name inside parent for a chooser's New Folder. Never on an iPod's volume, and
// never through a link or across a mount; a sentence saying why not when it is not made.
std::optional<std::string> makeFolder(const std::filesystem::path& parent, const std::string& name);

}  // namespace lumenor::engine
