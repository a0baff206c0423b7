// The JSON document interface.
#include "core/rescue/engine_document.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/catalog/device_profile.hpp"
#include "core/catalog/read_operation.hpp"
#include "core/rescue/file_copy.hpp"

namespace lumenor::RescueEngineDocument {

// Turns catalogs, copy results, progress and profiles into compact JSON text with sorted keys.
// Small documents go from a record's ordered form through generic to writeValue; a catalog's
// tracks and playlists are written straight into the output string, sharing writeString for the
// escaping. readCatalog and copy both start at readFor and answer a failed read with an error
// document. This constant is the answer when encoding itself throws, since returning it needs no
// JSON to be built.
const std::string_view fixedErrorText = R"({"error":"Could not encode the rescue document."})";

namespace {

using Json = nlohmann::json;

// Declared early because trackDocument uses it above its definition; the later unnamed namespace
// is the same one, so both name one function.
nlohmann::ordered_json orderedTrackDocument(const IPodDeviceCatalogTrack& track);

// A record's own ordered form read back as a generic (key-sorted) value, converted directly
// rather than through its text.
Json generic(const nlohmann::ordered_json& record) {
    switch (record.type()) {
        case nlohmann::ordered_json::value_t::object: {
            Json object = Json::object();
            // Json keeps its members in a sorted map, so inserting them is what changes record
            // order into key order, at every depth through the recursion.
            for (const auto& [key, value] : record.items()) object.emplace(key, generic(value));
            return object;
        }
        case nlohmann::ordered_json::value_t::array: {
            Json array = Json::array();
            // Reserving through the underlying vector spares repeated growth on long arrays.
            array.get_ref<Json::array_t&>().reserve(record.size());
            for (const auto& value : record) array.push_back(generic(value));
            return array;
        }
        case nlohmann::ordered_json::value_t::string:
            return record.get_ref<const std::string&>();
        case nlohmann::ordered_json::value_t::boolean:
            return record.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
            return record.get<std::int64_t>();
        case nlohmann::ordered_json::value_t::number_unsigned:
            return record.get<std::uint64_t>();
        case nlohmann::ordered_json::value_t::number_float:
            return record.get<double>();
        // Null arrives here, as does any kind without a case above, and both become null.
        default:
            return nullptr;
    }
}

CatalogResult<IPodDeviceCatalogReadResult> readFor(const std::string& mountRootPath,
                                                   const std::string& profileID) {
    // An unknown profile id is refused before the mounted volume is read.
    const auto profile = DeviceProfile::supportedProfile(profileID);
    if (!profile) {
        return tl::unexpected(IPodDeviceCatalogReadError::unsupportedProfile(profileID));
    }
    return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(mountRootPath, *profile);
}

}  // namespace

namespace {

// Appends text as a quoted JSON string, going through it byte by byte for ASCII and sequence by
// sequence for the rest. The bytes are read as unsigned so that values from 0x80 up compare
// correctly.
void writeString(const std::string& text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                // JSON also allows a plain slash, but this output escapes it, so anything
                // comparing documents as text has to expect the backslash.
                case '/': out += "\\/"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    // Control characters without a short form are written as four hex digits: 0x1F
                    // gives 001f, its high half 1 and its low half f.
                    if (c < 0x20) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // A whole UTF-8 sequence is copied as it is; an invalid one becomes U+FFFD.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte
        // 0x80 or the lead 0xC0. The size test comes first so that the loop below does not read
        // past the end of a text cut off inside a character.
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) valid = (bytes[i + k] & 0xC0) == 0x80;
        if (valid && length == 3) {
            // The first two bytes are enough, since the limits fall on multiples of 64. E0 80
            // gives 0, a value too small for three bytes, and ED A0 gives 0xD800, a surrogate;
            // both are rejected.
            const unsigned code = ((c & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6);
            valid = code >= 0x800 && (code < 0xD800 || code > 0xDFFF);
        }
        if (valid && length == 4) {
            // Again two bytes decide: F0 8F gives 0xF000, which belongs in three bytes, and F4 90
            // gives 0x110000, past the last code point.
            const unsigned code = ((c & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12);
            valid = code >= 0x10000 && code <= 0x10FFFF;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the next is judged afresh: C3 followed by the letter A
            // gives one replacement character and then A. A sequence cut short after E2 82 gives
            // two replacements.
            ++i;
        }
    }
    out += '"';
}

// Compact JSON text; the object's map already keeps its keys in byte order, which for UTF-8 is
// code-point order.
void writeValue(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            // The members are visited by reference, so nested values are not copied on the way
            // down.
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                writeString(key, out);
                out += ':';
                writeValue(member, out);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& member : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                writeValue(member, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            writeString(value.get_ref<const std::string&>(), out);
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::null:
            out += "null";
            break;
        default:
            // Floating-point numbers end up here and take the library's own formatting.
            out += value.dump();
            break;
    }
}

}  // namespace

std::string write(const Json& document) {
    std::string out;
    writeValue(document, out);
    return out;
}

std::string errorDocument(const std::string& description) {
    try {
        // The nested braces make an object with one member, the shape isErrorDocument looks for.
        return write(Json{{"error", description}});
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

bool isErrorDocument(std::string_view document) {
    if (document == fixedErrorText) return true;
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so yields false.
    const auto json = Json::parse(document, nullptr, false);
    // The size test keeps a larger document that happens to have an error key from being taken for
    // a failure.
    return json.is_object() && json.size() == 1 && json.contains("error");
}

Json trackDocument(const IPodDeviceCatalogTrack& track) {
    return generic(orderedTrackDocument(track));
}

std::string progressDocument(const RescueCopyProgress& progress) {
    try {
        auto json = generic(toJson(progress));
        // A record that did not turn into an object is written as an empty one, so the receiver
        // gets an object either way.
        return write(json.is_object() ? json : Json::object());
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string profiles() {
    try {
        auto array = Json::array();
        for (const auto& profile : DeviceProfile::supported()) {
            Json object;
            // The inner try confines a failure to one profile: it falls back to an empty object,
            // still receives the two keys below, and the rest of the list goes on.
            try {
                object = generic(toJson(profile));
            } catch (...) {
                object = Json::object();
            }
            if (!object.is_object()) object = Json::object();
            object["imageName"] = profile.imageName();
            object["catalogRelativePath"] = profile.catalog.relativePath;
            array.push_back(std::move(object));
        }
        return write(array);
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

namespace {

// A track's own ordered form with the five computed keys added.
nlohmann::ordered_json orderedTrackDocument(const IPodDeviceCatalogTrack& track) {
    // The added keys land at the end of the ordered form; their sorted place comes later, when
    // generic converts the document.
    auto json = toJson(track);
    json["kindLabel"] = track.kindLabel();
    json["isVideo"] = track.isVideo();
    json["isTVShow"] = track.isTVShow();
    json["isAudiobook"] = track.isAudiobook();
    json["isPodcast"] = track.isPodcast();
    return json;
}

// The key-sorted text of a playlist and of a track document, written straight from the records
// for speed; the tests hold them equal to the text of the generic documents.
void writePlaylist(const IPodDeviceCatalogPlaylist& p, std::string& out) {
    // The keys are typed out in byte order, as nothing sorts them afterwards. A new field has to
    // go in at its sorted place, and into the generic form too, or the two texts differ.
    out += "{\"index\":" + std::to_string(p.index);
    out += p.isMasterPlaylist ? ",\"isMasterPlaylist\":true" : ",\"isMasterPlaylist\":false";
    out += p.isPodcastsPlaylist ? ",\"isPodcastsPlaylist\":true" : ",\"isPodcastsPlaylist\":false";
    out += ",\"items\":[";
    for (std::size_t i = 0; i < p.items.size(); ++i) {
        const auto& item = p.items[i];
        if (i > 0) out += ',';
        out += "{\"itunesTrackID\":" + std::to_string(item.itunesTrackID) +
               ",\"occurrenceIndex\":" + std::to_string(item.occurrenceIndex) +
               ",\"position\":" + std::to_string(item.position) + "}";
    }
    out += ']';
    // An absent name leaves the key out altogether instead of writing null.
    if (p.name) {
        out += ",\"name\":";
        writeString(*p.name, out);
    }
    if (p.persistentPlaylistID) {
        out += ",\"persistentPlaylistID\":";
        writeString(*p.persistentPlaylistID, out);
    }
    out += '}';
}

void writePlaylists(const std::vector<IPodDeviceCatalogPlaylist>& playlists, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < playlists.size(); ++i) {
        if (i > 0) out += ',';
        writePlaylist(playlists[i], out);
    }
    out += ']';
}

void writeTrack(const IPodDeviceCatalogTrack& t, std::string& out) {
    bool first = true;
    auto key = [&](const char* name) {
        // The first key also opens the object and later ones begin with a comma. The closing brace
        // at the end relies on at least one key having been written, which the four flags
        // guarantee even when the optional fields are empty.
        out += first ? "{\"" : ",\"";
        first = false;
        out += name;
        out += "\":";
    };
    auto text = [&](const char* name, const std::optional<std::string>& value) {
        if (!value) return;
        key(name);
        writeString(*value, out);
    };
    auto number = [&](const char* name, const std::optional<std::int64_t>& value) {
        if (!value) return;
        key(name);
        out += std::to_string(*value);
    };
    auto flag = [&](const char* name, bool value) {
        key(name);
        out += value ? "true" : "false";
    };
    // These calls must stay in byte order, where capitals come before small letters: isTVShow
    // precedes isVideo because T sorts before V.
    text("album", t.album);
    text("artist", t.artist);
    number("artworkMHIILinkID", t.artworkMHIILinkID);
    number("bitrateKbps", t.bitrateKbps);
    number("discNumber", t.discNumber);
    number("durationMs", t.durationMs);
    number("episodeNumber", t.episodeNumber);
    flag("isAudiobook", t.isAudiobook());
    flag("isPodcast", t.isPodcast());
    flag("isTVShow", t.isTVShow());
    flag("isVideo", t.isVideo());
    number("itunesTrackID", t.itunesTrackID);
    text("kindLabel", t.kindLabel());
    text("locationPath", t.locationPath);
    number("mediaTypeRaw", t.mediaTypeRaw);
    text("normalizedRelativePath", t.normalizedRelativePath);
    number("seasonNumber", t.seasonNumber);
    text("showName", t.showName);
    text("title", t.title);
    number("trackNumber", t.trackNumber);
    out += '}';
}

}  // namespace

std::string readCatalog(const std::string& mountRootPath, const std::string& profileID) {
    const auto catalog = readFor(mountRootPath, profileID);
    if (!catalog) return errorDocument(catalog.error().description());
    try {
        // The six keys in code-point order.
        std::string out = "{\"catalogArtifactPath\":";
        // An estimate to avoid regrowth, not a limit: 10,000 tracks reserve 6,004,096 bytes, and a
        // longer document still grows. It stands inside the try, so a failed allocation ends in
        // the fixed error text.
        out.reserve(catalog->tracks.size() * 600 + 4096);
        writeString(catalog->catalogArtifactPath, out);
        out += ",\"databaseVersion\":" + std::to_string(catalog->databaseVersion);
        out += ",\"deviceDisplayName\":";
        // Unlike a playlist's missing name, a missing device name is written as null, so the key
        // is there in each catalog.
        if (catalog->deviceDisplayName) {
            writeString(*catalog->deviceDisplayName, out);
        } else {
            out += "null";
        }
        out += ",\"playlists\":";
        writePlaylists(catalog->playlists, out);
        out += ",\"tracks\":[";
        for (std::size_t i = 0; i < catalog->tracks.size(); ++i) {
            if (i > 0) out += ',';
            writeTrack(catalog->tracks[i], out);
        }
        out += "],\"userPlaylists\":";
        // User playlists are written out again in full, so a playlist in both lists appears twice
        // in the document.
        writePlaylists(catalog->userPlaylists(), out);
        out += '}';
        return out;
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

std::string copy(const std::string& mountRootPath, const std::string& destinationPath,
                 const std::string& profileID, const std::optional<std::vector<std::int64_t>>& trackIDs,
                 bool writePlaylists, const std::function<void(const std::string&)>& progress) {
    const auto catalog = readFor(mountRootPath, profileID);
    if (!catalog) return errorDocument(catalog.error().description());

    std::vector<IPodDeviceCatalogTrack> tracks;
    // No list means the whole catalog, whereas an empty list selects no track.
    if (!trackIDs) {
        tracks = catalog->tracks;
    } else {
        // The set drops repeated ids, and the loop keeps catalog order: asking for 7, 3, 7 from a
        // catalog holding 3 and then 7 copies 3 and 7 once each. Ids the catalog lacks are passed
        // over.
        const std::unordered_set<std::int64_t> wanted(trackIDs->begin(), trackIDs->end());
        for (const auto& track : catalog->tracks) {
            if (wanted.contains(track.itunesTrackID)) tracks.push_back(track);
        }
    }
    // Inside this function writePlaylists is the bool parameter, which hides the writer function
    // of the same name.
    const auto playlists =
        writePlaylists ? catalog->userPlaylists() : std::vector<IPodDeviceCatalogPlaylist>{};
    const auto result = RescueFileCopy().copy(
        tracks, playlists, mountRootPath, destinationPath,
        [&progress](const RescueCopyProgress& snapshot) {
            // Calling an empty std::function would throw, so progress is tested first, which also
            // saves encoding a snapshot nobody receives.
            if (progress) progress(progressDocument(snapshot));
        });
    if (!result) return errorDocument(result.error().description());
    // The copy has already finished here, so the fixed error text from this block means that the
    // result could not be encoded, not that files were left uncopied.
    try {
        auto json = generic(toJson(*result));
        return write(json.is_object() ? json : Json::object());
    } catch (...) {
        return std::string(fixedErrorText);
    }
}

// Gives the directly written form on its own, so that it can be compared with the text of
// trackDocument.
std::string trackDocumentText(const IPodDeviceCatalogTrack& track) {
    std::string out;
    writeTrack(track, out);
    return out;
}

std::string playlistDocumentText(const IPodDeviceCatalogPlaylist& playlist) {
    std::string out;
    writePlaylist(playlist, out);
    return out;
}

}  // namespace lumenor::RescueEngineDocument
