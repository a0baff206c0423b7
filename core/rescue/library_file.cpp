// The library file for other music players, written in one pass.
#include "core/rescue/library_file.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "core/history/history_time.hpp"
#include "core/io/device_file.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/rescue/naming.hpp"

namespace lumenor::library_file {
namespace {

// FNV-1a: a stable 64-bit id from a text, the same on every run and machine.
std::uint64_t stableID(std::string_view text) {
    // These are the standard 64-bit FNV constants. The ids end up in the written file, so another
    // constant or another order of the two steps would give the same device new ids.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and
        // the id would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Fills from the right, four bits at a time, so there are always 16 digits with leading zeros: 255
// gives "00000000000000FF".
std::string hex16(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// Appends a UTF-8 sequence starting at text[i] when it is one XML 1.0 can hold; returns its
// length, and says through leftOut when it was left out.
std::size_t appendXMLCharacter(std::string_view text, std::size_t i, std::string& out,
                               bool& leftOut) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Tab, line feed and carriage return are the only characters below 0x20 that XML
                // 1.0 allows.
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    leftOut = true;
                } else {
                    out += static_cast<char>(c);
                }
        }
        return 1;
    }
    // The lead byte tells the length: 0xE2 gives 3. A stray continuation byte such as 0x82 gives
    // 1, which the next line turns down.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The length is checked against the end of the text before the loop reads any following byte.
    bool whole = length > 1 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
        whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // Only one byte is passed over, so the next one is tried as a fresh start: in E2 28 the E2 is
    // dropped and the "(" is kept.
    if (!whole) {  // not UTF-8: nothing XML can hold
        leftOut = true;
        return 1;
    }
    // The mask keeps the lead byte's payload bits, 0x0F for a length of 3. E2 82 AC runs 0x2,
    // 0x82, 0x20AC, the euro sign.
    std::uint32_t code = c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Leaves out the surrogates, U+FFFE and U+FFFF. The floor of 0x80 also refuses an ASCII
    // character spelled with more bytes than it needs, such as C0 BC for "<", which would
    // otherwise get past the escaping above.
    const bool allowed = (code >= 0x80 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                         (code >= 0x10000 && code <= 0x10FFFF);
    if (allowed) {
        out.append(text.substr(i, length));
    } else {
        leftOut = true;
    }
    return length;
}

// "YYYY-MM-DDTHH:MM:SSZ" of a Unix time, from the civil calendar (no time-zone lookups); empty
// for a year past 9999 or before 1.
std::string utcText(std::int64_t unixSeconds) {
    std::int64_t days = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1, days 0
    // and rest -1 become day -1 and 86399, which is 1969-12-31 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    history::civilFromDays(days, year, month, day);
    // Must come before the digits are written: put() has room for four year digits and cannot show
    // a sign.
    if (year < 1 || year > 9999) return {};
    std::array<char, 20> text{};
    // Writes from the last digit back and pads with zeros: 7 in a width of 2 gives "07". Digits
    // beyond the width would be lost.
    auto put = [&text](std::size_t at, std::int64_t value, std::size_t width) {
        for (std::size_t k = 0; k < width; ++k) {
            text[at + width - 1 - k] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, rest / 3600, 2);
    text[13] = ':';
    put(14, rest / 60 % 60, 2);
    text[16] = ':';
    put(17, rest % 60, 2);
    text[19] = 'Z';
    return std::string(text.data(), text.size());
}

// A path's UTF-8 bytes, percent-encoded except unreserved characters and "/"; runs of them are
// copied whole.
void appendEncoded(std::string_view path, std::string& url) {
    // A space becomes %20 and a two-byte letter such as "é" becomes %C3%A9. "%" is itself encoded,
    // as %25, so a path that is already encoded must not be passed in.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto unreserved = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    };
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t run = i;
        while (run < path.size() && unreserved(static_cast<unsigned char>(path[run]))) ++run;
        url.append(path.data() + i, run - i);
        // The path ended within a run, so there is no byte left to escape; reading path[run] would
        // go past the end.
        if (run == path.size()) break;
        const auto c = static_cast<unsigned char>(path[run]);
        const char escaped[3] = {'%', kDigits[c >> 4], kDigits[c & 0xF]};
        url.append(escaped, 3);
        i = run + 1;
    }
}

// The property list as the old iTunes wrote it: one tab per level, one key a line.
class PlistWriter {
public:
    // Keeps a reference and only appends, so the string must outlive the writer, and its owner may
    // add text of its own between calls.
    explicit PlistWriter(std::string& out) : out_(out) {}

