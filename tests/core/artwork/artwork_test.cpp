// The artwork database, its pictures in every layout, which track shows which, damaged artwork,
// and the covers a rescue writes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include <turbojpeg.h>

#include "core/artwork/picture.hpp"
#include "core/engine/engine.hpp"
#include "core/rescue/covers.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/artwork_builder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/sample_ipod.hpp"

namespace lumenor::testing {
namespace {

using artwork::Picture;

// A file that cannot be opened gives empty bytes rather than an error, because an iterator over a
// stream that failed to open equals the end iterator at once.
Bytes bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A failed parse is recorded as a test failure but does not stop the test: the caller gets an
// empty database. Callers therefore check the image count before indexing, or use at(), which
// throws when there is no first image.
artwork::Database parsed(const ArtworkBytes& bytes) {
    auto db = artwork::parseArtworkDB(bytes);
    EXPECT_TRUE(db) << (db ? "" : db.error().message);
    return db ? *db : artwork::Database{};
}

// The largest difference of any channel of any pixel from the generated picture.
int worstDifference(const Picture& picture, std::uint32_t imageID) {
    // The result stays 0 for a picture without pixels, so a wrong size could pass here unnoticed.
    // The tests compare width and height themselves as well.
    int worst = 0;
    for (std::int64_t y = 0; y < picture.height; ++y) {
        for (std::int64_t x = 0; x < picture.width; ++x) {
            // The generator is asked for the decoded picture's own size. Leftover padding or a
            // shifted crop would thus compare pixels from different positions.
            const auto want =
                generatedPixel(imageID, static_cast<int>(x), static_cast<int>(y),
                               static_cast<int>(picture.width), static_cast<int>(picture.height));
            for (int c = 0; c < 3; ++c) {
                // Pixels lie row by row, three bytes each, with no gap between rows. In a picture
                // 50 wide, channel 1 of pixel x = 2, y = 1 is at (1 * 50 + 2) * 3 + 1 = 157. The
                // value is held as an int so that the difference below can go negative before abs.
                const int got =
                    picture.rgb[static_cast<std::size_t>((y * picture.width + x) * 3 + c)];
                worst = std::max(worst, std::abs(got - want[static_cast<std::size_t>(c)]));
            }
        }
    }
    return worst;
}

// Each format goes through the whole round trip on its own: the builder stores image 7 in that one
// format, the parser finds its record, and the decoder turns the file's bytes back into RGB to
// compare with the generator.
TEST(ArtworkTest, EveryLayoutDecodesToThePictureStored) {
    struct Case {
        ArtworkFormatSpec format;
        int tolerance;  // RGB565 keeps 5 or 6 bits a channel; YUV loses a little more
    };
    std::vector<Case> cases;
    // Cutting an 8-bit value to 5 bits drops at most 7 (255 becomes 248), which is why 8 is enough
    // for the RGB565 formats.
    for (const auto& f : classicFormats()) cases.push_back({f, 8});
    for (const auto& f : videoFormats()) cases.push_back({f, 8});
    for (const auto& f : nanoFormats()) cases.push_back({f, 8});
    cases.push_back(
        {{.formatID = 1023, .width = 50, .height = 40, .layout = StoredLayout::rgb565BE}, 8});
    cases.push_back(
        {{.formatID = 1019, .width = 96, .height = 60, .layout = StoredLayout::uyvyInterlaced},
         24});
    cases.push_back(
        {{.formatID = 1067, .width = 64, .height = 48, .layout = StoredLayout::i420}, 24});
    // An id the table does not know, stored as whole RGB565 rows, and a later nano's.
    cases.push_back({{.formatID = 2099, .width = 30, .height = 20}, 8});
    cases.push_back({{.formatID = 1073, .width = 240, .height = 240}, 8});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.formatID);
        // One image in one format gives one thumbnail record and one picture file, so files[0]
        // below is the file that the record names. Its second member holds the bytes.
        const auto written = artworkImages({{.imageID = 7}}, {c.format});
        const auto db = parsed(written.database);
        // These two checks end the test on failure, because the indexing after them would be
        // undefined on an empty list.
        ASSERT_EQ(db.images.size(), 1u);
        ASSERT_EQ(db.images[0].thumbnails.size(), 1u);
        const auto& thumbnail = db.images[0].thumbnails[0];
        // The name in the record starts with a colon, which is the path separator here, as in
        // ":F1023_1.ithmb".
        EXPECT_EQ(thumbnail.file, ":F" + std::to_string(c.format.formatID) + "_1.ithmb");
        const auto picture = artwork::decode(written.files[0].second, thumbnail);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, c.format.width);
        EXPECT_EQ(picture->height, c.format.height);
        EXPECT_LE(worstDifference(*picture, 7), c.tolerance);
    }
}

