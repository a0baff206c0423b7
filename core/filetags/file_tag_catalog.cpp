// The catalog from the files' own tags, on TagLib.
#include "core/filetags/file_tag_catalog.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>

#include "core/catalog/locations.hpp"
#include "core/filetags/device_stream.hpp"
#include "core/filetags/mp4_handlers.hpp"
#include "core/io/volume.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

// "F" or "f" followed by one or more digits: the folders the device spreads its files over.
bool isMusicFolderName(std::string_view name) {
    return name.size() >= 2 && (name[0] == 'F' || name[0] == 'f') &&
           std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Calls onEntry for each entry of a folder; a folder that cannot be listed (or stops being
// listable part way, as on a failing disk) ends the listing with ec set.
template <typename OnEntry>
void forEachEntry(const Volume& volume, const std::filesystem::path& folder, std::error_code& ec,
                  OnEntry onEntry) {
    const int code = volume.forEachEntry(folder, [&](const DeviceFolderEntry& entry) {
        onEntry(entry);
        return true;
    });
    ec = code != 0 ? std::error_code(code, std::generic_category()) : std::error_code();
}

// The child of folder whose name matches name case-insensitively (an exact match first).
std::optional<std::filesystem::path> childFolder(const Volume& volume,
                                                 const std::filesystem::path& folder,
                                                 std::string_view name, std::error_code& ec) {
    std::optional<std::filesystem::path> exact, found;
    forEachEntry(volume, folder, ec, [&](const DeviceFolderEntry& entry) {
        if (!equalsIgnoringASCIICase(entry.name, name) ||
            entry.type != std::filesystem::file_type::directory) {
            return;
        }
        if (entry.name == name) exact = folder / entry.name;
        if (!found) found = folder / entry.name;
    });
    return exact ? exact : found;
}

std::optional<std::string> tagText(const TagLib::String& value) {
    auto trimmed = text::trimWhitespaceAndNewlines(value.to8Bit(true));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::int64_t> positive(long long value) {
    if (value <= 0) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The first number of a "2/3"-style value.
std::optional<std::int64_t> leadingNumber(const TagLib::StringList& values) {
    if (values.isEmpty()) return std::nullopt;
    const auto value = values.front().to8Bit(true);
    std::int64_t number = 0;
    std::size_t digits = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || digits >= 9) break;
        number = number * 10 + (c - '0');
        ++digits;
    }
    return digits == 0 ? std::nullopt : positive(number);
}

void readMP4Atoms(TagLib::MP4::File& file, const Volume& volume, const std::filesystem::path& path,
                  TrackFields& fields) {
    auto* tag = file.tag();
    if (tag != nullptr) {
        if (tag->contains("stik"))
            fields.mediaTypeRaw = mediaTypeRawFromMP4Kind(tag->item("stik").toByte());
        if (!fields.mediaTypeRaw && tag->contains("pcst") && tag->item("pcst").toBool()) {
            fields.mediaTypeRaw = 4;
        }
        if (tag->contains("tvsh")) {
            const auto show = tag->item("tvsh").toStringList();
            if (!show.isEmpty()) fields.showName = tagText(show.front());
        }
        if (tag->contains("tvsn")) fields.seasonNumber = positive(tag->item("tvsn").toUInt());
        if (tag->contains("tves")) fields.episodeNumber = positive(tag->item("tves").toUInt());
        if (tag->contains("disk"))
            fields.discNumber = positive(tag->item("disk").toIntPair().first);
    }
    // TagLib times the sound track only: a video takes the movie's own duration.
    const auto layout = mp4Layout(volume, path);
    if (!fields.mediaTypeRaw && layout.hasVideoTrack) fields.mediaTypeRaw = 2;
    if (!fields.durationMs && layout.durationMs && *layout.durationMs > 0)
        fields.durationMs = layout.durationMs;
}

void readID3v2Frames(TagLib::MPEG::File& file, TrackFields& fields) {
    auto* tag = file.ID3v2Tag(false);
    if (tag == nullptr) return;
    const auto& frames = tag->frameListMap();
    // The podcast flag frame, or the feed address only podcasts carry.
    if (!frames["PCST"].isEmpty() || !frames["WFED"].isEmpty()) fields.mediaTypeRaw = 4;
}

// TagLib may describe a damaged file on standard error; that stream carries the copy's progress
// documents, so its messages go nowhere.
class SilentTagLib : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silenceTagLib() {
    static SilentTagLib listener;
    static const bool set = (TagLib::setDebugListener(&listener), true);
    (void)set;
}

}  // namespace

TrackFields trackFieldsFromTags(const Volume& volume, const std::filesystem::path& path) {
    silenceTagLib();
    TrackFields fields;
    // TagLib reads through a stream of our own: read-only, and no access times written.
    DeviceTagStream stream(volume, path);
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Fast);
    if (!file.isNull()) {
        if (auto* tag = file.tag()) {
            fields.title = tagText(tag->title());
            fields.artist = tagText(tag->artist());
            fields.album = tagText(tag->album());
            fields.trackNumber = positive(tag->track());
        }
        if (auto* audio = file.audioProperties()) {
            fields.durationMs = positive(audio->lengthInMilliseconds());
            fields.bitrateKbps = positive(audio->bitrate());
        }
        if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file.file())) {
            readMP4Atoms(*mp4, volume, path, fields);
        } else {
            fields.discNumber = leadingNumber(file.file()->properties()["DISCNUMBER"]);
            if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file.file()))
                readID3v2Frames(*mpeg, fields);
        }
    }
    if (!fields.title) fields.title = text::trimWhitespaceAndNewlines(path.stem().string());
    if (fields.title && fields.title->empty()) fields.title = path.filename().string();
    return fields;
}

