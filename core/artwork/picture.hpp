// Decoding the device's stored pictures to RGB, reading them from the .ithmb files, and writing
// them as JPEG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/artwork/artwork_db.hpp"
#include "core/io/volume.hpp"

namespace lumenor::artwork {

// Rows of 8-bit R, G, B triples, top row first.
struct Picture {
    std::int64_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool operator==(const Picture&) const = default;
};

// Whether every pixel of the picture has the same colour (what zeroed bytes decode to).
bool isOneFlatColour(const Picture& picture);

enum class PixelLayout { rgb565LE, rgb565BE, uyvyInterlaced, i420 };

// The layout of a known format id; absent for one the device keeps but the table does not know.
std::optional<PixelLayout> layoutOf(std::int64_t formatID);

// A stored picture's bytes decoded: the row length comes from the byte count and the stored rows
// (height plus vertical padding), and the picture is cropped to the thumbnail's width and height.
// A count that does not fit the layout is an error, as is an unknown format whose bytes are not
// whole RGB565 rows.
tl::expected<Picture, std::string> decode(std::span<const std::uint8_t> bytes,
                                          const Thumbnail& thumbnail);

// Where a thumbnail's file is: under the volume's iPod_Control/Artwork (a name with ".." is
// refused; the volume refuses a link that leads out of it).
std::optional<std::filesystem::path> thumbnailFile(const std::filesystem::path& mountRoot,
                                                   const std::string& name);
// The same below any folder (the photo database names its files relative to Photos).
std::optional<std::filesystem::path> fileUnder(const std::filesystem::path& folder,
                                               const std::string& name);

// Reads pictures off the volume (which outlives it), keeping each .ithmb file open once opened.
class PictureReader {
public:
    // The pictures' files lie in folder, relative to the volume's root.
    explicit PictureReader(const Volume& volume,
                           std::filesystem::path folder = "iPod_Control/Artwork")
        : volume_(volume), folder_(std::move(folder)) {}
    // The image's largest stored size that reads and decodes; the error says why none did.
    tl::expected<Picture, std::string> largest(const Image& image);
    tl::expected<Picture, std::string> read(const Thumbnail& thumbnail);

private:
    const Volume& volume_;
    std::filesystem::path folder_;
    std::map<std::string, std::optional<DeviceFile>> files_;
};

// JPEG at the given quality (libjpeg-turbo), or empty when it could not be encoded.
std::string encodeJPEG(const Picture& picture, int quality = 92);

}  // namespace lumenor::artwork