// Padding is cropped away wherever the writer put it: after the picture, before it or around
// it, with the record giving the picture's size or the stored frame's (the padding inside it);
// television pictures whose two fields are stored one after the other are put back in order.
TEST(ArtworkTest, PaddingIsCroppedWhereverItLies) {
    using Padding = ArtworkFormatSpec::Padding;
    // The text in what is put into the trace, so a failure names its row. Several rows share a
    // format id, which would not tell them apart.
    struct Case {
        const char* what;
        ArtworkFormatSpec format;
        int tolerance;
    };
    const Case cases[] = {
        {"a frame padded before the picture",
         {.formatID = 1024,
          .width = 280,
          .height = 240,
          .horizontalPadding = 40,
          .padding = Padding::before,
          .sizeIsFrame = true},
         8},
        {"padding around the picture, beside its size",
         {.formatID = 1061,
          .width = 50,
          .height = 40,
          .verticalPadding = 6,
          .horizontalPadding = 10,
          .padding = Padding::around},
         8},
        {"a television frame in UYVY, padded around",
         {.formatID = 1019,
          .width = 720,
          .height = 480,
          .verticalPadding = 0,
          .horizontalPadding = 80,
          .layout = StoredLayout::uyvyInterlaced,
          .padding = Padding::around,
          .sizeIsFrame = true},
         24},
        {"a television frame in planar 4:2:0, its fields apart, padded before",
         {.formatID = 1067,
          .width = 720,
          .height = 480,
          .verticalPadding = 0,
          .horizontalPadding = 80,
          .layout = StoredLayout::i420,
          .padding = Padding::before,
          .sizeIsFrame = true,
          .interlaced = true},
         24},
        {"planar 4:2:0 padded after, beside its size",
         {.formatID = 1067,
          .width = 64,
          .height = 48,
          .verticalPadding = 4,
          .horizontalPadding = 8,
          .layout = StoredLayout::i420},
         24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto written = artworkImages({{.imageID = 9}}, {c.format});
        // The chain ends in a copy, so the thumbnail outlives the temporary database it comes
        // from.
        const auto thumbnail = parsed(written.database).images.at(0).thumbnails.at(0);
        const auto picture = artwork::decode(written.files[0].second, thumbnail);
        ASSERT_TRUE(picture) << picture.error();
        const auto inside = c.format.sizeIsFrame;
        // When sizeIsFrame is set, the width and height in the format include the padding: 280
        // with 40 of padding must decode to 240, and 720 with 80 to 640. Otherwise they are
        // already the picture's: 50 stays 50 although 10 of padding is stored beside it.
        EXPECT_EQ(picture->width, c.format.width - (inside ? c.format.horizontalPadding : 0));
        EXPECT_EQ(picture->height, c.format.height - (inside ? c.format.verticalPadding : 0));
        EXPECT_LE(worstDifference(*picture, 9), c.tolerance);
    }
}

// Of an image's sizes, the largest picture once cropped is the one read: the television frame,
// not the 320 × 320 thumbnail.
TEST(ArtworkTest, TheLargestCroppedPictureWins) {
    TempFolder volume;
    // Both sizes belong to the same image, so the reader has to choose between them.
    writeArtwork(volume.path(), {{.imageID = 4}},
                 {{.formatID = 1060, .width = 320, .height = 320},
                  {.formatID = 1067,
                   .width = 720,
                   .height = 480,
                   .horizontalPadding = 80,
                   .layout = StoredLayout::i420,
                   .padding = ArtworkFormatSpec::Padding::around,
                   .sizeIsFrame = true}});
    const auto device = Volume::at(volume.path());
    const auto db = artwork::readArtworkDB(device);
    // The first test asks whether reading succeeded, the second whether there was a database to
    // read. Both must hold before the arrow below is used.
    ASSERT_TRUE(db && *db);
    const auto picture = artwork::PictureReader(device).largest((*db)->images.at(0));
    ASSERT_TRUE(picture) << picture.error();
    // 720 less 80 of padding leaves 640, so the cropped picture has 640 × 480 = 307,200 pixels
    // against the 102,400 of the 320 × 320 one.
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 480);
    EXPECT_LE(worstDifference(*picture, 4), 24);
}

