// The tolerant walk of a damaged iTunesDB.
#include "core/itunesdb/damaged_reader.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/itunesdb/compressed_container.hpp"
#include "core/itunesdb/itunesdb_reader.hpp"
#include "core/itunesdb/playlist_report.hpp"
#include "core/itunesdb/track_metadata.hpp"
#include "core/itunesdb/walk.hpp"

namespace lumenor {
namespace {

namespace reason {
// The texts a skipped region carries as its reason, beside its offset and length. databaseCutShort
// and expansionCutShort are the two whose region starts at the end of the image instead of inside
// it.
constexpr const char* databaseCutShort = "The database ends before its declared length.";
constexpr const char* expansionCutShort =
    "The compressed database could not be expanded past this point.";
constexpr const char* rootHeader = "The database header is damaged.";
constexpr const char* sectionHeader = "A section header is damaged.";
constexpr const char* listHeader = "A list header is damaged.";
constexpr const char* trackRecord = "A track record is damaged.";
constexpr const char* trackString = "A text of a track record is damaged.";
constexpr const char* playlist = "A playlist record is damaged.";
constexpr const char* playlistItem = "A playlist entry is damaged.";
constexpr const char* otherSection = "A section could not be walked.";
}  // namespace reason

// One top-level section as the walk will use it. end is not always offset plus the stored length:
// when that length cannot be right, it is the next section header or the root's end. walk() also
// builds one by hand with headerLength 0 for a stretch that has no section header, so that its
// payload starts at offset itself.
struct Section {
    std::int64_t offset = 0;
    std::int64_t headerLength = 0;
    std::int64_t end = 0;  // clamped to the root's end
    std::int64_t datasetType = 0;
};

// Drops the entries whose track was not read, then numbers the rest as the strict read does:
// position in the list, and the how-many-th occurrence of its track.
void keepKnownItems(IPodDeviceCatalogPlaylist& playlist, const TrackIDSet& known) {
    auto& items = playlist.items;
    // remove_if keeps the survivors in their order, which the numbering below depends on.
    items.erase(
        std::remove_if(items.begin(), items.end(),
                       [&](const auto& item) { return !known.contains(item.itunesTrackID); }),
        items.end());
    std::unordered_map<std::int64_t, std::int64_t> running;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].position = static_cast<std::int64_t>(i);
        // The count starts at 1, since the map creates a missing entry as 0 before the increment.
        // Entries for tracks 7, 9, 7 with 9 unknown become positions 0 and 1 with occurrences 1
        // and 2.
        items[i].occurrenceIndex = ++running[items[i].itunesTrackID];
    }
}

// Walks one image a single time and leaves the outcome in its public fields, which
// assembleTolerant then moves out. topLevelSections splits the image into sections and orphans;
// tracks are read from them first, and playlists after that, because playlist entries are kept or
// dropped by the track ids found. Each walker has the same shape: read the record at the cursor if
// it checks out, otherwise search for the next plausible header of the same kind, report the bytes
// in between and go on from there. The image is borrowed and must outlive the walk.
class TolerantWalk {
public:
    explicit TolerantWalk(ByteView image)
        : image_(image),
          size_(static_cast<std::int64_t>(image.size())),
          text_(reinterpret_cast<const char*>(image.data()), image.size()) {}

    // What the walk produces. The caller may add a region of its own before walk(), which sorts it
    // in with the others.
    std::vector<CatalogSkippedRegion> regions;
    std::int64_t databaseVersion = 0;
    // The sum of the counts in the readable track-list headers. A damaged list header adds
    // nothing, so this can be lower than the number of tracks read.
    std::int64_t declaredTracks = 0;
    std::vector<ITunesDBTrackPromotedMetadata> tracks;
    std::vector<IPodDeviceCatalogPlaylist> playlists;