// What a folder that could not be listed may have held: a FAT folder takes at least one 32-byte
// entry for each file (two with a long name, as the iPod's four-letter names are not), so its
// size bounds how many it listed.
std::string unreadableFolderNote(const Volume& volume, const std::string& relative,
                                 std::error_code error) {
    auto note = "The folder " + relative + " could not be read (" +
                (error.value() == kFolderUnreadable
                     ? std::string("its entries are damaged or were never read off the disk")
                     : deviceErrorText(error.value())) +
                ")";
    const auto status = volume.status(relative);
    if (status && status->directory && status->size >= 96) {
        note += ": it may have held up to " + std::to_string(status->size / 32 - 2) + " files";
    }
    return note + ". Its files are not in the catalog.";
}

CatalogResult<IPodDeviceCatalogReadResult> readCatalogFromFileTags(const Volume& volume) {
    std::error_code ec;
    const auto& root = volume.root();
    auto fail = [&](const std::filesystem::path& where, std::error_code code) {
        return tl::unexpected(IPodDeviceCatalogReadError::mediaFolderUnreadable(
            where.string(), code ? code.message() : std::strerror(ENOENT)));
    };
    auto control = childFolder(volume, root, "iPod_Control", ec);
    if (!control) return fail(root / "iPod_Control", ec);
    auto music = childFolder(volume, *control, "Music", ec);
    if (!music) return fail(*control / "Music", ec);

    // Relative paths (with the names as they are on the volume) of every file to describe.
    std::vector<std::string> files;
    std::vector<std::filesystem::path> folders;
    forEachEntry(volume, *music, ec, [&](const DeviceFolderEntry& entry) {
        if (isMusicFolderName(entry.name) && entry.type == std::filesystem::file_type::directory) {
            folders.push_back(*music / entry.name);
        }
    });
    if (ec) return fail(*music, ec);
    const auto prefix = control->filename().string() + "/" + music->filename().string() + "/";
    IPodDeviceCatalogReadResult result;
    for (const auto& folder : folders) {
        // A folder that cannot be listed gives what it listed before the fault; the others go on,
        // and the fault is told.
        std::error_code folderError;
        forEachEntry(volume, folder, folderError, [&](const DeviceFolderEntry& entry) {
            // Names starting with "." are the system's own (resource forks, index files).
            if (entry.name.empty() || entry.name.front() == '.' ||
                entry.type != std::filesystem::file_type::regular) {
                return;
            }
            files.push_back(prefix + folder.filename().string() + "/" + entry.name);
        });
        if (folderError) {
            result.unreadableFolders.push_back(
                unreadableFolderNote(volume, prefix + folder.filename().string(), folderError));
        }
    }
    std::sort(files.begin(), files.end());

    result.catalogArtifactPath = "iPod_Control/Music";
    result.tracks.reserve(files.size());
    std::int64_t id = 0;
    for (const auto& relative : files) {
        auto& track = result.tracks.emplace_back();
        track.itunesTrackID = ++id;
        auto fields = trackFieldsFromTags(volume, root / relative);
        fields.locationPath = ":" + relative;
        std::replace(fields.locationPath->begin(), fields.locationPath->end(), '/', ':');
        moveTrackFields(track, fields);
        track.normalizedRelativePath = relative;
    }
    return result;
}

}  // namespace lumenor