    void text(std::string_view value) {
        // Runs of plain printable ASCII, the most of any name, are copied whole.
        std::size_t i = 0;
        while (i < value.size()) {
            std::size_t run = i;
            while (run < value.size() && plain(value[run])) ++run;
            out_.append(value.data() + i, run - i);
            if (run == value.size()) break;
            // At least 1 is returned, even for a byte that is left out, so the loop always moves
            // on. leftOut_ is only ever set, never cleared.
            i = run + appendXMLCharacter(value, run, out_, leftOut_);
        }
    }
    void indent() { out_.append(static_cast<std::size_t>(depth_), '\t'); }
    // The keys are the format's own names, which need no escaping.
    void key(std::string_view name) {
        indent();
        out_ += "<key>";
        out_ += name;
        out_ += "</key>";
    }
    void number(std::int64_t value) {
        // Room for any 64-bit value: the longest, with its sign, takes 20 characters.
        std::array<char, 24> digits{};
        const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        out_.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    void integer(std::string_view name, std::int64_t value) {
        key(name);
        out_ += "<integer>";
        number(value);
        out_ += "</integer>\n";
    }
    // An absent value leaves out the whole key, while a 0 that is there is written.
    void integer(std::string_view name, const std::optional<std::int64_t>& value) {
        if (value) integer(name, *value);
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        out_ += "<string>";
        text(value);
        out_ += "</string>\n";
    }
    // An empty text is treated like an absent one, so no empty string element is written.
    void maybe(std::string_view name, const std::optional<std::string>& value) {
        if (value && !value->empty()) string(name, *value);
    }
    // Booleans are written only when true: some importers take any key that is there for true.
    void flag(std::string_view name, bool value) {
        if (!value) return;
        key(name);
        out_ += "<true/>\n";
    }
    void falseFlag(std::string_view name) {
        key(name);
        out_ += "<false/>\n";
    }
    void date(std::string_view name, std::optional<std::int64_t> unixSeconds) {
        if (!unixSeconds) return;
        const auto formatted = utcText(*unixSeconds);
        // Tested before the key goes out, because a key without a value would break the pairing
        // the property list relies on.
        if (formatted.empty()) return;
        key(name);
        out_ += "<date>";
        out_ += formatted;
        out_ += "</date>\n";
    }
    // The file URL of the path under root, written straight into the text.
    // rootURL is the root's URL, "file://localhost/…/", already encoded.
    void location(std::string_view name, std::string_view rootURL, std::string_view relative) {
        // The encoded path holds only unreserved characters, "/", "%" and hex digits, none of
        // which XML needs escaped, so it bypasses text().
        key(name);
        out_ += "<string>";
        out_ += rootURL;
        appendEncoded(relative, out_);
        out_ += "</string>\n";
    }
    // open() and close() must be paired with the same element. The depth goes up after the opening
    // tag and down before the closing one, so both stand at the same indent.
    void open(std::string_view element) {
        indent();
        out_ += '<';
        out_ += element;
        out_ += ">\n";
        ++depth_;
    }
    void close(std::string_view element) {
        --depth_;
        indent();
        out_ += "</";
        out_ += element;
        out_ += ">\n";
    }
    // Nothing is escaped here, so it is only for markup and text known to need no escaping.
    void raw(std::string_view text) { out_ += text; }
    void keyLine(std::string_view name) {
        key(name);
        out_ += '\n';
    }
    bool leftOut() const { return leftOut_; }

private:
    // Must turn down every character that appendXMLCharacter would change or leave out. Tabs and
    // line breaks also take the slower way, but come through unchanged.
    static bool plain(char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '&' && c != '<' && c != '>' && c != '"';
    }
    std::string& out_;
    int depth_ = 0;
    bool leftOut_ = false;
};

// The file's kind, as the old iTunes named it, by the copy's extension.
std::string_view kindOf(const IPodDeviceCatalogTrack& track) {
    // The leading dot, if there is one, is removed so that the table matches either form. An
    // unknown extension gives an empty text, and writeTrack then leaves out "Kind".
    auto extension = lowercasedExtension(track);
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"mp3", "MPEG audio file"},
        {"m4a", "AAC audio file"},
        {"aac", "AAC audio file"},
        {"m4b", "AAC audio book file"},
        {"m4p", "Protected AAC audio file"},
        {"wav", "WAV audio file"},
        {"aif", "AIFF audio file"},
        {"aiff", "AIFF audio file"},
        {"aa", "Audible file"},
        {"m4v", "MPEG-4 video file"},
        {"mp4", "MPEG-4 video file"},
        {"mov", "QuickTime movie file"},
    };
    for (const auto& [known, kind] : kKinds) {
        if (extension == known) return kind;
    }
    return {};
}