TEST(ArtworkTest, PicturesThatCannotBeReadAreRefusedWithAReason) {
    // One sound 128 × 128 picture is the base of the cases below, and each of them spoils one
    // thing: the record or the number of bytes handed over.
    const auto written =
        artworkImages({{.imageID = 1}}, {{.formatID = 1055, .width = 128, .height = 128}});
    const auto thumbnail = parsed(written.database).images.at(0).thumbnails.at(0);
    const auto& data = written.files[0].second;
    struct Case {
        const char* what;
        artwork::Thumbnail thumbnail;
        std::size_t bytes;
    };
    // The thumbnail is copied before the change is applied, so no case carries over the damage of
    // another.
    auto with = [&](auto change) {
        auto t = thumbnail;
        change(t);
        return t;
    };
    // At two bytes a pixel, a row of 128 takes 256 bytes. Cutting 2 bytes leaves the last row a
    // pixel short, and cutting 6 leaves it three short; a width of 200 would need 400 bytes a row.
    const Case cases[] = {
        {"bytes that are not whole rows", thumbnail, data.size() - 2},
        {"rows shorter than the picture", with([](auto& t) { t.width = 200; }), data.size()},
        {"no bytes", thumbnail, 0},
        {"no height", with([](auto& t) { t.height = 0; }), data.size()},
        {"an unknown format not in whole rows", with([](auto& t) { t.formatID = 4242; }),
         data.size() - 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // first() requires a count no larger than the data, so a case here may shorten the file's
        // bytes but not ask for more.
        EXPECT_FALSE(artwork::decode(std::span(data).first(c.bytes), c.thumbnail));
    }
}

TEST(ArtworkTest, TracksFindTheirPictureByLinkElseByDatabaseID) {
    // Image 10 can be found by song id 555 and image 11 is given no song id, so the image a track
    // ends up with shows which way it was found.
    const auto db = parsed(
        artworkImages({{.imageID = 10, .songID = 555}, {.imageID = 11}}, nanoFormats()).database);
    auto linked = catalogTrack(1, {.artworkMHIILinkID = 11});
    auto byID = catalogTrack(2, {});
    byID.databaseID = 555;
    auto brokenLink = catalogTrack(3, {.artworkMHIILinkID = 99});
    brokenLink.databaseID = 555;  // a link to nothing falls back to the id
    const auto none = catalogTrack(4, {});
    // Track 1 follows its link to 11, track 2 matches 555 and gets 10, track 3 has a link to 99,
    // which no image bears, and gets 10 by its id. Track 4 has neither and must give a null
    // pointer.
    const artwork::TrackPictures pictures(db, {linked, byID, brokenLink, none});
    ASSERT_NE(pictures.imageOf(1), nullptr);
    EXPECT_EQ(pictures.imageOf(1)->imageID, 11);
    EXPECT_EQ(pictures.imageOf(2)->imageID, 10);
    EXPECT_EQ(pictures.imageOf(3)->imageID, 10);
    EXPECT_EQ(pictures.imageOf(4), nullptr);
}

TEST(ArtworkTest, ADamagedDatabaseKeepsWhatReads) {
    const auto whole =
        artworkImages({{.imageID = 1}, {.imageID = 2}, {.imageID = 3}}, nanoFormats()).database;
    // Cut inside the second picture: the first is kept, the cut noted.
    auto cut = whole;
    // parsed() also expects success here: a database that breaks off partway is a result with
    // notes, not an error.
    cut.resize(whole.size() / 2);
    const auto db = parsed(cut);
    EXPECT_GE(db.images.size(), 1u);
    EXPECT_LT(db.images.size(), 3u);
    EXPECT_FALSE(db.notes.empty());
    // Not an artwork database at all, or nothing.
    auto other = whole;
    // The first byte is part of the tag that opens the file. Without it the whole parse is
    // refused, unlike the cut above, where the images before the damage are kept.
    other[0] = 'x';
    EXPECT_FALSE(artwork::parseArtworkDB(other));
    EXPECT_FALSE(artwork::parseArtworkDB({}));
}

TEST(ArtworkTest, OnlyTheArtworkFolderIsRead) {
    TempFolder volume, outside;
    std::filesystem::create_directories(volume / "iPod_Control/Artwork");
    writeFile(outside / "secret.ithmb", Bytes(64, 1));
    // The link sits inside the Artwork folder but leads to a folder beside the volume, so a name
    // can look harmless and still end up elsewhere.
    std::filesystem::create_symlink(outside.path(), volume / "iPod_Control/Artwork/out");
    // No such file has been written in this test: the function works from the name and gives a
    // path whether or not a file is there.
    EXPECT_EQ(artwork::thumbnailFile(volume.path(), ":F1055_1.ithmb"),
              volume / "iPod_Control/Artwork/F1055_1.ithmb");
    // These names climb to a parent folder, use a slash, are empty, consist of separators alone or
    // contain a single dot as a part. Each must give no path at all.
    for (const char* name : {":..:..:etc:passwd", "/etc/passwd", "", ":::", ":.:x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(artwork::thumbnailFile(volume.path(), name), std::nullopt);
    }
    // A link out of the volume names a file, which the volume then refuses to read.
    const auto linked = artwork::thumbnailFile(volume.path(), ":out:secret.ithmb");
    ASSERT_TRUE(linked);
    const auto read = Volume::at(volume.path()).open(*linked);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kOutsideVolume);
    EXPECT_EQ(deviceErrorText(read.error()), "The name leads outside the iPod's volume");
}

TEST(ArtworkTest, PicturesPastTheirFilesEndFallBackToASmallerSize) {
    TempFolder volume;
    writeArtwork(volume.path(), {{.imageID = 1}, {.imageID = 2}}, classicFormats());
    // The 320 × 320 file loses its second picture.
    const auto big = volume / "iPod_Control/Artwork/F1060_1.ithmb";
    // The pictures lie one after the other, so 1000 bytes off the end reach into the second one
    // and leave the first whole. A picture that is short by any amount counts as unreadable, so
    // the second falls to the next size, 128.
    std::filesystem::resize_file(big, std::filesystem::file_size(big) - 1000);
    const auto device = Volume::at(volume.path());
    const auto db = artwork::readArtworkDB(device);
    ASSERT_TRUE(db && *db);
    artwork::PictureReader reader(device);
    const auto first = reader.largest((*db)->images[0]);
    const auto second = reader.largest((*db)->images[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(second->width, 128);
    EXPECT_LE(worstDifference(*second, 2), 8);
    // Every size gone: a sentence that says why.
    for (const auto& [name, bytes] : artworkImages({}, classicFormats()).files) {
        // The files stay in place with 10 bytes each, so the failure is a picture beyond the end
        // of its file and not a missing file, and the error text checked below depends on that.
        std::filesystem::resize_file(volume / "iPod_Control/Artwork" / name, 10);
    }
    // A new reader is made after the files are cut, so the answer does not rest on anything the
    // earlier one has read.
    const auto none = artwork::PictureReader(device).largest((*db)->images[1]);
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("lies past its end"), std::string::npos) << none.error();
}

// Decodes a JPEG to RGB.
Picture fromJPEG(const std::filesystem::path& file) {
    const auto bytes = bytesOf(file);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // The header has to be read first, since it supplies the width and height by which the pixel
    // buffer is sized.
    tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                        &colorspace);
    Picture picture{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3))};
    // The 0 after the width is the pitch: it tells the library to pack the rows without gaps.
    // Together with the red, green, blue order this is the layout that worstDifference indexes.
    tjDecompress2(handle, bytes.data(), bytes.size(), picture.rgb.data(), width, 0, height,
                  TJPF_RGB, 0);
    tjDestroy(handle);
    return picture;
}

