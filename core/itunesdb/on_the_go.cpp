// The On-The-Go playlist files.
#include "core/itunesdb/on_the_go.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "core/io/byte_reader.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

// Finds the On-The-Go files on a volume, decodes each into track indices and appends the lists to
// a catalog as playlists. addOnTheGoPlaylists drives the work: onTheGoFiles supplies the names in
// order, parseOnTheGo checks and decodes the bytes of each file, and the indices are then looked
// up in catalog.tracks. The catalog must therefore already hold its tracks, in the order of the
// database's records. A file that cannot be read or decoded adds a note and the next one is tried.
constexpr std::int64_t kMinimumHeaderLength = 16;
constexpr std::int64_t kEntryLength = 4;
// Far beyond any list a device makes (a few thousand tracks).
constexpr std::size_t kMaximumFileSize = 16u << 20;
constexpr const char* kITunesFolder = "iPod_Control/iTunes";

std::string entries(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

// The number of an On-The-Go file's name: 0 for "OTGPlaylistInfo", n for "OTGPlaylistInfo_n"; -1
// for any other name. Letter case is the file system's affair.
std::int64_t onTheGoNumber(const std::string& name) {
    constexpr std::string_view kBase = "otgplaylistinfo";
    const auto lower = text::toLower(name);
    if (lower == kBase) return 0;
    // The length test demands the underscore and at least one character after it, and it runs
    // before the underscore is looked up. "OTGPlaylistInfo_" has 16 characters where 17 are needed
    // and is refused.
    if (!lower.starts_with(kBase) || lower.size() < kBase.size() + 2 || lower[kBase.size()] != '_')
        return -1;
    const auto digits = std::string_view(lower).substr(kBase.size() + 1);
    std::int64_t number = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The digits must reach the end of the name: "OTGPlaylistInfo_2.bak" stops at the dot and is
    // refused. So are a number too large for 64 bits and "_0", since 0 stands for the plain name.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || number <= 0)
        return -1;
    return number;
}

}  // namespace

OnTheGoList parseOnTheGo(std::span<const std::uint8_t> bytes, std::int64_t trackCount,
                         const std::string& fileName) {
    OnTheGoList list;
    const bytes::ByteReader r(bytes);
    // The 16 bytes cover the tag and the three numbers read below, so none of those reads can run
    // past the end.
    if (!r.fits(0, kMinimumHeaderLength) || !r.tagIs(0, "mhpo")) {
        list.notes.push_back(fileName + " is not an On-The-Go playlist file; it was not read.");
        return list;
    }
    const auto headerLength = r.uint32LE(4);
    const auto entryLength = r.uint32LE(8);
    const auto declared = r.uint32LE(12);
    // The entries start where the header says it ends, so that length must cover the fixed fields
    // and lie within the file. This also keeps the subtraction below from going negative.
    if (headerLength < kMinimumHeaderLength || headerLength > r.size()) {
        list.notes.push_back(fileName + " has a header of " + std::to_string(headerLength) +
                             " bytes in a file of " + std::to_string(r.size()) +
                             "; it was not read.");
        return list;
    }
    if (entryLength != kEntryLength) {
        list.notes.push_back(fileName + " has entries of " + std::to_string(entryLength) +
                             " bytes where 4 are expected; it was not read.");
        return list;
    }
    // The division drops an incomplete last entry. A 54-byte file with a 20-byte header has room
    // for (54 - 20) / 4 = 8 entries; if it declares 10, 8 are read and the note says so.
    const auto whole = (r.size() - headerLength) / kEntryLength;
    // Taking the smaller number bounds both the loop and the reservation by the file's real size,
    // whatever count it declares. Bytes beyond the declared entries are ignored.
    const auto readable = std::min(declared, whole);
    if (readable < declared) {
        list.notes.push_back(fileName + " ends after " + std::to_string(readable) + " of its " +
                             entries(declared) + "; the rest of the list is not known.");
    }
    std::int64_t pastTheEnd = 0;
    list.indices.reserve(static_cast<std::size_t>(readable));
    for (std::int64_t i = 0; i < readable; ++i) {
        const auto index = r.uint32LE(headerLength + i * kEntryLength);
        // With 3 tracks the indices 0 to 2 are kept. addOnTheGoPlaylists uses the kept ones to
        // index the track vector without a further check, so this test must stay.
        if (index >= trackCount) {
            ++pastTheEnd;
            continue;
        }
        list.indices.push_back(index);
    }
    if (pastTheEnd > 0) {
        list.notes.push_back(fileName + " has " + entries(pastTheEnd) + " past the database's " +
                             std::to_string(trackCount) + (trackCount == 1 ? " track" : " tracks") +
                             "; they were left out.");
    }
    return list;
}

