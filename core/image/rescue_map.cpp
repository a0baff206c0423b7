// The rescue map reader.
#include "core/image/rescue_map.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>

namespace lumenor::image {
namespace {

// 64 MiB (67,108,864 bytes). RescueMap::read holds the whole text in memory, so it checks a file
// against this before allocating.
constexpr std::size_t kLargestMap = 64 << 20;

// Splits at runs of spaces and tabs. A carriage return counts as a separator too, so a map with
// CRLF line endings parses the same. The parts are views into line and hold no text of their own.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        const auto start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        if (at > start) parts.push_back(line.substr(start, at - start));
    }
    return parts;
}

// A position or size as ddrescue writes it: decimal, or hexadecimal after "0x".
std::optional<std::int64_t> number(std::string_view text) {
    int base = 10;
    // The test for more than two characters leaves a bare "0x" in base 10, where the x is refused
    // as a digit. A leading zero alone does not mean octal: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        // The digit stays -1 for whatever is no digit of this base, signs included, so a number
        // returned from here is zero or more. The callers' subtractions from the largest position
        // count on that.
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        // Tested before multiplying, so value cannot overflow. With 922337203685477580 so far in
        // base 10, a next digit 7 gives exactly the largest int64 and passes, while an 8 lowers
        // the limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The size test comes first so that text[0] is not read from an empty view; it also refuses two
// status characters run together, such as "+-".
bool isStatus(std::string_view text) {
    return text.size() == 1 && std::string_view("?*/-+").find(text[0]) != std::string_view::npos;
}

// The phase of the run the status line names: copying, trimming, scraping, retrying, filling,
// generating, finished.
bool isPhase(std::string_view text) {
    return text.size() == 1 && std::string_view("?*/-FG+").find(text[0]) != std::string_view::npos;
}

// The lines of a map that say something: each one's number and fields, "#" comments left out.
struct MapLine {
    std::size_t number = 0;
    std::vector<std::string_view> parts;
};

// The parts are views into text, which has to outlive the result. Every returned line has at least
// one part, so callers may read parts[0] unchecked.
std::vector<MapLine> linesOf(std::string_view text) {
    std::vector<MapLine> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are dropped, so an error names the line as an
        // editor shows it, starting at 1.
        ++number;
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // A last line without a newline leaves text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (const auto comment = line.find('#'); comment != std::string_view::npos)
            line = line.substr(0, comment);
        auto parts = fields(line);
        if (!parts.empty()) lines.push_back({number, std::move(parts)});
    }
    return lines;
}

}  // namespace

// Collects the unread ranges in file order, which the contiguity check makes ascending, then
// merges them. Only the start and size of what is not "+" are kept: the four other statuses count
// alike here.
tl::expected<RescueMap, std::string> RescueMap::parse(std::string_view text) {
    RescueMap map;
    bool sawStatusLine = false;
    std::optional<std::int64_t> blocksEnd;
    for (const auto& [lineNumber, parts] : linesOf(text)) {
        // The sentence has no full stop and starts in lower case because read() sets it inside a
        // longer one.
        auto wrong = [&](const char* what) {
            return tl::unexpected("line " + std::to_string(lineNumber) + " " + what);
        };
        if (!sawStatusLine) {
            // The current position, the current phase and, from ddrescue 1.21, the pass.
            if (parts.size() < 2 || parts.size() > 3 || !number(parts[0]) || !isPhase(parts[1]) ||
                (parts.size() == 3 && !number(parts[2]))) {
                return wrong("is not the status line a rescue map starts with");
            }
            sawStatusLine = true;
            continue;
        }
        if (parts.size() != 3) return wrong("does not hold a position, a size and a status");
        const auto start = number(parts[0]);
        const auto size = number(parts[1]);
        if (!start || !size) return wrong("holds a position or size that is not a number");
        if (!isStatus(parts[2])) return wrong("holds a status that is none of ? * / - +");
        // Compared by subtraction, since adding the two could overflow. After this check *start +
        // *size is representable.
        if (*size > std::numeric_limits<std::int64_t>::max() - *start)
            return wrong("runs past the largest position there is");
        // Each block starts where the one before it ends: what lies between two blocks was
        // never described, and ddrescue itself refuses such a map.
        if (blocksEnd && *start != *blocksEnd)
            return wrong(
                "does not start where the block before it ends (blocks are not contiguous)");
        // What lies before the first block was never tried.
        if (!blocksEnd && *start > 0) map.unread_.push_back({0, *start});
        // Set for an empty block as well: it moves the end and satisfies the contiguity check, but
        // adds no unread range.
        blocksEnd = *start + *size;
        if (parts[2] != "+" && *size > 0) map.unread_.push_back({*start, *size});
    }
    if (!sawStatusLine) return tl::unexpected(std::string("it holds no status line"));
    // What lies past the last block was never tried either.
    map.extent_ = blocksEnd.value_or(0);
    // With a status line and no blocks the extent is 0, and this one range makes the whole disk
    // unread.
    map.unread_.push_back({map.extent_, std::numeric_limits<std::int64_t>::max() - map.extent_});
    std::vector<Range> merged;
    for (const auto& range : map.unread_) {
        // Touching ranges are joined too, so that unreadUntil gives the end of the whole run in
        // one step. Blocks "0 100 +" and "100 50 -" leave {100, 50} and the tail from 150; as 150
        // <= 150 they become one range from 100 to the largest position. The lookups below need
        // the ranges sorted and apart.
        if (!merged.empty() && range.start <= merged.back().end()) {
            merged.back().size = std::max(merged.back().end(), range.end()) - merged.back().start;
        } else {
            merged.push_back(range);
        }
    }
    map.unread_ = std::move(merged);
    return map;
}