// A photo the iPod keeps no original of is rescued from its largest picture, the television's,
// cropped to the picture: against the picture the iPod was given, it differs on average by less
// than 16 of 255 in each channel.
TEST(ArtworkTest, APhotoWithoutItsOriginalIsItsLargestPictureCropped) {
    TempFolder volume, destination;
    sample::writeSampleIPod(volume.path(), {.everything = true});
    // The empty braces after the destination are the track list, so this run asks for photos
    // alone, through the option set below.
    engine::CopyRequest request{volume.path(), destination.path(), {}, {}, {}};
    request.options.photos = true;
    const auto rescued = engine::copy(request, {});
    ASSERT_TRUE(rescued);
    const auto photo = fromJPEG(destination / "Photos/Photo Library/Photo 103.jpg");
    // The size checks stop the test on failure because the loops below index the pixels as 640 ×
    // 480 without looking at the picture's own size.
    ASSERT_EQ(photo.width, 640);
    ASSERT_EQ(photo.height, 480);
    double total = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const auto want = generatedPixel(103, x, y, 640, 480);
            for (int c = 0; c < 3; ++c) {
                total +=
                    std::abs(photo.rgb[std::size_t((y * 640 + x) * 3 + c)] - want[std::size_t(c)]);
            }
        }
    }
    // There are 640 × 480 × 3 = 921,600 samples, so the sum must stay below 14,745,600. An average
    // is used because JPEG compression can push single pixels much further off.
    EXPECT_LT(total / (640.0 * 480 * 3), 16.0);
}

