// The folder panels' looks at folders, made in a child process: they answer as the looks made in
// process do, and a stalled share they look at holds the child alone, never the process that
// asked (which a thread held in a file system's wait would keep from ending).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/engine/folder_listing.hpp"
#include "tests/support/faulty_mount.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor::engine {
namespace {

using testing::TempFolder;

TEST(FolderLooksTest, AsideTheyAnswerAsInProcess) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "Music/Album");
    std::ofstream(folder / "ipod.img") << "image";
    std::ofstream(folder / "name with\ttab and \xC3\xA9") << "x";
    std::ofstream(folder / ".hidden") << "x";
    std::filesystem::create_symlink("Music", folder / "link");
    for (const auto& path : {folder.path(), folder / "Music", folder / "missing"}) {
        SCOPED_TRACE(path);
        const auto inProcess = listFolder(path);
        const auto aside = listFolderAside(path);
        EXPECT_EQ(aside.entries, inProcess.entries);
        EXPECT_EQ(aside.errorCode, inProcess.errorCode);
        EXPECT_EQ(aside.error, inProcess.error);
    }
    EXPECT_EQ(listFolderAside(folder.path()).entries.size(), 4u);
    EXPECT_EQ(listFolderAside(folder / "missing").errorCode, ENOENT);
    for (const auto& path : {folder / "link", folder / "ipod.img", folder / "missing"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(resolveEntryAside(path), resolveEntry(path));
    }
    EXPECT_EQ(resolveEntryAside(folder / "link"), FolderEntry::Kind::folder);
}

#ifdef LUMENOR_FAULTY_FS_PATH
TEST(FolderLooksTest, AStalledShareLookedAtNeverHoldsTheExit) {
    TempFolder share, mounts, control;
    std::filesystem::create_directories(share / "Music");
    const auto stall = control / "stall";
    testing::FaultyMount mounted(share.path(), mounts / "share", {"--stall", stall.string()});
    ASSERT_TRUE(mounted.mounted()) << mounted.whyNot();
    // From now on every call to the share waits.
    std::ofstream(stall).put('x');
    const auto waiting = control / "stall.waiting";

    // A process that looks at the share on a thread of its own, as a panel does, and then ends.
    const pid_t child = ::fork();
    if (child == 0) {
        std::thread([folder = mounts / "share"] {
            listFolderAside(folder);
            resolveEntryAside(folder / "Music");
        }).detach();
        for (int i = 0; i < 2400 && !std::filesystem::exists(waiting); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::_Exit(std::filesystem::exists(waiting) ? 0 : 3);
    }
    // It ends while the share still holds the look (which the share lets go only after this).
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1200 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const bool stillHeld = std::filesystem::exists(waiting);
    std::filesystem::remove(stall);
    if (ended == 0) ::waitpid(child, &status, 0);
    ASSERT_NE(ended, 0) << "the process was held by the share";
    EXPECT_TRUE(stillHeld);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the look never reached the share";
}
#endif

}  // namespace
}  // namespace lumenor::engine
