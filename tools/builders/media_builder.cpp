// Media files from bytes, tagged through TagLib.
#include "tools/builders/media_builder.hpp"

#include <cmath>
#include <stdexcept>

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/podcastframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

// Builds short silent audio and video files byte by byte in memory, writes them to disk and then
// has TagLib add tags in place. The small append helpers grow a byte vector in big-endian order
// for MP4 and AIFF or little-endian order for WAV, and keep just the low 16 or 32 bits of their
// argument. A container function returns the complete image, with sizes computed from the parts it
// holds. writeMediaFile saves that image first, because the tagging functions open the file by
// path and need a valid container there.
void be16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void be32(Bytes& out, std::uint32_t v) {
    be16(out, v >> 16);
    be16(out, v & 0xFFFF);
}
void le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}
void text(Bytes& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
}

// The size field counts its own four bytes and the four of the type, so an empty payload gives 8.
// The type must be exactly four characters, or the size no longer matches the bytes.
Bytes box(const std::string& type, const Bytes& payload) {
    Bytes out;
    be32(out, static_cast<std::uint32_t>(payload.size() + 8));
    text(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// 38 MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz: about one second.
Bytes mp3Bytes() {
    Bytes out;
    for (int frame = 0; frame < 38; ++frame) {
        const std::size_t start = out.size();
        out.insert(out.end(), {0xFF, 0xFB, 0x90, 0x64});
        // An unpadded frame at this rate is 144 × 128000 / 44100 = 417 bytes, rounded down. The
        // next header has to start exactly there for a parser to stay in step; the zeros after the
        // four header bytes are the silence.
        out.resize(start + 417, 0);
    }
    return out;
}

// An MP4 with one track of one second at 44.1 kHz (sound) or 600 units (video).
Bytes mp4Bytes(bool video) {
    const std::uint32_t timescale = video ? 600 : 44100;
    Bytes mvhd(4, 0);  // version, flags
    be32(mvhd, 0);
    be32(mvhd, 0);
    be32(mvhd, 1000);
    be32(mvhd, 1000);  // one second at 1000 units
    be32(mvhd, 0x00010000);
    be16(mvhd, 0x0100);
    mvhd.resize(mvhd.size() + 10, 0);
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        be32(mvhd, v);
    mvhd.resize(mvhd.size() + 24, 0);
    // Next free track ID: the single track below takes 1.
    be32(mvhd, 2);

    Bytes tkhd(4, 0);
    tkhd[3] = 7;
    be32(tkhd, 0);
    be32(tkhd, 0);
    be32(tkhd, 1);
    be32(tkhd, 0);
    // Counted in the movie's 1000 units per second, not in the track's own timescale, which
    // appears just in mdhd.
    be32(tkhd, 1000);
    tkhd.resize(tkhd.size() + 8 + 4 + 4, 0);
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        be32(tkhd, v);
    // Width and height are 16.16 fixed point, so 320 is stored as 0x01400000. A sound track has no
    // picture and stores 0.
    be32(tkhd, video ? 320u << 16 : 0);
    be32(tkhd, video ? 240u << 16 : 0);

    Bytes mdhd(4, 0);
    be32(mdhd, 0);
    be32(mdhd, 0);
    be32(mdhd, timescale);
    be32(mdhd, timescale);  // one second
    // Three letters packed as five bits each, counted from a = 1: u = 21, n = 14, d = 4 gives 21 ×
    // 1024 + 14 × 32 + 4 = 0x55C4.
    be16(mdhd, 0x55C4);     // "und"
    be16(mdhd, 0);

    Bytes hdlr(8, 0);
    text(hdlr, video ? "vide" : "soun");
    hdlr.resize(hdlr.size() + 12, 0);
    text(hdlr, std::string(video ? "Video" : "Sound") + '\0');

    Bytes entry(6, 0);
    be16(entry, 1);  // data reference index
    if (video) {
        entry.resize(entry.size() + 16, 0);
        be16(entry, 320);
        be16(entry, 240);
        be32(entry, 0x00480000);
        be32(entry, 0x00480000);
        be32(entry, 0);
        be16(entry, 1);
        entry.resize(entry.size() + 32, 0);
        be16(entry, 24);
        be16(entry, 0xFFFF);
    } else {
        entry.resize(entry.size() + 8, 0);
        be16(entry, 2);   // channels
        be16(entry, 16);  // bits
        be32(entry, 0);
        // The rate is 16.16 fixed point. 44100 << 16 is 2890137600, too large for a signed 32-bit
        // int, hence the unsigned literal.
        be32(entry, 44100u << 16);
    }
    Bytes stsd(4, 0);
    be32(stsd, 1);
    stsd = concat({stsd, box(video ? "avc1" : "mp4a", entry)});
    // The sample tables list no samples, so the one-second length comes from the header durations
    // and nothing points into the mdat bytes.
    Bytes empty(8, 0);  // version, flags, entry count 0
    // Four bytes longer than the other empty tables, because stsz has a default sample size before
    // its count.
    Bytes stsz(12, 0);
    const auto stbl = box("stbl", concat({box("stsd", stsd), box("stts", empty), box("stsc", empty),
                                          box("stsz", stsz), box("stco", empty)}));
    const auto minf = box("minf", stbl);
    const auto mdia = box("mdia", concat({box("mdhd", mdhd), box("hdlr", hdlr), minf}));
    const auto moov =
        box("moov", concat({box("mvhd", mvhd), box("trak", concat({box("tkhd", tkhd), mdia}))}));
    Bytes ftyp;
    text(ftyp, video ? "M4V " : "M4A ");
    be32(ftyp, 0);
    text(ftyp, "isomM4A mp42");
    return concat({box("ftyp", ftyp), moov, box("mdat", Bytes(64, 0))});
}

Bytes wavBytes() {
    Bytes data(44100 * 4, 0);
    Bytes out;
    text(out, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk, 8 for
    // the data header and 176400 of samples make 176436.
    le32(out, static_cast<std::uint32_t>(4 + 24 + 8 + data.size()));
    text(out, "WAVEfmt ");
    le32(out, 16);
    le16(out, 1);
    le16(out, 2);
    le32(out, 44100);
    le32(out, 44100 * 4);
    le16(out, 4);
    le16(out, 16);
    text(out, "data");
    le32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes aiffBytes() {
    const std::uint32_t frames = 44100;
    Bytes comm;
    be16(comm, 2);
    be32(comm, frames);
    be16(comm, 16);
    // 44100 as an 80-bit extended float: exponent 16383 + 15, mantissa 44100 << 48.
    be16(comm, 16383 + 15);
    be32(comm, 44100u << 16);
    be32(comm, 0);
    // SSND starts with two 32-bit fields, offset and block size, both 0; the samples follow, 4
    // bytes per stereo frame. COMM (18 bytes) and SSND are both even in length, so neither needs
    // the pad byte AIFF puts after odd chunks.
    Bytes ssnd(8, 0);
    ssnd.resize(ssnd.size() + frames * 4, 0);
    Bytes body;
    text(body, "AIFF");
    text(body, "COMM");
    be32(body, static_cast<std::uint32_t>(comm.size()));
    body.insert(body.end(), comm.begin(), comm.end());
    text(body, "SSND");
    be32(body, static_cast<std::uint32_t>(ssnd.size()));
    body.insert(body.end(), ssnd.begin(), ssnd.end());
    Bytes out;
    text(out, "FORM");
    be32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TagLib::String utf8(const std::optional<std::string>& value) {
    return value ? TagLib::String(*value, TagLib::String::UTF8) : TagLib::String();
}

// Uses the fields TagLib's generic Tag interface offers, so the same code serves the four tag
// formats. Disc number is not among them: tagMP3 and tagMP4 add it themselves, and WAV, AIFF and
// ID3v1 files go without it.
void setCommon(TagLib::Tag& tag, const MediaTags& tags) {
    tag.setTitle(utf8(tags.title));
    tag.setArtist(utf8(tags.artist));
    tag.setAlbum(utf8(tags.album));
    tag.setTrack(tags.trackNumber);
}

void tagMP3(const std::filesystem::path& path, const MediaTags& tags) {
    TagLib::MPEG::File file(path.c_str(), false);
    // Returning before any save leaves the bare MPEG frames on disk, the same result as passing no
    // tags to writeMediaFile.
    if (tags.id3 == ID3Version::none) return;
    if (tags.id3 == ID3Version::v1Only) {
        // ID3v1 holds Latin-1 text: characters beyond it cannot be stored.
        setCommon(*file.ID3v1Tag(true), tags);
        file.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers);
        return;
    }
    auto* tag = file.ID3v2Tag(true);
    const bool utf16 = tags.id3 == ID3Version::v23Utf16;
    auto* factory = TagLib::ID3v2::FrameFactory::instance();
    const auto previous = factory->defaultTextEncoding();
    // Text frames take their encoding from the factory when they are created, so this must come
    // before setCommon. ID3v2.3 has no UTF-8 text, which is why the v3 file uses UTF-16. The
    // factory is shared by the whole process, so the previous encoding is put back after the save.
    factory->setDefaultTextEncoding(utf16 ? TagLib::String::UTF16 : TagLib::String::UTF8);
    setCommon(*tag, tags);
    if (tags.discNumber != 0) {
        TagLib::PropertyMap disc;
        disc.insert("DISCNUMBER",
                    TagLib::StringList(TagLib::String::number(static_cast<int>(tags.discNumber))));
        // setProperties replaces the whole set, so the map starts from the properties already
        // there. Passing the disc number alone would drop the title, artist, album and track just
        // written.
        tag->setProperties([&] {
            auto all = tag->properties();
            all.insert("DISCNUMBER", disc["DISCNUMBER"]);
            return all;
        }());
    }
    // The tag takes ownership of the frame and deletes it.
    if (tags.podcastFrame) tag->addFrame(new TagLib::ID3v2::PodcastFrame());
    file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
              utf16 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
    factory->setDefaultTextEncoding(previous);
}

void tagMP4(const std::filesystem::path& path, const MediaTags& tags) {
    TagLib::MP4::File file(path.c_str(), false);
    auto* tag = file.tag();
    setCommon(*tag, tags);
    if (tags.discNumber != 0)
        tag->setItem("disk", TagLib::MP4::Item(static_cast<int>(tags.discNumber), 1));
    if (tags.mp4MediaKind) {
        // The cast picks TagLib's single-byte item; a plain int would select a different item
        // type.
        tag->setItem("stik", TagLib::MP4::Item(static_cast<unsigned char>(*tags.mp4MediaKind)));
    }
    file.save();
}

}  // namespace

void writeMediaFile(const std::filesystem::path& path, MediaContainer container,
                    const std::optional<MediaTags>& tags) {
    switch (container) {
        case MediaContainer::mp3:
            writeFile(path, mp3Bytes());
            break;
        case MediaContainer::mp4Audio:
            writeFile(path, mp4Bytes(false));
            break;
        case MediaContainer::mp4Video:
            writeFile(path, mp4Bytes(true));
            break;
        case MediaContainer::wav:
            writeFile(path, wavBytes());
            break;
        case MediaContainer::aiff:
            writeFile(path, aiffBytes());
            break;
    }
    if (!tags) return;
    switch (container) {
        case MediaContainer::mp3:
            tagMP3(path, *tags);
            break;
        case MediaContainer::mp4Audio:
        case MediaContainer::mp4Video:
            tagMP4(path, *tags);
            break;
        case MediaContainer::wav: {
            // Title, artist, album and track go through the ID3v2 tag, not the RIFF INFO tag. Of
            // MediaTags, setCommon's four fields are what WAV and AIFF use.
            TagLib::RIFF::WAV::File file(path.c_str(), false);
            setCommon(*file.ID3v2Tag(), *tags);
            file.save();
            break;
        }
        case MediaContainer::aiff: {
            TagLib::RIFF::AIFF::File file(path.c_str(), false);
            setCommon(*file.tag(), *tags);
            file.save();
            break;
        }
    }
}

}  // namespace lumenor::testing
