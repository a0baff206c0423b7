// The records' JSON forms.
#include "core/document/record_json.hpp"

#include <type_traits>

#include "core/catalog/device_profile.hpp"

namespace lumenor {
namespace {

// Chosen over the plain overload below for any std::optional argument, being the more specialized
// template. Only presence is tested: an optional holding 0, false or an empty string still writes
// its key, and an empty one leaves no trace.
template <typename T>
void putIfPresent(nlohmann::ordered_json& json, const std::string& key,
                  const std::optional<T>& value) {
    if (value) json[key] = *value;
}
// Takes the values that are not optional and writes the key whatever the value is, so that a
// caller such as the track visitor can pass both kinds through one call.
template <typename T>
void putIfPresent(nlohmann::ordered_json& json, const std::string& key, const T& value) {
    json[key] = value;
}

}  // namespace

// Yields a bare JSON string, not an object; the declaration form nests it under "source".
nlohmann::ordered_json toJson(DeviceCatalogSourceKind kind) {
    return std::string(textForm(kind));
}

nlohmann::ordered_json toJson(const DeviceCatalogDeclaration& declaration) {
    nlohmann::ordered_json json;
    json["source"] = toJson(declaration.source);
    json["relativePath"] = declaration.relativePath;
    return json;
}

nlohmann::ordered_json toJson(const DeviceProfile& profile) {
    nlohmann::ordered_json json;
    json["id"] = profile.id;
    json["displayName"] = profile.displayName;
    json["shortName"] = profile.shortName;
    json["catalog"] = toJson(profile.catalog);
    json["isHardwareVerified"] = profile.isHardwareVerified;
    json["hasArtwork"] = profile.hasArtwork;
    return json;
}

// The key set and its order come from forEachTrackMember, so a field added to that walk appears
// here without a change.
nlohmann::ordered_json toJson(const IPodDeviceCatalogTrack& track) {
    nlohmann::ordered_json json;
    forEachTrackMember(track, [&json](std::string_view key, const auto& value) {
        // The visitor is generic, so the overload is picked at compile time from each field's own
        // type; that is what leaves absent fields out.
        putIfPresent(json, std::string(key), value);
    });
    return json;
}

nlohmann::ordered_json toJson(const IPodDeviceCatalogPlaylistItem& item) {
    nlohmann::ordered_json json;
    json["itunesTrackID"] = item.itunesTrackID;
    json["occurrenceIndex"] = item.occurrenceIndex;
    json["position"] = item.position;
    return json;
}

// Of the three flags, isOnTheGo is written only when true, so a reader has to take its absence as
// false. The other two are always there.
nlohmann::ordered_json toJson(const IPodDeviceCatalogPlaylist& playlist) {
    nlohmann::ordered_json json;
    putIfPresent(json, "persistentPlaylistID", playlist.persistentPlaylistID);
    json["index"] = playlist.index;
    putIfPresent(json, "name", playlist.name);
    json["isMasterPlaylist"] = playlist.isMasterPlaylist;
    json["isPodcastsPlaylist"] = playlist.isPodcastsPlaylist;
    if (playlist.isOnTheGo) json["isOnTheGo"] = true;
    // Made an array at once, because a default JSON value is null: a playlist without items gives
    // "items": [] and not null.
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : playlist.items) items.push_back(toJson(item));
    json["items"] = std::move(items);
    return json;
}

// Unknown facts appear in two ways here. The profile ID, evidence, confidence, order number and
// generation become null, keeping their keys, while the profile name, capacity, notes and
// everything about an image are left out.
nlohmann::ordered_json toJson(const DetectedIPod& ipod) {
    // The return type is spelled out because the two returns differ in type and could not be
    // deduced together.
    auto orNull = [](const auto& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return *value;
    };
    const auto& d = ipod.detection;
    // The library reads a brace list as an object only when every element is a pair starting with
    // a string. One entry without its key would turn the whole value into an array.
    nlohmann::ordered_json json = {
        {"mountRoot", ipod.mountRoot},   {"volumeLabel", ipod.volumeLabel},
        {"fileSystem", ipod.fileSystem}, {"readOnly", ipod.readOnly},
        {"catalogs", ipod.catalogs},     {"profileID", orNull(d.profileID)}};
    // The name the model is read by, as profiles and the window call it.
    if (const auto profile =
            d.profileID ? DeviceProfile::supportedProfile(*d.profileID) : std::nullopt) {
        // A profile ID with no supported profile behind it still goes out as "profileID", just
        // without this name.
        json["profileName"] = profile->displayName;
    }
    json["evidence"] = orNull(d.evidence);
    // Both arms are wrapped in the JSON type so that they agree, and the empty case becomes a JSON
    // null.
    json["confidence"] = d.confidence ? nlohmann::ordered_json(std::string(textForm(*d.confidence)))
                                      : nlohmann::ordered_json(nullptr);
    json["orderNumber"] = orNull(d.orderNumber);
    json["generation"] = orNull(d.generation);
    // The capacity is held as text and parsed, so that 80 is written as a number and not as the
    // string "80". The parser throws on text that is not JSON, so the field has to hold a valid
    // JSON literal.
    if (d.capacityGB) json["capacityGB"] = nlohmann::ordered_json::parse(*d.capacityGB);
    if (!d.notes.empty()) json["notes"] = d.notes;
    // These keys appear together only for an iPod read from an image; "source" marks that case,
    // and no other value is written for it here. The map and the repairs are further conditions of
    // their own.
    if (const auto& image = ipod.image) {
        json["source"] = "image";
        json["partitionScheme"] = image->partitionScheme;
        json["fileSystemVariant"] = image->variant;
        json["sectorSize"] = image->sectorSize;
        if (image->map) json["rescueMap"] = image->map->string();
        if (!image->repairs.empty()) json["repairs"] = image->repairs;
    }
    return json;
}

