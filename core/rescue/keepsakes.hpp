// What else only the iPod holds besides its library, copied as it is: the voice memos in
// "Recordings" and the notes, contacts and calendars in "Notes", "Contacts" and "Calendars" at
// the volume's root, each into the folder of the same name in the rescue, the files' times kept.
// A file already there with the device file's size and time (or the same bytes) counts as copied
// before, so a second run writes nothing; anything else there keeps its name and the file takes
// the next numbered one. A file that cannot be read is noted and the rest go on; only a failing
// destination stops the copy, which the caller tells as an extra that could not be written.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/volume.hpp"
#include "core/rescue/file_copy.hpp"

namespace lumenor::keepsakes {

struct FolderCopy {
    std::int64_t copied = 0;
    std::int64_t alreadyPresent = 0;
    std::vector<std::string> writtenPaths;   // relative to the destination
    std::vector<std::string> notes;          // files that could not be read, one sentence each
    std::optional<RescueCopyError> failure;  // the destination failed; what was copied stays
};

// The volume's folder (any letter case, at its root) into destination/<folder>, its subfolders
// too; names starting with "." are the system's and stay behind. skip holds paths relative to
// the volume's root, in lower case, of files not to copy (the voice memos the database lists,
// which the rescue already copies as tracks).
FolderCopy copyFolderAsIs(const Volume& volume, std::string_view folder,
                          const std::filesystem::path& destination,
                          const std::set<std::string>& skip = {},
                          const std::atomic<bool>* cancelled = nullptr);

// How many files the volume's folder (any letter case, at its root) holds, its subfolders too,
// as copyFolderAsIs would copy them, and their bytes.
struct FolderTally {
    std::int64_t files = 0, bytes = 0;
};
FolderTally tallyFiles(const Volume& volume, std::string_view folder);

// The voice memos: "Recordings", leaving out those the tracks name.
FolderCopy copyRecordings(const Volume& volume, const std::filesystem::path& destination,
                          const std::vector<IPodDeviceCatalogTrack>& tracks,
                          const std::atomic<bool>* cancelled = nullptr);

// "Notes", "Contacts" and "Calendars", told together.
FolderCopy copyNotes(const Volume& volume, const std::filesystem::path& destination,
                     const std::atomic<bool>* cancelled = nullptr);

}  // namespace lumenor::keepsakes
