// What the window's folder panels read of the computer's folders, through the core: listings
// that never wait on a volume mounted below the folder, the kind of an entry (which may wait on
// its volume, so it is asked aside), New Folder (never on an iPod), and the volumes the desktop
// mounts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/device/mounts.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/folder_listing.hpp"

namespace lumenor::folders {

using Entry = engine::FolderEntry;
using Listing = engine::FolderListing;

inline Listing list(const std::filesystem::path& folder) {
    return engine::listFolderAside(folder);
}

inline std::optional<Entry::Kind> resolve(const std::filesystem::path& path) {
    return engine::resolveEntryAside(path);
}

inline std::optional<std::string> makeFolder(const std::filesystem::path& parent,
                                             const std::string& name) {
    return engine::makeFolder(parent, name);
}

// The volumes mounted where the desktop mounts them (the mount table alone, never the volumes).
inline std::vector<MountEntry> desktopVolumes() {
    return engine::mountsUnder(kDesktopMountRoots);
}

}  // namespace lumenor::folders
