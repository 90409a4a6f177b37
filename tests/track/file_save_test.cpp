// Saving a track file: only over the bytes that were read, every original kept under a name of its
// own, links, owners and modes kept, nothing half written left behind for long.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "track/file_save.h"
#include "track/kept_originals.h"

namespace zelm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using track::SaveConflict;
using track::SaveExpects;

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder)
{
    // The directory iterator gives no order, so the names are sorted to make comparisons against a
    // fixed list stable.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

track::FileIdentity Identity(const std::string& path)
{
    // On failure the test is marked failed and a default identity is returned, so a save against
    // it cannot match a real file.
    Result<track::FileIdentity> id = track::IdentityOfFile(path);
    EXPECT_TRUE(id.Ok()) << path;
    return id.Ok() ? *id : track::FileIdentity{};
}

// A save over the file as it is now, as after reading it.
track::SaveRequest OverWhatWasRead(const std::string& path, track::KeptOriginals* kept = nullptr)
{
    // Taking the identity now stands in for having read the file. Any change made after this point
    // counts as the file no longer being what was read.
    track::SaveRequest request;
    request.readFrom = Identity(path);
    request.kept = kept;
    return request;
}

TEST(OriginalPath, IsBesideTheFileWithOrigBeforeTheSuffix)
{
    // The original takes the base name with ".orig.trc". The suffix is written in lower case even
    // when it was .TRC, and it is added when there was no suffix. A name that is only ".trc"
    // counts as having no stem.
    EXPECT_EQ(track::OriginalPathOf("/data/walk.trc"), "/data/walk.orig.trc");
    EXPECT_EQ(track::OriginalPathOf("walk.TRC"), "walk.orig.trc");
    EXPECT_EQ(track::OriginalPathOf("/data/walk"), "/data/walk.orig.trc");
    EXPECT_EQ(track::OriginalPathOf(".trc"), ".trc.orig.trc");
}

TEST(SavedFileNames, OriginalsAndHalfWrittenFilesAreToldFromTracks)
{
    const struct {
        const char* name;
        bool original;
        bool leftover;
    } cases[] = {
        {"/d/walk.orig.trc", true, false},   {"walk.ORIG.TRC", true, false},     {"walk.orig-2.trc", true, false},
        {"walk.orig-17.trc", true, false},   {"walk.orig-0.trc", false, false},  {"walk.orig-.trc", false, false},
        {".orig.trc", false, false},         {"walk.trc", false, false},         {"orig.trc", false, false},
        {"walk.origx.trc", false, false},    {"walk.orig.trc.bak", false, false},
        {"/d/.walk.trc.0123abcd.part", false, true}, {".walk.trc.0123ABCD.part", false, false},
        {".walk.trc.0123abc.part", false, false},    {"walk.trc.0123abcd.part", false, false},
        {".walk.trc.0123abcd.partial", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(track::IsKeptOriginalName(c.name), c.original) << c.name;
        EXPECT_EQ(track::IsSaveLeftoverName(c.name), c.leftover) << c.name;
    }
}

TEST(SaveTrackFile, TheFirstSaveKeepsTheOriginalAndLaterSavesOfWhatItWroteKeepNoOther)
{
    TempDir dir;
    track::KeptOriginals kept((dir.Path() / "state" / "kept-originals").string());
    const std::string path = dir.Write("walk.trc", "original bytes");
    ::chmod(path.c_str(), 0640);

    const Result<track::SaveOutcome> first = track::SaveTrackFile(path, "first edit", OverWhatWasRead(path, &kept));
    ASSERT_TRUE(first.Ok()) << first.Failure().message;
    EXPECT_EQ(first->conflict, SaveConflict::None);
    EXPECT_TRUE(first->keptOriginal);
    EXPECT_EQ(first->originalPath, (dir.Path() / "walk.orig.trc").string());
    EXPECT_EQ(ReadFile(path), "first edit");
    EXPECT_EQ(ReadFile(first->originalPath), "original bytes");
    // The written identity is what a later save compares against when it checks that it is writing
    // over its own output.
    EXPECT_EQ(first->written, Identity(path));  // what a later save is checked against
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Saved again over what the first save wrote, in this run and in a later one (the record read anew).
    track::SaveRequest again;
    again.readFrom = first->written;
    again.kept = &kept;
    // The save reads from first->written rather than from the file on disk. The match with the
    // record is why no second original is kept.
    const Result<track::SaveOutcome> second = track::SaveTrackFile(path, "second edit", again);
    ASSERT_TRUE(second.Ok());
    EXPECT_FALSE(second->keptOriginal);
    EXPECT_EQ(second->originalPath, first->originalPath);
    // A fresh KeptOriginals reading the same path stands in for a later run, and shows the record
    // lives in the file and not only in memory.
    track::KeptOriginals reread(kept.Path());
    EXPECT_TRUE(reread.IsKeptOriginal(first->originalPath));
    EXPECT_FALSE(reread.IsKeptOriginal(path));
    const Result<track::SaveOutcome> third = track::SaveTrackFile(path, "third edit", OverWhatWasRead(path, &reread));
    ASSERT_TRUE(third.Ok());
    EXPECT_FALSE(third->keptOriginal);
    EXPECT_EQ(ReadFile(path), "third edit");
    EXPECT_EQ(ReadFile(first->originalPath), "original bytes");
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"state", "walk.orig.trc", "walk.trc"}));

    // Without the record, a file that is not known to be a save's own is kept again, beside the first.
    const Result<track::SaveOutcome> unknown = track::SaveTrackFile(path, "fourth edit", OverWhatWasRead(path));
    ASSERT_TRUE(unknown.Ok());
    EXPECT_TRUE(unknown->keptOriginal);
    EXPECT_EQ(ReadFile((dir.Path() / "walk.orig-2.trc").string()), "third edit");
    EXPECT_EQ(ReadFile(first->originalPath), "original bytes");
}

