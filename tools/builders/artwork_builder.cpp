// The artwork database writer.
#include "tools/builders/artwork_builder.hpp"

#include <algorithm>
#include <fstream>

namespace lumenor::testing {
namespace {

// Builds an artwork or photo database in memory, along with the pixel files it refers to, and
// saves both under a device root. artworkImages does the central work: for each picture and format
// it appends the output of storedPicture to that format's file and records the offset and length
// in nested chunks. Chunks are made from the inside out, because chunk needs a finished body to
// work out its length. Numbers go in little-endian through put, which zero-fills a buffer that is
// too short. Pixels and originals are computed from the image id, so equal input gives equal
// bytes.
void put(ArtworkBytes& b, std::size_t at, std::uint64_t value, int width) {
    if (b.size() < at + static_cast<std::size_t>(width))
        b.resize(at + static_cast<std::size_t>(width), 0);
    for (int k = 0; k < width; ++k)
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

// A chunk: tag, header length, and total length (or, for lists, the count) at +8.
ArtworkBytes chunk(const char* tag, std::size_t headerLength, const ArtworkBytes& body = {},
                   std::optional<std::uint32_t> count = std::nullopt) {
    ArtworkBytes b(headerLength, 0);
    std::copy_n(tag, 4, b.begin());
    put(b, 4, headerLength, 4);
    // A 24-byte header with a 40-byte body stores 64 here. A caller that passes a count appends
    // the entries afterwards, so the list header carries no length that covers them.
    put(b, 8, count ? *count : headerLength + body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

void append(ArtworkBytes& to, const ArtworkBytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Integer RGB to limited-range YUV, with 128 added for rounding before the shift. White gives
// (56100 + 128) >> 8 = 219, plus 16, so Y = 235; black gives 16, 128, 128. Chroma sums can be
// negative and rely on the shift rounding down: for pure red, U is -38 + 128 = 90.
std::array<int, 3> yuvOf(const std::array<std::uint8_t, 3>& rgb) {
    const int r = rgb[0], g = rgb[1], b = rgb[2];
    return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16,
            ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
            ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

// One picture's stored bytes in a format.
ArtworkBytes storedPicture(std::uint32_t imageID, const ArtworkFormatSpec& f) {
    // A negative padding adds no pixels. With sizeIsFrame the padding is taken out of the given
    // size, otherwise it is added to it: format 1024 has a 280-pixel picture in a stride of 320,
    // while format 1061 has a 55-pixel picture in a stride of 56.
    const int horizontal = std::max<int>(f.horizontalPadding, 0);
    const int vertical = std::max<int>(f.verticalPadding, 0);
    const int width = f.width - (f.sizeIsFrame ? horizontal : 0);
    const int height = f.height - (f.sizeIsFrame ? vertical : 0);
    const int stride = width + horizontal;
    const int rows = height + vertical;
    using Padding = ArtworkFormatSpec::Padding;
    // An odd padding set around the picture puts its extra column or row on the right or at the
    // bottom, as the half is rounded down.
    const int left = f.padding == Padding::after    ? 0
                     : f.padding == Padding::before ? horizontal
                                                    : horizontal / 2;
    const int top = f.padding == Padding::after    ? 0
                    : f.padding == Padding::before ? vertical
                                                   : vertical / 2;
    // Takes frame coordinates and moves them into the picture; whatever falls outside is black.
    // The YUV layouts convert that black too, so their padding holds 16 and 128 rather than zeros.
    auto pixel = [&](int x, int y) {
        x -= left;
        y -= top;
        return x >= 0 && y >= 0 && x < width && y < height
                   ? generatedPixel(imageID, x, y, width, height)
                   : std::array<std::uint8_t, 3>{0, 0, 0};
    };
    ArtworkBytes b;
    switch (f.layout) {
        case StoredLayout::rgb565LE:
        case StoredLayout::rgb565BE:
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < stride; ++x) {
                    const auto p = pixel(x, y);
                    // Five bits of red, six of green and five of blue. The colour (53, 0, 0)
                    // becomes 6 << 11 = 0x3000, stored as 00 30 in little-endian order and as 30
                    // 00 in big-endian.
                    const auto v =
                        static_cast<unsigned>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
                    if (f.layout == StoredLayout::rgb565LE) {
                        b.push_back(static_cast<std::uint8_t>(v));
                        b.push_back(static_cast<std::uint8_t>(v >> 8));
                    } else {
                        b.push_back(static_cast<std::uint8_t>(v >> 8));
                        b.push_back(static_cast<std::uint8_t>(v));
                    }
                }
            }
            break;
        case StoredLayout::uyvyInterlaced:
            // Even rows first, then odd rows.
            for (const int parity : {0, 1}) {
                for (int y = parity; y < rows; y += 2) {
                    for (int x = 0; x < stride; x += 2) {
                        // Two neighbouring pixels share one averaged U and V and keep their own Y,
                        // four bytes in all. With an odd stride the last pair reads one column
                        // past the frame, which pixel answers with black.
                        const auto a = yuvOf(pixel(x, y)), c = yuvOf(pixel(x + 1, y));
                        b.push_back(static_cast<std::uint8_t>((a[1] + c[1]) / 2));
                        b.push_back(static_cast<std::uint8_t>(a[0]));
                        b.push_back(static_cast<std::uint8_t>((a[2] + c[2]) / 2));
                        b.push_back(static_cast<std::uint8_t>(c[0]));
                    }
                }
            }
            break;
        case StoredLayout::i420: {
            // Rows in their order, or each field's rows together (even rows first), the chroma
            // rows likewise.
            auto order = [&](int count) {
                // For five rows this gives 0, 2, 4, 1, 3 when interlaced and 0 to 4 otherwise.
                // Without the break the plain order would list each row twice.
                std::vector<int> rowsInOrder;
                for (const int parity : {0, 1}) {
                    for (int y = f.interlaced ? parity : 0; y < count; y += f.interlaced ? 2 : 1)
                        rowsInOrder.push_back(y);
                    if (!f.interlaced) break;
                }
                return rowsInOrder;
            };
            for (const int y : order(rows)) {
                for (int x = 0; x < stride; ++x)
                    b.push_back(static_cast<std::uint8_t>(yuvOf(pixel(x, y))[0]));
            }
            // The whole U plane comes before the V plane. Chroma is not averaged here: each sample
            // is taken from the top left pixel of its 2 × 2 block, so chroma row 3 reads frame row
            // 6. An odd last row has luma but no chroma.
            for (const int plane : {1, 2}) {
                for (const int half : order(rows / 2)) {
                    for (int x = 0; x < stride; x += 2)
                        b.push_back(static_cast<std::uint8_t>(
                            yuvOf(pixel(x, half * 2))[std::size_t(plane)]));
                }
            }
            break;
        }
    }
    return b;
}

}  // namespace

// The first two formats have no padding. The third is stored as 56 × 56 pixels with a black last
// column and row, 6272 bytes a picture.
std::vector<ArtworkFormatSpec> classicFormats() {
    return {{.formatID = 1055, .width = 128, .height = 128},
            {.formatID = 1060, .width = 320, .height = 320},
            {.formatID = 1061,
             .width = 55,
             .height = 55,
             .verticalPadding = 1,
             .horizontalPadding = 1}};
}
std::vector<ArtworkFormatSpec> videoFormats() {
    return {{.formatID = 1028, .width = 100, .height = 100},
            {.formatID = 1029, .width = 200, .height = 200}};
}
std::vector<ArtworkFormatSpec> nanoFormats() {
    return {{.formatID = 1027, .width = 100, .height = 100},
            {.formatID = 1031, .width = 42, .height = 42}};
}

std::vector<ArtworkFormatSpec> classicPhotoFormats() {
    using Padding = ArtworkFormatSpec::Padding;
    // In the last two formats width and height are those of the frame. Format 1067 therefore shows
    // a 640 × 480 picture with 40 black columns on either side, and takes 720 × 480 × 3 / 2 =
    // 518400 bytes.
    return {{.formatID = 1009, .width = 42, .height = 30},
            {.formatID = 1024,
             .width = 320,
             .height = 240,
             .horizontalPadding = 40,
             .padding = Padding::around,
             .sizeIsFrame = true},
            {.formatID = 1067,
             .width = 720,
             .height = 480,
             .horizontalPadding = 80,
             .layout = StoredLayout::i420,
             .padding = Padding::around,
             .sizeIsFrame = true}};
}

std::array<std::uint8_t, 3> generatedPixel(std::uint32_t imageID, int x, int y, int width,
                                           int height) {
    // Red is the same over the whole picture and differs between ids 0 to 255, because 53 is odd;
    // id 256 repeats the red of id 0. Green rises from 0 to 255 across and blue from 0 to 255
    // down. The max keeps a picture one pixel wide or high from dividing by zero.
    return {static_cast<std::uint8_t>(imageID * 53 % 256),
            static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1)),
            static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1))};
}

