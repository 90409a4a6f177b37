// Saving a track file: atomically, the original kept beside it on the first save and never
// replaced, and failures reported with nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_files.h"
#include "track/file_save.h"

namespace zelm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OriginalPath, IsBesideTheFileWithOrigBeforeTheSuffix)
{
    EXPECT_EQ(track::OriginalPathOf("/data/walk.trc"), "/data/walk.orig.trc");
    EXPECT_EQ(track::OriginalPathOf("walk.TRC"), "walk.orig.trc");
    EXPECT_EQ(track::OriginalPathOf("/data/walk"), "/data/walk.orig.trc");
    EXPECT_EQ(track::OriginalPathOf(".trc"), ".trc.orig.trc");
}

TEST(SaveTrackFile, TheFirstSaveOverAFileKeepsTheOriginalAndLaterSavesNeverReplaceIt)
{
    TempDir dir;
    const std::string path = dir.Write("walk.trc", "original bytes");
    ::chmod(path.c_str(), 0640);

    const Result<track::SaveOutcome> first = track::SaveTrackFile(path, "first edit");
    ASSERT_TRUE(first.Ok()) << first.Failure().message;
    EXPECT_TRUE(first->keptOriginal);
    EXPECT_EQ(first->originalPath, (dir.Path() / "walk.orig.trc").string());
    EXPECT_EQ(ReadFile(path), "first edit");
    EXPECT_EQ(ReadFile(first->originalPath), "original bytes");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file's permissions are kept

    const Result<track::SaveOutcome> second = track::SaveTrackFile(path, "second edit");
    ASSERT_TRUE(second.Ok());
    EXPECT_FALSE(second->keptOriginal);
    EXPECT_EQ(ReadFile(path), "second edit");
    EXPECT_EQ(ReadFile(first->originalPath), "original bytes");
    // Nothing else is left in the folder: no half-written file.
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"walk.orig.trc", "walk.trc"}));
}

TEST(SaveTrackFile, ANewFileHasNoOriginalAndAnAskedForOneIsNotKept)
{
    TempDir dir;
    const std::string path = (dir.Path() / "new.trc").string();
    const Result<track::SaveOutcome> made = track::SaveTrackFile(path, "bytes");
    ASSERT_TRUE(made.Ok());
    EXPECT_FALSE(made->keptOriginal);
    EXPECT_EQ(ReadFile(path), "bytes");

    const Result<track::SaveOutcome> over = track::SaveTrackFile(path, "other", false);
    ASSERT_TRUE(over.Ok());
    EXPECT_FALSE(over->keptOriginal);
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"new.trc"}));
}

TEST(SaveTrackFile, FailuresSayWhyAndLeaveEverythingAsItWas)
{
    TempDir dir;
    const Result<track::SaveOutcome> noFolder = track::SaveTrackFile((dir.Path() / "none" / "x.trc").string(), "b");
    ASSERT_FALSE(noFolder.Ok());
    EXPECT_NE(noFolder.Failure().message.find("No such file or directory"), std::string::npos);

    fs::create_directory(dir.Path() / "folder.trc");
    const Result<track::SaveOutcome> folder = track::SaveTrackFile((dir.Path() / "folder.trc").string(), "b");
    ASSERT_FALSE(folder.Ok());
    EXPECT_NE(folder.Failure().message.find("Is a directory"), std::string::npos);

    if (::geteuid() != 0) {  // root writes anywhere
        const fs::path locked = dir.Path() / "locked";
        fs::create_directory(locked);
        const std::string path = (locked / "walk.trc").string();
        dir.Write("locked/walk.trc", "original");
        ::chmod(locked.c_str(), 0555);
        const Result<track::SaveOutcome> refused = track::SaveTrackFile(path, "edit");
        ::chmod(locked.c_str(), 0755);
        ASSERT_FALSE(refused.Ok());
        EXPECT_NE(refused.Failure().message.find("Permission denied"), std::string::npos);
        EXPECT_EQ(ReadFile(path), "original");
        EXPECT_EQ(NamesIn(locked), (std::vector<std::string>{"walk.trc"}));
    }
}

}  // namespace
}  // namespace zelm