TEST(SaveTrackFile, NamesTakenByOtherFilesAreNeverReusedAndEachFileKeepsItsOwnOriginal)
{
    TempDir dir;
    // The first two original names are already taken. The three saves below should skip past them,
    // and all three share the stem "walk".
    dir.Write("walk.orig.trc", "a stale original of something else");
    dir.Write("walk.orig-2.trc", "another");
    const std::string lower = dir.Write("walk.trc", "lower case file");
    const std::string upper = dir.Write("walk.TRC", "upper case file");
    const std::string bare = dir.Write("walk", "no suffix");

    std::vector<std::string> originals;
    for (const std::string& path : {lower, upper, bare}) {
        const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, "edited " + path, OverWhatWasRead(path));
        ASSERT_TRUE(saved.Ok()) << saved.Failure().message;
        ASSERT_TRUE(saved->keptOriginal);
        originals.push_back(fs::path(saved->originalPath).filename().string());
    }
    // Files named walk.trc, walk.TRC and walk all map to walk.orig…trc, so each takes the next
    // free number in turn and none overwrites another's original.
    EXPECT_EQ(originals, (std::vector<std::string>{"walk.orig-3.trc", "walk.orig-4.trc", "walk.orig-5.trc"}));
    EXPECT_EQ(ReadFile((dir.Path() / "walk.orig.trc").string()), "a stale original of something else");
    EXPECT_EQ(ReadFile((dir.Path() / "walk.orig-2.trc").string()), "another");
    EXPECT_EQ(ReadFile((dir.Path() / "walk.orig-3.trc").string()), "lower case file");
    EXPECT_EQ(ReadFile((dir.Path() / "walk.orig-4.trc").string()), "upper case file");
    EXPECT_EQ(ReadFile((dir.Path() / "walk.orig-5.trc").string()), "no suffix");
}