// Writes one entry of the "Tracks" dictionary: the track's id as the key, then its own dictionary.
// entry.track must not be null, which libraryText checks before calling. Missing values are left
// out by the writer's own methods, so the lines below need no tests for them. The clock is passed
// in so that one serves all tracks.
void writeTrack(PlistWriter& plist, const LibraryInput& input, std::string_view root,
                const LibraryTrack& entry, history::DeviceClock& local) {
    const auto& track = *entry.track;
    const auto& library = track.library;
    const auto* history = track.history ? &*track.history : nullptr;
    plist.indent();
    plist.raw("<key>");
    plist.number(track.itunesTrackID);
    plist.raw("</key>\n");
    plist.open("dict");
    plist.integer("Track ID", track.itunesTrackID);
    plist.maybe("Name", track.title);
    plist.maybe("Artist", track.artist);
    plist.maybe("Album Artist", library.albumArtist);
    plist.maybe("Composer", library.composer);
    plist.maybe("Album", track.album);
    plist.maybe("Grouping", library.grouping);
    plist.maybe("Genre", library.genre);
    if (const auto kind = kindOf(track); !kind.empty()) plist.string("Kind", kind);
    plist.integer("Size", entry.size);
    plist.integer("Total Time", track.durationMs);
    plist.integer("Disc Number", track.discNumber);
    plist.integer("Disc Count", library.discCount);
    plist.integer("Track Number", track.trackNumber);
    plist.integer("Track Count", library.trackCount);
    plist.integer("Year", library.year);
    plist.integer("BPM", library.bpm);
    plist.date("Date Modified", library.dateModified);
    if (history != nullptr) plist.date("Date Added", history->dateAdded);
    plist.integer("Bit Rate", track.bitrateKbps);
    plist.integer("Sample Rate", library.sampleRate);
    plist.maybe("Comments", library.comment);
    if (history != nullptr) {
        plist.integer("Play Count", history->playCount);
        if (history->lastPlayed) {
            // The old iTunes' "Play Date": local wall-clock seconds since 1904.
            plist.integer("Play Date", local.toMacTime(*history->lastPlayed));
            plist.date("Play Date UTC", history->lastPlayed);
        }
        plist.integer("Skip Count", history->skipCount);
        plist.date("Skip Date", history->lastSkipped);
        plist.integer("Rating", history->rating);
    }
    plist.flag("Compilation", library.compilation);
    // Either the track's id is itself the lasting one, or the database's separate id is used if
    // there is one; with neither, the key is left out. An id of 26 is written as
    // "000000000000001A".
    if (input.idIsPersistent) {
        plist.string("Persistent ID", hex16(static_cast<std::uint64_t>(track.itunesTrackID)));
    } else if (track.databaseID) {
        plist.string("Persistent ID", hex16(*track.databaseID));
    }
    plist.string("Track Type", "File");
    plist.flag("Podcast", track.isPodcast());
    plist.flag("Has Video", track.isVideo());
    plist.flag("Movie", track.mediaKind() == MediaKind::movie);
    plist.flag("TV Show", track.isTVShow());
    plist.flag("Music Video", track.mediaKind() == MediaKind::musicVideo);
    // The position is written only for audiobooks and podcasts; a bookmark on any other track is
    // not carried over.
    const bool bookmarks = track.isAudiobook() || track.isPodcast();
    if (bookmarks && history != nullptr && history->bookmarkMs) {
        plist.flag("Bookmarkable", true);
        plist.integer("Bookmark", history->bookmarkMs);
    }
    if (track.isTVShow()) {
        plist.maybe("Series", track.showName);
        plist.integer("Season", track.seasonNumber);
        // The episode goes out twice, once as text and once as a number.
        if (track.episodeNumber) {
            plist.string("Episode", std::to_string(*track.episodeNumber));
            plist.integer("Episode Order", track.episodeNumber);
        }
    }
    plist.location("Location", root, entry.relativePath);
    plist.close("dict");
}

