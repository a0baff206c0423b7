// A rescue map: what GNU ddrescue wrote beside a disk image of which parts of the disk it read.
// Its text is a status line (the current position and status) and then one line per block:
// position, size and status, each block's status one character, "+" for read; anything else
// ("?", "*", "/", "-") was never read and holds zeros in the image. "#" starts a comment.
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
    // The map in the file, capped at a size no real map reaches; the sentence names the file.
    [[nodiscard]] static tl::expected<RescueMap, std::string> read(
        const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }
    // The ranges never read, sorted and merged.
    const std::vector<Range>& unread() const { return unread_; }
    // How many bytes of [start, start + size) were never read.
    std::int64_t unreadBytesIn(std::int64_t start, std::int64_t size) const;
    // Where the run of unread bytes that holds position ends; position itself when it was read.
    std::int64_t unreadUntil(std::int64_t position) const;
    // The first unread position in [start, start + size), or start + size when all was read.
    std::int64_t firstUnreadIn(std::int64_t start, std::int64_t size) const;

private:
    std::filesystem::path file_;
    std::vector<Range> unread_;
};

}  // namespace lumenor::image