TEST(SaveTrackFile, AFileThatIsNotWhatWasReadIsNeverWrittenOver)
{
    struct Case {
        const char* what;
        SaveConflict expected;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"rewritten with the same size and modification time", SaveConflict::Changed,
         [](const std::string& path) {
             // The size and modification time are left the same, so only a content or identity
             // check that goes further than stat can notice the rewrite. Both texts are 14 bytes
             // long.
             struct stat st {};
             ::stat(path.c_str(), &st);
             test::WriteFile(path, "OTHER BYTES!!!");
             // The old access and modification times are restored onto the rewritten file.
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         }},
        {"replaced by another file", SaveConflict::Changed,
         [](const std::string& path) {
             // The rename puts a different file under the same name, which changes the file's
             // identity even though the name stays.
             test::WriteFile(path + ".new", "replacement");
             ::rename((path + ".new").c_str(), path.c_str());
         }},
        {"removed", SaveConflict::Vanished, [](const std::string& path) { ::unlink(path.c_str()); }},
        {"replaced by a folder", SaveConflict::NotAFile,
         [](const std::string& path) {
             ::unlink(path.c_str());
             ::mkdir(path.c_str(), 0755);
         }},
        {"replaced by a FIFO", SaveConflict::NotAFile,
         [](const std::string& path) {
             ::unlink(path.c_str());
             ::mkfifo(path.c_str(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.Write("walk.trc", "original bytes");
        const track::SaveRequest request = OverWhatWasRead(path);
        c.change(path);
        // The listing is taken after the change, so the comparison below shows that the refused
        // save added no temporary file and no original.
        const std::vector<std::string> before = NamesIn(dir.Path());
        const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, "edit", request);
        // A conflict is reported as a successful result with conflict set, not as a failure, so
        // the caller can tell a refusal apart from an I/O error.
        ASSERT_TRUE(saved.Ok()) << saved.Failure().message;
        EXPECT_EQ(saved->conflict, c.expected);
        EXPECT_FALSE(saved->keptOriginal);
        EXPECT_EQ(NamesIn(dir.Path()), before);  // nothing written, no original, no leftover
        if (c.expected == SaveConflict::Changed) {
            EXPECT_NE(ReadFile(path), "edit");
        }
        EXPECT_FALSE(track::ConflictText(c.expected).empty());
    }
}

TEST(SaveTrackFile, NewFilesAreNeverWrittenOverExistingOnesUnlessAsked)
{
    TempDir dir;
    const std::string path = (dir.Path() / "new.trc").string();
    track::SaveRequest fresh;
    fresh.expects = SaveExpects::New;
    const Result<track::SaveOutcome> made = track::SaveTrackFile(path, "bytes", fresh);
    ASSERT_TRUE(made.Ok());
    EXPECT_EQ(made->conflict, SaveConflict::None);
    EXPECT_FALSE(made->keptOriginal);
    EXPECT_EQ(ReadFile(path), "bytes");

    // A save that expects a new file finds one already at the path and reports Exists, leaving the
    // file untouched.
    const Result<track::SaveOutcome> again = track::SaveTrackFile(path, "other", fresh);
    ASSERT_TRUE(again.Ok());
    EXPECT_EQ(again->conflict, SaveConflict::Exists);
    EXPECT_EQ(ReadFile(path), "bytes");

    // The user chose to replace it: done, with what was there kept.
    track::SaveRequest replace;
    // With Any, the file already there is replaced without a read identity, and its bytes are
    // still kept as an original.
    replace.expects = SaveExpects::Any;
    const Result<track::SaveOutcome> over = track::SaveTrackFile(path, "other", replace);
    ASSERT_TRUE(over.Ok());
    EXPECT_TRUE(over->keptOriginal);
    EXPECT_EQ(ReadFile(path), "other");
    EXPECT_EQ(ReadFile(over->originalPath), "bytes");
}

TEST(SaveTrackFile, ALinkStaysALinkAndItsTargetGetsTheBytesWithTheOriginalBesideIt)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "store");
    const std::string target = dir.Write("store/walk.trc", "original bytes");
    const std::string link = (dir.Path() / "walk.trc").string();
    ASSERT_EQ(::symlink("store/walk.trc", link.c_str()), 0);

    const Result<track::SaveOutcome> saved = track::SaveTrackFile(link, "edit", OverWhatWasRead(link));
    ASSERT_TRUE(saved.Ok()) << saved.Failure().message;
    // The written path is the link's target, reached through the link's folder, not the link
    // itself.
    EXPECT_EQ(saved->writtenPath, (dir.Path() / "walk.trc").parent_path().string() + "/store/walk.trc");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(target), "edit");
    EXPECT_EQ(ReadFile((dir.Path() / "store" / "walk.orig.trc").string()), "original bytes");
    // No original appears beside the link. It goes beside the target in store/.
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"store", "walk.trc"}));
}

