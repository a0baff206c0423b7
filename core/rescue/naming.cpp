// Destination naming and categorization.
#include "core/rescue/naming.hpp"

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// A field with its fallback: the trimmed field when something is left, then sanitized.
std::string component(const std::optional<std::string>& field, const std::string& fallback) {
    if (field) {
        auto trimmed = text::trimWhitespaceAndNewlines(*field);
        if (!trimmed.empty()) return fittedComponent(sanitizedPathComponent(trimmed, fallback), "");
    }
    return fittedComponent(sanitizedPathComponent(fallback, fallback), "");
}

// The ten characters common file systems refuse in a name, and every control character (C0, DEL
// and C1) except the tab and line breaks of \s, which fold into a space with the other spaces.
bool isRemovedCharacter(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>':
        case U'|':
            return true;
        case U'\t': case U'\n': case U'\f': case U'\r':
            return false;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F);
    }
}

// The extension of a path's last component: the text after its last ".", when that dot is not
// the component's first character.
std::string_view extensionOf(std::string_view lastComponent) {
    const auto dot = lastComponent.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return lastComponent.substr(dot + 1);
}

std::string_view lastComponentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

RescueItemCategory itemCategory(const IPodDeviceCatalogTrack& track) {
    if (track.isVideo()) return RescueItemCategory::video;
    if (track.isAudiobook()) return RescueItemCategory::audiobook;
    if (track.isPodcast()) return RescueItemCategory::podcast;
    return RescueItemCategory::music;
}

