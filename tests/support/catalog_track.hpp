// Catalog tracks for tests and benchmarks, written as the shared fields they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/catalog/catalog_model.hpp"

namespace lumenor {

inline IPodDeviceCatalogTrack catalogTrack(std::int64_t id, TrackFields fields,
                                           std::optional<std::string> normalizedRelativePath = {},
                                           std::optional<bool> locationUnknown = {}) {
    IPodDeviceCatalogTrack track;
    static_cast<TrackFields&>(track) = std::move(fields);
    track.itunesTrackID = id;
    track.normalizedRelativePath = std::move(normalizedRelativePath);
    track.locationUnknown = locationUnknown;
    return track;
}

}  // namespace lumenor