namespace {

// A string mhod (type 1 names, type 3 file names), UTF-16LE as the device writes it.
ArtworkBytes stringChunk(std::uint16_t type, const std::string& value) {
    // These 12 bytes stand between the 24-byte header and the text, so the text length lies at 24
    // of the chunk and the text starts at 36. The name ":F1055_1.ithmb" has 14 characters, 28
    // bytes of text, and makes a chunk of 64 bytes.
    ArtworkBytes body(36 - 24, 0);
    ArtworkBytes text;
    // Each char becomes one 16-bit unit with a zero high byte, which equals UTF-16LE for ASCII
    // names.
    for (const char c : value) {
        text.push_back(static_cast<std::uint8_t>(c));
        text.push_back(0);
    }
    put(body, 0, text.size(), 4);
    put(body, 4, 2, 1);
    append(body, text);
    auto c = chunk("mhod", 24, body);
    put(c, 12, type, 2);
    return c;
}

}  // namespace

WrittenArtwork artworkImages(const std::vector<ArtworkPictureSpec>& pictures,
                             const std::vector<ArtworkFormatSpec>& formats,
                             const std::vector<PhotoAlbumSpec>& albums,
                             const std::string& filePrefix) {
    WrittenArtwork written;
    std::vector<std::size_t> fileOf;  // per format, its file's index
    for (const auto& f : formats) {
        // File names come from the format id alone, so ids should be distinct within one call: two
        // entries with one name would be saved to the same path.
        fileOf.push_back(written.files.size());
        written.files.emplace_back("F" + std::to_string(f.formatID) + "_1.ithmb", ArtworkBytes{});
    }
    ArtworkBytes images;
    for (const auto& picture : pictures) {
        ArtworkBytes children;
        for (std::size_t k = 0; k < formats.size(); ++k) {
            const auto& f = formats[k];
            auto& file = written.files[fileOf[k]];
            const auto bytes = storedPicture(picture.imageID, f);
            // The file's name: an mhod of type 3, UTF-16LE.
            auto mhni = chunk("mhni", 76, stringChunk(3, filePrefix + file.first));
            // Fields can be filled in after chunk has set the lengths, because these offsets lie
            // inside the 76-byte header and put does not grow it.
            put(mhni, 12, 1, 4);
            put(mhni, 16, f.formatID, 4);
            // The picture's offset in its file, which is the file's size so far, so this must come
            // before the append below. In format 1055 a picture takes 32768 bytes and the third
            // one starts at 65536.
            put(mhni, 20, file.second.size(), 4);
            put(mhni, 24, bytes.size(), 4);
            put(mhni, 28, static_cast<std::uint16_t>(f.verticalPadding), 2);
            put(mhni, 30, static_cast<std::uint16_t>(f.horizontalPadding), 2);
            put(mhni, 32, f.height, 2);
            put(mhni, 34, f.width, 2);
            append(file.second, bytes);
            auto container = chunk("mhod", 24, mhni);
            put(container, 12, 2, 2);
            append(children, container);
        }
        if (picture.original) {
            // The original is a file of its own, so its mhni has no format id, offset, size or
            // dimensions; these stay zero.
            auto mhni = chunk("mhni", 76, stringChunk(3, *picture.original));
            put(mhni, 12, 1, 4);
            auto container = chunk("mhod", 24, mhni);
            put(container, 12, 5, 2);
            append(children, container);
        }
        auto mhii = chunk("mhii", 152, children);
        put(mhii, 12, formats.size(), 4);
        put(mhii, 16, picture.imageID, 4);
        put(mhii, 20, picture.songID, 8);
        put(mhii, 48, 40000, 4);
        append(images, mhii);
    }
    // The images follow the list header as siblings. Its +8 holds their number, and only the
    // enclosing section's length spans them.
    ArtworkBytes imageList = chunk("mhli", 92, {}, static_cast<std::uint32_t>(pictures.size()));
    append(imageList, images);
    ArtworkBytes fileList = chunk("mhlf", 92, {}, static_cast<std::uint32_t>(formats.size()));
    for (const auto& f : formats) {
        auto mhif = chunk("mhif", 124);
        put(mhif, 16, f.formatID, 4);
        // The stored size depends on the format and not on the picture, so id 0 serves for all.
        put(mhif, 20, storedPicture(0, f).size(), 4);
        append(fileList, mhif);
    }
    auto section = [](std::uint16_t kind, const ArtworkBytes& body) {
        // The section copies its body and takes its length from it, so a list must have its
        // entries appended before it is passed in.
        auto c = chunk("mhsd", 96, body);
        put(c, 12, kind, 2);
        return c;
    };
    ArtworkBytes sections;
    append(sections, section(1, imageList));
    ArtworkBytes albumList = chunk("mhla", 92, {}, static_cast<std::uint32_t>(albums.size()));
    for (const auto& album : albums) {
        // The name comes first among the album's children, followed by one mhia for each image id
        // in the given order. The ids are not checked against the pictures.
        ArtworkBytes children = stringChunk(1, album.name);
        for (const auto id : album.imageIDs) {
            auto mhia = chunk("mhia", 40);
            put(mhia, 16, id, 4);
            append(children, mhia);
        }
        auto mhba = chunk("mhba", 148, children);
        put(mhba, 12, 1, 4);
        put(mhba, 16, album.imageIDs.size(), 4);
        put(mhba, 20, album.albumID, 4);
        put(mhba, 30, album.type, 1);
        append(albumList, mhba);
    }
    append(sections, section(2, albumList));
    append(sections, section(3, fileList));
    written.database = chunk("mhfd", 132, sections);
    put(written.database, 20, 3, 4);
    return written;
}