TEST(SaveTrackFile, AFileWithOtherHardLinksIsRefusedButAnOriginalLinkedByAKilledSaveIsNoOtherName)
{
    TempDir dir;
    const std::string path = dir.Write("walk.trc", "original bytes");
    const std::string other = (dir.Path() / "backup.trc").string();
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    // Writing a new file in place would cut the other name off from the edit, so a link count
    // above one is refused as HardLinks.
    const Result<track::SaveOutcome> refused = track::SaveTrackFile(path, "edit", OverWhatWasRead(path));
    ASSERT_TRUE(refused.Ok());
    EXPECT_EQ(refused->conflict, SaveConflict::HardLinks);
    EXPECT_EQ(ReadFile(path), "original bytes");
    EXPECT_EQ(NamesIn(dir.Path()), (std::vector<std::string>{"backup.trc", "walk.trc"}));

    // A save killed after it linked the original and before it wrote: the link is the original.
    ASSERT_EQ(::unlink(other.c_str()), 0);
    // Only the kept-original name links the file a second time, so the save treats that link as
    // the original already kept, keeps no new one, and writes.
    ASSERT_EQ(::link(path.c_str(), (dir.Path() / "walk.orig.trc").c_str()), 0);
    const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, "edit", OverWhatWasRead(path));
    ASSERT_TRUE(saved.Ok());
    EXPECT_EQ(saved->conflict, SaveConflict::None);
    EXPECT_FALSE(saved->keptOriginal);
    EXPECT_EQ(saved->originalPath, (dir.Path() / "walk.orig.trc").string());
    EXPECT_EQ(ReadFile(path), "edit");
    EXPECT_EQ(ReadFile(saved->originalPath), "original bytes");
}

TEST(SaveTrackFile, HalfWrittenFilesOfKilledSavesGoUnlessASaveHoldsThem)
{
    TempDir dir;
    const std::string path = dir.Write("walk.trc", "original bytes");
    dir.Write(".walk.trc.0123abcd.part", "half");
    dir.Write(".other.trc.89abcdef.part", "half");
    // The lock is held through a separate descriptor. The lock stands for a save that is still
    // running, so its part file must survive the cleanup.
    const std::string held = dir.Write(".walk.trc.fedcba98.part", "being written");
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    dir.Write(".notes.part", "not a save's");

    const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, "edit", OverWhatWasRead(path));
    ::close(fd);
    ASSERT_TRUE(saved.Ok());
    // Both unlocked leftovers that match the name pattern are removed, including the one for
    // other.trc. The .notes.part file does not match and stays.
    EXPECT_EQ(saved->leftoversCleared, 2);
    EXPECT_EQ(NamesIn(dir.Path()),
              (std::vector<std::string>{".notes.part", ".walk.trc.fedcba98.part", "walk.orig.trc", "walk.trc"}));
}

TEST(SaveTrackFile, OwnerGroupAndModeAreKeptOrTheSetIdBitsCleared)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string path = dir.Write("walk.trc", "original bytes");
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(path.c_str(), 06640), 0);

    // Root can give the new file to the owner: all kept.
    const Result<track::SaveOutcome> asRoot = track::SaveTrackFile(path, "edit", OverWhatWasRead(path));
    ASSERT_TRUE(asRoot.Ok()) << asRoot.Failure().message;
    EXPECT_FALSE(asRoot->ownerChanged);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 06640u);

    // Another user cannot: the file becomes theirs without set-user-ID or set-group-ID.
    ASSERT_EQ(::chmod(path.c_str(), 06666), 0);
    // setuid in a child process leaves the test process as root, and exit codes 10, 11 and 12 tell
    // the three ways it can fail apart.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, "edit again", OverWhatWasRead(path));
        if (!saved.Ok())
            ::_exit(11);
        ::_exit(saved->conflict == SaveConflict::None && saved->ownerChanged && saved->setIdCleared ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(ReadFile(path), "edit again");
}

