// The JSON forms of the records: keys are the field names, in field order, absent optional fields
// left out. These are the only functions that know the records' JSON shape; the engine document
// (engine_document.hpp) re-writes them compact with sorted keys.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/catalog/track_fields.hpp"
#include "core/device/mounts.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor {

// Calls visit(key, value) for each key of a catalog track's own JSON form, in its order: the id,
// then the shared fields with normalizedRelativePath after the location it is derived from.
// Optional values are passed as they are; absent ones are left out by the writers.
template <typename Visit>
void forEachTrackMember(const IPodDeviceCatalogTrack& track, Visit&& visit) {
    visit(std::string_view("itunesTrackID"), track.itunesTrackID);
    forEachTrackField(
        [&](std::string_view name, const auto& value) {
            visit(name, value);
            if (name == "locationPath") {
                visit(std::string_view("normalizedRelativePath"), track.normalizedRelativePath);
            }
        },
        track);
    visit(std::string_view("locationUnknown"), track.locationUnknown);
}

// The five derived keys a track document adds to the track's own.
template <typename Visit>
void forEachDerivedTrackMember(const IPodDeviceCatalogTrack& track, Visit&& visit) {
    visit(std::string_view("kindLabel"), track.kindLabel());
    visit(std::string_view("isVideo"), track.isVideo());
    visit(std::string_view("isTVShow"), track.isTVShow());
    visit(std::string_view("isAudiobook"), track.isAudiobook());
    visit(std::string_view("isPodcast"), track.isPodcast());
}

nlohmann::ordered_json toJson(DeviceCatalogSourceKind kind);
nlohmann::ordered_json toJson(const DeviceCatalogDeclaration& declaration);
nlohmann::ordered_json toJson(const DeviceProfile& profile);

nlohmann::ordered_json toJson(const IPodDeviceCatalogTrack& track);
nlohmann::ordered_json toJson(const IPodDeviceCatalogPlaylistItem& item);
nlohmann::ordered_json toJson(const IPodDeviceCatalogPlaylist& playlist);

nlohmann::ordered_json toJson(const DetectedIPod& ipod);

nlohmann::ordered_json toJson(const RescueCopyProgress& progress);
nlohmann::ordered_json toJson(const RescueUnreadableItem& item);
nlohmann::ordered_json toJson(const RescueCopyResult& result);

}  // namespace lumenor
