// The folders copied as they are.
#include "core/rescue/keepsakes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/catalog/locations.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/rescue/naming.hpp"
#include "core/text/text.hpp"

namespace lumenor::keepsakes {
namespace {

// Deeper than any folder a device or a person makes; the bound keeps a looping link from
// walking for ever.
constexpr int kMaximumDepth = 16;
// While copying, this caps the entries gathered from one folder; while tallying, it caps the files
// counted over the whole tree.
constexpr std::size_t kMaximumFiles = 100'000;

// One run over one folder tree. copy() walks and calls itself for subfolders, copyFile() settles
// the name of one file and writes it, and both record in run. A false from either means
// run.failure is set, and it travels up through every level; a source that cannot be read only
// adds a note and returns true. Three members are references, so the constructor's arguments must
// outlive the copier.
class FolderCopier {
public:
    FolderCopier(const Volume& volume, const std::filesystem::path& destination,
                 const std::set<std::string>& skip, const std::atomic<bool>* cancelled)
        : volume_(volume), destination_(destination), skip_(skip), cancelled_(cancelled) {}

    // Copies the volume's folder at source (absolute on the volume) into target (relative to the
    // destination); false once the run must stop.
    bool copy(const std::filesystem::path& source, const std::string& target, int depth) {
        // The starting folder has depth 0, so folders at depth 16 are still read and one at 17 is
        // only noted. Returning true lets its siblings go on.
        if (depth > kMaximumDepth) {
            run.notes.push_back(relativeOnVolume(source) +
                                " lies too deep in folders inside one another; it was not read.");
            return true;
        }
        std::vector<DeviceFolderEntry> entries;
        const int listed = volume_.forEachEntry(source, [&](const DeviceFolderEntry& entry) {
            if (!entry.name.empty() && entry.name.front() != '.') entries.push_back(entry);
            return entries.size() < kMaximumFiles;
        });
        if (listed != 0) {
            run.notes.push_back(relativeOnVolume(source) + " could not be listed (" +
                                deviceErrorText(listed) + "); what it holds was not copied.");
        }
        // Sorting makes the order independent of how the volume lists the folder. When two names
        // come out the same after sanitizing, the same one claims the plain name first on each
        // run.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& x, const auto& y) { return x.name < y.name; });
        for (const auto& entry : entries) {
            // Looked at before each entry, and handed to copyItem as well through the context. A
            // cancelled run is reported as a failure without paths; a null pointer means the run
            // cannot be cancelled.
            if (cancelled_ != nullptr && cancelled_->load()) {
                run.failure = RescueCopyError{{}, "", "", RescueCopyError::Reason::cancelled};
                return false;
            }
            const auto from = source / entry.name;
            // from keeps the device's own spelling, because the file is read by it; only the
            // destination's side is sanitized, one component at a time as the walk goes down.
            const auto to = target + "/" + sanitizedPathComponent(entry.name, "File");
            // An entry that is neither a folder nor a regular file is passed over without a note.
            if (entry.type == std::filesystem::file_type::directory) {
                if (!copy(from, to, depth + 1)) return false;
            } else if (entry.type == std::filesystem::file_type::regular) {
                // The set holds lower-case paths, so this one is lowered too:
                // "Recordings/Memo.WAV" is looked up as "recordings/memo.wav". A skipped file
                // counts neither as copied nor as already present.
                if (skip_.contains(text::toLower(relativeOnVolume(from)))) continue;
                if (!copyFile(from, to)) return false;
            }
        }
        return true;
    }

    FolderCopy run;

private:
    // Works on the text of the path alone, without touching the disk. The result has forward
    // slashes and serves both the notes and the lookup in skip_.
    std::string relativeOnVolume(const std::filesystem::path& path) const {
        return path.lexically_relative(volume_.root()).generic_string();
    }

    bool copyFile(const std::filesystem::path& source, const std::string& candidate) {
        // The status is read before a name is claimed, because the comparison with what the
        // destination holds needs it.
        const auto status = volume_.status(source);
        if (!status) {
            run.notes.push_back(relativeOnVolume(source) + " could not be read (" +
                                deviceErrorText(status.error()) + ").");
            return true;
        }
        // The claim asks the function about a path and gets back what the destination holds there,
        // judged against this source file. The byte comparison is passed as a function of its own,
        // so nothing is read for it unless holdingAt calls it.
        const auto claimed = claimRelativePath(candidate, used_, [&](const std::string& path) {
            return destination::holdingAt(
                appendingRelativePath(destination_, path),
                {.copyOf = *status, .sameBytes = [&](const std::filesystem::path& there) {
                     return item_copy::sameBytes(volume_, source, there);
                 }});
        });
        if (claimed.alreadyHeld) {
            ++run.alreadyPresent;
            return true;
        }
        const auto target = appendingRelativePath(destination_, claimed.path);
        // Folders are made only here, once a file needs them, so a device folder with nothing to
        // copy leaves no empty folder behind.
        if (auto reached = item_copy::ensureDestinationFolder(destination_, target.parent_path());
            !reached) {
            run.failure = reached.error();
            return false;
        }
        const item_copy::ItemCopyContext context{
            .access = RescueSourceAccess::system(), .volume = volume_, .cancelled = cancelled_};
        auto outcome = item_copy::copyItem(context, source.string(), target);
        // Two kinds of failure are kept apart: an outcome without a value stops the whole run,
        // while a value with copied false is noted below and the walk goes on.
        if (!outcome) {
            run.failure = outcome.error();
            return false;
        }
        if (!outcome->copied) {
            run.notes.push_back(relativeOnVolume(source) + " could not be read (" + outcome->error +
                                ").");
            return true;
        }
        ++run.copied;
        // The claimed path is recorded, not the candidate, since the two differ when the file had
        // to take a numbered name.
        run.writtenPaths.push_back(claimed.path);
        return true;
    }

