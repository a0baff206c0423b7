// Destination naming and categorization.
#include "core/rescue/naming.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// The ten characters common file systems refuse in a name, every control character (C0, DEL
// and C1) except the tab and line breaks of \s, which fold into a space with the other spaces,
// and the bidirectional controls (marks, embeddings, overrides, isolates), with which a name
// such as "evil\u202Egnp.exe.mp3" would show as "evil3pm.exe.png".
constexpr bool isRemovedCharacter(char32_t c) {
    switch (c) {
        case U'/':
        case U'\\':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
            return true;
        case U'\t':
        case U'\n':
        case U'\f':
        case U'\r':
            return false;
        case 0x200E:
        case 0x200F:
            return true;
        default:
            return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069);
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
    char previous = 0;
    for (const char c : name) {
        if (!kSafeByte[static_cast<unsigned char>(c)] || (c == ' ' && previous == ' '))
            return false;
        previous = c;
    }
    return !isReservedDeviceName(name);
}

const std::string kUnknownArtist = "Unknown Artist";
const std::string kUnknownAlbum = "Unknown Album";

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
        auto result =
            text::trimWhitespaceAndNewlines(text::trimCharacter(sanitizedASCII(input), '.'));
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
    auto result =
        text::trimWhitespaceAndNewlines(text::trimCharacter(text::fromCodePoints(folded), '.'));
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
    const auto extension = extensionOf(lastComponentOf(path));
    // The usual extension, a few letters and digits, is lower-cased here; anything else takes the
    // text services' own trimming and case mapping.
    if (!extension.empty() && extension.size() < 16) {
        char dotted[16];
        dotted[0] = '.';
        bool alphanumeric = true;
        for (std::size_t k = 0; k < extension.size(); ++k) {
            const char c = extension[k];
            alphanumeric = alphanumeric && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                            (c >= 'A' && c <= 'Z'));
            dotted[k + 1] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (alphanumeric) return std::string(dotted, extension.size() + 1);
    }
    const auto trimmedExtension = text::trimWhitespaceAndNewlines(extension);
    if (trimmedExtension.empty()) return {};
    std::string dotted = ".";
    dotted += text::toLower(trimmedExtension);
    return dotted;
}

std::string fittedComponent(std::string_view stem, std::string_view tail) {
    if (stem.size() + tail.size() <= kMaxComponentBytes) {
        return std::string(stem) + std::string(tail);
    }
    if (tail.size() >= kMaxComponentBytes) {
        // Only an absurd extension gets here: cut the whole name instead.
        return std::string(
            text::prefixFittingBytes(std::string(stem) + std::string(tail), kMaxComponentBytes));
    }
    auto shortened = text::trimWhitespaceAndNewlines(
        text::prefixFittingBytes(stem, kMaxComponentBytes - tail.size()));
    return shortened + std::string(tail);
}

std::string candidateRelativePath(const IPodDeviceCatalogTrack& track, PathComponentCache* cache) {
    std::string path;
    appendCandidateRelativePath(path, track, cache);
    return path;
}

void appendCandidateRelativePath(std::string& path, const IPodDeviceCatalogTrack& track,
                                 PathComponentCache* cache) {
    // A fallback names the track by its id, and is only made when it is needed.
    auto byID = [&track](std::string_view prefix) {
        std::string name(prefix);
        name += std::to_string(track.itunesTrackID);
        return name;
    };
    // A name that is safe already goes in as it is.
    auto appendComponent = [&byID](std::string& out, const std::optional<std::string>& field,
                                   std::string_view prefix) {
        if (field && isAlreadySafeASCII(*field)) {
            out += *field;
        } else {
            out += component(field, byID(prefix));
        }
    };
    // Names many tracks share are made safe once, and the last one is kept with its safe form.
    auto appendShared = [cache](std::string& out, const std::optional<std::string>& field,
                                const std::string& fallback, PathComponentCache::Last* last) {
        if (last != nullptr && last->known && last->field == field) {
            out += last->safe;
            return;
        }
        const auto start = out.size();
        if (field && isAlreadySafeASCII(*field)) {
            out += *field;
        } else if (cache == nullptr || !field) {
            out += component(field, fallback);
        } else {
            // A name that sanitizes to nothing becomes its place's fallback: the key holds both.
            auto key = fallback;
            key += '\0';
            key += *field;
            auto found = cache->changed.find(key);
            if (found == cache->changed.end()) {
                found = cache->changed.emplace(std::move(key), component(field, fallback)).first;
            }
            out += found->second;
        }
        if (last != nullptr) {
            last->known = true;
            last->field = field;
            last->safe.assign(out, start);
        }
    };
    const auto ext = lowercasedExtension(track);
    auto file = [&ext](const std::string& stem) { return fittedComponent(stem, ext); };

    // An audiobook's file wins over what the media type says.
    if (track.isAudiobook()) {
        path += "Audiobooks/";
        path += file(component(track.title, byID("Audiobook ")));
        return;
    }
    const auto kind = track.mediaKind();
    if (kind == MediaKind::music) {
        path += "Music/";
        appendShared(path, track.artist, kUnknownArtist, cache ? &cache->artist : nullptr);
        path += '/';
        appendShared(path, track.album, kUnknownAlbum, cache ? &cache->album : nullptr);
        path += '/';
        const auto folderSize = path.size();
        if (track.trackNumber && *track.trackNumber >= 1 && *track.trackNumber <= 99) {
            path += static_cast<char>('0' + *track.trackNumber / 10);
            path += static_cast<char>('0' + *track.trackNumber % 10);
            path += " - ";
        }
        appendComponent(path, track.title, "Track ");
        if (path.size() - folderSize + ext.size() <= kMaxComponentBytes) {
            path += ext;
        } else {
            // A name too long for one component is cut to fit with its extension.
            const std::string name = path.substr(folderSize);
            path.resize(folderSize);
            path += file(name);
        }
        return;
    }
    if (kind == MediaKind::movie || kind == MediaKind::musicVideo) {
        const auto title = component(track.title, byID("Video "));
        if (kind == MediaKind::musicVideo) {
            path += "Videos/Music Videos/";
            path += file(component(track.artist, kUnknownArtist) + " - " + title);
        } else {
            path += "Videos/Movies/";
            path += file(title);
        }
        return;
    }
    if (kind == MediaKind::podcast) {
        path += "Podcasts/";
        path += component(track.album, "Unknown Podcast");
        path += '/';
        path += file(component(track.title, byID("Episode ")));
        return;
    }
    // TV shows.
    const auto show = component(track.showName, "Unknown Show");
    const auto title = component(track.title, byID("Episode "));
    const bool hasSeason = track.seasonNumber && *track.seasonNumber >= 1;
    std::string name = title;
    if (track.episodeNumber && hasSeason) {
        name = show + " - S" + text::zeroPadded2(*track.seasonNumber) + "E" +
               text::zeroPadded2(*track.episodeNumber) + " - " + title;
    } else if (track.episodeNumber) {
        name = show + " - E" + text::zeroPadded2(*track.episodeNumber) + " - " + title;
    }
    path += "Videos/TV Shows/" + show + "/";
    if (hasSeason) path += "Season " + text::zeroPadded2(*track.seasonNumber) + "/";
    path += file(name);
}

