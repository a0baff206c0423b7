// Writes an iPod's artwork database (iPod_Control/Artwork/ArtworkDB) and its .ithmb picture
// files from generated pictures, for tests, benchmarks, fuzz seeds and the sample-iPod tool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenor::testing {

using ArtworkBytes = std::vector<std::uint8_t>;

enum class StoredLayout { rgb565LE, rgb565BE, uyvyInterlaced, i420 };

// One stored size: its format id, its size as shown, the padding stored beside it, and how its
// pixels are laid out.
struct ArtworkFormatSpec {
    std::uint32_t formatID = 1055;
    std::uint16_t width = 128, height = 128;
    std::int16_t verticalPadding = 0, horizontalPadding = 0;
    StoredLayout layout = StoredLayout::rgb565LE;
    // Where the padding lies in the stored frame: after the picture (right and below), before it,
    // or around it, half on each side.
    enum class Padding { after, before, around };
    Padding padding = Padding::after;
    // The record gives the stored frame's size (the padding inside it) rather than the picture's.
    bool sizeIsFrame = false;
    // A planar picture's two fields stored one after the other, even rows first (UYVY always
    // keeps them so).
    bool interlaced = false;
};

// The formats of the classic (1055, 1060, 1061), the video (1028, 1029) and a nano (1027, 1031).
std::vector<ArtworkFormatSpec> classicFormats();
std::vector<ArtworkFormatSpec> videoFormats();
std::vector<ArtworkFormatSpec> nanoFormats();
// The sizes a classic keeps of each photo: a list thumbnail (1009), the screen's picture in a
// 320 × 240 frame padded around it (1024), and the television's in a 720 × 480 planar 4:2:0
// frame padded around it (1067). The ids and sizes follow what such devices were seen to hold;
// the layout of the padding is the one the decoder must find by itself.
std::vector<ArtworkFormatSpec> classicPhotoFormats();

struct ArtworkPictureSpec {
    std::uint32_t imageID = 0;
    std::uint64_t songID = 0;
    // In a photo database: the full-resolution original, as the database names it
    // (":Full Resolution:2007:03:15:IMG_0001.JPG"), in an mhod of type 5 holding an mhni.
    std::optional<std::string> original;
};

// An album of a photo database: type 1 is the whole library, 2 the user's own.
struct PhotoAlbumSpec {
    std::uint32_t albumID = 0;
    std::uint8_t type = 2;
    std::string name;
    std::vector<std::uint32_t> imageIDs;
};

// The generated picture's colour at (x, y) of a width × height picture: a gradient whose hue
// depends on the image id.
std::array<std::uint8_t, 3> generatedPixel(std::uint32_t imageID, int x, int y, int width,
                                           int height);

// What was written: the database image and, per .ithmb file name (e.g. "F1055_1.ithmb"), its bytes.
struct WrittenArtwork {
    ArtworkBytes database;
    std::vector<std::pair<std::string, ArtworkBytes>> files;
};

// Every picture in every format, each format's pictures one after another in its own file, named
// in the database with filePrefix (":" in the artwork database, ":Thumbs:" in the photo
// database); albums go into the album list.
WrittenArtwork artworkImages(const std::vector<ArtworkPictureSpec>& pictures,
                             const std::vector<ArtworkFormatSpec>& formats,
                             const std::vector<PhotoAlbumSpec>& albums = {},
                             const std::string& filePrefix = ":");

// The same written under root/iPod_Control/Artwork.
void writeArtwork(const std::filesystem::path& root,
                  const std::vector<ArtworkPictureSpec>& pictures,
                  const std::vector<ArtworkFormatSpec>& formats);

// A photo database under root/Photos: "Photo Database", its pictures in Thumbs/, and the
// originals the pictures name (each a small JPEG-like file of its own bytes, which
// originalBytes gives) under the folders their names say.
void writePhotoDatabase(const std::filesystem::path& root,
                        const std::vector<ArtworkPictureSpec>& pictures,
                        const std::vector<ArtworkFormatSpec>& formats,
                        const std::vector<PhotoAlbumSpec>& albums);
// The bytes writePhotoDatabase gives the original of that picture.
ArtworkBytes originalBytes(std::uint32_t imageID);

}  // namespace lumenor::testing