TEST(ArtworkTest, ARescueWritesOneCoverPerAlbumFolderOnce) {
    TempFolder volume, destination;
    const auto written = sample::writeSampleIPod(volume.path(), {.covers = true});
    auto catalog = engine::readCatalog(volume.path(), written.profileID);
    ASSERT_TRUE(catalog);
    // An album folder that already has its own picture keeps it.
    const auto first =
        engine::copy({volume.path(), destination.path(), catalog->tracks, {}, {}}, {});
    ASSERT_TRUE(first);
    const auto kept = destination / "Podcasts/The Lumenor Podcast/folder.jpg";
    writeFile(kept, Bytes{'m', 'i', 'n', 'e'});

    const auto covered = engine::copy(
        {volume.path(), destination.path(), catalog->tracks, {}, {.covers = true}}, {});
    ASSERT_TRUE(covered) << covered.error().description();
    EXPECT_EQ(covered->writtenCoverCount,
              static_cast<std::int64_t>(covered->writtenCoverPaths.size()));
    EXPECT_TRUE(covered->coverNotes.empty());
    EXPECT_GE(covered->writtenCoverPaths.size(), 5u);
    // The picture already there is called folder.jpg, so a second one under the name cover.jpg
    // must not appear beside it, and the bytes of the first must be unchanged.
    EXPECT_FALSE(std::filesystem::exists(destination / "Podcasts/The Lumenor Podcast/cover.jpg"));
    EXPECT_EQ(contentOf(kept), "mine");
    // Each cover is the picture of the album's tracks, at the largest size the device keeps.
    const auto database = artwork::readArtworkDB(Volume::at(volume.path()));
    ASSERT_TRUE(database && *database);
    const artwork::TrackPictures pictures(**database, catalog->tracks);
    for (const auto& path : covered->writtenCoverPaths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(path.starts_with("Music/") || path.starts_with("Videos/TV Shows/"));
        // Cutting at the last slash leaves the folder: "Music/A/B/cover.jpg" gives "Music/A/B".
        const auto folder = path.substr(0, path.rfind('/'));
        // The picture most of the folder's tracks show (the lowest id among equals).
        std::map<std::int64_t, int> votes;
        // The index is used for both lists, which relies on the copy reporting one item per track
        // in the order of the catalog.
        for (std::size_t i = 0; i < covered->items.size(); ++i) {
            // The slash added to the folder keeps "Music/A" from also matching files in
            // "Music/AB".
            if (covered->items[i].destinationRelativePath.starts_with(folder + "/")) {
                ++votes[pictures.imageOf(catalog->tracks[i].itunesTrackID)->imageID];
            }
        }
        const auto imageID =
            std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        const auto cover = fromJPEG(destination / path);
        EXPECT_EQ(cover.width, 320);
        // The limit is 24 and not 8 because the cover has also been through JPEG compression.
        EXPECT_LE(worstDifference(cover, static_cast<std::uint32_t>(imageID)), 24);
    }
    // Again: nothing new.
    const auto again = engine::copy(
        {volume.path(), destination.path(), catalog->tracks, {}, {.covers = true}}, {});
    ASSERT_TRUE(again);
    // The count is optional, and an empty one does not equal 0. This therefore also checks that
    // the covers were looked at, and not that the step was skipped.
    EXPECT_EQ(again->writtenCoverCount, 0);
}

