// Destination naming and categorization.
#include "core/rescue/naming.hpp"

#include <algorithm>
#include <array>

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// The ten characters common file systems refuse in a name, and every control character (C0, DEL
// and C1) except the tab and line breaks of \s, which fold into a space with the other spaces.
constexpr bool isRemovedCharacter(char32_t c) {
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

// A name every step of making it safe would leave as it is: printable ASCII without the removed
// characters, no space or dot at either end, no run of spaces, short enough to fit, and no device
// name. Most tags are such names, and they skip the steps.
bool isAlreadySafeASCII(std::string_view name) {
    // The bytes such a name may hold: printable ASCII but for the removed characters.
    static constexpr auto kSafeByte = [] {
        std::array<bool, 256> table{};
        for (char32_t c = 0x20; c < 0x7F; ++c) table[c] = !isRemovedCharacter(c);
        return table;
    }();
    if (name.empty() || name.size() > kMaxComponentBytes) return false;
    if (name.front() == ' ' || name.back() == ' ' || name.front() == '.' || name.back() == '.') {
        return false;
    }
    // Every byte looked at, without a branch per byte.
    bool safe = true;
    char previous = 0;
    for (const char c : name) {
        safe &= kSafeByte[static_cast<unsigned char>(c)] & !(c == ' ' && previous == ' ');
        previous = c;
    }
    return safe && !isReservedDeviceName(name);
}

// A field with its fallback: the trimmed field when something is left, then sanitized.
std::string component(const std::optional<std::string>& field, const std::string& fallback) {
    if (field) {
        if (isAlreadySafeASCII(*field)) return *field;
        auto trimmed = text::trimWhitespaceAndNewlines(*field);
        if (!trimmed.empty()) return fittedComponent(sanitizedPathComponent(trimmed, fallback), "");
    }
    return fittedComponent(sanitizedPathComponent(fallback, fallback), "");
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
    if (isAlreadySafeASCII(input)) return std::string(input);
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
    std::string_view path = *track.normalizedRelativePath;
    // A path that starts and ends with visible ASCII has nothing to trim.
    auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
    std::string trimmed;
    if (path.empty() || !visible(path.front()) || !visible(path.back())) {
        trimmed = text::trimWhitespaceAndNewlines(path);
        path = trimmed;
    }
    if (path.empty()) return {};
    const auto extension = text::trimWhitespaceAndNewlines(extensionOf(lastComponentOf(path)));
    if (extension.empty()) return {};
    std::string dotted = ".";
    dotted += text::toLower(extension);
    return dotted;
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
    // A name that is safe already goes in as it is.
    auto appendComponent = [](std::string& out, const std::optional<std::string>& field,
                              const std::string& fallback) {
        if (field && isAlreadySafeASCII(*field)) {
            out += *field;
        } else {
            out += component(field, fallback);
        }
    };
    // Names many tracks share are made safe once.
    auto appendShared = [cache](std::string& out, const std::optional<std::string>& field,
                                const std::string& fallback) {
        if (field && isAlreadySafeASCII(*field)) {
            out += *field;
            return;
        }
        if (cache == nullptr || !field) {
            out += component(field, fallback);
            return;
        }
        // A name that sanitizes to nothing becomes its place's fallback: the key holds both.
        auto key = fallback;
        key += '\0';
        key += *field;
        auto found = cache->find(key);
        if (found == cache->end()) found = cache->emplace(std::move(key), component(field, fallback)).first;
        out += found->second;
    };
    const auto id = std::to_string(track.itunesTrackID);
    const auto ext = lowercasedExtension(track);
    auto file = [&ext](const std::string& stem) { return fittedComponent(stem, ext); };

    // An audiobook's file wins over what the media type says.
    if (track.isAudiobook()) return "Audiobooks/" + file(component(track.title, "Audiobook " + id));
    const auto kind = track.mediaKind();
    if (kind == MediaKind::music) {
        std::string path = "Music/";
        path.reserve(128);
        appendShared(path, track.artist, "Unknown Artist");
        path += '/';
        appendShared(path, track.album, "Unknown Album");
        path += '/';
        const auto folderSize = path.size();
        if (track.trackNumber && *track.trackNumber >= 1 && *track.trackNumber <= 99) {
            path += text::zeroPadded2(*track.trackNumber);
            path += " - ";
        }
        appendComponent(path, track.title, "Track " + id);
        if (path.size() - folderSize + ext.size() <= kMaxComponentBytes) {
            path += ext;
        } else {
            // A name too long for one component is cut to fit with its extension.
            const std::string name = path.substr(folderSize);
            path.resize(folderSize);
            path += file(name);
        }
        return path;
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

std::string_view UsedRelativePaths::keyOf(std::string_view path, std::string& buffer) {
    // Folding and composing ASCII is lower-casing it: done in one pass that also notes whether
    // any byte was not ASCII.
    static constexpr auto kLower = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c) {
            table[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return table;
    }();
    buffer.resize(path.size());
    unsigned char seen = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        seen |= byte;
        buffer[i] = kLower[byte];
    }
    if (seen >= 0x80) buffer = text::caseFoldedComposed(path);
    return buffer;
}

std::size_t UsedRelativePaths::find(std::string_view key, std::uint64_t hash, bool& found) const {
    const auto mask = slots_.size() - 1;
    std::optional<std::size_t> firstErased;
    for (auto i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const auto& slot = slots_[i];
        if (slot.key == kEmpty) {
            found = false;
            return firstErased.value_or(i);
        }
        if (slot.key == kErased) {
            if (!firstErased) firstErased = i;
        } else if (slot.tag == static_cast<std::uint32_t>(hash >> 32) && keys_[slot.key] == key) {
            found = true;
            return i;
        }
    }
}

void UsedRelativePaths::rehash(std::size_t slotCount) {
    std::vector<Slot> old(slotCount);
    old.swap(slots_);
    const auto mask = slots_.size() - 1;
    for (const auto& slot : old) {
        if (slot.key == kEmpty || slot.key == kErased) continue;
        auto i = static_cast<std::size_t>(std::hash<std::string_view>{}(keys_[slot.key])) & mask;
        while (slots_[i].key != kEmpty) i = (i + 1) & mask;
        slots_[i] = slot;
    }
    filled_ = size_;
}

void UsedRelativePaths::reserve(std::size_t count) {
    std::size_t slotCount = 16;
    while (slotCount * 3 < count * 4 + 4) slotCount *= 2;
    if (slotCount > slots_.size()) rehash(slotCount);
}

bool UsedRelativePaths::contains(std::string_view path) const {
    if (size_ == 0) return false;
    std::string buffer;
    const auto key = keyOf(path, buffer);
    bool found = false;
    find(key, std::hash<std::string_view>{}(key), found);
    return found;
}

void UsedRelativePaths::insert(std::string_view path) { insertIfAbsent(path); }

void UsedRelativePaths::erase(std::string_view path) {
    if (size_ == 0) return;
    const auto key = keyOf(path, buffer_);
    bool found = false;
    const auto at = find(key, std::hash<std::string_view>{}(key), found);
    if (!found) return;
    slots_[at].key = kErased;
    --size_;
}

bool UsedRelativePaths::insertIfAbsent(std::string_view path) {
    // Kept at most three quarters full, erased slots included.
    if ((filled_ + 1) * 4 > slots_.size() * 3) {
        // Grown, or cleared of erased slots, to be at most three eighths full.
        auto slotCount = std::max<std::size_t>(slots_.size(), 16);
        while (slotCount * 3 < (size_ + 1) * 8) slotCount *= 2;
        rehash(slotCount);
    }
    const auto key = keyOf(path, buffer_);
    const auto hash = std::hash<std::string_view>{}(key);
    bool found = false;
    const auto at = find(key, hash, found);
    if (found) return false;
    auto* text = static_cast<char*>(arena_->allocate(key.size() + 1, 1));
    std::copy(key.begin(), key.end(), text);
    if (slots_[at].key == kEmpty) ++filled_;
    slots_[at] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(keys_.size())};
    keys_.emplace_back(text, key.size());
    ++size_;
    return true;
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
        if (!extension.empty()) {
            tail += '.';
            tail += extension;
        }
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
