// A rescue map: what GNU ddrescue wrote beside a disk image of which parts of the disk it read.
// Its text is a status line (the current position, the phase "?*/-FG+" and the pass) and then one
// line per block: position, size and status, each block's status one character, "+" for read;
// anything else ("?", "*", "/", "-") was never read and holds zeros in the image. "#" starts a
// comment. The blocks follow each other without a gap or an overlap, as ddrescue demands; what
// lies before the first or past the last was never tried, so never read.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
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

// The map a careful imaging keeps as it reads, in GNU ddrescue's own form, so that ddrescue (or
// ddrescuelog) takes it as one of its own: every byte of the disk has one status, "?" never tried,
// "*" failed and not yet trimmed, "/" trimmed and not yet scraped, "-" a bad sector, "+" read.
class ImagingMap {
public:
    enum class Status : char {
        nonTried = '?',
        nonTrimmed = '*',
        nonScraped = '/',
        badSector = '-',
        finished = '+',
    };
    // The run's phase, as the status line says it.
    enum class Phase : char {
        copying = '?',
        trimming = '*',
        scraping = '/',
        retrying = '-',
        finished = '+',
    };
    struct Block {
        std::int64_t start = 0, size = 0;
        Status status = Status::nonTried;
        std::int64_t end() const { return start + size; }
        bool operator==(const Block&) const = default;
    };

    // A disk of size bytes, nothing of it tried yet.
    explicit ImagingMap(std::int64_t size);
    // A map read back to go on from it, for a disk of size bytes: what it does not describe up to
    // size was never tried; a sentence when it is no map, or one of a larger disk.
    [[nodiscard]] static tl::expected<ImagingMap, std::string> parse(std::string_view text,
                                                                     std::int64_t size);

    std::int64_t size() const { return size_; }
    void mark(std::int64_t start, std::int64_t size, Status status);
    // The blocks that overlap [start, start + size), cut to it, in order.
    std::vector<Block> blocksIn(std::int64_t start, std::int64_t size) const;
    // How many bytes of [start, start + size) (of the whole disk without a range) have status.
    std::int64_t bytesWith(Status status) const;
    std::int64_t bytesWith(Status status, std::int64_t start, std::int64_t size) const;

    Phase phase = Phase::copying;
    int pass = 1;
    std::int64_t position = 0;

    // The map's text: the comment lines ddrescue writes first (who wrote it, the command line,
    // the start and current times), the status line, the blocks.
    std::string text(std::string_view commandLine, std::time_t started, std::time_t now) const;

private:
    std::int64_t size_ = 0;
    // By start; contiguous from 0 to size_, neighbours never of one status.
    std::map<std::int64_t, Block> blocks_;
};

}  // namespace lumenor::image
