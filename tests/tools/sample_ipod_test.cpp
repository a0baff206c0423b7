// The sample iPod reads and rescues end to end in each of its three catalog forms.
#include "tools/sample_ipod.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/document/engine_document.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor::testing {
namespace {

// Writes the generated volume in each form, checks its catalog through the JSON document, then
// reads it again as typed data, copies it to an empty folder and checks the outcome document. The
// expected numbers are the same for each form, so a form that loses a track or playlist on the way
// fails here.
TEST(SampleIPodTest, EveryFormReadsAndRescues) {
    for (const auto form :
         {sample::Form::iTunesDB, sample::Form::compressed, sample::Form::nano7G}) {
        // Both folders are new for each form, so files rescued from one form cannot pass as
        // already present in the next.
        TempFolder volume;
        TempFolder destination;
        const auto written = sample::writeSampleIPod(volume.path(), {.form = form});
        const auto catalog = nlohmann::json::parse(
            RescueEngineDocument::readCatalog(volume.path().string(), written.profileID));
        ASSERT_FALSE(catalog.contains("error")) << catalog.dump();
        EXPECT_EQ(catalog["tracks"].size(), 24u);
        std::set<std::string> kinds;
        for (const auto& track : catalog["tracks"]) kinds.insert(track["kindLabel"]);
        EXPECT_EQ(kinds.size(), 6u);  // every media kind

        const auto read = engine::readCatalog(volume.path(), written.profileID);
        ASSERT_TRUE(read);
        const auto document = RescueEngineDocument::copyOutcomeDocument(engine::copy(
            {volume.path(), destination.path(), read->tracks, read->userPlaylists(), {}}, {}));
        ASSERT_TRUE(document);
        const auto result = nlohmann::json::parse(*document);
        ASSERT_FALSE(result.contains("error")) << result.dump();
        // The two counts account for the whole catalog: 2 missing + 22 copied = 24 tracks.
        EXPECT_EQ(result["missingCount"], 2);
        EXPECT_EQ(result["copiedCount"], 22);
        EXPECT_GE(result["writtenPlaylistCount"], 3);
        EXPECT_TRUE(std::filesystem::exists(destination / "Playlists/Mix (2).m3u"));
    }
}

}  // namespace
}  // namespace lumenor::testing