nlohmann::ordered_json toJson(const RescueCopyProgress& p) {
    nlohmann::ordered_json json = {{"phase", std::string(textForm(p.phase))},
                                   {"completed", p.completed},
                                   {"total", p.total},
                                   {"currentTitle", p.currentTitle},
                                   {"currentRelativePath", p.currentRelativePath}};
    putIfPresent(json, "retryAttempt", p.retryAttempt);
    putIfPresent(json, "bytesCopied", p.bytesCopied);
    putIfPresent(json, "bytesTotal", p.bytesTotal);
    return json;
}

nlohmann::ordered_json toJson(const RescueUnreadableItem& item) {
    nlohmann::ordered_json json = {{"itunesTrackID", item.itunesTrackID},
                                   {"title", item.title},
                                   {"sourceRelativePath", item.sourceRelativePath},
                                   {"destinationRelativePath", item.destinationRelativePath},
                                   {"error", item.error}};
    putIfPresent(json, "salvagedRelativePath", item.salvagedRelativePath);
    putIfPresent(json, "bytesLost", item.bytesLost);
    putIfPresent(json, "bytesNeverRead", item.bytesNeverRead);
    return json;
}

// The first group of keys is always written, zeros included. After it, optional fields go by
// presence, lists by not being empty and plain counters by being above zero, so a missing
// "libraryTrackCount" and one of 0 say different things.
nlohmann::ordered_json toJson(const RescueCopyResult& r) {
    nlohmann::ordered_json json = {{"copiedCount", r.copiedCount},
                                   {"alreadyPresentCount", r.alreadyPresentCount},
                                   {"missingCount", r.missingCount},
                                   {"writtenPlaylistCount", r.writtenPlaylistCount},
                                   {"destinationPath", r.destinationPath},
                                   {"copiedMusicCount", r.copiedMusicCount},
                                   {"copiedVideoCount", r.copiedVideoCount},
                                   {"copiedAudiobookCount", r.copiedAudiobookCount},
                                   {"copiedPodcastCount", r.copiedPodcastCount}};
    // Only a run that met unreadable files says so.
    if (!r.unreadableItems.empty()) {
        json["unreadableCount"] = r.unreadableCount();
        auto items = nlohmann::ordered_json::array();
        for (const auto& item : r.unreadableItems) items.push_back(toJson(item));
        json["unreadableItems"] = std::move(items);
    }
    // Only a run asked to keep the listening history says what it kept.
    if (r.historyTrackCount) json["historyTrackCount"] = *r.historyTrackCount;
    if (r.libraryFilePath) json["libraryFilePath"] = *r.libraryFilePath;
    if (r.libraryTrackCount) json["libraryTrackCount"] = *r.libraryTrackCount;
    if (r.taggedCopyCount) json["taggedCopyCount"] = *r.taggedCopyCount;
    if (r.untaggedCopyCount) json["untaggedCopyCount"] = *r.untaggedCopyCount;
    // A plain counter, unlike its optional neighbours, so 0 leaves the key out; a
    // "taggedCopyCount" of 0 is still written when the result carries it.
    if (r.alreadyTaggedCopyCount > 0) json["alreadyTaggedCopyCount"] = r.alreadyTaggedCopyCount;
    // The presence test has to come first, as it guards the dereference. With a count of 0 the
    // count itself is written above, but no reasons follow.
    if (r.untaggedCopyCount && *r.untaggedCopyCount > 0) {
        // Why the untagged copies carry no tags; only the reasons that apply.
        auto reasons = nlohmann::ordered_json::object();
        const auto& why = r.untaggedReasons;
        // The first entry names the pair type so that the other brace lists can take it. With
        // noHistory 3, otherFormat 0, unreadableTags 1 and notWritten 0 the result is
        // {"noHistory": 3, "unreadableTags": 1}.
        for (const auto& [key, n] :
             {std::pair<const char*, std::int64_t>{"noHistory", why.noHistory},
              {"otherFormat", why.otherFormat},
              {"unreadableTags", why.unreadableTags},
              {"notWritten", why.notWritten}}) {
            if (n > 0) reasons[key] = n;
        }
        // Started as an object, so it is {} and not null should none of the reasons have a count.
        json["untaggedCopyReasons"] = std::move(reasons);
    }
    if (r.writtenCoverCount) json["writtenCoverCount"] = *r.writtenCoverCount;
    if (!r.coverNotes.empty()) json["coverNotes"] = r.coverNotes;
    if (r.writtenPhotoCount) json["writtenPhotoCount"] = *r.writtenPhotoCount;
    if (r.copiedRecordingCount) json["copiedRecordingCount"] = *r.copiedRecordingCount;
    if (r.copiedNoteCount) json["copiedNoteCount"] = *r.copiedNoteCount;
    if (!r.keepsakeNotes.empty()) json["keepsakeNotes"] = r.keepsakeNotes;
    if (!r.extraFailures.empty()) json["extraFailures"] = r.extraFailures;
    if (r.playCountsNote) json["playCountsNote"] = *r.playCountsNote;
    if (r.historyNote) json["historyNote"] = *r.historyNote;
    // Only a run that met damage on the iPod's side says what it could not read.
    if (r.unreadableFolderCount > 0) json["unreadableFolderCount"] = r.unreadableFolderCount;
    if (!r.notes.empty()) json["notes"] = r.notes;
    return json;
}

}  // namespace lumenor
