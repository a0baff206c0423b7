// The copy run and its safe file operations.
#include "core/rescue/file_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <set>

#include "core/catalog/locations.hpp"
#include "core/device/mounts.hpp"
#include "core/filetags/history_tags.hpp"
#include "core/io/destination_file.hpp"
#include "core/io/destination_folder.hpp"
#include "core/io/volume.hpp"
#include "core/rescue/history_output.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/text/text.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenor {
namespace {

using item_copy::failure;

// The errors that mean "no such file": anything else is a failure to look.
bool isAbsence(int code) {
    return code == ENOENT || code == ENOTDIR;
}

bool hasParentComponent(std::string_view relative) {
    bool found = false;
    text::forEachPathComponent(relative, [&found](std::string_view c) { found |= c == ".."; });
    return found;
}

// A directory entry as planning needs it (links not followed): the one status record.
using FileEntry = DeviceFileStatus;

// Existence tests by folder: each folder is looked up once and kept open, so that each file then
// costs one status call on its own name instead of a walk of its whole path.
class FolderCache {
public:
    FolderCache() = default;
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    struct Folder {
        std::optional<DestinationFolder> handle;        // open, when it could be opened
        std::optional<std::filesystem::path> resolved;  // links followed; absent when missing
        int lookupError = 0;  // why it could not be looked up, when that was not its absence
    };

    Folder& folder(std::string_view path) {
        // Consecutive tracks often share a folder.
        if (last_ != nullptr && lastPath_ == path) return *last_;
        auto found = folders_.find(path);
        if (found == folders_.end()) found = folders_.emplace(std::string(path), open(path)).first;
        lastPath_ = found->first;
        last_ = &found->second;
        return found->second;
    }

    // What is at path ("<folder>/<name>"), links not followed; nullopt when nothing is there
    // or it cannot be looked up, which lookupError (when given) then tells apart: 0 when there is
    // no such file, else the error.
    std::optional<FileEntry> entryAt(const std::string& path, int* lookupError = nullptr) {
        const auto slash = path.rfind('/');
        const auto& parent =
            folder(slash == std::string::npos ? std::string_view(".")
                                              : std::string_view(path).substr(0, slash));
        if (lookupError != nullptr) *lookupError = 0;
        if (!parent.resolved) {
            if (lookupError != nullptr) *lookupError = parent.lookupError;
            return std::nullopt;
        }
        const char* name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
        if (parent.handle) {
            auto status = parent.handle->entry(name);
            if (!status) {
                if (lookupError != nullptr && !isAbsence(status.error()))
                    *lookupError = status.error();
                return std::nullopt;
            }
            return *status;
        }
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(*parent.resolved / name, ec);
        if (ec || !std::filesystem::exists(status)) return std::nullopt;
        FileEntry entry;
        entry.regular = status.type() == std::filesystem::file_type::regular;
        entry.directory = status.type() == std::filesystem::file_type::directory;
        entry.link = status.type() == std::filesystem::file_type::symlink;
        if (entry.regular) {
            entry.size =
                static_cast<std::int64_t>(std::filesystem::file_size(*parent.resolved / name, ec));
        }
        return entry;
    }

private:
    static Folder open(std::string_view path) {
        Folder folder;
        std::error_code ec;
        auto resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
        if (ec && !isAbsence(ec.value())) folder.lookupError = ec.value();
        if (!ec) {
            folder.resolved = std::move(resolved);
            if (auto opened = DestinationFolder::openExisting(*folder.resolved))
                folder.handle.emplace(std::move(*opened));
        }
        return folder;
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, Folder, Hash, std::equal_to<>> folders_;
    std::string_view lastPath_;  // a key of folders_ (node-based: keys do not move)
    Folder* last_ = nullptr;
};

// The volume's side of planning: each folder is opened once through the volume and kept, so that
// each file then costs one status call on its own name.
class VolumeFolders {
public:
    explicit VolumeFolders(const Volume& volume) : volume_(volume) {}

    // What is at path ("<volume root>/<relative path>"), links not followed; nullopt when
    // nothing is there or it cannot be looked up, which lookupError (when given) then tells
    // apart: 0 when there is no such file, else the error.
    std::optional<FileEntry> entryAt(const std::string& path, int* lookupError = nullptr) {
        if (lookupError != nullptr) *lookupError = 0;
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        const auto& parent = folder(std::string_view(path).substr(0, slash));
        if (!parent) {
            if (lookupError != nullptr && !isAbsence(parent.error())) *lookupError = parent.error();
            return std::nullopt;
        }
        const auto status = (*parent)->entry(path.substr(slash + 1));
        if (!status) {
            if (lookupError != nullptr && !isAbsence(status.error())) *lookupError = status.error();
            return std::nullopt;
        }
        return *status;
    }

    const Volume& volume() const { return volume_; }

private:
    using Opened = tl::expected<std::unique_ptr<Volume::Folder>, int>;