static bool isASCII(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The same steps on ASCII text, where every class test is a byte test.
static std::string sanitizedASCII(std::string_view input) {
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::string folded;
    folded.reserve(input.size());
    bool pendingSpace = false;
    for (const char c : input) {
        if (isRemovedCharacter(static_cast<unsigned char>(c))) continue;
        if (isSpace(c)) {
            pendingSpace = !folded.empty();
            continue;
        }
        if (pendingSpace) folded += ' ';
        pendingSpace = false;
        folded += c;
    }
    return folded;
}

std::string sanitizedPathComponent(std::string_view input, std::string_view fallback) {
    if (isASCII(input)) {
        auto result = text::trimWhitespaceAndNewlines(text::trimCharacter(sanitizedASCII(input), '.'));
        if (result.empty() || result == "." || result == "..") return std::string(fallback);
        if (isReservedDeviceName(result)) result += '_';
        return result;
    }
    std::u32string kept;
    for (const char32_t c : text::codePoints(input)) {
        if (!isRemovedCharacter(c)) kept.push_back(c);
    }
    auto trimmed = text::trimWhitespaceAndNewlines(text::fromCodePoints(kept));
    // Every run of \s becomes one space.
    std::u32string folded;
    bool inRun = false;
    for (const char32_t c : text::codePoints(trimmed)) {
        if (text::isRegexSpace(c)) {
            if (!inRun) folded.push_back(U' ');
            inRun = true;
        } else {
            folded.push_back(c);
            inRun = false;
        }
    }
    auto result = text::trimWhitespaceAndNewlines(text::trimCharacter(text::fromCodePoints(folded), '.'));
    if (result.empty() || result == "." || result == "..") return std::string(fallback);
    if (isReservedDeviceName(result)) result += '_';
    return result;
}

bool isReservedDeviceName(std::string_view name) {
    const auto dot = name.find('.');
    const auto before = dot == std::string_view::npos ? name : name.substr(0, dot);
    // Three letters and at most one character of up to four bytes.
    if (before.size() < 3 || before.size() > 7) return false;
    const auto base = text::toUpper(before);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    const auto points = text::codePoints(base);
    if (points.size() != 4 || !text::isNumberCharacter(points[3])) return false;
    return base.starts_with("COM") || base.starts_with("LPT");
}

std::string lowercasedExtension(const IPodDeviceCatalogTrack& track) {
    if (!track.normalizedRelativePath) return {};
    const auto path = text::trimWhitespaceAndNewlines(*track.normalizedRelativePath);
    if (path.empty()) return {};
    const auto extension = text::trimWhitespaceAndNewlines(extensionOf(lastComponentOf(path)));
    if (extension.empty()) return {};
    return "." + text::toLower(extension);
}

std::string fittedComponent(std::string_view stem, std::string_view tail) {
    if (stem.size() + tail.size() <= kMaxComponentBytes) {
        return std::string(stem) + std::string(tail);
    }
    if (tail.size() >= kMaxComponentBytes) {
        // Only an absurd extension gets here: cut the whole name instead.
        return std::string(text::prefixFittingBytes(std::string(stem) + std::string(tail),
                                                    kMaxComponentBytes));
    }
    auto shortened = text::trimWhitespaceAndNewlines(
        text::prefixFittingBytes(stem, kMaxComponentBytes - tail.size()));
    return shortened + std::string(tail);
}

std::string candidateRelativePath(const IPodDeviceCatalogTrack& track, PathComponentCache* cache) {
    // Names many tracks share are made safe once.
    auto shared = [cache](const std::optional<std::string>& field, const std::string& fallback) {
        if (cache == nullptr || !field) return component(field, fallback);
        // A name that sanitizes to nothing becomes its place's fallback: the key holds both.
        auto key = fallback;
        key += '\0';
        key += *field;
        auto found = cache->find(key);
        if (found == cache->end()) found = cache->emplace(std::move(key), component(field, fallback)).first;
        return found->second;
    };
    const auto id = std::to_string(track.itunesTrackID);
    const auto ext = lowercasedExtension(track);
    auto file = [&ext](const std::string& stem) { return fittedComponent(stem, ext); };

    // An audiobook's file wins over what the media type says.
    if (track.isAudiobook()) return "Audiobooks/" + file(component(track.title, "Audiobook " + id));
    const auto kind = track.mediaKind();
    if (kind == MediaKind::music) {
        const auto title = component(track.title, "Track " + id);
        std::string name = title;
        if (track.trackNumber && *track.trackNumber >= 1 && *track.trackNumber <= 99) {
            name = text::zeroPadded2(*track.trackNumber) + " - " + title;
        }
        return "Music/" + shared(track.artist, "Unknown Artist") + "/" +
               shared(track.album, "Unknown Album") + "/" + file(name);
    }
    if (kind == MediaKind::movie || kind == MediaKind::musicVideo) {
        const auto title = component(track.title, "Video " + id);
        if (kind == MediaKind::musicVideo) {
            return "Videos/Music Videos/" +
                   file(component(track.artist, "Unknown Artist") + " - " + title);
        }
        return "Videos/Movies/" + file(title);
    }
    if (kind == MediaKind::podcast) {
        return "Podcasts/" + component(track.album, "Unknown Podcast") + "/" +
               file(component(track.title, "Episode " + id));
    }
    // TV shows.
    const auto show = component(track.showName, "Unknown Show");
    const auto title = component(track.title, "Episode " + id);
    const bool hasSeason = track.seasonNumber && *track.seasonNumber >= 1;
    std::string name = title;
    if (track.episodeNumber && hasSeason) {
        name = show + " - S" + text::zeroPadded2(*track.seasonNumber) + "E" +
               text::zeroPadded2(*track.episodeNumber) + " - " + title;
    } else if (track.episodeNumber) {
        name = show + " - E" + text::zeroPadded2(*track.episodeNumber) + " - " + title;
    }
    std::string path = "Videos/TV Shows/" + show + "/";
    if (hasSeason) path += "Season " + text::zeroPadded2(*track.seasonNumber) + "/";
    return path + file(name);
}

bool UsedRelativePaths::contains(std::string_view path) const {
    return keys_.contains(text::caseFoldedComposed(path));
}

void UsedRelativePaths::insert(std::string_view path) {
    keys_.insert(text::caseFoldedComposed(path));
}

void UsedRelativePaths::erase(std::string_view path) { keys_.erase(text::caseFoldedComposed(path)); }

bool UsedRelativePaths::insertIfAbsent(std::string_view path) {
    return keys_.insert(text::caseFoldedComposed(path)).second;
}

ClaimedRelativePath claimRelativePath(
    std::string_view candidate, UsedRelativePaths& used,
    const std::function<DestinationSlot(const std::string& relativePath)>& slotAt) {
    auto claim = [&](const std::string& path) -> std::optional<ClaimedRelativePath> {
        if (!used.insertIfAbsent(path)) return std::nullopt;
        const auto slot = slotAt(path);
        if (slot == DestinationSlot::taken) {
            // Another item may still find its own content there.
            used.erase(path);
            return std::nullopt;
        }
        return ClaimedRelativePath{path, slot == DestinationSlot::alreadyHolds};
    };
    if (auto claimed = claim(std::string(candidate))) return *claimed;
    const auto slash = candidate.rfind('/');
    std::string folder =
        slash == std::string_view::npos ? std::string() : std::string(candidate.substr(0, slash));
    if (folder == ".") folder.clear();
    const auto last = lastComponentOf(candidate);
    const auto extension = extensionOf(last);
    const auto stem = extension.empty() ? last : last.substr(0, last.size() - extension.size() - 1);
    for (std::int64_t n = 2;; ++n) {
        std::string tail = " (" + std::to_string(n) + ")";
        if (!extension.empty()) tail += "." + std::string(extension);
        const auto path = (folder.empty() ? std::string() : folder + "/") + fittedComponent(stem, tail);
        if (auto claimed = claim(path)) return *claimed;
    }
}

std::string uniqueRelativePath(std::string_view candidate,
                               const std::optional<std::filesystem::path>& destinationRoot,
                               UsedRelativePaths& used) {
    return claimRelativePath(candidate, used, [&destinationRoot](const std::string& path) {
               if (!destinationRoot) return DestinationSlot::free;
               std::error_code ec;
               const auto status = std::filesystem::symlink_status(*destinationRoot / path, ec);
               return std::filesystem::exists(status) ? DestinationSlot::taken
                                                      : DestinationSlot::free;
           }).path;
}

}  // namespace lumenor
