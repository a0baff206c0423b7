// The structure summary, the nested dataset summaries and their JSON forms.
#include <gtest/gtest.h>

#include "tests/core/itunesdb/fixtures.hpp"
#include "tests/support/analysis_json.hpp"

namespace lumenor::testing {
namespace {

// Feeds hand-built iTunesDB images to probeITunesDBStructure and pins what comes back: child
// counts, leftover bytes, per-dataset summaries, exact error texts and the JSON form. A test
// builds a tree of chunks, patches single fields, serializes it with bytes() and passes the result
// to probe, which reports a failure and then returns an empty summary so that the test can go on.
// The layout fault tests call the library directly because they need its error. Offset 20 of the
// root holds the number of children to enumerate, and the tests set it by hand.
ITunesDBFormatStructureSummary probe(const Bytes& bytes) {
    auto summary = probeITunesDBStructure(ByteView(bytes));
    EXPECT_TRUE(summary) << (summary ? "" : summary.error().description());
    return summary.value_or(ITunesDBFormatStructureSummary{});
}

TEST(StructureProbeTest, DefinitionTextsAreVerbatim) {
    // The lengths are pinned in bytes, so an edit that changes the size of a definition text must
    // change the number here too.
    EXPECT_EQ(itunesdb_text::primaryReferenceURL.size(), 52u);
    EXPECT_EQ(itunesdb_text::datasetType1SectionDefinition.size(), 345u);
    EXPECT_EQ(itunesdb_text::datasetType2SectionDefinition.size(), 487u);
    EXPECT_EQ(itunesdb_text::datasetType3SectionDefinition.size(), 203u);
    EXPECT_EQ(itunesdb_text::datasetType4SectionDefinition.size(), 1578u);
}

TEST(StructureProbeTest, EmptyRootSucceeds) {
    auto root = mhbd();
    root.setHeaderLength(24);
    auto bytes = root.bytes();
    bytes.resize(24);
    // Offset 8 is the low byte of the root's total length. The resize does not touch that field,
    // so it is set to the new size by hand; 24 fits in one byte.
    bytes[8] = 24;
    const auto summary = probe(bytes);
    EXPECT_EQ(summary.validated.topLevelChildCount, 0);
    EXPECT_EQ(summary.opaque, (ITunesDBOpaqueFormatContent{0, 0, 0}));
    ASSERT_TRUE(summary.validatedNested);
    EXPECT_TRUE(summary.validatedNested->datasetType1Summaries.empty());
    EXPECT_TRUE(summary.validatedNested->datasetType4Summaries.empty());
    // The definition text is filled in even when the root holds no dataset of that type.
    EXPECT_EQ(summary.validatedNested->datasetType3SectionDefinition,
              itunesdb_text::datasetType3SectionDefinition);
}

TEST(StructureProbeTest, SummarizesEveryDatasetAndAccountsForOpaqueBytes) {
    auto root = mhbd(0x30);
    auto tracks = mhsd(1).add(mhlt(5));  // declares five, holds four
    for (std::uint32_t id = 1; id <= 4; ++id) tracks.add(mhit({.id = id}));
    root.add(std::move(tracks));
    root.add(playlistSection({{.name = "A"}}));
    root.add(mhsd(3).add(mhlp(2)).addPayload(Bytes(7, 0xEE)));  // garbage after the header
    root.add(mhsd(5).addPayload(Bytes(3, 0)));                  // unknown type: listed only
    root.add(mhsd(2).add(mhlp(0)));  // not enumerated: the root declares four children
    // Only the four declared children are walked. The fifth section is never read as one and ends
    // up among the opaque bytes inside the root.
    root.setU32(20, 4);
    auto bytes = root.bytes();
    bytes.insert(bytes.end(), 100, 0);  // after the root's end

    const auto summary = probe(bytes);
    EXPECT_EQ(summary.validated.databaseVersion, 0x30);
    ASSERT_EQ(summary.validated.topLevelSections.size(), 4u);
    EXPECT_EQ(summary.validated.topLevelSections[3].datasetTypeRaw, 5);
    // The fifth section is a 96-byte mhsd header and a 92-byte mhlp, 188 bytes in all. The 7
    // garbage bytes are not part of this sum: they lie inside an enumerated section and are
    // counted there.
    EXPECT_EQ(summary.opaque.trailingBytesInsideRootAfterEnumeratedChildren, 96 + 92);
    EXPECT_EQ(summary.opaque.trailingBytesAfterRoot, 100);
    const auto& nested = *summary.validatedNested;
    ASSERT_EQ(nested.datasetType1Summaries.size(), 1u);
    EXPECT_EQ(nested.datasetType1Summaries[0].mhltDeclaredSongCount, 5);
    EXPECT_EQ(nested.datasetType1Summaries[0].mhitDirectChildCount, 4);
    // A wrong count is reported as a flag, and the probe itself still succeeds.
    EXPECT_FALSE(nested.datasetType1Summaries[0].countsMatch);
    EXPECT_TRUE(nested.datasetType2Summaries.at(0).countsMatch);
    EXPECT_EQ(nested.datasetType3Summaries.at(0).opaqueBytesAfterNestedHeader, 7);
    EXPECT_EQ(nested.datasetType3Summaries.at(0).mhlpDeclaredPlaylistCount, 2);
}

TEST(StructureProbeTest, ListHeaderReachingSectionEndHoldsNoChildren) {
    auto root = mhbd();
    root.add(mhsd(1).add(mhlt(0)));
    root.setU32(20, 1);
    const auto summary = probe(root.bytes());
    const auto& s = summary.validatedNested->datasetType1Summaries.at(0);
    EXPECT_EQ(s.mhitDirectChildCount, 0);
    EXPECT_EQ(s.opaqueBytesAfterNestedHeader, 0);
    EXPECT_TRUE(s.countsMatch);
    // A 12-byte mhit passes the summary (the track walkers need 20).
    auto tiny = mhbd();
    tiny.add(mhsd(1).add(mhlt(1)).add(Chunk("mhit", 12)));
    tiny.setU32(20, 1);
    EXPECT_EQ(probe(tiny.bytes()).validatedNested->datasetType1Summaries.at(0).mhitDirectChildCount,
              1);
}

TEST(StructureProbeTest, AlbumListDiagnostics) {
    auto section = mhsd(4).add(mhla(3));
    // Declares two strings but holds three, with type 2 repeated around type 1, so that the
    // sequence and the frequency reports have to differ.
    section.add(mhia(2).add(plainMhod(2)).add(plainMhod(1)).add(plainMhod(2)));
    section.add(mhia(7).add(plainMhod(1)));
    section.add(mhia(0).setHeaderLength(88));
    auto root = mhbd();
    root.add(std::move(section));
    root.setU32(20, 1);
    const auto summary = probe(root.bytes());
    const auto& albums = summary.validatedNested->datasetType4Summaries.at(0);
    EXPECT_EQ(albums.mhiaDirectChildCount, 3);
    // Three mhia declared and three found. String counts that disagree inside an mhia do not
    // affect this flag.
    EXPECT_TRUE(albums.countsMatch);
    EXPECT_FALSE(albums.mhiaStringCountSummaries[0].countsMatchStrings);
    EXPECT_EQ(albums.mhiaStringCountSummaries[2].mhodDirectChildCount, 0);
    const auto& report = albums.diagnosticStructuralReport;
    // Type 1 occurs once in each of the first two mhia, type 2 twice in the first. Type 1 is
    // listed ahead although type 2 is met first.
    EXPECT_EQ(report.rawTypeFrequencySummaries,
              (std::vector<ITunesDBValidatedDatasetType4RawTypeFrequencySummary>{{1, 2}, {2, 2}}));
    EXPECT_EQ(report.declaredStringCountShapeSummary,
              (ITunesDBValidatedDatasetType4MHIADeclaredStringCountShapeSummary{1, 0, 1, 0}));
    EXPECT_EQ(report.mhiaRawTypeSequenceSummaries[0].rawTypeSequence,
              (std::vector<std::int64_t>{2, 1, 2}));
    EXPECT_EQ(report.mhiaRawTypeSequenceSummaries[1].rawTypeSequence,
              (std::vector<std::int64_t>{1}));
    EXPECT_EQ(report.validatedPath, "mhsd(dataset_type=4) -> mhla -> direct mhia -> direct mhod");

    // A catalog read's probe checks the same structure and leaves only the report out.
    const auto bytes = root.bytes();
    auto forCatalog = probeITunesDBStructure(ByteView(bytes), ProbeDetail::forCatalog);
    ASSERT_TRUE(forCatalog);
    auto expected = summary;
    // With this one field blanked, comparing the whole summaries makes a difference anywhere else
    // fail the test.
    expected.validatedNested->datasetType4Summaries.at(0).diagnosticStructuralReport = {};
    EXPECT_EQ(*forCatalog, expected);
}

TEST(StructureProbeTest, MhodBeyondItsMhiaIsALayoutFaultEvenWithRoomInTheSection) {
    auto first = mhia(1).add(plainMhod(1));
    first.children()[0].setTotalLength(40);  // 24 bytes are left in the mhia
    // The second mhia supplies the room: 40 bytes from the start of the mhod still end inside the
    // section, so only a check against the end of its own mhia finds the fault.
    auto section = mhsd(4).add(mhla(2)).add(std::move(first)).add(mhia(0));
    auto root = mhbd();
    root.add(std::move(section));
    root.setU32(20, 1);
    const auto bytes = root.bytes();
    const auto mhod = offsetOf(bytes, "mhod");
    EXPECT_EQ(probeITunesDBStructure(ByteView(bytes)).error().description(),
              "Invalid direct child mhod layout in top-level section 0 dataset_type=4 at offset " +
                  str(mhod) + ": headerLength=24, totalLength=40, availableBytes=24.");

    // One byte short of the 16 that a child chunk needs. The tail closes the file, so its offset
    // is the file size less 15.
    auto shortTail = mhia(1).addPayload(Bytes(15, 0));
    auto second = mhbd();
    second.add(mhsd(4).add(mhla(1)).add(std::move(shortTail)));
    second.setU32(20, 1);
    const auto tailBytes = second.bytes();
    EXPECT_EQ(probeITunesDBStructure(ByteView(tailBytes)).error().description(),
              "Top-level section 0 dataset_type=4 has a truncated direct child chunk at offset " +
                  str(static_cast<std::int64_t>(tailBytes.size()) - 15) +
                  ": availableBytes=15, minimumBytes=16.");
}

TEST(StructureProbeTest, JsonKeepsFieldOrderAndAllFields) {
    auto root = mhbd();
    root.add(mhsd(4).add(mhla(1)).add(mhia(1).add(plainMhod(3))));
    root.setU32(20, 1);
    const auto json = toJson(probe(root.bytes()));
    // Collected in iteration order and compared as a list, so a reordered key fails just as a
    // missing one does.
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"primaryReferenceURL", "firstLevelSectionDefinition",
                                              "fileSizeBytes", "validated", "validatedNested",
                                              "opaque"}));
    const auto& album = json["validatedNested"]["datasetType4Summaries"][0];
    EXPECT_EQ(album["diagnosticStructuralReport"]["rawTypeFrequencySummaries"].dump(),
              R"([{"mhodTypeRaw":3,"frequency":1}])");
    // 380 is the 104-byte root header plus 96 for the mhsd, 92 for the mhla and 88 for the mhia.
    EXPECT_EQ(album["mhiaStringCountSummaries"][0]["mhodTypeSummaries"][0].dump(),
              R"({"mhodIndex":0,"mhodOffset":380,"mhodTypeRaw":3})");
    // 300 is 96 + 92 + 88 + 24, the last being the mhod. The opaque payload is what follows the
    // section's own header: 300 - 96 = 204.
    EXPECT_EQ(json["validated"]["topLevelSections"][0].dump(),
              R"({"index":0,"offset":104,"chunkType":"mhsd","headerLength":96,"totalLength":300,)"
              R"("datasetTypeRaw":4,"opaquePayloadBytes":204})");
}

}  // namespace
}  // namespace lumenor::testing
