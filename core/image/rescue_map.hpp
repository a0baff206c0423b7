// A rescue map: what GNU ddrescue wrote beside a disk image of which parts of the disk it read.
// Its text is a status line (the current position, the phase "?*/-FG+" and the pass) and then one
// line per block: position, size and status, each block's status one character, "+" for read;
// anything else ("?", "*", "/", "-") was never read and holds zeros in the image. "#" starts a
// comment. The blocks follow each other without a gap or an overlap, as ddrescue demands; what
// lies before the first or past the last was never tried, so never read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace lumenor::image {

class RescueMap {
public:
    struct Range {
        std::int64_t start = 0, size = 0;
        std::int64_t end() const { return start + size; }
        bool operator==(const Range&) const = default;
    };

    // The map in text, or a sentence saying which line is wrong.
    [[nodiscard]] static tl::expected<RescueMap, std::string> parse(std::string_view text);
    // The map in the file, read once and only from a regular file (a FIFO or a device is refused
    // without waiting), capped at a size no real map reaches; the sentence names the file.
    [[nodiscard]] static tl::expected<RescueMap, std::string> read(
        const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }
    // The ranges never read, sorted and merged; the last runs from the end of the last block to
    // the largest position there is.
    const std::vector<Range>& unread() const { return unread_; }
    // Where the last block ends: the size of the disk the map describes.
    std::int64_t extent() const { return extent_; }
    // From now on nothing from end on counts as read (the image ends there). A map made empty
    // says everything was read until then.
    void endAt(std::int64_t end);
    // How many bytes of [start, start + size) were never read.
    std::int64_t unreadBytesIn(std::int64_t start, std::int64_t size) const;
    // Where the run of unread bytes that holds position ends; position itself when it was read.
    std::int64_t unreadUntil(std::int64_t position) const;
    // The first unread position in [start, start + size), or start + size when all was read.
    std::int64_t firstUnreadIn(std::int64_t start, std::int64_t size) const;

private:
    std::filesystem::path file_;
    std::vector<Range> unread_;
    std::int64_t extent_ = 0;
};

}  // namespace lumenor::image
