// Files below a folder reached without following a link (oxpfilesbelow), and an image export told
// which files standing at its copies' paths it may replace.

#include "filefaults.h"
#include "oxpdigest.h"
#include "oxpfilesbelow.h"
#include "oxplogger.h"
#include "oxpproject.h"
#include "testutil.h"
#include "xalruntime.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvex;
using Kernel::FileIdentity;
using Kernel::FolderHandle;
using Kernel::PutOutcome;

namespace {

using xaltest::isLink;
using xaltest::namesIn;

class ExportFiles : public xaltest::TempDirTest {};

bool fileExists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

FileIdentity identityOf(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? Kernel::fileIdentity(st) : FileIdentity();
}

/// putFileBelow with the content of the file at `source`.
PutOutcome put(FolderHandle const& root, std::string const& relative, std::string const& source,
               FileIdentity const* replaceable, FileIdentity* written = nullptr)
{
    int const in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(in, 0) << source;
    FileIdentity identity;
    std::string error;
    PutOutcome const outcome = Kernel::putFileBelow(root, relative, in, replaceable, identity, error);
    ::close(in);
    if (written)
        *written = identity;
    return outcome;
}

std::shared_ptr<XalDataHeader> maskHeader(std::string const& id, std::string const& value)
{
    auto header = std::make_shared<XalDataHeader>();
    header->setObjectId(id);
    header->setSourceId("fam");
    header->setTypeName("maskimage");
    header->setDataRole(dr_prod);
    header->properties["value"] = value;
    header->properties["metadata:tags"] = ";image";
    return header;
}

} // namespace

TEST_F(ExportFiles, APathBelowAFolderNeverLeavesIt)
{
    struct Case {
        char const* path;
        bool below;
        std::vector<std::string> names;
    } const cases[] = {
        {"a.png", true, {"a.png"}},
        {"plate1/a.png", true, {"plate1", "a.png"}},
        {"./plate1//a.png", true, {"plate1", "a.png"}},
        {"", false, {}},
        {".", false, {}},
        {"/etc/passwd", false, {}},
        {"../a.png", false, {}},
        {"plate1/../../a.png", false, {}},
        {"plate1/..", false, {}},
    };
    for (Case const& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(Kernel::splitPathBelow(c.path, names), c.below) << c.path;
        if (c.below) {
            EXPECT_EQ(names, c.names) << c.path;
        }
    }
}

// A folder or a file of the export folder replaced by a link: nothing is read, written or
// removed through it, whatever identity a record claims for the file behind it.
TEST_F(ExportFiles, NothingIsRemovedOrWrittenThroughALink)
{
    ASSERT_EQ(::mkdir("out", 0770), 0);
    ASSERT_EQ(::mkdir("elsewhere", 0770), 0);
    xaltest::writeFile(path("elsewhere/victim.txt"), "the user's");
    xaltest::writeFile(path("source.png"), "a copy");
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("out/lnk").c_str()), 0);
    ASSERT_EQ(::symlink(path("elsewhere/victim.txt").c_str(), path("out/flink").c_str()), 0);
    FileIdentity const victim = identityOf(path("elsewhere/victim.txt"));
    std::string const digest = Kernel::fileContentDigest(path("elsewhere/victim.txt"));
    ASSERT_TRUE(victim.exists());
    ASSERT_FALSE(digest.empty());

    FolderHandle const root = FolderHandle::open(path("out"));
    ASSERT_TRUE(root.isOpen());
    for (char const* through : {"lnk/victim.txt", "flink", "../elsewhere/victim.txt", "lnk/../lnk/victim.txt"}) {
        EXPECT_FALSE(Kernel::fileIdentityBelow(root, through).exists()) << through;
        EXPECT_EQ(Kernel::fileDigestBelow(root, through, victim), "") << through;
        EXPECT_FALSE(Kernel::removeFileBelow(root, through, victim)) << through;
    }
    EXPECT_EQ(put(root, "lnk/new.png", path("source.png"), nullptr), PutOutcome::NotCreated);
    EXPECT_EQ(put(root, "lnk/victim.txt", path("source.png"), &victim), PutOutcome::NotCreated);
    EXPECT_EQ(put(root, "flink", path("source.png"), &victim), PutOutcome::Kept);
    EXPECT_EQ(put(root, "flink", path("source.png"), nullptr), PutOutcome::Kept);

    EXPECT_EQ(xaltest::readFile(path("elsewhere/victim.txt")), "the user's");
    EXPECT_EQ(namesIn(path("elsewhere")), std::set<std::string>{"victim.txt"});
    EXPECT_TRUE(isLink(path("out/lnk")));
    EXPECT_TRUE(isLink(path("out/flink")));
    // Listed as what they are, and the linked folder not entered.
    std::set<std::string> listed;
    for (Kernel::EntryBelow const& entry : Kernel::entriesBelow(root)) {
        listed.insert(entry.relative);
        EXPECT_FALSE(entry.identity.exists()) << entry.relative;
    }
    EXPECT_EQ(listed, (std::set<std::string>{"flink", "lnk"}));
}

