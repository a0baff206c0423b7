// The track walker and its string decoding.
#include "core/itunesdb/track_metadata.hpp"

#include <algorithm>

#include "core/history/history_time.hpp"
#include "core/itunesdb/walk.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

using walk::Failure;

// Collects the decoded values of one text field; the field is kept only when they all agree.
struct Candidates {
    // Only the first value is stored; later ones are compared with it and dropped, so memory
    // doesn't grow with repeated strings.
    std::optional<std::string> first;
    // Set once and never cleared: after "A", "B", "A" the field is still in conflict.
    bool conflicting = false;

    // A repeat of the same text is harmless: "A" twice yields "A", whereas "A" then "B" yields
    // nothing.
    void add(std::string value) {
        if (!first) {
            first = std::move(value);
        } else if (*first != value) {
            conflicting = true;
        }
    }
    // Callable only on an rvalue because it moves the text out; the collector is spent afterwards.
    std::optional<std::string> single() && {
        if (conflicting) return std::nullopt;
        return std::move(first);
    }
};

// The listening history the record's header holds, each field read only when the header is long
// enough for it, into read; absent when none carries anything.
ProbeResult<void> readTrackHistory(ByteView buffer, std::int64_t p, std::int64_t h,
                                   history::DeviceClock& clock, std::optional<TrackHistory>& read) {
    // The last field read ends at +164.
    if (auto range = requireRange(buffer, p, std::min<std::int64_t>(h, 164)); !range) {
        return Failure(range.error());
    }
    // Built in place: the record is large, and most tracks have one.
    auto& history = read.emplace();
    // Stores a counter only when it is above zero, so a stored 0 and a header too short for the
    // field both leave it absent. The four-byte check matters: a field at +80 needs a header of at
    // least 84 bytes.
    auto count = [&](std::int64_t offset, std::optional<std::int64_t>& into) {
        if (h < offset + 4) return;
        if (const auto value = chunk::u32At(buffer, p + offset); value > 0) into = value;
    };
    // Unlike count, this hands a zero on to the clock and takes whatever it returns.
    auto time = [&](std::int64_t offset, std::optional<std::int64_t>& into) {
        if (h < offset + 4) return;
        into = clock.fromMacTime(chunk::u32At(buffer, p + offset));
    };
    // The rating is the single byte at +31, hence the header minimum of 32. Values from 1 to 100
    // are kept as they are, such as 80; 0 and anything above 100 leave the rating absent.
    if (h >= 32) {
        const std::int64_t rating = buffer[static_cast<std::size_t>(p + 31)];
        if (rating >= 1 && rating <= 100) history.rating = rating;
    }
    count(80, history.playCount);
    time(88, history.lastPlayed);
    time(104, history.dateAdded);
    count(108, history.bookmarkMs);
    // The skip fields end at +164, yet they are read only from headers of 244 bytes or more; a
    // header of, say, 200 bytes has its bytes there ignored.
    if (h >= 244) {
        count(156, history.skipCount);
        time(160, history.lastSkipped);
    }
    // The record was created before anything was known to be in it, so it is dropped again here;
    // callers can take a present history as one that carries something.
    if (history.empty()) read.reset();
    return {};
}

// The fields a library file for other players needs that the record's header holds, each read
// only when the header is long enough for it. Within the range the history's read checked.
void readLibraryFields(ByteView buffer, std::int64_t p, std::int64_t h, history::DeviceClock& clock,
                       TrackLibraryFields& library) {
    // Capped at the 164 bytes whose range was checked, however long the header claims to be. A
    // field added past that offset would need both this cap and the check in readTrackHistory
    // raised.
    const auto limit = std::min<std::int64_t>(h, 164);
    auto positive = [&](std::int64_t offset, std::optional<std::int64_t>& into) {
        if (limit < offset + 4) return;
        if (const auto value = chunk::u32At(buffer, p + offset); value > 0) into = value;
    };
    // Any nonzero byte counts as true; a header shorter than 31 bytes leaves the member untouched.
    if (limit >= 31) library.compilation = buffer[static_cast<std::size_t>(p + 30)] != 0;
    if (limit >= 36) {
        // Zero is filtered out before the conversion, so it never reaches the clock as a date.
        if (const auto mac = chunk::u32At(buffer, p + 32); mac != 0)
            library.dateModified = clock.fromMacTime(mac);
    }
    positive(36, library.fileSize);
    positive(48, library.trackCount);
    positive(52, library.year);
    // For example, 0xAC440000 shifted right by 16 gives 44100; the fractional lower half is
    // discarded.
    if (limit >= 64) {
        // The rate in hertz, in the upper half of the field (a 16.16 fixed-point number).
        if (const auto rate = chunk::u32At(buffer, p + 60) >> 16; rate > 0)
            library.sampleRate = rate;
    }
    positive(96, library.discCount);
    if (limit >= 124) {
        // A 16-bit little-endian value put together from two bytes: 0x78 and 0x00 give 120. Zero
        // leaves the tempo absent.
        const auto bpm = static_cast<std::int64_t>(buffer[static_cast<std::size_t>(p + 122)]) |
                         static_cast<std::int64_t>(buffer[static_cast<std::size_t>(p + 123)]) << 8;
        if (bpm > 0) library.bpm = bpm;
    }
}

}  // namespace