TEST(SaveTrackFile, FailuresSayWhyAndLeaveEverythingAsItWas)
{
    TempDir dir;
    track::SaveRequest fresh;
    fresh.expects = SaveExpects::New;
    // A missing folder is a failure whose message carries the system error text, not a conflict.
    const Result<track::SaveOutcome> noFolder = track::SaveTrackFile((dir.Path() / "none" / "x.trc").string(), "b", fresh);
    ASSERT_FALSE(noFolder.Ok());
    EXPECT_NE(noFolder.Failure().message.find("No such file or directory"), std::string::npos);

    if (::geteuid() != 0) {  // root writes anywhere
        const fs::path locked = dir.Path() / "locked";
        fs::create_directory(locked);
        const std::string path = (locked / "walk.trc").string();
        dir.Write("locked/walk.trc", "original");
        ::chmod(locked.c_str(), 0555);
        const Result<track::SaveOutcome> refused = track::SaveTrackFile(path, "edit", OverWhatWasRead(path));
        ::chmod(locked.c_str(), 0755);
        ASSERT_FALSE(refused.Ok());
        EXPECT_NE(refused.Failure().message.find("Permission denied"), std::string::npos);
        EXPECT_EQ(ReadFile(path), "original");
        // The failed save left neither a .part file nor an original in the folder.
        EXPECT_EQ(NamesIn(locked), (std::vector<std::string>{"walk.trc"}));
    }
}

TEST(KeptOriginals, PathsWithAnyBytesComeBackFromTheRecord)
{
    for (const std::string& text : {std::string("plain"), std::string("tab\there"), std::string("line\nfeed\r"),
                                   std::string("back\\slash\\t"), std::string("\xe8\xbb\x8c\xe8\xb7\xa1")}) {
        // Escaping has to round-trip every string and must leave no tab or line feed, because
        // those separate fields and records.
        EXPECT_EQ(track::UnescapeRecordField(track::EscapeRecordField(text)), text);
        EXPECT_EQ(track::EscapeRecordField(text).find_first_of("\t\n"), std::string::npos);
    }
    // An unknown escape letter and a lone trailing backslash both give no value rather than a
    // guess.
    EXPECT_FALSE(track::UnescapeRecordField("bad\\q").has_value());
    EXPECT_FALSE(track::UnescapeRecordField("trailing\\").has_value());
}

}  // namespace
// Every file of the folder but the given ones: what a replacement may have left behind.
std::vector<std::string> OthersIn(const std::filesystem::path& folder, std::vector<std::string> expected)
{
    // The expected names are removed one by one. Whatever is left is a temporary file the
    // replacement did not clean up.
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            others.push_back(name);
    }
    return others;
}

TEST(FileReplacement, ReplacesWholeThroughLinksKeepingTheModeAndLeavesNothingWhenDropped)
{
    TempDir dir;
    const std::string path = (dir.Path() / "out.gpx").string();

    // A new file, then the same name replaced: the old file's mode is kept.
    ASSERT_TRUE(track::ReplaceFile(path, "first"));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(track::ReplaceFile(path, "second, longer"));
    EXPECT_EQ(ReadFile(path), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a link, to a file that exists and to one not made yet: the links stay links.
    const std::string link = (dir.Path() / "link.gpx").string();
    const std::string dangling = (dir.Path() / "later.gpx").string();
    std::filesystem::create_symlink("out.gpx", link);
    std::filesystem::create_symlink("made-later.gpx", dangling);
    // Writing through a link replaces the target, and with a dangling link it creates the missing
    // target. The links themselves stay links.
    ASSERT_TRUE(track::ReplaceFile(link, "through"));
    ASSERT_TRUE(track::ReplaceFile(dangling, "made"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(ReadFile(path), "through");
    EXPECT_EQ(ReadFile((dir.Path() / "made-later.gpx").string()), "made");

    // Dropped half written, or failing: the old file as it was and nothing beside it.
    {
        // Begin opens a replacement. The block ends before it is committed, so dropping it has to
        // remove the half-written file and leave the old contents.
        Result<track::FileReplacement> half = track::FileReplacement::Begin(path);
        ASSERT_TRUE(half);
        ASSERT_TRUE(half->Write("half"));
    }
    EXPECT_EQ(ReadFile(path), "through");
    EXPECT_EQ(OthersIn(dir.Path(), {"out.gpx", "link.gpx", "later.gpx", "made-later.gpx"}), std::vector<std::string>{});
    // Result<void> tests true on success, so ASSERT_FALSE means failure, and the message carries
    // the system error text for the missing folder.
    const Result<void> nowhere = track::ReplaceFile((dir.Path() / "no-such-folder" / "x.gpx").string(), "x");
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.Failure().message.find("No such file or directory"), std::string::npos) << nowhere.Failure().message;
}

}  // namespace zelm
