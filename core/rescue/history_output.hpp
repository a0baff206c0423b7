// What a rescue keeps of the listening history: the History folder's files, and the record of
// the copies that carry their rating and play count in their tags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/history/history_files.hpp"
#include "core/rescue/file_copy.hpp"

namespace lumenor::history_output {

// The record's file in the rescue folder.
inline constexpr const char* kTaggedCopiesName = ".lumenor-tagged-copies";

// A copy that got tags: the device file it was made from (size and modification time) and the
// size it has with its tags. It keeps the device file's modification time.
struct TaggedCopy {
    std::int64_t sourceSize = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t copySize = 0;
    bool operator==(const TaggedCopy&) const = default;
};

// The copies of a rescue that carry tags the device's files do not, by their path in the rescue:
// a later run knows them as its own copies although their size is not the device file's. One
// line per copy: the path, then the four numbers, separated by tabs.
class TaggedCopies {
public:
    // An unreadable or missing record is an empty one: the copies it named are then copied again
    // under numbered names, never mistaken for others.
    static TaggedCopies load(const std::filesystem::path& destination);

    const TaggedCopy* find(const std::string& relativePath) const;
    // Whether the file at the path is the copy recorded for a device file of that size and time.
    bool holdsCopy(const std::string& relativePath, std::int64_t sourceSize,
                   std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds,
                   std::int64_t fileSize, std::int64_t fileModifiedSeconds,
                   std::int64_t fileModifiedNanoseconds) const;
    // Records a tagged copy, adding its line to the record's file at once.
    void record(const std::string& relativePath, const TaggedCopy& copy);
    bool changed() const { return changed_; }
    // Replaces the record once the new one is complete on the disk.
    [[nodiscard]] tl::expected<void, RescueCopyError> save(
        const std::filesystem::path& destination) const;

private:
    std::map<std::string, TaggedCopy> copies_;
    bool changed_ = false;
    std::filesystem::path destination_;  // where the record's file is, once loaded
};

// The History folder's files written for the rescued tracks: those whose exact text already
// stands there (under its name or a numbered one) are not written again; a changed one goes
// beside the old under the next number. Returns the paths written, relative to the destination.
[[nodiscard]] tl::expected<std::vector<std::string>, RescueCopyError> writeHistoryFiles(
    const std::filesystem::path& destination, const std::vector<history::RescuedTrack>& tracks);

}  // namespace lumenor::history_output