// A file goes only while it is the one recorded: not after an edit, even one of the same size
// whose time is set back; then the folders it leaves empty go, and no other.
TEST_F(ExportFiles, AFileIsRemovedOnlyAsRecordedWithTheFoldersItLeavesEmpty)
{
    ASSERT_EQ(::mkdir("out", 0770), 0);
    ASSERT_EQ(::mkdir("out/keep", 0770), 0);
    ASSERT_EQ(::mkdir("out/a", 0770), 0);
    ASSERT_EQ(::mkdir("out/a/b", 0770), 0);
    xaltest::writeFile(path("out/keep/mine.txt"), "mine");
    xaltest::writeFile(path("out/a/b/c.png"), "written");
    xaltest::writeFile(path("out/a/other.png"), "written too");
    FolderHandle const root = FolderHandle::open(path("out"));
    FileIdentity const c = identityOf(path("out/a/b/c.png"));
    FileIdentity const other = identityOf(path("out/a/other.png"));
    std::string const digest = Kernel::fileContentDigest(path("out/a/b/c.png"));
    EXPECT_EQ(Kernel::fileIdentityBelow(root, "a/b/c.png"), c);
    EXPECT_EQ(Kernel::fileDigestBelow(root, "a/b/c.png", c), digest);

    EXPECT_FALSE(Kernel::removeFileBelow(root, "a/b/c.png", FileIdentity()));
    FileIdentity moved = c;
    moved.modifiedNs += 1;
    EXPECT_FALSE(Kernel::removeFileBelow(root, "a/b/c.png", moved));
    EXPECT_EQ(xaltest::readFile(path("out/a/b/c.png")), "written");

    // Other bytes of the same size, the time set back as it was.
    struct stat st;
    ASSERT_EQ(::stat(path("out/a/b/c.png").c_str(), &st), 0);
    {
        int const fd = ::open(path("out/a/b/c.png").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "W", 1, 0), 1);
        ::close(fd);
    }
    struct timespec const times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("out/a/b/c.png").c_str(), times, 0), 0);
    FileIdentity const edited = identityOf(path("out/a/b/c.png"));
    EXPECT_EQ(edited.size, c.size);
    EXPECT_EQ(edited.modifiedNs, c.modifiedNs);
    EXPECT_NE(edited, c);
    EXPECT_FALSE(Kernel::removeFileBelow(root, "a/b/c.png", c));
    EXPECT_EQ(xaltest::readFile(path("out/a/b/c.png")), "Written");

    EXPECT_TRUE(Kernel::removeFileBelow(root, "a/b/c.png", edited));
    EXPECT_EQ(namesIn(path("out")), (std::set<std::string>{"a", "keep"}));
    EXPECT_EQ(namesIn(path("out/a")), std::set<std::string>{"other.png"});
    EXPECT_TRUE(Kernel::removeFileBelow(root, "a/other.png", other));
    EXPECT_EQ(namesIn(path("out")), std::set<std::string>{"keep"});
    EXPECT_EQ(xaltest::readFile(path("out/keep/mine.txt")), "mine");
}

// A copy takes the place of a file only while that file is the one it may replace; a copy that
// cannot be written whole leaves the file and no temporary one.
TEST_F(ExportFiles, ACopyReplacesOnlyTheFileItMayAndAFailedOneLeavesIt)
{
    ASSERT_EQ(::mkdir("out", 0770), 0);
    xaltest::writeFile(path("out/x.png"), "old");
    xaltest::writeFile(path("small.png"), "new");
    xaltest::writeFile(path("big.png"), std::string(40000, 'b'));
    FolderHandle const root = FolderHandle::open(path("out"));
    FileIdentity const old = identityOf(path("out/x.png"));
    FileIdentity stale = old;
    stale.size += 1;

    EXPECT_EQ(put(root, "x.png", path("small.png"), nullptr), PutOutcome::Kept);
    EXPECT_EQ(put(root, "x.png", path("small.png"), &stale), PutOutcome::Kept);
    {
        xaltest::FileSizeLimit full(1000);
        EXPECT_EQ(put(root, "x.png", path("big.png"), &old), PutOutcome::NotWritten);
    }
    EXPECT_EQ(xaltest::readFile(path("out/x.png")), "old");
    EXPECT_EQ(identityOf(path("out/x.png")), old);
    EXPECT_EQ(namesIn(path("out")), std::set<std::string>{"x.png"});

    FileIdentity written;
    EXPECT_EQ(put(root, "x.png", path("small.png"), &old, &written), PutOutcome::Replaced);
    EXPECT_EQ(xaltest::readFile(path("out/x.png")), "new");
    EXPECT_EQ(identityOf(path("out/x.png")), written);
    EXPECT_EQ(put(root, "plate1/y.png", path("small.png"), nullptr), PutOutcome::Written);
    EXPECT_EQ(xaltest::readFile(path("out/plate1/y.png")), "new");
    EXPECT_EQ(namesIn(path("out")), (std::set<std::string>{"plate1", "x.png"}));
}