    const Opened& folder(std::string_view path) {
        // Consecutive tracks often share a folder.
        if (last_ != nullptr && lastPath_ == path) return *last_;
        auto found = folders_.find(path);
        if (found == folders_.end()) {
            found = folders_.emplace(std::string(path), volume_.folder(std::string(path))).first;
        }
        lastPath_ = found->first;
        last_ = &found->second;
        return found->second;
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    const Volume& volume_;
    std::unordered_map<std::string, Opened, Hash, std::equal_to<>> folders_;
    std::string_view lastPath_;  // a key of folders_ (node-based: keys do not move)
    const Opened* last_ = nullptr;
};

enum class SourceLookup { present, missing, failed, folderUnreadable, linkLeadsOff };

// Whether a file exists on the volume. Only the file's (or a folder's) absence makes it missing;
// any other failure to look it up (a failing or vanishing device) is a failure, which the copy
// then meets and reports. A link counts by what it leads to: one that leads off the volume, or
// to nothing, has no file of the iPod behind it and is missing, never followed.
SourceLookup lookUpVolumeFile(VolumeFolders& folders, const std::string& file) {
    int lookupError = 0;
    const auto entry = folders.entryAt(file, &lookupError);
    if (!entry && lookupError == kFolderUnreadable) return SourceLookup::folderUnreadable;
    if (!entry) return lookupError != 0 ? SourceLookup::failed : SourceLookup::missing;
    if (entry->link) {
        const auto target = folders.volume().status(file);
        if (target) return SourceLookup::present;
        return isAbsence(target.error()) || target.error() == kOutsideVolume
                   ? SourceLookup::linkLeadsOff
                   : SourceLookup::failed;
    }
    return SourceLookup::present;
}

// The source's entry with links followed (a link on the volume names the file it points to).
std::optional<FileEntry> fileEntryFollowingLinks(VolumeFolders& folders, const std::string& file) {
    auto entry = folders.entryAt(file);
    if (!entry || !entry->link) return entry;
    const auto status = folders.volume().status(file);
    if (!status) return std::nullopt;
    return *status;
}

}  // namespace

namespace {

// The count of copies of that category, which copiedCount adds up.
std::int64_t& copiedCountOf(RescueCopyResult& result, RescueItemCategory category) {
    switch (category) {
        case RescueItemCategory::video:
            return result.copiedVideoCount;
        case RescueItemCategory::audiobook:
            return result.copiedAudiobookCount;
        case RescueItemCategory::podcast:
            return result.copiedPodcastCount;
        case RescueItemCategory::music:
            break;
    }
    return result.copiedMusicCount;
}

// "850 kB", "12.3 GB": decimal units, one decimal below ten of a unit.
std::string approximateSize(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}

}  // namespace

std::string RescueCopyError::description() const {
    switch (reason) {
        case Reason::deviceGone:
            return "The iPod stopped responding while reading " + path + ": " + code.message();
        case Reason::cancelled:
            return "The rescue was cancelled.";
        case Reason::throughLink:
            return "Will not write through " + path +
                   ": it is a link inside the destination, and a link can lead anywhere, the iPod "
                   "included. Move it away or choose another destination.";
        case Reason::throughMount:
            return "Will not write through " + path +
                   ": another file system is mounted there, inside the destination. Unmount it or "
                   "choose another destination.";
        case Reason::noRoom:
            return "The items need about " + approximateSize(needed) + ", but " + path +
                   " has only " + approximateSize(available) +
                   " free. Choose another destination, or make room there.";
        case Reason::insideVolume:
            return "Will not write to " + path +
                   ": it is on the iPod, which is only ever read. Choose a folder outside the "
                   "iPod.";
        case Reason::refusedOutput:
            return refusalText();
        case Reason::destination:
            break;
    }
    return "Could not " + operation + " " + path + ": " + code.message();
}

std::string RescueCopyError::refusalText() const {
    const auto refuse = "Will not write to " + path + ": ";
    switch (conflict) {
        case OutputConflict::onVolume:
            break;
        case OutputConflict::sourceImage:
            return refuse +
                   "it is the disk image being rescued, which is only ever read. Choose another "
                   "place.";
        case OutputConflict::inSourceImage:
            return refuse +
                   "it lies inside a mount of the disk image being rescued, which is only ever "
                   "read. Choose a place outside it.";
        case OutputConflict::sourceDevice:
            return refuse +
                   "it is the device being rescued, which is only ever read. Choose another "
                   "place.";
        case OutputConflict::onSourceDevice:
            return refuse +
                   "it lies inside a mount of the device being rescued, which is only ever read. "
                   "Choose a place on another disk.";
        case OutputConflict::runInput:
            return refuse + "it is the rescue map this run reads. Choose another file.";
        case OutputConflict::notAFile:
            return refuse + "it is a device, a FIFO or a socket, not a file. Choose a file's name.";
    }
    return RescueCopyError::insideVolume(path).description();
}

RescueCopyError RescueCopyError::refused(const std::filesystem::path& path,
                                         OutputConflict conflict) {
    if (conflict == OutputConflict::onVolume) return insideVolume(path);
    RescueCopyError error{{}, "", path.string(), Reason::refusedOutput, std::nullopt};
    error.conflict = conflict;
    return error;
}

std::optional<RescueCopyError> refuseOutput(const std::filesystem::path& path, OutputKind kind,
                                            const Volume& source) {
    RunInputs run{source.root(), {}};
    if (const auto* image = source.image(); image != nullptr && image->map)
        run.files.push_back(*image->map);
    const auto conflict = outputConflict(path, kind, run);
    if (!conflict) return std::nullopt;
    return RescueCopyError::refused(path, *conflict);
}

tl::expected<void, RescueCopyError> copyFileNoReplace(const Volume& volume,
                                                      const std::filesystem::path& source,
                                                      const std::filesystem::path& target) {
    const item_copy::ItemCopyContext context{
        .access = RescueSourceAccess::system(), .volume = volume, .retries = 0};
    auto outcome = item_copy::copyItem(context, source.string(), target);
    if (!outcome) return tl::unexpected(outcome.error());
    if (!outcome->copied)
        return failure(outcome->errorCode, "copy " + source.string() + " to", target);
    return {};
}

namespace {

// Whether the destination file is a copy of the source: a regular file (not a link) of the
// source's size, with the source's modification time (copies keep it) or, failing that, the same
// bytes.
bool holdSameFile(const Volume& volume, const FileEntry& destination,
                  const std::string& destinationPath, const FileEntry& source,
                  const std::string& sourcePath) {
    const destination::Expected copy{.copyOf = source,
                                     .sameBytes = [&](const std::filesystem::path& there) {
                                         return item_copy::sameBytes(volume, sourcePath, there);
                                     }};
    return destination::holding(&destination, destinationPath, copy) ==
           destination::Holding::alreadyHolds;
}

// Where a track's file is on the volume ("<volume>/<relative path>"); nullopt when the track
// names no usable path or its file is missing (see lookUpVolumeFile).
// found (when given) says how it was looked up.
std::optional<std::string> sourceOnVolume(const IPodDeviceCatalogTrack& track,
                                          VolumeFolders& folders, const std::string& volumeText,
                                          SourceLookup* found = nullptr) {
    if (found != nullptr) *found = SourceLookup::missing;
    const auto relative = track.normalizedRelativePath
                              ? text::trimWhitespaceAndNewlines(*track.normalizedRelativePath)
                              : std::string();
    if (relative.empty() || relative.front() == '/' || hasParentComponent(relative))
        return std::nullopt;
    auto path = appendingRelativePathText(volumeText, relative);
    const auto lookup = lookUpVolumeFile(folders, path);
    if (found != nullptr) *found = lookup;
    if (lookup != SourceLookup::present && lookup != SourceLookup::failed) return std::nullopt;
    return path;
}

}  // namespace

std::vector<std::int64_t> tracksMissingOnVolume(const std::vector<IPodDeviceCatalogTrack>& tracks,
                                                const Volume& volume) {
    VolumeFolders folders(volume);
    const auto volumeText = volume.root().string();
    std::vector<std::int64_t> missing;
    for (const auto& track : tracks) {
        if (track.locationUnknown.value_or(false)) continue;  // unreadable, not missing
        if (!sourceOnVolume(track, folders, volumeText)) {
            missing.push_back(track.itunesTrackID);
        }
    }
    return missing;
}

std::vector<PlannedItem> planItems(const std::vector<IPodDeviceCatalogTrack>& tracks,
                                   const Volume& volume,
                                   const std::filesystem::path& destinationRoot,
                                   const std::atomic<bool>* cancelled,
                                   const history_output::TaggedCopies* tagged) {
    VolumeFolders volumeFolders(volume);
    FolderCache destinationFolders;
    const auto volumeText = volume.root().string();
    const auto destinationText = destinationRoot.string();

    UsedRelativePaths used;
    used.reserve(tracks.size());
    PathComponentCache names;
    std::vector<PlannedItem> items;
    items.reserve(tracks.size());
    for (const auto& track : tracks) {
        // Each lookup may wait on a slow disk: a cancel is answered between them.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) break;
        PlannedItem item;
        item.trackID = track.itunesTrackID;
        item.title = track.title.value_or("");
        item.category = itemCategory(track);
        item.disposition = {Disposition::Missing{}};
        const auto candidate = candidateRelativePath(track, &names);
        if (track.locationUnknown.value_or(false)) {
            item.disposition = {Disposition::LocationUnknown{}};
            item.destinationRelativePath = uniqueRelativePath(candidate, std::nullopt, used);
            items.push_back(std::move(item));
            continue;
        }
        auto found = SourceLookup::missing;
        auto source = sourceOnVolume(track, volumeFolders, volumeText, &found);
        if (!source) {
            if (found == SourceLookup::folderUnreadable) {
                item.disposition = {
                    Disposition::Missing{std::filesystem::path(*track.normalizedRelativePath)
                                             .parent_path()
                                             .generic_string()}};
            } else if (found == SourceLookup::linkLeadsOff) {
                item.disposition = {Disposition::Missing{.linkLeadsOff = true}};
            }
            item.destinationRelativePath = uniqueRelativePath(candidate, std::nullopt, used);
            items.push_back(std::move(item));
            continue;
        }
        // A name already in use counts as this track's copy only when it holds the same file;
        // anything else there (another track's file, a folder, someone else's file) takes it.
        const auto sourceEntry = fileEntryFollowingLinks(volumeFolders, *source);
        const auto claimed = claimRelativePath(candidate, used, [&](const std::string& path) {
            const auto target = appendingRelativePathText(destinationText, path);
            const auto entry = destinationFolders.entryAt(target);
            if (!entry) return DestinationSlot::free;
            if (sourceEntry && holdSameFile(volume, *entry, target, *sourceEntry, *source)) {
                return DestinationSlot::alreadyHolds;
            }
            if (tagged != nullptr && sourceEntry && entry->regular && sourceEntry->regular &&
                tagged->holdsCopy(path, sourceEntry->size, sourceEntry->modifiedSeconds,
                                  sourceEntry->modifiedNanoseconds, entry->size,
                                  entry->modifiedSeconds, entry->modifiedNanoseconds)) {
                return DestinationSlot::alreadyHolds;
            }
            return DestinationSlot::taken;
        });
        item.destinationRelativePath = claimed.path;
        if (claimed.alreadyHeld) {
            Disposition::AlreadyPresent present;
            if (sourceEntry) {
                present.sourceSize = sourceEntry->size;
                present.sourceModifiedSeconds = sourceEntry->modifiedSeconds;
                present.sourceModifiedNanoseconds = sourceEntry->modifiedNanoseconds;
            }
            item.disposition = {std::move(present)};
        } else {
            item.disposition = {
                Disposition::Copy{std::move(*source), sourceEntry ? sourceEntry->size : 0}};
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The folders of the volume that planning could not read, each told once with how many of the
// run's tracks it should hold (they are missing).
void tellUnreadableFolders(const std::vector<PlannedItem>& items, RescueCopyResult& result) {
    std::vector<std::pair<std::string, std::int64_t>> folders;
    for (const auto& item : items) {
        const auto* missing = std::get_if<Disposition::Missing>(&item.disposition.value);
        if (missing == nullptr || missing->unreadableFolder.empty()) continue;
        const auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& known) {
            return known.first == missing->unreadableFolder;
        });
        if (found != folders.end()) {
            ++found->second;
        } else {
            folders.emplace_back(missing->unreadableFolder, 1);
        }
    }
    for (const auto& [folder, count] : folders) {
        result.notes.push_back(
            "The folder " + folder + " of the iPod could not be read: " + std::to_string(count) +
            (count == 1 ? " track in it is" : " tracks in it are") + " counted as missing.");
    }
    result.unreadableFolderCount += static_cast<std::int64_t>(folders.size());
}

std::vector<PlaylistWrite> collectPlaylistWrites(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists,
    const std::unordered_map<std::int64_t, std::string>& destinationPathByTrackID,
    const std::filesystem::path& destinationRoot, UsedRelativePaths& used) {
    std::vector<PlaylistWrite> writes;
    for (const auto& playlist : playlists) {
        if (playlist.isMasterPlaylist || playlist.isPodcastsPlaylist) continue;
        auto items = playlist.items;
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a.position < b.position; });
        PlaylistWrite write;
        for (const auto& item : items) {
            const auto found = destinationPathByTrackID.find(item.itunesTrackID);
            if (found != destinationPathByTrackID.end()) write.itemPaths.push_back(found->second);
        }
        if (write.itemPaths.empty()) continue;
        const auto trimmed = playlist.name ? text::trimWhitespaceAndNewlines(*playlist.name) : "";
        write.name = trimmed.empty() ? "Playlist " + std::to_string(playlist.index + 1) : trimmed;
        const auto candidate =
            "Playlists/" + fittedComponent(sanitizedPathComponent(write.name, "Playlist"), ".m3u");
        // A playlist whose exact text is already there (from an earlier run) is not written
        // again; one whose text changed gets the next free name.
        const auto text = playlistText(write);
        const auto claimed = claimRelativePath(candidate, used, [&](const std::string& path) {
            return item_copy::textSlotAt(destinationRoot, path, text);
        });
        if (claimed.alreadyHeld) continue;
        write.relativePath = claimed.path;
        writes.push_back(std::move(write));
    }
    return writes;
}

std::string playlistText(const PlaylistWrite& entry) {
    std::string text = "#EXTM3U\n";
    for (const auto& path : entry.itemPaths) {
        text += "../";
        text += path;
        text += '\n';
    }
    return text;
}

tl::expected<void, RescueCopyError> writePlaylist(const PlaylistWrite& entry,
                                                  const std::filesystem::path& destinationRoot) {
    const auto file = appendingRelativePath(destinationRoot, entry.relativePath);
    if (auto fine = item_copy::ensureDestinationFolder(destinationRoot, file.parent_path()); !fine)
        return fine;
    return item_copy::writeFileNoReplace(file, playlistText(entry));
}

namespace {

// Writes a complete copy's history into its tags while it is still a temporary file, and records
// it when it took them.
HistoryTagOutcome tagCopy(const item_copy::PendingCopy& copy, const IPodDeviceCatalogTrack& track,
                          const std::string& relativePath, history_output::TaggedCopies& tagged) {
    const auto outcome =
        writeHistoryTags(copy.temporary(), lowercasedExtension(track), *track.history);
    if (outcome != HistoryTagOutcome::written) return outcome;
    struct stat info {};
    if (::stat(copy.temporary().c_str(), &info) != 0) return HistoryTagOutcome::failed;
    tagged.record(relativePath,
                  {copy.times().size, copy.times().modifiedSeconds,
                   copy.times().modifiedNanoseconds, static_cast<std::int64_t>(info.st_size)});
    return outcome;
}

// Tells one copy's tag outcome in the result: tagged, or untagged with why.
void countTagOutcome(RescueCopyResult& result, HistoryTagOutcome outcome) {
    auto& reasons = result.untaggedReasons;
    switch (outcome) {
        case HistoryTagOutcome::written:
            ++*result.taggedCopyCount;
            break;
        case HistoryTagOutcome::nothingToWrite:
            ++reasons.noHistory;
            break;
        case HistoryTagOutcome::unsupported:
            ++reasons.otherFormat;
            break;
        case HistoryTagOutcome::unreadable:
            ++reasons.unreadableTags;
            break;
        case HistoryTagOutcome::failed:
            ++reasons.notWritten;
            break;
    }
}

// A copy an earlier run left at the track's name, told in the result: already tagged (the record
// names it), tagged now through a temporary copy that replaces it with the device file's times,
// or untagged with why. Its folder has been reached already. Only a failure at the destination is
// an error.
tl::expected<void, RescueCopyError> tagEarlierCopy(const Disposition::AlreadyPresent& present,
                                                   const IPodDeviceCatalogTrack& track,
                                                   const std::filesystem::path& destination,
                                                   const std::string& relativePath,
                                                   history_output::TaggedCopies& tagged,
                                                   RescueCopyResult& result) {
    if (tagged.find(relativePath) != nullptr) {
        ++result.alreadyTaggedCopyCount;
        return {};
    }
    if (!track.history || !present.sourceSize) {
        countTagOutcome(result, HistoryTagOutcome::nothingToWrite);
        return {};
    }
    const auto file = appendingRelativePath(destination, relativePath);
    struct stat before {};
    if (::lstat(file.c_str(), &before) != 0) return failure(errno, "read", file);
    RescueSourceStatus times;
    times.size = *present.sourceSize;
    times.accessedSeconds = before.st_atim.tv_sec;
    times.accessedNanoseconds = before.st_atim.tv_nsec;
    times.modifiedSeconds = present.sourceModifiedSeconds;
    times.modifiedNanoseconds = present.sourceModifiedNanoseconds;
    auto outcome = HistoryTagOutcome::nothingToWrite;
    std::int64_t taggedSize = 0;
    auto replaced =
        item_copy::rewriteThroughTemporary(file, times, [&](const std::filesystem::path& copy) {
            outcome = writeHistoryTags(copy, lowercasedExtension(track), *track.history);
            struct stat info {};
            if (outcome == HistoryTagOutcome::written && ::stat(copy.c_str(), &info) != 0) {
                outcome = HistoryTagOutcome::failed;
            }
            taggedSize = static_cast<std::int64_t>(info.st_size);
            return outcome == HistoryTagOutcome::written;
        });
    if (!replaced) return tl::unexpected(replaced.error());
    if (outcome == HistoryTagOutcome::written) {
        tagged.record(relativePath, {*present.sourceSize, present.sourceModifiedSeconds,
                                     present.sourceModifiedNanoseconds, taggedSize});
    }
    countTagOutcome(result, outcome);
    return {};
}

}  // namespace

namespace {

using Step = tl::expected<void, RescueCopyError>;

// Everything one run keeps while it goes: what it was given, what it planned and what it has done
// so far. Each step below takes it and leaves it as the next step expects.
struct CopyRun {
    // Given.
    const std::vector<IPodDeviceCatalogTrack>& tracks;
    const std::vector<IPodDeviceCatalogPlaylist>& playlists;
    const Volume& source;
    const RescueProgressHandler& progress;
    const RescueCopyOptions& options;
    const RescueSourceAccess& access;
    const std::filesystem::path destination;
    // A volume that could not be asked at the start is not watched (its files are missing).
    bool watched = false;