    // False when nothing could be walked: no root header and no section header anywhere.
    bool walk() {
        auto sections = topLevelSections();
        if (!sections) return false;
        bool trackList = false;
        // All track lists come before any playlist, whatever order the sections have in the file:
        // a playlist section placed ahead of the tracks would otherwise find no known ids and lose
        // its entries.
        for (const auto& section : *sections) {
            if (section.datasetType != 1) continue;
            walkTracks(section, reason::listHeader);
            trackList = true;
        }
        // Without a track-list section (its header was lost with the root's, say), the stretches
        // no section header claimed are searched for track records instead.
        for (const auto& orphan : orphans_) {
            if (trackList) {
                skip(orphan.offset, orphan.end, orphan.why);
            } else {
                walkTracks({orphan.offset, 0, orphan.end, 1}, orphan.why);
            }
        }
        // Complete only at this point, after the orphans too, since they may have supplied the
        // tracks.
        TrackIDSet known;
        known.reserve(tracks.size());
        for (const auto& track : tracks) known.insert(track.trackId);
        for (const auto& section : *sections) {
            if (section.datasetType == 2) walkPlaylists(section, known);
            if (section.datasetType == 3 || section.datasetType == 4) checkOtherSection(section);
        }
        // Regions were added section by section and orphans after the track lists, so they are not
        // yet in file order.
        std::sort(regions.begin(), regions.end(),
                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
        return true;
    }

    // Records a passed-over stretch as offset and length. An empty stretch is dropped, so callers
    // can pass the result of next() without testing whether the search moved at all.
    // buildDamagedITunesDBCatalog adds its zero-length region to the vector directly for that
    // reason.
    void skip(std::int64_t from, std::int64_t to, const char* why) {
        if (to > from) regions.push_back({from, to - from, why});
    }

private:
    // The offset of the next occurrence of tag in [from, end) whose 12 header bytes lie inside
    // end and pass plausible(); end when there is none.
    template <typename Plausible>
    std::int64_t next(std::string_view tag, std::int64_t from, std::int64_t end,
                      Plausible plausible) const {
        while (from + 12 <= end) {
            // The search covers the whole image, not only the part up to end, so a hit beyond end
            // has to be turned away below. A tag can also turn up by chance inside a text or a
            // number, which is why plausible() decides and the search goes on one byte later when
            // it refuses.
            const auto found = text_.find(tag, static_cast<std::size_t>(from));
            if (found == std::string_view::npos) return end;
            const auto at = static_cast<std::int64_t>(found);
            if (at + 12 > end) return end;
            if (plausible(at)) return at;
            from = at + 1;
        }
        return end;
    }

    // header length >= minimumHeader, total length >= header length, and the chunk fits in end.
    bool fits(std::int64_t at, std::int64_t end, std::int64_t minimumHeader) const {
        // The first check keeps the two length reads below inside the image. An accepted total is
        // at least minimumHeader, so a cursor that steps over the chunk moves forward. At 100 with
        // end 400, a header of 48 and a total of 300 fit exactly, while a total of 301 does not.
        if (at < 0 || at + 12 > end || end > size_) return false;
        const auto h = chunk::u32At(image_, at + 4);
        const auto t = chunk::u32At(image_, at + 8);
        return h >= minimumHeader && t >= h && t <= end - at;
    }

    // Splits the root's range into sections, and puts the stretches between them into orphans_.
    // Gives nullopt only when the root header is unusable and no section header is found either.
    // With a usable root header the list may be empty, and the whole payload is then an orphan for
    // walk() to search.
    std::optional<std::vector<Section>> topLevelSections() {
        std::int64_t rootEnd = size_;
        std::int64_t cursor = 0;
        bool rootRead = false;
        // The two lengths of the root are judged separately: a usable header length places the
        // cursor, a usable total sets rootEnd. Either can be accepted while the other is refused,
        // and rootEnd stays at the end of the image when the total is refused.
        if (size_ >= 24 && chunk::tagIs(image_, 0, "mhbd")) {
            const auto h = chunk::u32At(image_, 4);
            const auto t = chunk::u32At(image_, 8);
            databaseVersion = chunk::u32At(image_, 16);
            if (h >= 24 && h <= size_) {
                cursor = h;
                rootRead = true;
            }
            if (t >= h && t <= size_) {
                rootEnd = t;
            } else if (t > size_) {
                // This region lies past the end of the image: it stands for the bytes the header
                // promises and the file does not have. A total of 5000 in an image of 4200 bytes
                // gives offset 4200 and length 800.
                skip(size_, t, reason::databaseCutShort);
            }
        }
        auto isSection = [&](std::int64_t at) { return fits(at, rootEnd, 16); };
        if (!rootRead) {
            // Looser than isSection on purpose of position only: the section's total is not tested
            // here, because the loop below can handle a wrong total and the first section would
            // otherwise be passed over for it.
            cursor = next("mhsd", 0, rootEnd, [&](std::int64_t at) {
                return at + 16 <= rootEnd && chunk::u32At(image_, at + 4) >= 16;
            });
            if (cursor >= rootEnd) return std::nullopt;
            orphans_.push_back({0, cursor, reason::rootHeader});
        }
        std::vector<Section> sections;
        while (cursor + 16 <= rootEnd) {
            if (chunk::tagIs(image_, cursor, "mhsd")) {
                const auto h = chunk::u32At(image_, cursor + 4);
                const auto t = chunk::u32At(image_, cursor + 8);
                // The header length has to be usable, since the payload and the search for the
                // next section both start from it. A wrong total alone does not cost the section:
                // with a header of 96 and a total of 50, the end is searched for from 96 bytes
                // after the cursor.
                if (h >= 16 && cursor + h <= rootEnd) {
                    std::int64_t end = cursor + t;
                    if (t < h || end > rootEnd) {
                        // A length that cannot be right: the section ends where the next one
                        // begins, or with the root.
                        end = next("mhsd", cursor + h, rootEnd, isSection);
                    }
                    sections.push_back({cursor, h, end, chunk::u32At(image_, cursor + 12)});
                    cursor = end;
                    continue;
                }
            }
            // Starting one byte further on guarantees progress. Without another section header,
            // resume is rootEnd and the orphan takes in everything that is left.
            const auto resume = next("mhsd", cursor + 1, rootEnd, isSection);
            orphans_.push_back({cursor, resume, reason::sectionHeader});
            cursor = resume;
        }
        return sections;
    }

    // The first child offset after a section's list header, adding the list's declared count to
    // declared; the section's payload start when the header is damaged.
    std::int64_t openList(const Section& section, std::string_view tag, std::int64_t* declared) {
        // A good header is at least 12 bytes long, so success returns an offset beyond start.
        // Callers compare the result with the payload start to learn that the list header was
        // damaged, and then search for the first record themselves.
        const auto start = section.offset + section.headerLength;
        if (start + 12 <= section.end && chunk::tagIs(image_, start, tag)) {
            const auto h = chunk::u32At(image_, start + 4);
            if (h >= 12 && h <= section.end - start) {
                if (declared != nullptr) *declared += chunk::u32At(image_, start + 8);
                return start + h;
            }
        }
        return start;
    }

    // Whether the record's text objects hold what a healthy record's do: a whole number of
    // UTF-16 code units inside the object, every surrogate paired, no NUL between other
    // characters, and not all NUL. Checked on the code units, without decoding them again.
    bool stringsCheckOut(std::int64_t p, std::int64_t h, std::int64_t t) const {
        // Has to run after parseTrackFields has accepted the record, as walkTracks does. The steps
        // from one text object to the next rely on the stored totals without testing them against
        // end, so each must be above 0 and stay inside the record.
        std::int64_t cursor = p + h;
        const std::int64_t end = p + t;
        while (cursor < end) {
            const auto total = chunk::u32At(image_, cursor + 8);
            const auto type = chunk::u32At(image_, cursor + 12);
            const bool text = type == 1 || type == 2 || type == 3 || type == 4 || type == 19;
            // Only these types are checked as text. The text starts 40 bytes into the object and
            // its byte count is stored at +28; an empty text passes. With a total of 60, a count
            // of 20 just fits, while 22 or an odd 19 refuses the record.
            if (text && total >= 40) {
                const auto n = chunk::u32At(image_, cursor + 28);
                if (n > 0) {
                    if (n % 2 != 0 || 40 + n > total) return false;
                    if (!codeUnitsCheckOut(image_.subspan(static_cast<std::size_t>(cursor + 40),
                                                          static_cast<std::size_t>(n)))) {
                        return false;
                    }
                }
            }
            cursor += total;
        }
        return true;
    }

    static bool codeUnitsCheckOut(ByteView bytes) {
        bool seenText = false, seenNulAfterText = false, expectLow = false;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const unsigned unit = bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8);
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            // One comparison covers both ways a pair can break: a low surrogate with no high one
            // before it, and a high one followed by something else. D83C DFB5 passes, D83C 0041
            // does not.
            if (expectLow != low) return false;
            expectLow = high;
            if (unit == 0) {
                // NULs are accepted before the first character and after the last. The units 0041
                // 0000 pass, but in 0041 0000 0042 the last unit fails the check below.
                seenNulAfterText = seenText;
                continue;
            }
            if (seenNulAfterText) return false;  // a NUL between characters
            seenText = true;
        }
        // A high surrogate as the last unit still waits for its partner, and a text made only of
        // NULs never set seenText; both are refused.
        return !expectLow && seenText;
    }

    // leadingReason: what a damaged start of the section is reported as.
    void walkTracks(const Section& section, const char* leadingReason) {
        const auto end = section.end;
        auto isTrack = [&](std::int64_t at) { return fits(at, end, 20); };
        std::int64_t cursor = openList(section, "mhlt", &declaredTracks);
        // The list header was not usable. It is passed over up to the first plausible track; when
        // a track starts right here, the stretch is empty and nothing is reported.
        if (cursor == section.offset + section.headerLength) {
            const auto resume = next("mhit", cursor, end, isTrack);
            skip(cursor, resume, leadingReason);
            cursor = resume;
        }
        while (cursor < end) {
            const char* why = reason::trackRecord;
            if (end - cursor >= 20 && chunk::tagIs(image_, cursor, "mhit") && isTrack(cursor)) {
                const auto h = chunk::u32At(image_, cursor + 4);
                const auto t = chunk::u32At(image_, cursor + 8);
                auto fields = parseTrackFields(image_, cursor, h, t, clock_);
                // The order matters: stringsCheckOut steps through the text objects by their
                // stored totals and must not see a record that parseTrackFields refused.
                if (fields && stringsCheckOut(cursor, h, t)) {
                    auto& record = tracks.emplace_back();
                    record.trackId = chunk::u32At(image_, cursor + 16);
                    moveTrackFields(record, *fields);
                    cursor += t;
                    continue;
                }
                // The fields were read, so it was the text check that failed, and the region says
                // so.
                if (fields) why = reason::trackString;
            }
            // The search begins inside the refused record and does not jump over its stored total,
            // because that total may itself be wrong and would then hide good tracks behind it.
            const auto resume = next("mhit", cursor + 1, end, isTrack);
            skip(cursor, resume, why);
            cursor = resume;
        }
    }

    // A playlist whose own walk fails keeps the entries that check out.
    IPodDeviceCatalogPlaylist tolerantPlaylist(std::int64_t p, std::int64_t h, std::int64_t t) {
        // Called when parsePlaylist refuses the record. Items get zeros for their numbering here;
        // walkPlaylists runs keepKnownItems on the result, which drops unknown tracks and fills in
        // the numbers.
        IPodDeviceCatalogPlaylist playlist;
        std::vector<std::string> titles;
        bool seenItem = false;
        const std::int64_t end = p + t;
        std::int64_t cursor = p + h;
        auto isItem = [&](std::int64_t at) { return fits(at, end, 36); };
        while (cursor < end) {
            if (end - cursor >= 12 && chunk::tagIs(image_, cursor, "mhod") &&
                fits(cursor, end, 16)) {
                const auto total = chunk::u32At(image_, cursor + 8);
                // Only a type 1 object ahead of the first item can be the playlist's title. Equal
                // titles are stored once, so a repeated title does not count as a contradiction
                // below.
                if (!seenItem && chunk::u32At(image_, cursor + 12) == 1) {
                    auto title = decodePlaylistTitle(image_, cursor, total);
                    if (title && *title &&
                        std::find(titles.begin(), titles.end(), **title) == titles.end()) {
                        titles.push_back(std::move(**title));
                    }
                }
                cursor += total;
                continue;
            }
            if (end - cursor >= 36 && chunk::tagIs(image_, cursor, "mhip") && isItem(cursor)) {
                const auto total = chunk::u32At(image_, cursor + 8);
                // The item's total includes its children, so they are checked before the cursor
                // steps over them. A child that does not fit suggests that the item's total is
                // wrong too, and the search then starts inside the item.
                if (childrenFit(cursor + chunk::u32At(image_, cursor + 4), cursor + total)) {
                    playlist.items.push_back({chunk::u32At(image_, cursor + 24), 0, 0});
                    seenItem = true;
                    cursor += total;
                    continue;
                }
            }
            const auto resume = next("mhip", cursor + 1, end, isItem);
            skip(cursor, resume, reason::playlistItem);
            cursor = resume;
        }
        // Two different titles leave no way to tell which is right, so the playlist stays without
        // a name, as it does when none was found.
        if (titles.size() == 1) playlist.name = std::move(titles.front());
        return playlist;
    }

    // True when the range is filled exactly by mhod chunks; an empty range counts as filled. The
    // minimum header of 16 given to fits keeps each step above 0, so the loop ends.
    bool childrenFit(std::int64_t from, std::int64_t end) const {
        while (from < end) {
            if (end - from < 12 || !chunk::tagIs(image_, from, "mhod") || !fits(from, end, 16)) {
                return false;
            }
            from += chunk::u32At(image_, from + 8);
        }
        return true;
    }

    void walkPlaylists(const Section& section, const TrackIDSet& known) {
        const auto end = section.end;
        // A header of at least 48 bytes puts the fields read below, up to the flag byte at +42,
        // inside the record.
        auto isPlaylist = [&](std::int64_t at) { return fits(at, end, 48); };
        std::int64_t cursor = openList(section, "mhlp", nullptr);
        if (cursor == section.offset + section.headerLength) {
            const auto resume = next("mhyp", cursor, end, isPlaylist);
            skip(cursor, resume, reason::listHeader);
            cursor = resume;
        }
        while (cursor < end) {
            if (end - cursor >= 48 && chunk::tagIs(image_, cursor, "mhyp") && isPlaylist(cursor)) {
                const auto h = chunk::u32At(image_, cursor + 4);
                const auto t = chunk::u32At(image_, cursor + 8);
                // Taken from the playlists kept so far, so a skipped record leaves no gap and the
                // numbering runs on through a second playlist section.
                const auto index = static_cast<std::int64_t>(playlists.size());
                // Two 32-bit halves, the low one first. A low half of 1 and a high half of 2 give
                // 8589934593, which is stored below as unsigned decimal text.
                const auto persistentID =
                    static_cast<std::uint64_t>(chunk::u32At(image_, cursor + 28)) |
                    (static_cast<std::uint64_t>(chunk::u32At(image_, cursor + 32)) << 32);
                IPodDeviceCatalogPlaylist playlist;
                auto strict =
                    parsePlaylist(image_, cursor, h, t, 0, 0, false, persistentID, index, known);
                if (strict) {
                    // Numbered as the strict read numbers them; renumbered only when an entry
                    // names a track that was not read.
                    playlist.name = std::move(strict->name);
                    playlist.items.reserve(strict->items.size());
                    for (const auto& item : strict->items) {
                        playlist.items.push_back(
                            {item.trackId, item.trackOccurrenceIndex, item.index});
                    }
                    if (!strict->allTrackIdsResolve) keepKnownItems(playlist, known);
                } else {
                    playlist = tolerantPlaylist(cursor, h, t);
                    keepKnownItems(playlist, known);
                }
                // These are set after both branches, because the tolerant one replaces the whole
                // playlist object. They come straight from the record's header, so they are the
                // same whichever branch read the entries.
                playlist.index = index;
                playlist.persistentPlaylistID = std::to_string(persistentID);
                playlist.isMasterPlaylist = image_[static_cast<std::size_t>(cursor + 20)] != 0;
                playlist.isPodcastsPlaylist =
                    (image_[static_cast<std::size_t>(cursor + 42)] & 1U) != 0;
                playlists.push_back(std::move(playlist));
                cursor += t;
                continue;
            }
            const auto resume = next("mhyp", cursor + 1, end, isPlaylist);
            skip(cursor, resume, reason::playlist);
            cursor = resume;
        }
    }

    // The podcast and album lists give the catalog nothing; one that cannot be walked is only
    // reported.
    void checkOtherSection(const Section& section) {
        // Describes the section with its corrected end, not the length stored in the file, so that
        // the two walkers see the same bounds as the rest of this walk.
        ITunesDBTopLevelSection top;
        top.offset = section.offset;
        top.headerLength = section.headerLength;
        top.totalLength = section.end - section.offset;
        top.datasetTypeRaw = section.datasetType;
        // In walk::openList the name before the :: is looked up among namespaces and types only,
        // so it means the namespace and not this class's walk() method.
        const bool walkable =
            section.datasetType == 3
                ? walk::openList(image_, top, "mhlp", {0, 3}).has_value()
                : summarizeDatasetType4Section(image_, top, ProbeDetail::forCatalog).has_value();
        if (!walkable) skip(section.offset, section.end, reason::otherSection);
    }

    // A stretch of the root that no readable section header claims.
    struct Orphan {
        std::int64_t offset, end;
        const char* why;
    };
    // Filled by topLevelSections and used up by walk(), in file order.
    std::vector<Orphan> orphans_;
    // Both image_ and text_ view the same borrowed bytes, text_ only so that tags can be searched
    // for. Sizes and offsets are kept signed so that differences such as end - cursor cannot wrap
    // around.
    ByteView image_;
    history::DeviceClock clock_;
    std::int64_t size_;
    std::string_view text_;
};