tl::expected<RescueMap, std::string> RescueMap::read(const std::filesystem::path& file) {
    auto refuse = [&](const std::string& why) {
        return tl::unexpected("The rescue map " + file.string() + " cannot be used: " + why + ".");
    };
    // Opened without waiting (a FIFO named by mistake would wait for a writer), and read only
    // when it is a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(std::generic_category().message(errno));
    // Closes the descriptor on each return from here on. It is set up after the check for a failed
    // open, so it does not get -1.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode)) return refuse("it is not a regular file");
    if (info.st_size > static_cast<off_t>(kLargestMap))
        return refuse("it is larger than any rescue map");
    // One byte more than the size reported, so that the loop still has room to ask again and see
    // the 0 that marks the end of the file.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::read(fd, text.data() + done, text.size() - done);
        // A signal that interrupts the read is no failure of the file; the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::generic_category().message(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    // At most one byte beyond the reported size was read, so this is reached only by a file of
    // exactly the largest size that grew after fstat.
    if (text.size() > kLargestMap) return refuse("it is larger than any rescue map");
    auto map = parse(text);
    if (!map) return refuse(map.error());
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(file, ec);
    // Kept absolute so that the path still names the same file if the working directory changes
    // later. When that fails, the path is kept as given.
    map->file_ = ec ? file : absolute;
    return map;
}

void RescueMap::endAt(std::int64_t end) {
    // With {100, 50} and {400, to the largest position} unread, endAt(300) drops the second range,
    // finds that the first ends at 150, and adds a new one from 300. endAt(120) instead stretches
    // the first range to the largest position. Either way the list stays sorted and merged, and
    // extent_ is left as it was.
    std::erase_if(unread_, [end](const Range& range) { return range.start >= end; });
    if (!unread_.empty() && unread_.back().end() >= end) {
        unread_.back().size = std::numeric_limits<std::int64_t>::max() - unread_.back().start;
        return;
    }
    unread_.push_back({end, std::numeric_limits<std::int64_t>::max() - end});
}

std::int64_t RescueMap::unreadBytesIn(std::int64_t start, std::int64_t size) const {
    const auto end = start + size;
    // Finds the first range that ends after start. The ranges are sorted and apart, so their ends
    // ascend as well and can be searched by halves. With {100, 50} and {400, ...} unread, asking
    // for 300 bytes from 120 counts 150 - 120 = 30 and 420 - 400 = 20, so 50. start + size must
    // not overflow.
    auto at = std::upper_bound(unread_.begin(), unread_.end(), start,
                               [](std::int64_t p, const Range& r) { return p < r.end(); });
    std::int64_t count = 0;
    for (; at != unread_.end() && at->start < end; ++at)
        count += std::min(end, at->end()) - std::max(start, at->start);
    return count;
}

