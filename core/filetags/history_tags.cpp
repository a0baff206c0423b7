/*
 * Writes a track's rating and play count into the tags of a media file, in the form its container
 * uses. The extension picks the writer: MP3 files get a POPM frame and user text frames in their
 * ID3v2 tag, MP4 files get freeform items. Both store the same two FMPS keys and share one rating
 * format, a decimal from 0.0 to 1.0. A value the history lacks leaves its FMPS entry as it was,
 * and a history with neither value never opens the file.
 */
#include "core/filetags/history_tags.hpp"

#include <algorithm>
#include <string>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>

namespace lumenor {
namespace {

constexpr const char* kRatingKey = "FMPS_Rating";
constexpr const char* kPlayCountKey = "FMPS_Playcount";

// The POPM rating byte of one to five stars, as most players read it.
int popularimeterRating(std::int64_t stars) {
    // Indexed by stars less one, so 4 stars give 196. The clamp keeps the index inside the table,
    // and 0 stars would count as 1.
    static constexpr int kBytes[] = {1, 64, 128, 196, 255};
    return kBytes[std::clamp<std::int64_t>(stars, 1, 5) - 1];
}

// Removes each frame with this description before adding the new one, so duplicates end as a
// single frame. The tag owns the new frame once it is added and frees it.
void replaceUserText(TagLib::ID3v2::Tag& tag, const char* key, const std::string& value) {
    while (auto* old = TagLib::ID3v2::UserTextIdentificationFrame::find(&tag, key)) {
        tag.removeFrame(old);
    }
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(key);
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag.addFrame(frame);
}

HistoryTagOutcome writeMP3(const std::filesystem::path& path, const TrackHistory& history) {
    TagLib::MPEG::File file(path.c_str(), /*readProperties=*/false);
    // A file without a single MPEG frame is not what its name says: left as it is.
    if (!file.isValid() || file.firstFrameOffset() < 0) return HistoryTagOutcome::unreadable;
    const bool hadTag = file.hasID3v2Tag();
    auto* tag = file.ID3v2Tag(/*create=*/true);
    // A tag already in version 2.3 is saved as 2.3; a new tag or one of another version is saved
    // as 2.4.
    const auto version =
        hadTag && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    // One POPM of ours; those of other players (other e-mail fields) stay.
    const auto popm = tag->frameList("POPM");
    // popm is a copy of the list, so removing frames from the tag does not disturb this loop.
    for (auto* frame : popm) {
        auto* existing = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(frame);
        if (existing != nullptr && existing->email().isEmpty()) tag->removeFrame(frame);
    }
    // The e-mail field is left empty, which is how the loop above recognizes this frame on the
    // next write.
    auto* frame = new TagLib::ID3v2::PopularimeterFrame();
    if (auto stars = history.stars()) frame->setRating(popularimeterRating(*stars));
    if (history.playCount) frame->setCounter(static_cast<unsigned>(*history.playCount));
    tag->addFrame(frame);
    if (history.rating) replaceUserText(*tag, kRatingKey, fmpsRating(*history.rating));
    if (history.playCount) replaceUserText(*tag, kPlayCountKey, std::to_string(*history.playCount));
    // Only the ID3v2 tag is written. StripNone keeps the file's other tags, and DoNotDuplicate
    // stops values being copied between ID3v1 and ID3v2.
    const bool saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version,
                                 TagLib::File::DoNotDuplicate);
    return saved ? HistoryTagOutcome::written : HistoryTagOutcome::failed;
}

HistoryTagOutcome writeMP4(const std::filesystem::path& path, const TrackHistory& history) {
    TagLib::MP4::File file(path.c_str(), /*readProperties=*/false);
    if (!file.isValid() || file.tag() == nullptr) return HistoryTagOutcome::unreadable;
    auto* tag = file.tag();
    const std::string prefix = "----:com.apple.iTunes:";
    if (history.rating) {
        // The full key is "----:com.apple.iTunes:FMPS_Rating". Setting it replaces an item already
        // stored under that key.
        tag->setItem(prefix + kRatingKey,
                     TagLib::StringList(TagLib::String(fmpsRating(*history.rating))));
    }
    if (history.playCount) {
        tag->setItem(prefix + kPlayCountKey,
                     TagLib::StringList(TagLib::String(std::to_string(*history.playCount))));
    }
    return file.save() ? HistoryTagOutcome::written : HistoryTagOutcome::failed;
}

}  // namespace

// Built from whole digits, so neither rounding nor a locale's decimal comma can alter the text. 85
// gives "0.85", 80 drops its last zero for "0.8", 5 gives "0.05" and 0 gives "0.0".
std::string fmpsRating(std::int64_t rating) {
    rating = std::clamp<std::int64_t>(rating, 0, 100);
    if (rating == 100) return "1.0";
    std::string digits = std::to_string(rating / 10) + std::to_string(rating % 10);
    if (digits.back() == '0') digits.pop_back();
    return "0." + digits;
}

HistoryTagOutcome writeHistoryTags(const std::filesystem::path& file, std::string_view extension,
                                   const TrackHistory& history) {
    if (!history.rating && !history.playCount) return HistoryTagOutcome::nothingToWrite;
    // The match is exact, dot and lower case included: ".MP3" would come out as unsupported.
    if (extension == ".mp3") return writeMP3(file, history);
    if (extension == ".m4a" || extension == ".m4b" || extension == ".m4v" || extension == ".mp4") {
        return writeMP4(file, history);
    }
    return HistoryTagOutcome::unsupported;
}

}  // namespace lumenor