// items must hold only ids already written under "Tracks", since nothing is checked here; the
// caller filters them. An empty list leaves out "Playlist Items" altogether.
void writePlaylist(PlistWriter& plist, std::string_view name, std::int64_t id,
                   std::optional<std::string> persistentID, const std::vector<std::int64_t>& items,
                   std::initializer_list<std::string_view> flags, bool visible = true) {
    plist.open("dict");
    // Name first: one importer reads the name only there.
    plist.string("Name", name);
    for (const auto flag : flags) plist.flag(flag, true);
    plist.integer("Playlist ID", id);
    plist.maybe("Playlist Persistent ID", persistentID);
    // Visible is the one key written false: it is what hides the master playlist.
    if (!visible) plist.falseFlag("Visible");
    plist.flag("All Items", true);
    if (!items.empty()) {
        plist.keyLine("Playlist Items");
        plist.open("array");
        for (const auto member : items) {
            plist.open("dict");
            plist.integer("Track ID", member);
            plist.close("dict");
        }
        plist.close("array");
    }
    plist.close("dict");
}

}  // namespace

std::string fileURL(std::string_view absolutePath) {
    std::string url = "file://localhost";
    url.reserve(url.size() + absolutePath.size() + 16);
    appendEncoded(absolutePath, url);
    return url;
}

// Builds the whole text in memory and writes no file. The tracks come first, because that pass
// collects the ids which the playlists may name and the largest id, after which the playlists are
// numbered.
LibraryText libraryText(const LibraryInput& input) {
    LibraryText made;
    auto& out = made.text;
    // An estimate that spares most of the regrowth in a large library; a longer text still grows
    // as needed.
    out.reserve(256 + input.tracks.size() * 1100);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    PlistWriter plist(out);
    plist.open("dict");
    plist.integer("Major Version", 1);
    plist.integer("Minor Version", 1);
    plist.string("Application Version", "12.13.0.9");
    plist.date("Date", input.now);
    plist.integer("Features", 5);
    plist.flag("Show Content Ratings", true);
    auto folder = input.destination.lexically_normal().string();
    // Exactly one "/" is wanted at the end, whether or not the destination came with one.
    if (folder.empty() || folder.back() != '/') folder += '/';
    plist.string("Music Folder", fileURL(folder));
    const auto libraryID = stableID("library:" + input.deviceIdentity);
    plist.string("Library Persistent ID", hex16(libraryID));
    // oursFrom looks for this very element near the start of the file, so it must stay ahead of
    // "Tracks", whose length has no bound.
    plist.string(kSourceKey, input.deviceIdentity);

    // Each track once, by its id; the playlists name only those.
    std::unordered_set<std::int64_t> written;
    written.reserve(input.tracks.size());
    std::vector<std::int64_t> order;
    order.reserve(input.tracks.size());
    std::int64_t largestID = 0;
    plist.keyLine("Tracks");
    plist.open("dict");
    auto root = input.destination.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Ends in one "/", so relative paths can be joined straight on. The loop above leaves "/"
    // itself alone, and the test here keeps it from becoming "//".
    const auto rootURL = fileURL(root == "/" ? root : root + "/");
    history::DeviceClock local;
    for (const auto& entry : input.tracks) {
        // The null test comes first because the insert reads the track. When an id comes twice,
        // the first entry is kept.
        if (entry.track == nullptr || !written.insert(entry.track->itunesTrackID).second) continue;
        writeTrack(plist, input, rootURL, entry, local);
        // Keeps the order of the input, which the set does not; the master playlist lists the
        // tracks in this order.
        order.push_back(entry.track->itunesTrackID);
        largestID = std::max(largestID, entry.track->itunesTrackID);
    }
    plist.close("dict");
    made.trackCount = static_cast<std::int64_t>(order.size());

    plist.keyLine("Playlists");
    plist.open("array");
    // Playlist ids follow the track ids, so that no id names two things.
    std::int64_t nextID = largestID + 1;
    // With 500 as the largest track id, the master playlist gets 501 and the next one written 502.
    // The prefix "master:" keeps its hash apart from the library's own id, which is made from the
    // same identity.
    writePlaylist(plist, "Library", nextID++, hex16(stableID("master:" + input.deviceIdentity)),
                  order, {"Master"}, false);
    // Stands in for a null list. It is a named object, so the loop can refer to either list
    // without copying one.
    static const std::vector<IPodDeviceCatalogPlaylist> kNone;
    for (const auto& playlist : input.playlists != nullptr ? *input.playlists : kNone) {
        if (playlist.isMasterPlaylist) continue;
        // A copy, because the input is const and must not be reordered. The sort is stable, so
        // items with equal positions keep their order.
        auto entries = playlist.items;
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.position < b.position; });
        std::vector<std::int64_t> items;
        for (const auto& item : entries) {
            // Drops items whose track is not in the file, since they would point at nothing. A
            // track listed twice in the playlist stays twice.
            if (written.contains(item.itunesTrackID)) items.push_back(item.itunesTrackID);
        }
        if (items.empty() && !playlist.isPodcastsPlaylist) continue;  // as its M3U would be
        const auto trimmed = playlist.name.value_or("");
        // A playlist without a name is numbered from its index, which is raised by one: index 2
        // gives "Playlist 3".
        const auto name =
            trimmed.empty() ? "Playlist " + std::to_string(playlist.index + 1) : trimmed;
        std::optional<std::string> persistent;
        if (playlist.persistentPlaylistID) {
            std::uint64_t parsed = 0;
            bool numeric = !playlist.persistentPlaylistID->empty();
            for (const char c : *playlist.persistentPlaylistID) {
                numeric = numeric && c >= '0' && c <= '9';
                // Runs on past a character that is no digit, where the sum means nothing; numeric
                // is false by then and the sum is not used. The arithmetic is unsigned, so a
                // number too long for 64 bits wraps around.
                parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // A decimal id is rewritten in hex, "255" as "00000000000000FF"; any other text is
            // hashed, which gives the same id on each run.
            persistent = hex16(numeric ? parsed : stableID(*playlist.persistentPlaylistID));
        }
        if (playlist.isPodcastsPlaylist) {
            writePlaylist(plist, name, nextID++, persistent, items, {"Podcasts"});
        } else {
            writePlaylist(plist, name, nextID++, persistent, items, {});
        }
    }
    plist.close("array");
    plist.close("dict");
    out += "</plist>\n";
    // Read only after the last text has gone through the writer, so it covers the names of tracks
    // and playlists alike.
    made.leftOutCharacters = plist.leftOut();
    return made;
}