    const Volume& volume_;
    const std::filesystem::path& destination_;
    const std::set<std::string>& skip_;
    const std::atomic<bool>* cancelled_;
    UsedRelativePaths used_;
};

}  // namespace

// A folder that is missing, or is not a directory, gives an empty result and no failure. The
// source is found in any letter case, but the destination takes the spelling passed in: a device's
// "NOTES" asked for as "Notes" lands in "Notes".
FolderCopy copyFolderAsIs(const Volume& volume, std::string_view folder,
                          const std::filesystem::path& destination,
                          const std::set<std::string>& skip, const std::atomic<bool>* cancelled) {
    FolderCopier copier(volume, destination, skip, cancelled);
    const auto source = volume.childIgnoringCase("", std::string(folder));
    if (!source || !volume.isDirectory(*source)) return std::move(copier.run);
    // The returned bool can be dropped, because run.failure already says why the walk stopped.
    copier.copy(*source, std::string(folder), 0);
    return std::move(copier.run);
}

// Walks with its own stack instead of recursion. A file whose status cannot be read still counts
// as a file but adds no bytes.
FolderTally tallyFiles(const Volume& volume, std::string_view folder) {
    FolderTally tally;
    const auto source = volume.childIgnoringCase("", std::string(folder));
    if (!source || !volume.isDirectory(*source)) return tally;
    std::vector<std::pair<std::filesystem::path, int>> folders = {{*source, 0}};
    while (!folders.empty() && tally.files < static_cast<std::int64_t>(kMaximumFiles)) {
        // Copied out of the stack before pop_back destroys the entry; the callback also appends to
        // folders, which may move its storage.
        const auto [at, depth] = folders.back();
        folders.pop_back();
        volume.forEachEntry(at, [&, depth = depth, at = at](const DeviceFolderEntry& entry) {
            if (entry.name.empty() || entry.name.front() == '.') return true;
            if (entry.type == std::filesystem::file_type::regular) {
                ++tally.files;
                if (const auto status = volume.status(at / entry.name)) tally.bytes += status->size;
            }
            // Folders down to depth 16 are entered, the same bound that copy() keeps.
            if (entry.type == std::filesystem::file_type::directory && depth < kMaximumDepth)
                folders.emplace_back(at / entry.name, depth + 1);
            return tally.files < static_cast<std::int64_t>(kMaximumFiles);
        });
    }
    return tally;
}

FolderCopy copyRecordings(const Volume& volume, const std::filesystem::path& destination,
                          const std::vector<IPodDeviceCatalogTrack>& tracks,
                          const std::atomic<bool>* cancelled) {
    // Lowered to match the lookup in FolderCopier::copy. A track without a path leaves nothing
    // out.
    std::set<std::string> listed;
    for (const auto& track : tracks) {
        if (track.normalizedRelativePath)
            listed.insert(text::toLower(*track.normalizedRelativePath));
    }
    return copyFolderAsIs(volume, "Recordings", destination, listed, cancelled);
}

FolderCopy copyNotes(const Volume& volume, const std::filesystem::path& destination,
                     const std::atomic<bool>* cancelled) {
    FolderCopy all;
    for (const auto* folder : {"Notes", "Contacts", "Calendars"}) {
        auto run = copyFolderAsIs(volume, folder, destination, {}, cancelled);
        all.copied += run.copied;
        all.alreadyPresent += run.alreadyPresent;
        all.writtenPaths.insert(all.writtenPaths.end(), run.writtenPaths.begin(),
                                run.writtenPaths.end());
        all.notes.insert(all.notes.end(), run.notes.begin(), run.notes.end());
        // Checked after the merge, so the counts and notes of the folder that failed are kept too.
        // A cancelled run also ends here, and the later folders are not tried.
        if (run.failure) {
            all.failure = std::move(run.failure);
            break;
        }
    }
    return all;
}

}  // namespace lumenor::keepsakes