// Empties the walk into the result, so the walk is of no use afterwards. The damage report is set
// even when no region was skipped: reaching this point means that the strict read had refused the
// database.
IPodDeviceCatalogReadResult assembleTolerant(TolerantWalk& walk, const std::string& artifactPath) {
    IPodDeviceCatalogReadResult result;
    result.catalogArtifactPath = artifactPath;
    result.databaseVersion = walk.databaseVersion;
    std::vector<std::int64_t> ids;
    ids.reserve(walk.tracks.size());
    // The ids are copied out first because catalogTracks may move the contents out of the records.
    // Both lists have the same order and length, one id for each record.
    for (const auto& record : walk.tracks) ids.push_back(record.trackId);
    result.tracks = catalogTracks(ids, walk.tracks);
    result.playlists = std::move(walk.playlists);
    result.deviceDisplayName = deviceNameOfPlaylists(result.playlists);
    CatalogDamage damage;
    damage.declaredTracks = walk.declaredTracks;
    damage.readTracks = static_cast<std::int64_t>(result.tracks.size());
    damage.skippedRegions = std::move(walk.regions);
    result.damage = std::move(damage);
    return result;
}

CatalogResult<IPodDeviceCatalogReadResult> readDamagedFile(const Volume& volume,
                                                           const std::filesystem::path& location) {
    // Parts of a disk image that were never read arrive as zeros, so that the records around them
    // can still be found. The damage shows up in the walk instead of failing the load.
    auto bytes = loadCatalogArtifact(volume, location, /*keepNeverRead=*/true);
    if (!bytes) return tl::unexpected(bytes.error());
    return buildDamagedITunesDBCatalog(bytes->bytes(), location.string());
}

}  // namespace