void writeArtwork(const std::filesystem::path& root,
                  const std::vector<ArtworkPictureSpec>& pictures,
                  const std::vector<ArtworkFormatSpec>& formats) {
    const auto folder = root / "iPod_Control" / "Artwork";
    std::filesystem::create_directories(folder);
    // The default prefix ":" is used here, as the picture files lie in the same folder as the
    // database.
    const auto written = artworkImages(pictures, formats);
    auto save = [](const std::filesystem::path& path, const ArtworkBytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    save(folder / "ArtworkDB", written.database);
    for (const auto& [name, bytes] : written.files) save(folder / name, bytes);
}

ArtworkBytes originalBytes(std::uint32_t imageID) {
    // The start of a JPEG file, then bytes of the picture's own.
    ArtworkBytes bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    // The length and the starting value both depend on the id: image 100 gets 3003 bytes here and
    // 3016 in the whole file. The remainder is at most 250, so no 0xFF occurs in this stretch and
    // the end marker appears only at the end.
    for (std::uint32_t i = 0; i < 3000 + imageID % 97; ++i)
        bytes.push_back(static_cast<std::uint8_t>((i * 31 + imageID * 7) % 251));
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

void writePhotoDatabase(const std::filesystem::path& root,
                        const std::vector<ArtworkPictureSpec>& pictures,
                        const std::vector<ArtworkFormatSpec>& formats,
                        const std::vector<PhotoAlbumSpec>& albums) {
    const auto folder = root / "Photos";
    std::filesystem::create_directories(folder / "Thumbs");
    // The prefix must agree with the folder the picture files are saved in below.
    const auto written = artworkImages(pictures, formats, albums, ":Thumbs:");
    auto save = [](const std::filesystem::path& path, const ArtworkBytes& bytes) {
        // The originals lie in nested folders that do not exist yet.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    save(folder / "Photo Database", written.database);
    for (const auto& [name, bytes] : written.files) save(folder / "Thumbs" / name, bytes);
    for (const auto& picture : pictures) {
        if (!picture.original) continue;
        auto path = folder;
        std::string part;
        // The added colon closes the last part, which would otherwise be lost. Empty parts are
        // skipped, so the leading colon has no effect: ":Full Resolution:2007:IMG_0001.JPG"
        // becomes Full Resolution/2007/IMG_0001.JPG under Photos.
        for (const char c : *picture.original + ":") {
            if (c != ':') {
                part += c;
            } else if (!part.empty()) {
                path /= part;
                part.clear();
            }
        }
        save(path, originalBytes(picture.imageID));
    }
}

}  // namespace lumenor::testing