std::vector<std::string> onTheGoFiles(const Volume& volume) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    volume.forEachEntry(kITunesFolder, [&found](const DeviceFolderEntry& entry) {
        const auto number = onTheGoNumber(entry.name);
        if (number >= 0 && entry.type == std::filesystem::file_type::regular)
            found.emplace_back(number, entry.name);
        // The result turns false once 1000 names are held.
        return found.size() < 1000;
    });
    // Sorting the pairs compares numbers first, so _2 comes before _10, which sorting by name
    // would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [number, name] : found) names.push_back(std::move(name));
    return names;
}

void addOnTheGoPlaylists(IPodDeviceCatalogReadResult& catalog, const Volume& volume) {
    const auto files = onTheGoFiles(volume);
    if (files.empty()) return;
    // Indices count track records, so one lost record shifts the ones after it: without the record
    // at index 4, index 5 would name the track that used to be at 6. Damage that leaves the track
    // counts equal does not stop the lists from being read.
    if (catalog.damage && catalog.damage->readTracks < catalog.damage->declaredTracks) {
        catalog.notes.push_back(
            "The damaged database lost track records, so the On-The-Go playlists cannot be "
            "matched to tracks; they were not read.");
        return;
    }
    const auto trackCount = static_cast<std::int64_t>(catalog.tracks.size());
    // Counts the lists added, not the files. If the plain file is empty and "OTGPlaylistInfo_1"
    // holds tracks, that list becomes "On-The-Go 1".
    std::int64_t number = 0;
    for (const auto& name : files) {
        auto file = volume.open(std::filesystem::path(kITunesFolder) / name, {.nonBlocking = true});
        // The 0 is only a filler for a file that did open; the next line replaces it with the
        // outcome of the read.
        tl::expected<std::string, int> bytes = tl::unexpected(file ? 0 : file.error());
        if (file) bytes = file->readWhole(kMaximumFileSize);
        if (!bytes) {
            catalog.notes.push_back(name + " could not be read (" + deviceErrorText(bytes.error()) +
                                    "); the On-The-Go playlist it holds is not known.");
            continue;
        }
        auto list = parseOnTheGo(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
            trackCount, name);
        // Notes are taken over before the empty check, so a file that yields no list still leaves
        // its explanation.
        catalog.notes.insert(catalog.notes.end(), list.notes.begin(), list.notes.end());
        if (list.indices.empty()) continue;
        IPodDeviceCatalogPlaylist playlist;
        // Continues the numbering after the playlists already in the catalog.
        playlist.index = static_cast<std::int64_t>(catalog.playlists.size());
        playlist.name = "On-The-Go " + std::to_string(++number);
        playlist.isOnTheGo = true;
        std::unordered_map<std::int64_t, std::int64_t> occurrences;
        for (const auto index : list.indices) {
            const auto id = catalog.tracks[static_cast<std::size_t>(index)].itunesTrackID;
            playlist.items.push_back(
                {id, occurrences[id]++, static_cast<std::int64_t>(playlist.items.size())});
        }
        catalog.playlists.push_back(std::move(playlist));
    }
}

}  // namespace lumenor