std::int64_t RescueMap::unreadUntil(std::int64_t position) const {
    const auto at = std::upper_bound(unread_.begin(), unread_.end(), position,
                                     [](std::int64_t p, const Range& r) { return p < r.end(); });
    // The range found ends after position but may start after it too; then position lies in a gap
    // that was read. A range's end is outside it: with {100, 50} unread, 120 gives 150 and 150
    // gives 150.
    return at != unread_.end() && at->start <= position ? at->end() : position;
}

std::int64_t RescueMap::firstUnreadIn(std::int64_t start, std::int64_t size) const {
    const auto at = std::upper_bound(unread_.begin(), unread_.end(), start,
                                     [](std::int64_t p, const Range& r) { return p < r.end(); });
    if (at == unread_.end() || at->start >= start + size) return start + size;
    return std::max(start, at->start);
}

// --- The map of a careful imaging ---

ImagingMap::ImagingMap(std::int64_t size) : size_(std::max<std::int64_t>(size, 0)) {
    // A disk of no bytes has no block at all, which blocksIn checks for before stepping back from
    // an iterator.
    if (size_ > 0) blocks_[0] = {0, size_, Status::nonTried};
}

// Starts from a map that is all nonTried and marks each block over it, so what the text leaves out
// past its last block keeps that status. Unlike RescueMap::parse, it requires the first block to
// start at 0.
tl::expected<ImagingMap, std::string> ImagingMap::parse(std::string_view text, std::int64_t size) {
    ImagingMap map(size);
    bool sawStatusLine = false;
    std::int64_t blocksEnd = 0;
    for (const auto& [lineNumber, parts] : linesOf(text)) {
        auto wrong = [&](const std::string& what) {
            return tl::unexpected("line " + std::to_string(lineNumber) + " " + what);
        };
        if (!sawStatusLine) {
            const auto position = number(parts[0]);
            if (parts.size() < 2 || parts.size() > 3 || !position || !isPhase(parts[1]) ||
                (parts.size() == 3 && !number(parts[2]))) {
                return wrong("is not the status line a rescue map starts with");
            }
            map.position = *position;
            const char phase = parts[1][0];
            // Phase has no value for filling or generating, so a map left in either goes on as
            // copying. The other characters are the enum's own values.
            map.phase = phase == 'F' || phase == 'G' ? Phase::copying : Phase(phase);
            // Capped while still 64 bits wide, so the conversion to int cannot lose anything. A
            // status line of two fields counts as pass 1.
            map.pass = parts.size() == 3 ? int(std::min<std::int64_t>(*number(parts[2]), 1000)) : 1;
            sawStatusLine = true;
            continue;
        }
        if (parts.size() != 3) return wrong("does not hold a position, a size and a status");
        const auto start = number(parts[0]);
        const auto length = number(parts[1]);
        if (!start || !length) return wrong("holds a position or size that is not a number");
        if (!isStatus(parts[2])) return wrong("holds a status that is none of ? * / - +");
        if (*start != blocksEnd)
            return wrong(
                "does not start where the block before it ends (blocks are not "
                "contiguous)");
        // *start equals blocksEnd, which earlier rounds kept within size, so the subtraction
        // cannot overflow.
        if (*length > size - *start)
            return wrong("runs past the end of the disk, which is " + std::to_string(size) +
                         " bytes");
        map.mark(*start, *length, Status(parts[2][0]));
        blocksEnd = *start + *length;
    }
    if (!sawStatusLine) return tl::unexpected(std::string("it holds no status line"));
    return map;
}