CatalogResult<IPodDeviceCatalogReadResult> buildDamagedITunesDBCatalog(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath) {
    // A structurally sound database is read as the strict read reads it; a count that disagrees
    // with the sections' contents is reported rather than refused.
    auto strict = buildITunesDBCatalogAcceptingCounts(bytes, artifactPath);
    if (strict && strict->damage) {
        // As in every damaged-mode catalog, playlists keep only entries whose track was read.
        TrackIDSet known;
        for (const auto& track : strict->tracks) known.insert(track.itunesTrackID);
        for (auto& playlist : strict->playlists) keepKnownItems(playlist, known);
    }
    // Reached with or without damage. A strict result without damage is passed on untouched,
    // including playlist entries whose track is unknown.
    if (strict) return strict;

    auto expanded = expandWhatCanBeExpanded(bytes);
    if (!expanded) return tl::unexpected(expanded.error());
    // Views either the expanded buffer or the caller's bytes. The buffer belongs to expanded,
    // which therefore has to stay alive until the walk has been assembled.
    const ByteView image = *expanded ? (*expanded)->image.bytes() : ByteView(bytes);
    TolerantWalk walk(image);
    if (*expanded && (*expanded)->cutShort) {
        // How much more the body held is not known: the region is empty.
        walk.regions.push_back(
            {static_cast<std::int64_t>(image.size()), 0, reason::expansionCutShort});
    }
    // With nothing to walk, the strict read's error is returned, as it names the first fault
    // found.
    if (!walk.walk()) return tl::unexpected(strict.error());
    return assembleTolerant(walk, artifactPath);
}

