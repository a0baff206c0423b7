// Readable destination paths and result categories for rescued tracks, and the numbering that
// keeps every path of a run unique.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalog/catalog_model.hpp"
#include "core/io/destination_file.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor {

// The longest file or folder name, in UTF-8 bytes, that common file systems can create.
inline constexpr std::size_t kMaxComponentBytes = 255;

RescueItemCategory itemCategory(const IPodDeviceCatalogTrack& track);

// The track's destination before collision numbering, "/"-separated, relative to the
// destination root, e.g. "Music/Artist/Album/07 - Title.mp3".
// cache, when given, keeps each artist and album name made safe, for a run over many tracks that
// share them.
struct PathComponentCache {
    // The names that needed changes, by their place's fallback, a NUL and the name.
    std::unordered_map<std::string, std::string> changed;
    // The last artist and album named, as the tag holds them and made safe: the tracks of an album
    // mostly come one after another.
    struct Last {
        bool known = false;
        std::optional<std::string> field;
        std::string safe;
    };
    Last artist, album;
};
std::string candidateRelativePath(const IPodDeviceCatalogTrack& track,
                                  PathComponentCache* cache = nullptr);
// The same path appended to out.
void appendCandidateRelativePath(std::string& out, const IPodDeviceCatalogTrack& track,
                                 PathComponentCache* cache = nullptr);

// text made safe as one path component: the characters / \ : * ? " < > | and every control
// character (C0, DEL, C1) other than tab and line breaks removed,
// whitespace runs folded, dots and whitespace trimmed, reserved device names suffixed with "_";
// the fallback (unchanged) when nothing usable is left.
std::string sanitizedPathComponent(std::string_view text, std::string_view fallback);

// CON, PRN, AUX, NUL, and COM or LPT followed by one number character, before any ".".
bool isReservedDeviceName(std::string_view name);

// "." and the lower-cased extension of the track's device file, or empty.
std::string lowercasedExtension(const IPodDeviceCatalogTrack& track);

// The paths handed out in one run. Paths are compared by their case-folded, canonically composed
// form, so two paths that differ only in letter case (which many destinations cannot hold side
// by side) count as the same.
class UsedRelativePaths {
public:
    // A path's compared form and its hash, made ahead of its insertion; its place in the table
    // is fetched into the processor's caches meanwhile.
    struct PreparedKey {
        std::string text;
        std::uint64_t hash = 0;
    };

    bool contains(std::string_view path) const;
    void insert(std::string_view path);
    // Inserts the path unless an equal one is there; false when it was.
    bool insertIfAbsent(std::string_view path);
    void prepare(std::string_view path, PreparedKey& key) const;
    bool insertIfAbsent(const PreparedKey& key);
    void erase(std::string_view path);
    std::size_t size() const { return size_; }
    void reserve(std::size_t count);

private:
    // A run names one path per track and looks each up once: an open-addressed table of hashes
    // beside the keys, whose text lives in one growing block that frees nothing until the run
    // ends.
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::uint32_t kErased = UINT32_MAX - 1;
    // Eight bytes, so that the table of a large run stays in the processor's caches: the high half
    // of the key's hash (its low bits place it), and where the key is.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t key = kEmpty;  // an index into keys_, or kEmpty, or kErased
    };

    // The compared form of path, written into buffer.
    static std::string_view keyOf(std::string_view path, std::string& buffer);
    static std::uint64_t hashOf(std::string_view key);
    // The slot holding key, else the slot where it would go.
    std::size_t find(std::string_view key, std::uint64_t hash, bool& found) const;
    void rehash(std::size_t slotCount);

    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
    std::size_t size_ = 0;
    std::size_t filled_ = 0;  // slots that are not empty: the live and the erased
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_ =
        std::make_unique<std::pmr::monotonic_buffer_resource>();
    PreparedKey buffer_;
};

// What stands at a destination path, for an item about to claim it (destination::holding).
using DestinationSlot = destination::Holding;

struct ClaimedRelativePath {
    std::string path;
    bool alreadyHeld = false;
    bool operator==(const ClaimedRelativePath&) const = default;
};

// The first of the candidate and "<folder>/<stem> (n).<ext>" for n = 2, 3, … that is not in used
// and whose slot, as slotAt tells, is free or already holds the item. The path handed out is
// added to used.
ClaimedRelativePath claimRelativePath(
    std::string_view candidate, UsedRelativePaths& used,
    const std::function<DestinationSlot(const std::string& relativePath)>& slotAt);

// claimRelativePath where, with a destination root, anything (file, folder or link) at
// root/path takes the path, and without one nothing on disk counts.
std::string uniqueRelativePath(std::string_view candidate,
                               const std::optional<std::filesystem::path>& destinationRoot,
                               UsedRelativePaths& used);

// stem + tail, with stem shortened at a character boundary (and trailing whitespace dropped) so
// that the whole fits in kMaxComponentBytes; names that fit are returned unchanged.
std::string fittedComponent(std::string_view stem, std::string_view tail);

}  // namespace lumenor