// Has three outcomes: an error when the bytes cannot be read, an absent value when there is no
// usable text, and the trimmed text. The flag is only ever set, never cleared, so the caller must
// start it at false; it may be null.
ProbeResult<std::optional<std::string>> decodeTrackString(ByteView buffer, std::int64_t o,
                                                          std::int64_t ot, bool* undecodable) {
    // The text starts at +40, so a shorter object has no room for any.
    if (ot < 40) return std::optional<std::string>{};
    auto length = readUInt32LE(buffer, o + 28);
    if (!length) return Failure(length.error());
    const std::int64_t n = *length;
    // The stated byte length must be positive and fit inside the object: with a total of 60, a
    // length of 20 just fits and 22 yields an absent value, not an error.
    if (n < 1 || 40 + n > ot) return std::optional<std::string>{};
    if (auto range = requireRange(buffer, o + 40, n); !range) return Failure(range.error());
    auto notText = [undecodable] {
        if (undecodable != nullptr) *undecodable = true;
        return std::optional<std::string>{};
    };
    // UTF-16 units take two bytes each, so an odd length cannot be whole text.
    if (n % 2 != 0) return notText();

    auto decoded = text::decodeUTF16LE(
        buffer.subspan(static_cast<std::size_t>(o + 40), static_cast<std::size_t>(n)));
    // A replacement character anywhere in the result rejects the whole string, so half-decoded
    // text never reaches the catalog.
    if (!decoded || decoded->find("\uFFFD") != std::string::npos) return notText();
    auto trimmed = text::trimNul(*decoded);
    // Text that is empty or has a NUL in its middle is left out without being flagged as
    // undecodable.
    if (trimmed.empty() || trimmed.find('\0') != std::string::npos) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{std::move(trimmed)};
}