// Replaces the status of a range while keeping the blocks contiguous and merged. On a disk of 100
// untried bytes, mark(20, 30, finished) splits at 20 and 50 and leaves 0-20 "?", 20-50 "+", 50-100
// "?". A following mark(50, 10, finished) joins the block before it, giving 20-60 "+". An empty
// range changes nothing.
void ImagingMap::mark(std::int64_t start, std::int64_t size, Status status) {
    start = std::max<std::int64_t>(start, 0);
    const auto end = std::min(size_, start + std::max<std::int64_t>(size, 0));
    if (start >= end) return;
    // Splits the blocks at both edges, so that whole blocks lie between them.
    auto splitAt = [this](std::int64_t at) {
        if (at >= size_) return;
        // The block that holds at. The step back is valid because the blocks start at 0 and cover
        // the disk.
        auto found = std::prev(blocks_.upper_bound(at));
        if (found->first == at) return;
        auto& block = found->second;
        // Taken before block.size shrinks, because block.end() is worked out from it.
        const Block after{at, block.end() - at, block.status};
        block.size = at - block.start;
        blocks_[at] = after;
    };
    splitAt(start);
    splitAt(end);
    // After the splits, the blocks with keys in [start, end) are exactly those inside the range,
    // so erasing them cuts off nothing outside it.
    blocks_.erase(blocks_.lower_bound(start), blocks_.lower_bound(end));
    blocks_[start] = {start, end - start, status};
    // Neighbours of one status become one block.
    auto at = blocks_.find(start);
    if (at != blocks_.begin()) {
        auto before = std::prev(at);
        if (before->second.status == status) {
            // The earlier block grows, as its key is already the start of the joined one. at then
            // moves to it, so that the check of the block after works on the joined block.
            before->second.size += at->second.size;
            blocks_.erase(at);
            at = before;
        }
    }
    if (auto after = std::next(at); after != blocks_.end() && after->second.status == status) {
        at->second.size += after->second.size;
        blocks_.erase(after);
    }
}

std::vector<ImagingMap::Block> ImagingMap::blocksIn(std::int64_t start, std::int64_t size) const {
    std::vector<Block> found;
    const auto end = std::min(size_, start + size);
    if (start >= end || blocks_.empty()) return found;
    // Begins with the block holding start, which may itself begin earlier; the cut below trims it.
    for (auto at = std::prev(blocks_.upper_bound(std::max<std::int64_t>(start, 0)));
         at != blocks_.end() && at->first < end; ++at) {
        const auto from = std::max(start, at->second.start);
        const auto to = std::min(end, at->second.end());
        if (from < to) found.push_back({from, to - from, at->second.status});
    }
    return found;
}

std::int64_t ImagingMap::bytesWith(Status status) const {
    return bytesWith(status, 0, size_);
}

std::int64_t ImagingMap::bytesWith(Status status, std::int64_t start, std::int64_t size) const {
    std::int64_t count = 0;
    for (const auto& block : blocksIn(start, size)) {
        if (block.status == status) count += block.size;
    }
    return count;
}

std::string ImagingMap::text(std::string_view commandLine, std::time_t started,
                             std::time_t now) const {
    auto timeText = [](std::time_t when) {
        std::tm local{};
        ::localtime_r(&when, &local);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(buffer);
    };
    auto hex = [](std::int64_t value) {
        char buffer[24];
        // At least eight digits, more when needed: 1048576 becomes 0x00100000. number() reads this
        // form back.
        std::snprintf(buffer, sizeof buffer, "0x%08" PRIX64, std::uint64_t(value));
        return std::string(buffer);
    };
    std::string out = "# Mapfile. Created by Lumenor Rescue version " LUMENOR_VERSION "\n";
    out += "# Command line: " + std::string(commandLine) + "\n";
    out += "# Start time:   " + timeText(started) + "\n";
    out += "# Current time: " + timeText(now) + "\n";
    // These lines are for people; both parsers drop them as comments. The phase that parse takes
    // back is the character in the status line below.
    switch (phase) {
        case Phase::copying:
            out += "# Copying non-tried blocks... Pass " + std::to_string(pass) + "\n";
            break;
        case Phase::trimming:
            out += "# Trimming failed blocks...\n";
            break;
        case Phase::scraping:
            out += "# Scraping failed blocks...\n";
            break;
        case Phase::retrying:
            out += "# Retrying bad sectors... Retry " + std::to_string(pass) + "\n";
            break;
        case Phase::finished:
            out += "# Finished\n";
            break;
    }
    out += "# current_pos  current_status  current_pass\n";
    // The enum values are the status line's own characters, so the casts to char write them
    // directly. Position, phase and pass come back through parse when a run goes on from this
    // text.
    out += hex(position) + "     " + char(phase) + "               " + std::to_string(pass) + "\n";
    out += "#      pos        size  status\n";
    // The map is ordered by start, so the blocks come out contiguous from 0, as parse demands.
    for (const auto& [start, block] : blocks_)
        out += hex(block.start) + "  " + hex(block.size) + "  " + char(block.status) + "\n";
    return out;
}

}  // namespace lumenor::image
