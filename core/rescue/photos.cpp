// The photos written into the rescue.
#include "core/rescue/photos.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/artwork/picture.hpp"
#include "core/catalog/locations.hpp"
#include "core/io/destination_file.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/rescue/naming.hpp"

namespace lumenor::photos {
namespace {

// A file linked from one album into another is copied where the destination has no hard links;
// a photo larger than this is not held in memory for that and is noted instead.
constexpr std::int64_t kLargestCopiedLink = std::int64_t{512} << 20;
// Copies written before one flush names them all (closed meanwhile, so a batch holds no
// descriptors): fewer flushes, each of more files.
constexpr std::size_t kPendingCopies = 4096;
constexpr std::int64_t kPendingBytes = std::int64_t{256} << 20;

std::string fileNameOf(const std::string& colonName) {
    const auto colon = colonName.find_last_of(":/");
    return colon == std::string::npos ? colonName : colonName.substr(colon + 1);
}

// The whole of a file at the destination, or nothing.
std::optional<std::string> destinationBytes(const std::filesystem::path& file) {
    const auto opened = DeviceFile::open(file, {.nonBlocking = true, .noFollow = true});
    if (!opened) return std::nullopt;
    auto bytes = opened->readWhole(static_cast<std::size_t>(kLargestCopiedLink) + 1);
    if (!bytes || static_cast<std::int64_t>(bytes->size()) > kLargestCopiedLink)
        return std::nullopt;
    return std::move(*bytes);
}

class PhotoWriter {
public:
    PhotoWriter(const Volume& volume, const std::filesystem::path& destination,
                std::filesystem::path photos, const std::atomic<bool>* cancelled)
        : volume_(volume),
          destination_(destination),
          photos_(std::move(photos)),
          reader_(volume, photos_),
          cancelled_(cancelled) {}

    // false once the run must stop.
    bool writeAlbum(const artwork::Album& album,
                    const std::unordered_map<std::int64_t, const artwork::Image*>& images) {
        auto folderName = sanitizedPathComponent(album.name, "Album");
        for (int n = 2; !albumFolders_.insert(folderName).second; ++n) {
            folderName =
                sanitizedPathComponent(album.name, "Album") + " (" + std::to_string(n) + ")";
        }
        const std::string folder = "Photos/" + folderName;
        // A folder this run makes holds only what the run puts there (used_ knows those names):
        // its names need no look at the disk before they are claimed.
        struct stat there {};
        freshFolder_ = ::lstat(appendingRelativePath(destination_, folder).c_str(), &there) != 0 &&
                       errno == ENOENT;
        std::int64_t unknown = 0;
        for (const auto id : album.imageIDs) {
            if (cancelled_ != nullptr && cancelled_->load()) {
                run.failure = RescueCopyError{{}, "", "", RescueCopyError::Reason::cancelled};
                return false;
            }
            const auto found = images.find(id);
            if (found == images.end()) {
                ++unknown;
                continue;
            }
            if (failed_.contains(id)) continue;  // told once, in the first album
            const auto first = written_.find(id);
            const bool done = first != written_.end() ? link(folder, first->second)
                                                      : writePicture(folder, *found->second);
            if (!done) return false;
        }
        if (unknown > 0) {
            run.notes.push_back(
                "The album \"" + album.name + "\" names " + std::to_string(unknown) +
                (unknown == 1 ? " picture" : " pictures") + " the photo database does not hold.");
        }
        return true;
    }

    PhotoRun run;

private:
    bool stop(RescueCopyError error) {
        run.failure = std::move(error);
        return false;
    }

    // A file's status on the volume, looked up in its folder held open (one call a file, where
    // the originals share a few folders); a link is followed beneath the volume's root.
    tl::expected<DeviceFileStatus, int> statusOf(const std::filesystem::path& file) {
        const auto parent = file.parent_path();
        auto found = sourceFolders_.find(parent);
        if (found == sourceFolders_.end()) {
            found = sourceFolders_.emplace(parent, volume_.folder(parent)).first;
        }
        if (!found->second) return tl::unexpected(found->second.error());
        auto status = (*found->second)->entry(file.filename().string());
        if (status && status->link) return volume_.status(file);
        return status;
    }

    // Records where the picture's file is; the file to write, or nothing when an earlier run's
    // copy is there (counted) or its folder cannot be reached (the run stops: failure is set).
    std::optional<std::filesystem::path> placeAt(std::int64_t imageID,
                                                 const ClaimedRelativePath& claimed) {
        written_.emplace(imageID, claimed.path);
        if (claimed.alreadyHeld) {
            ++run.alreadyPresent;
            return std::nullopt;
        }
        auto target = appendingRelativePath(destination_, claimed.path);
        if (!reach(target)) return std::nullopt;
        return target;
    }

