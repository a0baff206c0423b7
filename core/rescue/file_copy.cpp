// The copy run and its safe file operations.
#include "core/rescue/file_copy.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "core/catalog/locations.hpp"
#include "core/text/text.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define LUMENOR_POSIX_FILES 1
#endif
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace lumenor {
namespace {

tl::unexpected<RescueCopyError> failure(int code, std::string operation,
                                        const std::filesystem::path& path) {
    return tl::unexpected(RescueCopyError{std::error_code(code, std::generic_category()),
                                          std::move(operation), path.string()});
}

tl::unexpected<RescueCopyError> failure(std::error_code code, std::string operation,
                                        const std::filesystem::path& path) {
    return tl::unexpected(RescueCopyError{code, std::move(operation), path.string()});
}

// A name for a temporary file that no other run of this process picks.
std::string temporaryName() {
    static std::atomic<unsigned long> counter{0};
#ifdef LUMENOR_POSIX_FILES
    const auto pid = static_cast<unsigned long>(::getpid());
#else
    const unsigned long pid = 0;
#endif
    return ".lumenor-partial-" + std::to_string(pid) + "-" + std::to_string(++counter);
}

bool anythingAt(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Whether path lies at or below root (both absolute and free of "." and "..").
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

bool hasParentComponent(std::string_view relative) {
    bool found = false;
    text::forEachPathComponent(relative, [&found](std::string_view c) { found |= c == ".."; });
    return found;
}

// A directory entry as planning needs it: its type (links not followed), and for a regular file
// its size and modification time.
struct FileEntry {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
};

#ifdef LUMENOR_POSIX_FILES
FileEntry entryOf(const struct stat& info) {
    FileEntry entry;
    if (S_ISLNK(info.st_mode)) {
        entry.type = std::filesystem::file_type::symlink;
    } else if (S_ISDIR(info.st_mode)) {
        entry.type = std::filesystem::file_type::directory;
    } else if (S_ISREG(info.st_mode)) {
        entry.type = std::filesystem::file_type::regular;
    } else {
        entry.type = std::filesystem::file_type::unknown;
    }
    entry.size = static_cast<std::int64_t>(info.st_size);
#if defined(__APPLE__)
    entry.modifiedSeconds = info.st_mtimespec.tv_sec;
    entry.modifiedNanoseconds = info.st_mtimespec.tv_nsec;
#else
    entry.modifiedSeconds = info.st_mtim.tv_sec;
    entry.modifiedNanoseconds = info.st_mtim.tv_nsec;
#endif
    return entry;
}
#endif

// Existence tests by folder: each folder is looked up once and kept open, so that each file then
// costs one status call on its own name instead of a walk of its whole path.
class FolderCache {
public:
    FolderCache() = default;
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;
    ~FolderCache() {
#ifdef LUMENOR_POSIX_FILES
        for (const auto& [path, folder] : folders_) {
            if (folder.fd >= 0) ::close(folder.fd);
        }
#endif
    }

    struct Folder {
        int fd = -1;  // an open handle on POSIX systems
        std::optional<std::filesystem::path> resolved;  // links followed; absent when missing
        std::optional<bool> insideVolume;  // worked out once, by isVolumeFile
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

    // What is at path ("<folder>/<name>"), links not followed; nullopt when nothing is there.
    std::optional<FileEntry> entryAt(const std::string& path) {
        const auto slash = path.rfind('/');
        const auto& parent = folder(slash == std::string::npos ? std::string_view(".")
                                                               : std::string_view(path).substr(0, slash));
        if (!parent.resolved) return std::nullopt;
        const char* name = slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1;
#ifdef LUMENOR_POSIX_FILES
        if (parent.fd >= 0) {
            struct stat info {};
            if (::fstatat(parent.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
            return entryOf(info);
        }
#endif
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(*parent.resolved / name, ec);
        if (ec || !std::filesystem::exists(status)) return std::nullopt;
        FileEntry entry{status.type()};
        if (entry.type == std::filesystem::file_type::regular) {
            entry.size = static_cast<std::int64_t>(std::filesystem::file_size(*parent.resolved / name, ec));
        }
        return entry;
    }

    std::optional<std::filesystem::file_type> typeOf(const std::string& path) {
        const auto entry = entryAt(path);
        if (!entry) return std::nullopt;
        return entry->type;
    }

private:
    static Folder open(std::string_view path) {
        Folder folder;
        std::error_code ec;
        auto resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
        if (!ec) {
            folder.resolved = std::move(resolved);
#ifdef LUMENOR_POSIX_FILES
            folder.fd = ::open(folder.resolved->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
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

// Whether a file exists on the volume and, links followed, lies inside it.
bool isVolumeFile(FolderCache& cache, const std::filesystem::path& resolvedRoot,
                  const std::string& file) {
    const auto type = cache.typeOf(file);
    if (!type) return false;
    if (*type == std::filesystem::file_type::symlink) {
        std::error_code ec;
        const auto target = std::filesystem::canonical(std::filesystem::path(file), ec);
        return !ec && isWithin(target, resolvedRoot);
    }
    const auto slash = file.rfind('/');
    auto& parent = cache.folder(slash == std::string::npos
                                    ? std::string_view(".")
                                    : std::string_view(file).substr(0, slash));
    if (!parent.insideVolume) parent.insideVolume = isWithin(*parent.resolved, resolvedRoot);
    return *parent.insideVolume;
}

// The source's entry with links followed (a link on the volume names the file it points to).
std::optional<FileEntry> fileEntryFollowingLinks(FolderCache& cache, const std::string& file) {
    auto entry = cache.entryAt(file);
    if (!entry || entry->type != std::filesystem::file_type::symlink) return entry;
#ifdef LUMENOR_POSIX_FILES
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return entryOf(info);
#else
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    return FileEntry{std::filesystem::file_type::regular, static_cast<std::int64_t>(size)};
#endif
}

#ifdef LUMENOR_POSIX_FILES
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

int openForReading(const std::filesystem::path& path) {
    const int flags = O_RDONLY | O_CLOEXEC;
#ifdef O_NOATIME
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return ::open(path.c_str(), flags);
}

// Moves the complete temporary file to target without replacing anything there.
int moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
    // A hard link fails when the name is taken; some file systems have no hard links.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    if (anythingAt(target)) return EEXIST;
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Copies all bytes in the kernel: copy_file_range, else sendfile, else plain read and write.
int copyContents(int from, int to, off_t size) {
    off_t done = 0;
#if defined(__linux__)
    bool rangeWorks = true;
    while (done < size && rangeWorks) {
        const auto n = ::copy_file_range(from, nullptr, to, nullptr,
                                         static_cast<std::size_t>(size - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                rangeWorks = false;
                break;
            }
            return errno;
        }
        if (n == 0) return 0;  // the source shrank
        done += n;
    }
    while (done < size) {
        const auto n = ::sendfile(to, from, nullptr, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS) break;
            return errno;
        }
        if (n == 0) return 0;
        done += n;
    }
#endif
    char buffer[1 << 16];
    while (true) {
        const auto n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t written = 0; written < n;) {
            const auto w = ::write(to, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += w;
        }
    }
}

// Creates a fresh temporary file beside target.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target.parent_path() / temporaryName();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}
#endif

tl::expected<void, RescueCopyError> writeFileNoReplace(const std::filesystem::path& target,
                                                       std::string_view bytes) {
#ifdef LUMENOR_POSIX_FILES
    std::filesystem::path temporary;
    Descriptor out{createTemporary(target, temporary)};
    if (out.fd < 0) return failure(errno, "write", target);
    auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        return failure(code, "write", target);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const auto w = ::write(out.fd, bytes.data() + written, bytes.size() - written);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(w);
    }
    if (::close(out.release()) != 0) return fail(errno);
    if (const int code = moveIntoPlace(temporary, target); code != 0) return fail(code);
    return {};
#else
    if (anythingAt(target)) return failure(EEXIST, "write", target);
    std::FILE* file = std::fopen(target.string().c_str(), "wb");
    if (file == nullptr) return failure(errno, "write", target);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) return failure(EIO, "write", target);
    return {};
#endif
}

}  // namespace

std::string RescueCopyError::description() const {
    return "Could not " + operation + " " + path + ": " + code.message();
}

tl::expected<void, RescueCopyError> copyFileNoReplace(const std::filesystem::path& source,
                                                      const std::filesystem::path& target) {
    const std::string operation = "copy " + source.string() + " to";
#ifdef LUMENOR_POSIX_FILES
    Descriptor in{openForReading(source)};
    if (in.fd < 0) return failure(errno, operation, target);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return failure(errno, operation, target);
    if (!S_ISREG(info.st_mode)) return failure(EISDIR, operation, target);

    std::filesystem::path temporary;
    Descriptor out{createTemporary(target, temporary)};
    if (out.fd < 0) return failure(errno, operation, target);
    auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        return failure(code, operation, target);
    };
    if (const int code = copyContents(in.fd, out.fd, info.st_size); code != 0) return fail(code);
    // Keep the source's times on the copy, as a platform file copy does.
#if defined(__APPLE__)
    const struct timespec times[2] = {info.st_atimespec, info.st_mtimespec};
#else
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
#endif
    if (::futimens(out.fd, times) != 0) return fail(errno);
    if (::close(out.release()) != 0) return fail(errno);
    if (const int code = moveIntoPlace(temporary, target); code != 0) return fail(code);
    return {};
#else
    if (anythingAt(target)) return failure(EEXIST, operation, target);
    std::error_code ec;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, ec);
    if (ec) return failure(ec, operation, target);
    return {};
#endif
}

namespace {

// Whether two files hold the same bytes, read side by side; false when either cannot be read.
bool sameBytes(const std::string& first, const std::string& second) {
#ifdef LUMENOR_POSIX_FILES
    Descriptor a{openForReading(first)};
    Descriptor b{openForReading(second)};
    if (a.fd < 0 || b.fd < 0) return false;
    std::vector<char> bufferA(1 << 16);
    std::vector<char> bufferB(1 << 16);
    // Fills as much of buffer as the file still has; -1 on a read error.
    auto fill = [](int fd, std::vector<char>& buffer) -> ssize_t {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const auto n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(filled);
    };
    while (true) {
        const auto n = fill(a.fd, bufferA);
        if (n < 0 || fill(b.fd, bufferB) != n) return false;
        if (!std::equal(bufferA.begin(), bufferA.begin() + n, bufferB.begin())) return false;
        if (n == 0) return true;
    }
#else
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    return a && b &&
           std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
#endif
}

// Whether the destination file is a copy of the source: a regular file (not a link) of the
// source's size, with the source's modification time (copies keep it) or, failing that, the same
// bytes.
bool holdSameFile(const FileEntry& destination, const std::string& destinationPath,
                  const FileEntry& source, const std::string& sourcePath) {
    if (destination.type != std::filesystem::file_type::regular) return false;
    if (source.type != std::filesystem::file_type::regular) return false;
    if (destination.size != source.size) return false;
    if (destination.modifiedSeconds == source.modifiedSeconds &&
        destination.modifiedNanoseconds == source.modifiedNanoseconds) {
        return true;
    }
    return sameBytes(destinationPath, sourcePath);
}

}  // namespace

std::vector<PlannedItem> planItems(const std::vector<IPodDeviceCatalogTrack>& tracks,
                                   const std::filesystem::path& volumeRoot,
                                   const std::filesystem::path& destinationRoot) {
    std::error_code ec;
    const auto resolvedVolume = std::filesystem::canonical(volumeRoot, ec);
    const bool volumeExists = !ec;
    FolderCache volumeFolders;
    FolderCache destinationFolders;
    const auto volumeText = volumeRoot.string();
    const auto destinationText = destinationRoot.string();

    UsedRelativePaths used;
    used.reserve(tracks.size());
    std::vector<PlannedItem> items;
    items.reserve(tracks.size());
    for (const auto& track : tracks) {
        PlannedItem item;
        item.trackID = track.itunesTrackID;
        item.title = track.title.value_or("");
        item.category = itemCategory(track);
        item.disposition = {Disposition::Missing{}};
        const auto candidate = candidateRelativePath(track);
        const auto relative = track.normalizedRelativePath
                                  ? text::trimWhitespaceAndNewlines(*track.normalizedRelativePath)
                                  : std::string();
        std::optional<std::string> source;
        if (volumeExists && !relative.empty() && relative.front() != '/' &&
            !hasParentComponent(relative)) {
            auto path = appendingRelativePathText(volumeText, relative);
            if (isVolumeFile(volumeFolders, resolvedVolume, path)) source = std::move(path);
        }
        if (!source) {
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
            if (sourceEntry && holdSameFile(*entry, target, *sourceEntry, *source)) {
                return DestinationSlot::alreadyHolds;
            }
            return DestinationSlot::taken;
        });
        item.destinationRelativePath = claimed.path;
        if (claimed.alreadyHeld) {
            item.disposition = {Disposition::AlreadyPresent{}};
        } else {
            item.disposition = {Disposition::Copy{std::move(*source)}};
        }
        items.push_back(std::move(item));
    }
    return items;
}

namespace {

// Whether a regular file (not a link) holds exactly text.
bool holdsText(const std::filesystem::path& file, const std::filesystem::file_status& status,
               std::string_view text) {
    if (!std::filesystem::is_regular_file(status)) return false;
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) != text.size() || ec) return false;
    std::ifstream in(file, std::ios::binary);
    std::string content(text.size(), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return in.gcount() == static_cast<std::streamsize>(text.size()) && content == text;
}

}  // namespace

std::vector<PlaylistWrite> collectPlaylistWrites(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists,
    const std::unordered_map<std::int64_t, std::string>& destinationPathByTrackID,
    const std::filesystem::path& destinationRoot, UsedRelativePaths& used) {
    std::vector<PlaylistWrite> writes;
    for (const auto& playlist : playlists) {
        if (playlist.isMasterPlaylist || playlist.isPodcastsPlaylist) continue;
        auto items = playlist.items;
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            return a.position < b.position;
        });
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
            const auto file = appendingRelativePath(destinationRoot, path);
            std::error_code ec;
            const auto status = std::filesystem::symlink_status(file, ec);
            if (!std::filesystem::exists(status)) return DestinationSlot::free;
            return holdsText(file, status, text) ? DestinationSlot::alreadyHolds
                                                 : DestinationSlot::taken;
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
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return failure(ec, "create the folder", file.parent_path());
    return writeFileNoReplace(file, playlistText(entry));
}

tl::expected<RescueCopyResult, RescueCopyError> RescueFileCopy::copy(
    const std::vector<IPodDeviceCatalogTrack>& tracks,
    const std::vector<IPodDeviceCatalogPlaylist>& playlists,
    const std::filesystem::path& mountRootURL, const std::filesystem::path& destinationRootURL,
    const RescueProgressHandler& progress) const {
    std::error_code ec;
    const auto volume = standardizedLocation(mountRootURL);
    const auto destination = standardizedLocation(destinationRootURL);

    // The volume is only ever read: refuse a destination inside it before anything happens.
    const auto resolvedVolume = std::filesystem::canonical(volume, ec);
    if (!ec && isWithin(std::filesystem::weakly_canonical(destination, ec), resolvedVolume)) {
        return failure(EROFS, "write into the iPod volume at", destination);
    }

    auto report = [&progress](RescueCopyPhase phase, std::int64_t completed, std::int64_t total,
                              const std::string& title, const std::string& path) {
        if (progress) progress({phase, completed, total, title, path});
    };
    report(RescueCopyPhase::preparing, 0, static_cast<std::int64_t>(tracks.size()), "", "");

    const auto items = planItems(tracks, volume, destination);
    const auto total = static_cast<std::int64_t>(items.size());
    RescueCopyResult result;
    result.destinationPath = destination.string();
    std::unordered_map<std::int64_t, std::string> destinationPathByTrackID;
    destinationPathByTrackID.reserve(items.size());

    for (std::int64_t i = 0; i < total; ++i) {
        const auto& item = items[static_cast<std::size_t>(i)];
        const auto phase = item.disposition.phase();
        report(phase, i, total, item.title, item.destinationRelativePath);
        if (const auto* copy = std::get_if<Disposition::Copy>(&item.disposition.value)) {
            const auto target = appendingRelativePath(destination, item.destinationRelativePath);
            std::filesystem::create_directories(target.parent_path(), ec);
            if (ec) return failure(ec, "create the folder", target.parent_path());
            if (auto copied = copyFileNoReplace(copy->source, target); !copied) {
                return tl::unexpected(copied.error());
            }
            ++result.copiedCount;
            switch (item.category) {
                case RescueItemCategory::music: ++result.copiedMusicCount; break;
                case RescueItemCategory::video: ++result.copiedVideoCount; break;
                case RescueItemCategory::audiobook: ++result.copiedAudiobookCount; break;
                case RescueItemCategory::podcast: ++result.copiedPodcastCount; break;
            }
            destinationPathByTrackID[item.trackID] = item.destinationRelativePath;
        } else if (phase == RescueCopyPhase::alreadyPresent) {
            ++result.alreadyPresentCount;
            destinationPathByTrackID[item.trackID] = item.destinationRelativePath;
        } else {
            ++result.missingCount;
        }
        report(phase, i + 1, total, item.title, item.destinationRelativePath);
    }

    UsedRelativePaths used;
    for (const auto& item : items) used.insert(item.destinationRelativePath);
    const auto writes = collectPlaylistWrites(playlists, destinationPathByTrackID, destination, used);
    const auto playlistTotal = static_cast<std::int64_t>(writes.size());
    for (std::int64_t k = 0; k < playlistTotal; ++k) {
        const auto& write = writes[static_cast<std::size_t>(k)];
        report(RescueCopyPhase::writingPlaylists, k, playlistTotal, write.name, write.relativePath);
        if (auto written = writePlaylist(write, destination); !written) {
            return tl::unexpected(written.error());
        }
        report(RescueCopyPhase::writingPlaylists, k + 1, playlistTotal, write.name,
               write.relativePath);
    }
    result.writtenPlaylistCount = playlistTotal;
    return result;
}

}  // namespace lumenor