    // Planned: one item per track, in track order.
    std::vector<PlannedItem> items;
    std::int64_t total = 0;
    history_output::TaggedCopies tagged;

    // Done. Beside each receipt in result.items, the index of the track it tells of.
    RescueCopyResult result;
    std::vector<std::size_t> receiptTracks;
    std::unordered_map<std::int64_t, std::string> destinationPathByTrackID;
    // The whole run's bytes, for screens that estimate the time left.
    RescueByteProgress bytes;
    double nextBytesReport = 0;
    // Complete copies still being written to the disk, oldest first, and beside each where its
    // receipt lies in the result and its category: a batch settled together (see settleBatch).
    std::deque<item_copy::PendingCopy> pending;
    std::deque<std::pair<std::size_t, RescueItemCategory>> pendingReceipts;
    std::int64_t pendingBytes = 0;
    // The folders this run writes into, each reached once from the destination's root.
    std::set<std::filesystem::path> reachedFolders;
    UsedRelativePaths damagedPaths;
    std::set<std::filesystem::path> written;  // folders that received files, synced at the end

    void report(RescueCopyPhase phase, std::int64_t completed, std::int64_t of,
                const std::string& title, const std::string& path,
                std::optional<std::int64_t> attempt = std::nullopt) const {
        if (progress) progress({phase, completed, of, title, path, attempt});
    }
    void tellBytes(bool always) {
        if (!options.bytes) return;
        const double now = access.now();
        if (!always && now < nextBytesReport) return;
        options.bytes(bytes);
        nextBytesReport = now + 0.25;
    }
    bool cancelled() const { return options.cancelled != nullptr && options.cancelled->load(); }
    Step reachFolder(const std::filesystem::path& folder) {
        if (reachedFolders.contains(folder)) return {};
        if (auto fine = item_copy::ensureDestinationFolder(destination, folder); !fine) return fine;
        reachedFolders.insert(folder);
        return {};
    }
    // The one place a copy is counted, and taken back when its completion fails.
    void countCopied(RescueItemCategory category, int by) {
        result.copiedCount += by;
        copiedCountOf(result, category) += by;
    }
};

// Complete copies are flushed and named together once kPendingCopies files or kPendingBytes
// bytes wait (the first flush then commits every name and size at once), before the playlists
// are written, and before the run stops for any reason.
constexpr std::size_t kPendingCopies = 32;
constexpr std::int64_t kPendingBytes = std::int64_t{256} << 20;

// Copies whose completion failed (with the first that failed, every one after it is let go):
// they are not in the destination, so the result no longer counts them.
void forgetPending(CopyRun& run) {
    std::vector<std::size_t> gone;
    for (const auto& [index, category] : run.pendingReceipts) {
        gone.push_back(index);
        run.countCopied(category, -1);
        if (index < run.result.items.size())
            run.destinationPathByTrackID.erase(run.result.items[index].itunesTrackID);
    }
    std::sort(gone.rbegin(), gone.rend());
    for (const auto index : gone) {
        if (index >= run.result.items.size()) continue;
        const auto at = static_cast<std::ptrdiff_t>(index);
        run.result.items.erase(run.result.items.begin() + at);
        run.receiptTracks.erase(run.receiptTracks.begin() + at);
    }
    run.pendingReceipts.clear();
}

// Settles the batch of complete copies: each gets its times and its name, oldest first.
Step settleBatch(CopyRun& run) {
    while (!run.pending.empty()) {
        auto oldest = std::move(run.pending.front());
        run.pending.pop_front();
        run.pendingBytes -= oldest.size();
        if (auto done = oldest.complete(); !done) {
            run.pending.clear();
            forgetPending(run);
            return done;
        }
        run.pendingReceipts.pop_front();
    }
    return {};
}

// The copies tagged so far are recorded whenever the run ends, so that a later run knows them;
// the record is an extra (without it a later run copies those files again under numbered names,
// and nothing is lost now).
void recordTagged(CopyRun& run) {
    if (!run.tagged.changed()) return;
    if (auto saved = run.tagged.save(run.destination); !saved)
        run.result.extraFailures.push_back(saved.error().description());
}

// Whatever stops the run (a cancel, the iPod gone, a full or failing destination), the error
// carries what was done: every copy that reached its name, and the rest of the items handled.
tl::unexpected<RescueCopyError> stopped(CopyRun& run, RescueCopyError error) {
    if (auto done = settleBatch(run);
        !done && error.reason != RescueCopyError::Reason::destination) {
        error = done.error();
    }
    recordTagged(run);
    if (run.options.historyTags) run.result.untaggedCopyCount = run.result.untaggedReasons.total();
    // A destination that failed before any item was handled leaves nothing to tell.
    const bool atDestination = error.reason != RescueCopyError::Reason::deviceGone &&
                               error.reason != RescueCopyError::Reason::cancelled;
    if (!atDestination || !run.result.items.empty()) error.completedSoFar = run.result;
    return tl::unexpected(std::move(error));
}

RescueCopyError deviceGone(const CopyRun& run, int code) {
    return {std::error_code(code, std::generic_category()), "", run.source.root().string(),
            RescueCopyError::Reason::deviceGone};
}

RescueCopyError cancelledRun() {
    return {{}, "", "", RescueCopyError::Reason::cancelled};
}

// Plans every track and tells the run's bytes. Fails, with what was planned, when the volume is
// gone or the run is cancelled while planning.
tl::expected<void, RescueCopyError> plan(CopyRun& run) {
    run.watched = run.access.stillThere(run.source) == 0;
    run.report(RescueCopyPhase::preparing, 0, static_cast<std::int64_t>(run.tracks.size()), "", "");
    run.result.destinationPath = run.destination.string();
    // What the image says of itself (cut short, a map of another size) is told with the result.
    if (const auto* image = run.source.image()) run.result.notes = image->notes;
    // A volume unmounted since its catalog was read leaves an empty (or no) folder at its path,
    // where every file would look missing: without its iPod control folder it is gone.
    const bool namesFiles = std::any_of(run.tracks.begin(), run.tracks.end(), [](const auto& t) {
        return t.normalizedRelativePath && !t.normalizedRelativePath->empty();
    });
    if (namesFiles && !holdsControlFolder(run.source)) {
        auto gone = deviceGone(run, ENODEV);
        gone.completedSoFar = run.result;
        return tl::unexpected(std::move(gone));
    }
    run.tagged = history_output::TaggedCopies::load(run.destination);
    if (run.options.historyTags) run.result.taggedCopyCount = 0;
    run.items =
        planItems(run.tracks, run.source, run.destination, run.options.cancelled, &run.tagged);
    run.total = static_cast<std::int64_t>(run.items.size());
    tellUnreadableFolders(run.items, run.result);
    if (run.cancelled()) {
        auto stop = cancelledRun();
        stop.completedSoFar = run.result;
        return tl::unexpected(std::move(stop));
    }
    for (const auto& item : run.items) {
        if (const auto* copy = std::get_if<Disposition::Copy>(&item.disposition.value))
            run.bytes.total += copy->size;
    }
    run.tellBytes(true);
    return {};
}

// Reaches every folder the run plans into and clears what runs killed outright left there.
Step prepareFolders(CopyRun& run) {
    // A device that went away while the run planned leaves its files looking absent.
    if (const int code = run.watched ? run.access.stillThere(run.source) : 0; code != 0)
        return stopped(run, deviceGone(run, code));
    // Temporary files left by a run that was killed outright go before anything is copied, from
    // every folder the run plans into, whether it copies there this time or finds its files
    // already present.
    std::set<std::filesystem::path> folders;
    for (const auto& item : run.items) {
        if (item.destinationRelativePath.empty()) continue;
        folders.insert(
            appendingRelativePath(run.destination, item.destinationRelativePath).parent_path());
    }
    if (!run.playlists.empty()) folders.insert(run.destination / "Playlists");
    // The run's other folders are looked at too, so that a link or mount there is found before
    // anything is copied.
    if (run.options.history) folders.insert(run.destination / history::kHistoryFolder);
    if (run.options.salvage) folders.insert(run.destination / "Damaged");
    for (const auto& folder : folders) {
        // Only a folder reached without a link or a mount on the way is cleaned: a link there
        // stops the run before anything is removed or written through it.
        const auto reached = item_copy::ensureDestinationFolder(run.destination, folder, false);
        if (!reached && reached.error().reason != RescueCopyError::Reason::destination)
            return stopped(run, reached.error());
        if (!reached) continue;
        destination::removeLeftoverTemporaries(folder);
        run.reachedFolders.insert(folder);
    }
    return {};
}

// Copies item i's file: the outcome of the copy (copied, or unreadable with why), its copy
// pending in the batch when it has one.
tl::expected<item_copy::ItemCopyOutcome, RescueCopyError> copyFile(
    CopyRun& run, std::int64_t i, const Disposition::Copy& copy,
    const std::filesystem::path& target) {
    const auto& item = run.items[static_cast<std::size_t>(i)];
    const auto& track = run.tracks[static_cast<std::size_t>(i)];
    if (auto reached = run.reachFolder(target.parent_path()); !reached)
        return tl::unexpected(reached.error());
    item_copy::ItemCopyContext context{
        .access = run.access,
        .volume = run.source,
        .cancelled = run.options.cancelled,
        .salvage = run.options.salvage,
        .deferCompletion = true,
        .onRetry =
            [&](std::int64_t attempt) {
                run.report(RescueCopyPhase::retrying, i, run.total, item.title,
                           item.destinationRelativePath, attempt);
            },
        .onSlowProgress =
            [&](std::int64_t copied, std::int64_t size) {
                if (!run.progress) return;
                RescueCopyProgress snapshot{RescueCopyPhase::copying, i, run.total, item.title,
                                            item.destinationRelativePath};
                snapshot.bytesCopied = copied;
                snapshot.bytesTotal = size;
                run.progress(snapshot);
            },
        .onBytes =
            [&](std::int64_t n) {
                run.bytes.copied += n;
                run.tellBytes(false);
            },
        .claimDamagedTarget = [&]() -> tl::expected<std::filesystem::path, RescueCopyError> {
            auto damaged = appendingRelativePath(
                run.destination, uniqueRelativePath("Damaged/" + item.destinationRelativePath,
                                                    run.destination, run.damagedPaths));
            if (auto reached = run.reachFolder(damaged.parent_path()); !reached)
                return tl::unexpected(reached.error());
            return damaged;
        },
    };
    auto copied = item_copy::copyItem(context, copy.source, target);
    if (!copied || !copied->pending || !run.options.historyTags) return copied;
    const auto outcome =
        track.history ? tagCopy(*copied->pending, track, item.destinationRelativePath, run.tagged)
                      : HistoryTagOutcome::nothingToWrite;
    if (outcome != HistoryTagOutcome::failed) {
        countTagOutcome(run.result, outcome);
        return copied;
    }
    // The copy may have been changed part way: it is made again, untouched.
    copied->pending.reset();
    auto again = item_copy::copyItem(context, copy.source, target);
    if (again) countTagOutcome(run.result, outcome);
    return again;
}

// Item i, which is to be copied: its receipt, and the item's phase for its second event.
// Completing the oldest copies waits until this item's receipt is in the result (settle is set),
// so that a failure can take back every copy it lets go.
tl::expected<RescueCopyPhase, RescueCopyError> copyPlannedFile(CopyRun& run, std::int64_t i,
                                                               const Disposition::Copy& copy,
                                                               RescueItemReceipt& receipt,
                                                               bool& settle) {
    const auto& item = run.items[static_cast<std::size_t>(i)];
    receipt.sourceRelativePath =
        std::filesystem::path(copy.source).lexically_relative(run.source.root()).generic_string();
    const auto target = appendingRelativePath(run.destination, item.destinationRelativePath);
    auto copied = copyFile(run, i, copy, target);
    if (!copied) return tl::unexpected(copied.error());
    if (copied->pending) {
        settle = run.pending.size() + 1 >= kPendingCopies ||
                 run.pendingBytes + copied->pending->size() >= kPendingBytes;
        run.pendingBytes += copied->pending->size();
        run.pending.push_back(std::move(*copied->pending));
        run.pendingReceipts.emplace_back(run.result.items.size(), item.category);
    }
    if (copied->copied) {
        run.countCopied(item.category, 1);
        run.destinationPathByTrackID[item.trackID] = item.destinationRelativePath;
        run.written.insert(target.parent_path());
        return item.disposition.phase();
    }
    receipt.outcome = RescueItemOutcome::unreadable;
    RescueUnreadableItem unreadable{
        .itunesTrackID = item.trackID,
        .title = item.title,
        .sourceRelativePath = receipt.sourceRelativePath,
        .destinationRelativePath = item.destinationRelativePath,
        .error = copied->error,
        .bytesNeverRead = copied->bytesNeverRead,
    };
    if (copied->salvagedTo) {
        unreadable.salvagedRelativePath =
            copied->salvagedTo->lexically_relative(run.destination).generic_string();
        unreadable.bytesLost = copied->bytesLost;
        run.written.insert(copied->salvagedTo->parent_path());
    }
    run.result.unreadableItems.push_back(std::move(unreadable));
    return RescueCopyPhase::unreadable;
}

// Handles planned item i, between its two events: copies it, counts it as already there (tagging
// an earlier copy when asked), missing or unreadable, and adds its receipt.
Step handleItem(CopyRun& run, std::int64_t i) {
    const auto& item = run.items[static_cast<std::size_t>(i)];
    const auto& track = run.tracks[static_cast<std::size_t>(i)];
    auto phase = item.disposition.phase();
    if (run.cancelled()) return stopped(run, cancelledRun());
    run.report(phase, i, run.total, item.title, item.destinationRelativePath);
    RescueItemReceipt receipt{
        item.trackID, item.title, RescueItemOutcome::copied,
        track.normalizedRelativePath.value_or(track.locationPath.value_or("")),
        item.destinationRelativePath};
    bool settle = false;
    if (const auto* copy = std::get_if<Disposition::Copy>(&item.disposition.value)) {
        auto copied = copyPlannedFile(run, i, *copy, receipt, settle);
        if (!copied) return stopped(run, copied.error());
        phase = *copied;
    } else if (phase == RescueCopyPhase::unreadable) {
        receipt.outcome = RescueItemOutcome::unreadable;
        run.result.unreadableItems.push_back({
            .itunesTrackID = item.trackID,
            .title = item.title,
            .sourceRelativePath = "",
            .destinationRelativePath = item.destinationRelativePath,
            .error = "unknown location",
        });
    } else if (phase == RescueCopyPhase::alreadyPresent) {
        if (run.options.historyTags) {
            const auto& present = std::get<Disposition::AlreadyPresent>(item.disposition.value);
            auto told = run.reachFolder(
                appendingRelativePath(run.destination, item.destinationRelativePath).parent_path());
            if (told) {
                told = tagEarlierCopy(present, track, run.destination, item.destinationRelativePath,
                                      run.tagged, run.result);
            }
            if (!told) return stopped(run, told.error());
        }
        ++run.result.alreadyPresentCount;
        receipt.outcome = RescueItemOutcome::alreadyPresent;
        run.destinationPathByTrackID[item.trackID] = item.destinationRelativePath;
    } else {
        ++run.result.missingCount;
        receipt.outcome = RescueItemOutcome::missing;
        const auto* missing = std::get_if<Disposition::Missing>(&item.disposition.value);
        if (missing != nullptr && !missing->unreadableFolder.empty()) {
            receipt.missingReason = "its folder on the iPod could not be read";
        } else if (missing != nullptr && missing->linkLeadsOff) {
            receipt.missingReason =
                "its name on the iPod is a link that leads outside the iPod's volume or to "
                "nothing";
        }
    }
    run.result.items.push_back(std::move(receipt));
    run.receiptTracks.push_back(static_cast<std::size_t>(i));
    if (settle) {
        if (auto done = settleBatch(run); !done) return stopped(run, done.error());
    }
    run.report(phase, i + 1, run.total, item.title, item.destinationRelativePath);
    return {};
}

// One playlist file per playlist with tracks at the destination, each between its two events.
Step writePlaylists(CopyRun& run) {
    UsedRelativePaths used;
    for (const auto& item : run.items) used.insert(item.destinationRelativePath);
    const auto writes =
        collectPlaylistWrites(run.playlists, run.destinationPathByTrackID, run.destination, used);
    const auto playlistTotal = static_cast<std::int64_t>(writes.size());
    for (std::int64_t k = 0; k < playlistTotal; ++k) {
        const auto& write = writes[static_cast<std::size_t>(k)];
        run.report(RescueCopyPhase::writingPlaylists, k, playlistTotal, write.name,
                   write.relativePath);
        if (auto done = writePlaylist(write, run.destination); !done)
            return stopped(run, done.error());
        run.written.insert(
            appendingRelativePath(run.destination, write.relativePath).parent_path());
        run.result.writtenPlaylistPaths.push_back(write.relativePath);
        run.report(RescueCopyPhase::writingPlaylists, k + 1, playlistTotal, write.name,
                   write.relativePath);
    }
    run.result.writtenPlaylistCount = playlistTotal;
    return {};
}

// The History folder for the tracks at the destination, copied now or already there; an extra,
// whose failure is told and costs the rescue nothing.
void writeHistory(CopyRun& run) {
    std::vector<history::RescuedTrack> rescued;
    for (std::size_t r = 0; r < run.result.items.size(); ++r) {
        const auto& receipt = run.result.items[r];
        if (receipt.outcome != RescueItemOutcome::copied &&
            receipt.outcome != RescueItemOutcome::alreadyPresent) {
            continue;
        }
        rescued.push_back({&run.tracks[run.receiptTracks[r]], receipt.destinationRelativePath});
    }
    auto historyWritten = history_output::writeHistoryFiles(run.destination, rescued);
    run.result.historyTrackCount = history::tracksWithHistory(rescued);
    if (historyWritten) {
        run.result.writtenHistoryPaths = std::move(*historyWritten);
    } else {
        run.result.extraFailures.push_back(historyWritten.error().description());
    }
}

}  // namespace

tl::expected<RescueCopyResult, RescueCopyError> RescueFileCopy::copy(
    const std::vector<IPodDeviceCatalogTrack>& tracks,
    const std::vector<IPodDeviceCatalogPlaylist>& playlists, const Volume& source,
    const std::filesystem::path& destinationRoot, const RescueProgressHandler& progress,
    const RescueCopyOptions& options) const {
    CopyRun run{
        .tracks = tracks,
        .playlists = playlists,
        .source = source,
        .progress = progress,
        .options = options,
        .access = options.source != nullptr ? *options.source : RescueSourceAccess::system(),
        .destination = standardizedLocation(destinationRoot)};
    // The volume is only ever read: refuse a destination inside it, its image or its device,
    // however it is reached, before anything happens.
    if (auto refused = refuseOutput(run.destination, OutputKind::folder, source))
        return tl::unexpected(std::move(*refused));
    if (auto planned = plan(run); !planned) return tl::unexpected(planned.error());
    if (auto prepared = prepareFolders(run); !prepared) return tl::unexpected(prepared.error());
    for (std::int64_t i = 0; i < run.total; ++i) {
        if (auto handled = handleItem(run, i); !handled) return tl::unexpected(handled.error());
    }
    if (auto settled = settleBatch(run); !settled) return stopped(run, settled.error());
    recordTagged(run);
    if (options.historyTags) run.result.untaggedCopyCount = run.result.untaggedReasons.total();
    run.tellBytes(true);
    if (auto written = writePlaylists(run); !written) return tl::unexpected(written.error());
    if (options.history) writeHistory(run);
    // Each file was flushed before it got its name; the names themselves are flushed once per
    // folder, so that a power loss never leaves a short file at a final name.
    for (const auto& folder : run.written) destination::syncFolder(folder);
    return std::move(run.result);
}

}  // namespace lumenor