    // Each album's folder is made and checked once.
    bool reach(const std::filesystem::path& target) {
        auto folder = target.parent_path();
        if (reached_.contains(folder)) return true;
        auto reached = item_copy::ensureDestinationFolder(destination_, folder);
        if (!reached) return stop(reached.error());
        reached_.insert(std::move(folder));
        return true;
    }

    // The picture's own file in folder: its original, else its largest stored size as JPEG.
    bool writePicture(const std::string& folder, const artwork::Image& image) {
        std::string lostOriginal;
        if (image.original) {
            if (const auto source = artwork::fileUnder(volume_.root() / photos_, *image.original)) {
                if (const auto status = statusOf(*source); status && status->regular) {
                    return copyOriginal(folder, image, *source, *status);
                }
            }
            lostOriginal = "The original of picture " + std::to_string(image.imageID) + " (" +
                           *image.original + ") could not be read";
        }
        auto failed = [&](const std::string& why) {
            failed_.insert(image.imageID);
            if (!lostOriginal.empty()) run.notes.push_back(lostOriginal + ".");
            run.notes.push_back(why);
            return true;
        };
        auto picture = reader_.largest(image);
        if (!picture) return failed(picture.error());
        const auto jpeg = artwork::encodeJPEG(*picture);
        if (jpeg.empty()) {
            return failed("Picture " + std::to_string(image.imageID) + " could not be encoded.");
        }
        if (!lostOriginal.empty())
            run.notes.push_back(lostOriginal + "; its largest thumbnail was written instead.");
        const auto candidate = folder + "/Photo " + std::to_string(image.imageID) + ".jpg";
        const auto claimed = claimRelativePath(candidate, used_, [&](const std::string& path) {
            if (freshFolder_) return DestinationSlot::free;
            return item_copy::textSlotAt(destination_, path, jpeg);
        });
        const auto target = placeAt(image.imageID, claimed);
        if (!target) return !run.failure;
        if (auto done = item_copy::writeFileNoReplace(*target, jpeg); !done) {
            return stop(done.error());
        }
        ++run.written;
        run.writtenPaths.push_back(claimed.path);
        return true;
    }

    bool copyOriginal(const std::string& folder, const artwork::Image& image,
                      const std::filesystem::path& source, const DeviceFileStatus& status) {
        const auto candidate = folder + "/" +
                               sanitizedPathComponent(fileNameOf(*image.original),
                                                      "Photo " + std::to_string(image.imageID));
        const auto claimed = claimRelativePath(candidate, used_, [&](const std::string& path) {
            if (freshFolder_) return DestinationSlot::free;
            return destination::holdingAt(
                appendingRelativePath(destination_, path),
                {.copyOf = status, .sameBytes = [&](const std::filesystem::path& there) {
                     return item_copy::sameBytes(volume_, source, there);
                 }});
        });
        const auto target = placeAt(image.imageID, claimed);
        if (!target) return !run.failure;
        const item_copy::ItemCopyContext context{.access = RescueSourceAccess::system(),
                                                 .volume = volume_,
                                                 .cancelled = cancelled_,
                                                 .deferCompletion = true,
                                                 .flushedInBatch = true};
        auto outcome = item_copy::copyItem(context, source.string(), *target);
        if (!outcome) return stop(outcome.error());
        if (!outcome->copied) {
            written_.erase(image.imageID);
            failed_.insert(image.imageID);
            run.notes.push_back("The original of picture " + std::to_string(image.imageID) +
                                " could not be read (" + outcome->error + ").");
            return true;
        }
        if (auto closed = outcome->pending->closeForBatch(); !closed) return stop(closed.error());
        pendingBytes_ += outcome->pending->size();
        pending_.emplace_back(std::move(*outcome->pending), claimed.path);
        return (pending_.size() < kPendingCopies && pendingBytes_ < kPendingBytes) ||
               completePending();
    }

public:
    // The copies written but not yet named: their data goes to the disk with one flush of the
    // destination's file system, then each gets its times and its name. false once the run must
    // stop.
    bool completePending() {
        if (pending_.empty()) return true;
        const bool flushed = destination::syncFileSystem(destination_) == 0;
        auto batch = std::move(pending_);
        pending_.clear();
        pendingBytes_ = 0;
        for (auto& [copy, path] : batch) {
            if (auto done = copy.complete(flushed); !done) return stop(done.error());
            ++run.written;
            run.writtenPaths.push_back(path);
        }
        return true;
    }

private:
    // Another album's name for a picture written already (at first, relative to the destination).
    bool link(const std::string& folder, const std::string& first) {
        // The picture may still be waiting for its name.
        if (!completePending()) return false;
        const auto from = appendingRelativePath(destination_, first);
        const auto name = std::filesystem::path(first).filename().string();
        if (!reach(appendingRelativePath(destination_, folder + "/" + name))) return false;
        // The link is tried at once (one call on a first run); only a name already taken is
        // looked at: this picture from an earlier run (the same file, or where there are no hard
        // links a copy of it), or anything else, which keeps its name.
        bool linked = false;
        const auto claimed =
            claimRelativePath(folder + "/" + name, used_, [&](const std::string& path) {
                const auto there = appendingRelativePath(destination_, path);
                if (::link(from.c_str(), there.c_str()) == 0) {
                    linked = true;
                    return DestinationSlot::free;
                }
                if (errno != EEXIST) return DestinationSlot::free;  // no hard links: copied below
                struct stat original {
                }, info{};
                if (::stat(from.c_str(), &original) != 0 || ::lstat(there.c_str(), &info) != 0 ||
                    !S_ISREG(info.st_mode) || info.st_size != original.st_size) {
                    return DestinationSlot::taken;
                }
                const bool same =
                    (info.st_dev == original.st_dev && info.st_ino == original.st_ino) ||
                    destinationBytes(there) == destinationBytes(from);
                return same ? DestinationSlot::alreadyHolds : DestinationSlot::taken;
            });
        if (claimed.alreadyHeld) return true;
        if (!linked) {
            // A file system without hard links (FAT, most shares) gets a copy of its own.
            const auto bytes = destinationBytes(from);
            if (!bytes) {
                run.notes.push_back(first + " could not be placed in " + folder +
                                    " as well: the destination has no hard links and it could "
                                    "not be copied.");
                return true;
            }
            const auto target = appendingRelativePath(destination_, claimed.path);
            if (auto done = item_copy::writeFileNoReplace(target, *bytes); !done) {
                return stop(done.error());
            }
        }
        ++run.linked;
        run.writtenPaths.push_back(claimed.path);
        return true;
    }