// Reads the fixed header fields first, then walks the child objects between the header's end at p
// + h and the record's end at p + t. Any read error abandons the whole record, while missing,
// conflicting or undecodable text only leaves its field absent.
ProbeResult<ITunesDBTrackPromotedMetadataProbe::ParsedFields> parseTrackFields(
    ByteView buffer, std::int64_t p, std::int64_t h, std::int64_t t, history::DeviceClock& clock) {
    ITunesDBTrackPromotedMetadataProbe::ParsedFields fields;
    auto headerField = [&](std::int64_t offset) -> ProbeResult<std::int64_t> {
        return readUInt32LE(buffer, p + offset);
    };
    // Each field is read only when the header (or, for the artwork link, the record) holds it.
    struct NumericField {
        std::optional<std::int64_t> ITunesDBTrackPromotedMetadataProbe::ParsedFields::*member;
        std::int64_t offset;
        bool present;
        // Tells whether a stored 0 is a value of its own or means the field is absent; bitrate and
        // artwork link treat it as absent.
        bool keepZero;
    };
    using F = ITunesDBTrackPromotedMetadataProbe::ParsedFields;
    const NumericField numeric[] = {
        {&F::durationMs, 40, h >= 44, true},           {&F::trackNumber, 44, h >= 48, true},
        {&F::discNumber, 92, h >= 96, true},           {&F::bitrateKbps, 56, h >= 60, false},
        {&F::artworkMHIILinkID, 352, t >= 356, false}, {&F::mediaTypeRaw, 208, h >= 212, true},
        {&F::seasonNumber, 212, h >= 216, true},       {&F::episodeNumber, 216, h >= 220, true},
    };
    for (const auto& field : numeric) {
        if (!field.present) continue;
        auto value = headerField(field.offset);
        if (!value) return Failure(value.error());
        if (field.keepZero || *value != 0) fields.*field.member = *value;
    }

    // Must run before the library fields and the database id below, which read without a range
    // check of their own and rely on this one.
    if (auto history = readTrackHistory(buffer, p, h, clock, fields.history); !history) {
        return Failure(history.error());
    }
    readLibraryFields(buffer, p, h, clock, fields.library);
    if (h >= 120) {  // covered by the history's range check
        // The 64-bit id is stored low word first: a low word of 2 and a high word of 1 give
        // 4294967298. Zero means no id.
        const auto low = static_cast<std::uint64_t>(chunk::u32At(buffer, p + 112));
        const auto high = static_cast<std::uint64_t>(chunk::u32At(buffer, p + 116));
        if (const auto id = high << 32 | low; id != 0) fields.databaseID = id;
    }

    Candidates title, location, album, artist, show, genre, comment, composer, grouping,
        albumArtist;
    const walk::Place place{0, 1};
    const std::int64_t end = p + t;
    std::int64_t cursor = p + h;
    while (cursor < end) {
        auto child = walk::openChild(buffer, cursor, end, "mhod", 12, 12, place);
        if (!child) return Failure(child.error());
        auto type = readUInt32LE(buffer, cursor + 12);
        if (!type) return Failure(type.error());
        // Stays null for types not collected here; such children are stepped over by their length.
        Candidates* target = nullptr;
        switch (*type) {
            case 1:
                target = &title;
                break;
            case 2:
                target = &location;
                break;
            case 3:
                target = &album;
                break;
            case 4:
                target = &artist;
                break;
            case 19:
                target = &show;
                break;
            case 5:
                target = &genre;
                break;
            case 8:
                target = &comment;
                break;
            case 12:
                target = &composer;
                break;
            case 13:
                target = &grouping;
                break;
            case 22:
                target = &albumArtist;
                break;
            default:
                break;
        }
        if (target != nullptr) {
            bool undecodable = false;
            auto decoded = decodeTrackString(buffer, cursor, child->totalLength, &undecodable);
            if (!decoded) return Failure(decoded.error());
            if (*decoded) target->add(std::move(**decoded));
            static constexpr const char* kNames[] = {"", "title", "location", "album", "artist"};
            // Type 19 lies outside the name table. Other types above 4 get "show" here too, but
            // the condition below keeps them from being noted.
            const auto name = *type < 5 ? kNames[*type] : "show";
            // Only the shared fields' undecodable text is noted; the library file's extras are
            // left out where they do not decode.
            if (undecodable && (*type < 5 || *type == 19) &&
                std::find(fields.undecodedText.begin(), fields.undecodedText.end(), name) ==
                    fields.undecodedText.end()) {
                fields.undecodedText.emplace_back(name);
            }
        }
        cursor += child->totalLength;
    }
    // Resolved only after the whole walk, since a conflicting string may come as the last child.
    fields.title = std::move(title).single();
    fields.locationPath = std::move(location).single();
    fields.album = std::move(album).single();
    fields.artist = std::move(artist).single();
    fields.showName = std::move(show).single();
    auto& library = fields.library;
    library.genre = std::move(genre).single();
    library.comment = std::move(comment).single();
    library.composer = std::move(composer).single();
    library.grouping = std::move(grouping).single();
    library.albumArtist = std::move(albumArtist).single();
    return fields;
}

namespace ITunesDBTrackPromotedMetadataProbe {

// Returns one entry per track record in the order the walk visits them, without merging repeated
// ids. The first record that fails ends the read, and no partial list is returned.
ProbeResult<std::vector<ITunesDBTrackPromotedMetadata>> promoteTrackMetadata(
    ByteView buffer, const ITunesDBFormatStructureSummary& summary) {
    std::vector<ITunesDBTrackPromotedMetadata> tracks;
    // One clock serves all records and is passed by reference, so any state it gathers carries
    // over from one track to the next.
    history::DeviceClock clock;
    auto walked = walk::forEachTrackRecord(
        buffer, summary, [&](std::int64_t offset, const walk::Child& child) -> ProbeResult<void> {
            auto fields =
                parseTrackFields(buffer, offset, child.headerLength, child.totalLength, clock);
            if (!fields) return Failure(fields.error());
            ITunesDBTrackPromotedMetadata record;
            record.trackId = chunk::u32At(buffer, offset + 16);
            // Moves the texts out of the parsed fields, which must not be read after this.
            moveTrackFields(record, *fields);
            tracks.push_back(std::move(record));
            return {};
        });
    if (!walked) return Failure(walked.error());
    return tracks;
}

}  // namespace ITunesDBTrackPromotedMetadataProbe
}  // namespace lumenor