TEST(ArtworkTest, EachModelsFormatsGiveTheirLargestCover) {
    using Formats = sample::Options::CoverFormats;
    const std::pair<Formats, std::int64_t> models[] = {
        {Formats::classic, 320}, {Formats::video, 200}, {Formats::nano, 100}};
    for (const auto& [formats, side] : models) {
        SCOPED_TRACE(side);
        // The folder is created inside the loop, so each model starts with a volume of its own and
        // finds no artwork of the one before.
        TempFolder volume;
        const auto written =
            sample::writeSampleIPod(volume.path(), {.covers = true, .coverFormats = formats});
        const auto catalog = engine::readCatalog(volume.path(), written.profileID);
        ASSERT_TRUE(catalog);
        // This picture comes straight from the device's files without passing through a JPEG,
        // hence the narrow limit of 8 below.
        const auto picture = engine::trackPicture(volume.path(), catalog->tracks, 101);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, side);
        EXPECT_LE(worstDifference(*picture, 201), 8);  // track 101 shows its album's picture, 201
    }
}

TEST(ArtworkTest, DamagedArtworkNeverFailsARescue) {
    TempFolder volume, destination;
    const auto written = sample::writeSampleIPod(volume.path(), {.covers = true});
    auto catalog = engine::readCatalog(volume.path(), written.profileID);
    ASSERT_TRUE(catalog);
    // Every picture file cut to nothing, then the database itself replaced by junk.
    for (const auto& entry : std::filesystem::directory_iterator(volume / "iPod_Control/Artwork")) {
        // The filter spares the ArtworkDB file, so the records are still found and the failure
        // lies in reading their pictures.
        if (entry.path().extension() == ".ithmb") std::filesystem::resize_file(entry.path(), 0);
    }
    auto run = engine::copy(
        {volume.path(), destination.path(), catalog->tracks, {}, {.covers = true}}, {});
    ASSERT_TRUE(run) << run.error().description();
    EXPECT_EQ(run->writtenCoverCount, 0);
    EXPECT_FALSE(run->coverNotes.empty());
    // The tracks themselves must all arrive even though not one cover could be made.
    EXPECT_EQ(run->copiedCount, 22);
    writeFile(volume / "iPod_Control/Artwork/ArtworkDB", Bytes(100, 0x42));
    run = engine::copy({volume.path(), destination.path(), catalog->tracks, {}, {.covers = true}},
                       {});
    ASSERT_TRUE(run);
    // With the database unreadable there are no pictures to report one by one, so the list must
    // hold this single note and nothing else.
    EXPECT_EQ(run->coverNotes, std::vector<std::string>{"ArtworkDB is not an artwork database."});
}