    const Volume& volume_;
    const std::filesystem::path& destination_;
    std::filesystem::path photos_;  // relative to the volume's root
    artwork::PictureReader reader_;
    const std::atomic<bool>* cancelled_;
    UsedRelativePaths used_;
    std::set<std::string> albumFolders_;
    bool freshFolder_ = false;  // the album's folder was not there when the album began
    std::set<std::filesystem::path> reached_;
    std::map<std::filesystem::path, tl::expected<std::unique_ptr<Volume::Folder>, int>>
        sourceFolders_;
    std::unordered_map<std::int64_t, std::string> written_;  // image id -> its first path
    std::set<std::int64_t> failed_;                          // told already
    std::vector<std::pair<item_copy::PendingCopy, std::string>> pending_;
    std::int64_t pendingBytes_ = 0;
};

}  // namespace

PhotoRun writePhotos(const Volume& volume, const std::filesystem::path& destination,
                     const std::atomic<bool>* cancelled) {
    auto database = readPhotoDatabase(volume);
    if (!database) {
        PhotoRun run;
        run.notes.push_back(database.error());
        return run;
    }
    if (!*database) return {};
    const auto& db = **database;
    PhotoWriter writer(volume, destination, *artwork::photosFolder(volume), cancelled);
    writer.run.notes = db.notes;
    std::unordered_map<std::int64_t, const artwork::Image*> images;
    for (const auto& image : db.images) images.try_emplace(image.imageID, &image);
    for (const auto& album : albumsOf(db)) {
        if (!writer.writeAlbum(album, images)) break;
    }
    writer.completePending();
    return std::move(writer.run);
}

std::int64_t bytesToWrite(const Volume& volume) {
    const auto database = readPhotoDatabase(volume);
    const auto folder = artwork::photosFolder(volume);
    if (!database || !*database || !folder) return 0;
    std::int64_t bytes = 0;
    for (const auto& image : (*database)->images) {
        if (image.original) {
            if (const auto source = artwork::fileUnder(*folder, *image.original)) {
                if (const auto status = volume.status(*source); status && status->regular) {
                    bytes += status->size;
                    continue;
                }
            }
        }
        std::int64_t largest = 0;
        for (const auto& thumbnail : image.thumbnails) largest = std::max(largest, thumbnail.size);
        bytes += largest;
    }
    return bytes;
}

}  // namespace lumenor::photos