std::string_view UsedRelativePaths::keyOf(std::string_view path, std::string& buffer) {
    // Folding and composing ASCII is lower-casing it: done eight bytes at a time, noting whether
    // any byte was not ASCII.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    auto lowered = [](std::uint64_t word) {
        // Bytes of A to Z get 0x20 added; a byte's sums stay within it, as each is of its low
        // seven bits and under 0x80 + 0x7F.
        const auto low = word & ~kHighs;
        const auto fromA = low + (0x80 - 'A') * kOnes;
        const auto pastZ = low + (0x7F - 'Z') * kOnes;
        const auto upper = fromA & ~pastZ & ~word & kHighs;
        return word | (upper >> 2);
    };
    buffer.resize(path.size());
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; path.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, path.data() + i, 8);
        seen |= word;
        word = lowered(word);
        std::memcpy(buffer.data() + i, &word, 8);
    }
    for (; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        seen |= byte;
        buffer[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
    }
    if ((seen & kHighs) != 0) buffer = text::caseFoldedComposed(path);
    return buffer;
}

std::uint64_t UsedRelativePaths::hashOf(std::string_view key) {
    // Eight bytes at a time, each word mixed in by a multiply; the result's bits are spread at the
    // end, as its low bits place the key and its high half is kept beside it.
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15;
    std::uint64_t hash = key.size() * kMultiplier;
    std::size_t i = 0;
    for (; key.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + i, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    if (i < key.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + i, key.size() - i);
        hash = (hash ^ word) * kMultiplier;
    }
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93;
    hash ^= hash >> 32;
    return hash;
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
        auto i = static_cast<std::size_t>(hashOf(keys_[slot.key])) & mask;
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
    find(key, hashOf(key), found);
    return found;
}

void UsedRelativePaths::insert(std::string_view path) {
    insertIfAbsent(path);
}

void UsedRelativePaths::erase(std::string_view path) {
    if (size_ == 0) return;
    const auto key = keyOf(path, buffer_.text);
    bool found = false;
    const auto at = find(key, hashOf(key), found);
    if (!found) return;
    slots_[at].key = kErased;
    --size_;
}

void UsedRelativePaths::prepare(std::string_view path, PreparedKey& key) const {
    key.hash = hashOf(keyOf(path, key.text));
    if (!slots_.empty())
        __builtin_prefetch(&slots_[static_cast<std::size_t>(key.hash) & (slots_.size() - 1)]);
}

bool UsedRelativePaths::insertIfAbsent(std::string_view path) {
    prepare(path, buffer_);
    return insertIfAbsent(buffer_);
}

bool UsedRelativePaths::insertIfAbsent(const PreparedKey& prepared) {
    // Kept at most three quarters full, erased slots included.
    if ((filled_ + 1) * 4 > slots_.size() * 3) {
        // Grown, or cleared of erased slots, to be at most three eighths full.
        auto slotCount = std::max<std::size_t>(slots_.size(), 16);
        while (slotCount * 3 < (size_ + 1) * 8) slotCount *= 2;
        rehash(slotCount);
    }
    const std::string_view key = prepared.text;
    const auto hash = prepared.hash;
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
        const auto path =
            (folder.empty() ? std::string() : folder + "/") + fittedComponent(stem, tail);
        if (auto claimed = claim(path)) return *claimed;
    }
}

std::string uniqueRelativePath(std::string_view candidate,
                               const std::optional<std::filesystem::path>& destinationRoot,
                               UsedRelativePaths& used) {
    return claimRelativePath(candidate, used,
                             [&destinationRoot](const std::string& path) {
                                 if (!destinationRoot) return DestinationSlot::free;
                                 std::error_code ec;
                                 const auto status =
                                     std::filesystem::symlink_status(*destinationRoot / path, ec);
                                 return std::filesystem::exists(status) ? DestinationSlot::taken
                                                                        : DestinationSlot::free;
                             })
        .path;
}

}  // namespace lumenor