namespace {

// Whether the file at path is a library file of ours from the device named: a regular file (not
// a link) whose opening names it under our key.
bool oursFrom(const std::filesystem::path& path, const std::string& identity) {
    std::error_code ec;
    // The status is taken of the path itself, so a link is refused even when it leads to one of
    // our files. Whatever fails here or below gives false, and the caller then moves on to another
    // name instead of replacing the file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
    auto file = DeviceFile::open(path, {.nonBlocking = true});
    if (!file) return false;
    // The opening is enough, because the key is written ahead of the tracks. The text is cut to
    // what was read, as a file may be shorter.
    std::string head(8192, '\0');
    auto read =
        file->readFully(std::span(reinterpret_cast<std::uint8_t*>(head.data()), head.size()), 0);
    if (!read) return false;
    head.resize(*read);
    std::string expected;
    // Built by the same writer, so an identity with "&" is looked for as "&amp;", just as it was
    // written. The writer starts at depth 0 and adds no tabs, so the element is found at whatever
    // indent it has in the file.
    PlistWriter plist(expected);
    plist.string(kSourceKey, identity);
    return head.find(expected) != std::string::npos;
}

}  // namespace

// Writes the library under the first name that is free or already holds this device's library, so
// a second run replaces its own file and leaves other files alone.
tl::expected<Written, RescueCopyError> writeLibraryFile(const LibraryInput& input) {
    if (auto reached = item_copy::ensureDestinationFolder(input.destination, input.destination);
        !reached) {
        return tl::unexpected(reached.error());
    }
    const auto made = libraryText(input);
    // Cuts the four characters of ".xml", which the loop puts back after the number; kFileName
    // must therefore end in it.
    const std::string stem(kFileName.substr(0, kFileName.size() - 4));
    for (int n = 1;; ++n) {
        const auto name =
            n == 1 ? std::string(kFileName) : stem + " (" + std::to_string(n) + ").xml";
        const auto target = input.destination / name;
        std::error_code ec;
        const auto there = std::filesystem::symlink_status(target, ec);
        // A link that leads nowhere counts as taken, since the link itself is what is looked at;
        // oursFrom then refuses it and the next number is tried.
        const bool free = !std::filesystem::exists(there);
        if (!free && !oursFrom(target, input.deviceIdentity)) continue;  // someone else's
        // Another program may create the file after the check above, so a name found free goes
        // through the writer that does not replace. Only a file recognized as ours is replaced.
        auto written = free ? item_copy::writeFileNoReplace(target, made.text)
                            : item_copy::writeFileReplacing(target, made.text);
        // A failed write ends the search; no further name is tried.
        if (!written) return tl::unexpected(written.error());
        // Gives back the name really used, which may carry a number.
        return Written{name, made.trackCount, made.leftOutCharacters};
    }
}

}  // namespace lumenor::library_file