// The export told which files it may replace, as they were when that was decided: one changed
// since (the user painted on it after the box) is kept; the others are replaced, and what the
// copies are is told back for the record.
TEST_F(ExportFiles, AnExportReplacesOnlyTheFilesItIsToldAsTheyWere)
{
    XalRuntime rt;
    rt.getLogger()->setStream(nullptr);
    ASSERT_TRUE(rt.createProject(path("proj")));
    xaltest::writeFile(path("proj/mask_1.png"), "mask one");
    xaltest::writeFile(path("proj/mask_2.png"), std::string(40000, '2'));
    rt.getProject()->addHeader(maskHeader("mask_1", "mask_1.png"), false);
    rt.getProject()->addHeader(maskHeader("mask_2", "mask_2.png"), false);
    EXPECT_EQ(rt.imageExportTargets({}, "query=all"), (std::list<std::string>{"mask_1.png", "mask_2.png"}));
    std::string const out = path("out/");

    XalImageExport first;
    ASSERT_TRUE(rt.exportResultsImg(out, {}, "query=all", {}, first)) << rt.getLastError();
    std::map<std::string, FileIdentity> written;
    for (XalImageExport::Copy const& copy : first.copies) {
        EXPECT_FALSE(copy.replaced);
        EXPECT_EQ(copy.identity, identityOf(out + copy.relative));
        written[copy.relative] = copy.identity;
    }
    ASSERT_EQ(written.size(), 2u);

    xaltest::writeFile(out + "mask_1.png", "painted");
    XalImageExport again;
    EXPECT_TRUE(rt.exportResultsImg(out, {}, "query=all", written, again)) << rt.getLastError();
    EXPECT_EQ(again.kept, std::list<std::string>{"mask_1.png"});
    ASSERT_EQ(again.copies.size(), 1u);
    EXPECT_EQ(again.copies.front().relative, "mask_2.png");
    EXPECT_TRUE(again.copies.front().replaced);
    EXPECT_EQ(xaltest::readFile(out + "mask_1.png"), "painted");

    // The painted file allowed as it is now, but the disk is full: it stays.
    std::map<std::string, FileIdentity> agreed{{"mask_2.png", again.copies.front().identity},
                                               {"mask_1.png", identityOf(out + "mask_1.png")}};
    xaltest::writeFile(path("proj/mask_1.png"), std::string(40000, '1'));
    {
        xaltest::FileSizeLimit full(1000);
        XalImageExport failed;
        EXPECT_FALSE(rt.exportResultsImg(out, {}, "query=all", agreed, failed));
        EXPECT_TRUE(failed.copies.empty());
    }
    EXPECT_EQ(rt.getLastError(), "Export target (" + out + "mask_2.png) was not written completely");
    EXPECT_EQ(xaltest::readFile(out + "mask_1.png"), "painted");
    EXPECT_EQ(xaltest::readFile(out + "mask_2.png"), std::string(40000, '2'));
    EXPECT_EQ(namesIn(out), (std::set<std::string>{"mask_1.png", "mask_2.png"}));

    XalImageExport replaced;
    EXPECT_TRUE(rt.exportResultsImg(out, {}, "query=all", agreed, replaced)) << rt.getLastError();
    EXPECT_EQ(replaced.copies.size(), 2u);
    EXPECT_TRUE(replaced.kept.empty());
    EXPECT_EQ(xaltest::readFile(out + "mask_1.png"), std::string(40000, '1'));
}