CatalogResult<IPodDeviceCatalogReadResult> readDamagedITunesDBCatalog(
    const Volume& volume, const DeviceProfile& profile) {
    // The file the strict read takes first, then the other one of the pair.
    const auto [first, second] = iTunesDBFiles(volume, profile);
    auto read = readDamagedFile(volume, first);
    // A file that was read but carries a damage report does not count as healthy, so the other
    // file is still tried.
    const bool firstHealthy = read && !read->damage;
    if (firstHealthy || regularFileSize(volume, second) == 0) return read;

    auto other = readDamagedFile(volume, second);
    // If neither file can be read, the caller gets the first one's error and not the second's.
    if (!other) return read;
    auto tracksOf = [](const IPodDeviceCatalogReadResult& r) {
        return static_cast<std::int64_t>(r.tracks.size());
    };
    // The other file is used only when it reads further; the one set aside is named.
    const bool useOther = !read || tracksOf(*other) > tracksOf(*read);
    auto& chosen = useOther ? *other : *read;
    // The chosen file may be sound when the first was damaged, but the report is still needed to
    // name the file set aside. If the first gave 40 tracks and a sound second one 120, the result
    // declares and reads 120, and names the first file with 40.
    if (!chosen.damage) {
        chosen.damage = CatalogDamage{};
        chosen.damage->declaredTracks = tracksOf(chosen);
        chosen.damage->readTracks = tracksOf(chosen);
    }
    chosen.damage->otherDatabasePath = (useOther ? first : second).string();
    chosen.damage->otherDatabaseReadTracks =
        useOther ? (read ? tracksOf(*read) : 0) : tracksOf(*other);
    // chosen is a reference, so returning it without the move would copy the whole catalog.
    return std::move(chosen);
}

}  // namespace lumenor