// Zeroed or erased picture files decode to one flat colour: such a picture is no cover. It is
// never written as a black square, and it is told; the other sizes are tried first.
TEST(ArtworkTest, PicturesOfOneFlatColourAreToldNotWritten) {
    TempFolder volume, destination;
    const auto written = sample::writeSampleIPod(volume.path(), {.covers = true});
    auto catalog = engine::readCatalog(volume.path(), written.profileID);
    ASSERT_TRUE(catalog);
    const auto zero = [&](const std::string& name) {
        const auto file = volume / ("iPod_Control/Artwork/" + name);
        // The size is taken before the file is rewritten, so its length stays the same. Every
        // picture then still lies within its file and decodes, instead of failing as one past the
        // end.
        writeFile(file, Bytes(std::filesystem::file_size(file), 0));
    };
    // The largest size zeroed: the next one down is the cover.
    zero("F1060_1.ithmb");
    auto run =
        engine::copy({volume.path(), destination / "a", catalog->tracks, {}, {.covers = true}}, {});
    ASSERT_TRUE(run) << run.error().description();
    EXPECT_GT(*run->writtenCoverCount, 0);
    // Falling back to a smaller size is a success and leaves no note.
    EXPECT_TRUE(run->coverNotes.empty());
    for (const auto& path : run->writtenCoverPaths)
        EXPECT_FALSE(artwork::isOneFlatColour(fromJPEG(destination / "a" / path)));
    // Every size zeroed: no cover, and a note for each picture that says why.
    for (const auto& entry : std::filesystem::directory_iterator(volume / "iPod_Control/Artwork")) {
        if (entry.path().extension() == ".ithmb") zero(entry.path().filename().string());
    }
    run =
        engine::copy({volume.path(), destination / "b", catalog->tracks, {}, {.covers = true}}, {});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->writtenCoverCount, 0);
    // front() is undefined on an empty list, so an empty one has to end the test here.
    ASSERT_FALSE(run->coverNotes.empty());
    EXPECT_NE(run->coverNotes.front().find("is one flat colour, as zeroed or damaged bytes read"),
              std::string::npos)
        << run->coverNotes.front();
    EXPECT_EQ(run->copiedCount, 22);
}

TEST(ArtworkTest, OneFlatColourIsEveryPixelAlike) {
    // The pixels are compared with one another, not the channels within a pixel: 9, 8, 7 twice is
    // flat, and a difference of 1 in one channel is enough to make it not so. A picture without
    // pixels does not count as flat.
    EXPECT_TRUE(artwork::isOneFlatColour({2, 1, {9, 8, 7, 9, 8, 7}}));
    EXPECT_FALSE(artwork::isOneFlatColour({2, 1, {9, 8, 7, 9, 8, 6}}));
    EXPECT_FALSE(artwork::isOneFlatColour({0, 0, {}}));
}

}  // namespace
}  // namespace lumenor::testing