// A copy told to a journal: its temporary file is named before it exists, and what the temporary
// file is once written is the copy in place (inode, size and modification time); a file it
// replaced stays at the temporary name until the caller removes it. Only such a leftover goes:
// no other suffix, nothing through a link, nor a temporary file a write still holds.
TEST_F(ExportFiles, AJournalNamesEveryFileACopyLeavesAndOnlyThoseGo)
{
    std::string const out = dir() + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    std::string const source = dir() + "/source.png";
    xaltest::writeFile(source, "new content");
    FolderHandle const root = FolderHandle::open(out);
    ASSERT_TRUE(root.isOpen());
    ASSERT_EQ(put(root, "plate1/a.png", source, nullptr), PutOutcome::Written);
    FileIdentity const before = identityOf(out + "/plate1/a.png");

    std::vector<std::string> told;
    struct stat filled{};
    std::string leftAt;
    Kernel::PutJournal journal;
    journal.sync = false;
    journal.temporary = [&](std::string const& relative, std::string const& suffix) {
        // Not made yet: a kill now leaves nothing the journal does not name.
        EXPECT_FALSE(fileExists(out + "/" + relative + ".tmp-" + suffix));
        told.push_back(relative + ".tmp-" + suffix);
    };
    journal.filled = [&](std::string const& relative, std::string const& suffix, struct stat const& st) {
        EXPECT_EQ(relative + ".tmp-" + suffix, told.back());
        filled = st;
    };
    journal.replaced = [&](std::string const& relative, std::string const& suffix) {
        leftAt = relative + ".tmp-" + suffix;
    };
    int const in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    FileIdentity written;
    std::string error;
    ASSERT_EQ(Kernel::putFileBelow(root, "plate1/a.png", in, &before, written, error, &journal), PutOutcome::Replaced)
        << error;
    ::close(in);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(leftAt, told.front());
    EXPECT_EQ(written.inode, static_cast<unsigned long long>(filled.st_ino));
    EXPECT_EQ(written.size, static_cast<long long>(filled.st_size));
    EXPECT_EQ(written.modifiedNs, Kernel::fileIdentity(filled).modifiedNs);
    // The file replaced waits at the temporary name, as it was.
    FileIdentity const waiting = identityOf(out + "/" + leftAt);
    EXPECT_EQ(waiting.inode, before.inode);
    EXPECT_EQ(xaltest::readFile(out + "/plate1/a.png"), "new content");

    // What may go and what may not.
    std::string const suffix = leftAt.substr(leftAt.size() - 6);
    xaltest::writeFile(out + "/plate1/b.png.tmp-abc123", "held");
    int const held = ::open((out + "/plate1/b.png.tmp-abc123").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    xaltest::writeFile(dir() + "/victim.txt", "the user's");
    ASSERT_EQ(::symlink((dir() + "/victim.txt").c_str(), (out + "/plate1/c.png.tmp-abc123").c_str()), 0);
    xaltest::writeFile(out + "/plate1/d.png.tmp-ABC123", "not a suffix the program makes");
    xaltest::writeFile(out + "/d.png.tmp-abc123", "another folder's name");
    ASSERT_EQ(::symlink(out.c_str(), (out + "/up").c_str()), 0);
    xaltest::writeFile(out + "/e.png.tmp-abc123", "through a link");
    using Kernel::Leftover;
    EXPECT_EQ(Kernel::removeLeftoverBelow(root, "plate1/b.png", "abc123"), Leftover::Kept);
    EXPECT_EQ(Kernel::removeLeftoverBelow(root, "plate1/c.png", "abc123"), Leftover::Gone);
    EXPECT_EQ(Kernel::removeLeftoverBelow(root, "plate1/d.png", "ABC123"), Leftover::Gone);
    EXPECT_EQ(Kernel::removeLeftoverBelow(root, "../out/d.png", "abc123"), Leftover::Gone);
    EXPECT_EQ(Kernel::removeLeftoverBelow(root, "up/e.png", "abc123"), Leftover::Gone);
    EXPECT_EQ(Kernel::removeLeftoversBelow(root, {{"plate1/a.png", suffix}}), 1);
    ::close(held);
    EXPECT_EQ(namesIn(out + "/plate1"),
              (std::set<std::string>{"a.png", "b.png.tmp-abc123", "c.png.tmp-abc123", "d.png.tmp-ABC123"}));
    EXPECT_EQ(xaltest::readFile(dir() + "/victim.txt"), "the user's");
    EXPECT_TRUE(fileExists(out + "/d.png.tmp-abc123"));
    EXPECT_TRUE(fileExists(out + "/e.png.tmp-abc123"));
    EXPECT_TRUE(isLink(out + "/plate1/c.png.tmp-abc123"));

    // The copies synced together: a file gone meanwhile is passed over, a link is not followed.
    EXPECT_TRUE(Kernel::syncFilesBelow(root, {"plate1/a.png", "plate1/gone.png", "up/e.png"}));
}
