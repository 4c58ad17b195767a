// Writing a file whole (writeFileWhole) and the record of the files the program wrote in a folder
// (OwnFiles): what a write may replace, what a failed or killed write leaves, what the record lets
// the program remove.

#include "filefaults.h"
#include "oxerror.h"
#include "oxpdigest.h"
#include "oxpfiles.h"
#include "oxpownfiles.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Orvex::Kernel::OwnFiles;
using Orvex::Kernel::Replacing;
using Orvex::Kernel::writeFileWhole;

namespace {

using xaltest::isLink;
using xaltest::namesIn;

class Files : public xaltest::TempDirTest {};

bool exists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool write(std::string const& path, Replacing replacing, std::string const& content, std::string* error = nullptr)
{
    std::string ignored;
    return writeFileWhole(path, replacing, content.data(), content.size(), error ? *error : ignored);
}

/// Writes `content` as the datum `owner`'s file `name` of the folder's record.
bool writeOwn(OwnFiles& record, std::string const& owner, std::string const& name, std::string const& content)
{
    std::string error;
    return record.write(owner, name, content.data(), content.size(), error);
}

} // namespace

// What stands at the target decides whether a write may go there; what may not be replaced stays
// byte for byte (a link and what it leads to included), and no temporary file is left.
TEST_F(Files, AWriteReplacesOnlyWhatItIsAllowedTo)
{
    struct Case {
        char const* what;
        std::function<void(OwnFiles&, std::string const&)> make; // what stands at the target
        bool nothing, own, any;                                   // the write succeeds with ...
    };
    std::vector<Case> const cases = {
        {"no file", [](OwnFiles&, std::string const&) {}, true, true, true},
        {"a file of the user's", [](OwnFiles&, std::string const& t) { xaltest::writeFile(t, "user's"); }, false, false,
         true},
        {"a file the program wrote",
         [](OwnFiles& r, std::string const& t) { ASSERT_TRUE(writeOwn(r, "d1", t.substr(t.rfind('/') + 1), "old")); },
         false, true, true},
        {"a file the program wrote, changed by the user since",
         [](OwnFiles& r, std::string const& t) {
             ASSERT_TRUE(writeOwn(r, "d1", t.substr(t.rfind('/') + 1), "old"));
             std::this_thread::sleep_for(std::chrono::milliseconds(10));
             xaltest::writeFile(t, "old");
         },
         false, false, true},
        {"a file the program wrote, replaced by the user's",
         [](OwnFiles& r, std::string const& t) {
             ASSERT_TRUE(writeOwn(r, "d1", t.substr(t.rfind('/') + 1), "old"));
             xaltest::writeFile(t + ".new", "user's");
             ASSERT_EQ(std::rename((t + ".new").c_str(), t.c_str()), 0);
         },
         false, false, true},
        {"a link to a file of the user's",
         [](OwnFiles&, std::string const& t) { ASSERT_EQ(::symlink("../elsewhere/victim.txt", t.c_str()), 0); }, false,
         false, false},
        {"a link to nothing",
         [](OwnFiles&, std::string const& t) { ASSERT_EQ(::symlink("../elsewhere/none", t.c_str()), 0); }, false,
         false, false},
        {"a folder", [](OwnFiles&, std::string const& t) { ASSERT_EQ(::mkdir(t.c_str(), 0700), 0); }, false, false,
         false},
    };
    ::mkdir(path("elsewhere").c_str(), 0700);
    int n = 0;
    for (Case const& c : cases) {
        for (Replacing replacing : {Replacing::Nothing, Replacing::Own, Replacing::Any}) {
            SCOPED_TRACE(std::string(c.what) + ", replacing " + std::to_string(static_cast<int>(replacing)));
            std::string const folder = path("f" + std::to_string(n++));
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            xaltest::writeFile(path("elsewhere/victim.txt"), "victim");
            OwnFiles record(folder);
            std::string const target = folder + "/a.png";
            c.make(record, target);
            std::string const before = xaltest::readFile(target);
            bool const link = isLink(target);
            bool const held = record.holds("a.png");
            bool const expected = replacing == Replacing::Nothing ? c.nothing
                                  : replacing == Replacing::Own   ? c.own
                                                                  : c.any;
            OwnFiles::Scope scope(record, "d2", false);
            std::string error;
            EXPECT_EQ(write(target, replacing, "new", &error), expected) << error;
            if (expected) {
                EXPECT_EQ(xaltest::readFile(target), "new");
                EXPECT_FALSE(isLink(target));
            } else {
                EXPECT_FALSE(error.empty());
                EXPECT_EQ(xaltest::readFile(target), before);
                EXPECT_EQ(isLink(target), link);
            }
            EXPECT_EQ(xaltest::readFile(path("elsewhere/victim.txt")), "victim");
            std::set<std::string> names = namesIn(folder);
            names.erase(OwnFiles::kListName);
            EXPECT_EQ(names, std::set<std::string>{"a.png"}); // no temporary beside it
            // What the record may replace or remove: a file the program wrote under it, as written.
            EXPECT_EQ(record.holds("a.png"), expected ? replacing == Replacing::Own : held);
        }
    }
}

// A write that fails (a full disk, content that cannot be made, a folder that is not there)
// leaves the file that was there whole, its mode kept, and nothing beside it.
TEST_F(Files, AFailedWriteLeavesWhatWasThere)
{
    std::string const target = path("settings.xml");
    xaltest::writeFile(target, std::string(1000, 'a'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::string error;
    {
        xaltest::FileSizeLimit full(500);
        errno = 0;
        EXPECT_FALSE(write(target, Replacing::Any, std::string(2000, 'b'), &error));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_NE(error.find("cannot write the file"), std::string::npos) << error;
    EXPECT_FALSE(
        writeFileWhole(target, Replacing::Any, [](int) -> bool { throw Orvex::OxError("no content"); }, error));
    EXPECT_EQ(error, "cannot write the file: no content");
    EXPECT_FALSE(Orvex::Kernel::writeFileAtomically(target, [](std::FILE*) { return false; }, error));
    EXPECT_EQ(error, "the content could not be written");
    EXPECT_FALSE(write(path("missing/settings.xml"), Replacing::Any, "x", &error));
    EXPECT_EQ(xaltest::readFile(target), std::string(1000, 'a'));
    EXPECT_EQ(namesIn(dir()), std::set<std::string>{"settings.xml"});

    ASSERT_TRUE(write(target, Replacing::Any, "b"));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir()), std::set<std::string>{"settings.xml"});
}

// The record is on disk: another program session reads what was written (names of any bytes), and
// removes the files of the leftovers it is given only while they are as written, and the temporary
// file of a write that was killed; a file replaced, changed or made a link since stays. What is
// gone leaves the record.
TEST_F(Files, TheRecordOutlivesTheProgramAndRemovesOnlyWhatIsAsWritten)
{
    std::string const folder = dir();
    std::vector<std::string> const names = {"plain.png", "with space_and\\slash.png", "line\nend.png", "_mine.bmp",
                                            "changed.png", "replaced.png", "linked.png", "live.png"};
    {
        OwnFiles record(folder);
        for (auto const& name : names)
            ASSERT_TRUE(writeOwn(record, "owner of " + name, name, "program's " + name)) << name;
        // A write killed while it wrote: its temporary file stays behind, on the record.
        ASSERT_TRUE(xaltest::killedWrite(record, "killed", folder + "/killed.png", Replacing::Own));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    xaltest::writeFile(folder + "/changed.png", "user's changed.png");
    xaltest::writeFile(folder + "/replaced.new", "user's replaced.png");
    ASSERT_EQ(std::rename((folder + "/replaced.new").c_str(), (folder + "/replaced.png").c_str()), 0);
    ::mkdir((folder + "/elsewhere").c_str(), 0700);
    xaltest::writeFile(folder + "/elsewhere/victim.txt", "victim");
    ASSERT_EQ(::unlink((folder + "/linked.png").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere/victim.txt", (folder + "/linked.png").c_str()), 0);
    std::set<std::string> temporaries;
    for (auto const& name : namesIn(folder))
        if (name.compare(0, 15, "killed.png.tmp-") == 0)
            temporaries.insert(name);
    ASSERT_EQ(temporaries.size(), 1u);

    OwnFiles again(folder);
    // The names the program gives its files here: a killed write's temporary of one is a leftover.
    again.setOwnNames(nullptr, [&names](std::string const& name) {
        return name == "killed.png" || std::find(names.begin(), names.end(), name) != names.end();
    });
    EXPECT_EQ(again.problem(), "");
    std::set<std::string> held;
    for (auto const& name : names)
        if (again.holds(name))
            held.insert(name);
    EXPECT_EQ(held, (std::set<std::string>{"plain.png", "with space_and\\slash.png", "line\nend.png", "_mine.bmp",
                                           "live.png"}));
    std::vector<OwnFiles::Listed> leftovers;
    for (auto const& l : again.listed()) {
        EXPECT_EQ(l.owner, "owner of " + l.name);
        if (l.name != "live.png")
            leftovers.push_back(l);
    }
    EXPECT_EQ(leftovers.size(), names.size() - 1);
    std::string failure;
    EXPECT_EQ(again.removeLeftovers(leftovers, failure), 5); // four files and the temporary
    EXPECT_EQ(failure, "");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"changed.png", "replaced.png", "linked.png", "live.png",
                                                      "elsewhere", OwnFiles::kListName}));
    EXPECT_EQ(xaltest::readFile(folder + "/changed.png"), "user's changed.png");
    EXPECT_EQ(xaltest::readFile(folder + "/replaced.png"), "user's replaced.png");
    EXPECT_TRUE(isLink(folder + "/linked.png"));
    EXPECT_EQ(xaltest::readFile(folder + "/elsewhere/victim.txt"), "victim");
    ASSERT_EQ(again.listed().size(), 1u);
    EXPECT_EQ(again.listed()[0].name, "live.png");
    EXPECT_TRUE(OwnFiles(folder).holds("live.png"));
    EXPECT_EQ(OwnFiles(folder).listed().size(), 1u);

    // Removing one file: only as written.
    EXPECT_TRUE(again.remove("live.png"));
    EXPECT_FALSE(exists(folder + "/live.png"));
    EXPECT_FALSE(again.remove("changed.png"));
    EXPECT_TRUE(exists(folder + "/changed.png"));
}

// A file in the record's place that the program did not write (the user's notes of that name, a
// link) is neither read as the record nor written: nothing is recorded, so nothing is removed or
// replaced; writes of new files go on.
TEST_F(Files, ARecordFileThatIsNotTheProgramsIsLeftAlone)
{
    struct Case {
        char const* what;
        std::function<void(std::string const&)> make;
    };
    std::vector<Case> const cases = {
        {"the user's text", [](std::string const& f) { xaltest::writeFile(f, "w abcdef x notes.txt\nmy notes\n"); }},
        {"a link to a record elsewhere",
         [this](std::string const& f) {
             {
                 OwnFiles elsewhere(dir());
                 ASSERT_TRUE(writeOwn(elsewhere, "x", "notes.txt", "x"));
             }
             ASSERT_EQ(::symlink((dir() + "/" + OwnFiles::kListName).c_str(), f.c_str()), 0);
         }},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const folder = path("p" + std::to_string(n++));
        ::mkdir(folder.c_str(), 0700);
        std::string const list = folder + "/" + OwnFiles::kListName;
        c.make(list);
        xaltest::writeFile(folder + "/notes.txt", "notes");
        std::string const before = xaltest::readFile(list);
        OwnFiles record(folder);
        EXPECT_NE(record.problem(), "");
        EXPECT_FALSE(record.holds("notes.txt"));
        EXPECT_FALSE(writeOwn(record, "x", "notes.txt", "program's"));
        EXPECT_TRUE(writeOwn(record, "y", "new.png", "program's"));
        EXPECT_FALSE(record.holds("new.png"));
        std::string failure;
        EXPECT_EQ(record.removeLeftovers(record.listed(), failure), 0);
        EXPECT_EQ(xaltest::readFile(folder + "/notes.txt"), "notes");
        EXPECT_EQ(xaltest::readFile(list), before);
    }
}

// A record is acted on only when it is the user's own and no other user can write it: one that
// names the user's files with their true identities, written by another user (who can write the
// folder) or left writable by others, removes nothing, replaces nothing, and is not appended to;
// nor is a named pipe at its name waited on, nor one larger than any the program writes read.
// Each says why, in the record's problem.
TEST_F(Files, ARecordOthersCouldHaveWrittenIsNotActedOn)
{
    struct Case {
        char const* what;
        std::function<void(std::string const& list)> make;
        char const* reason;
    };
    std::string forged;
    std::vector<Case> const cases = {
        {"another user's",
         [&](std::string const& f) {
             xaltest::writeFile(f, forged);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "belongs to another user (user id 65534)"},
        {"the user's, group-writable",
         [&](std::string const& f) {
             xaltest::writeFile(f, forged);
             ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
         },
         "can be written by other users (its permissions are 0664)"},
        {"the user's, writable by anyone",
         [&](std::string const& f) {
             xaltest::writeFile(f, forged);
             ASSERT_EQ(::chmod(f.c_str(), 0646), 0);
         },
         "can be written by other users (its permissions are 0646)"},
        {"a named pipe", [](std::string const& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "is not a plain file"},
        {"250 MB of the record's lines (sparse)",
         [&](std::string const& f) {
             xaltest::writeFile(f, forged);
             ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
             ASSERT_EQ(::truncate(f.c_str(), 250LL << 20), 0);
         },
         "is larger than any the program writes (262144000 bytes)"},
        {"1 GB (sparse)",
         [](std::string const& f) {
             xaltest::writeFile(f, "");
             ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
             ASSERT_EQ(::truncate(f.c_str(), 1LL << 30), 0);
         },
         "is larger than any the program writes (1073741824 bytes)"},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && ::geteuid() != 0) {
            std::printf("skipped (a file of another user is made by root alone): %s\n", c.what);
            continue;
        }
        std::string const folder = path("p" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        // The user's files, and a record naming them as they are, with a killed write's temporary.
        std::map<std::string, std::string> users = {{"notes.txt", "the user's notes"},
                                                    {"a_mask_1.png", "the user's mask"},
                                                    {"a_mask_2.png.tmp-abcdef", "the user's"}};
        for (auto const& u : users)
            xaltest::writeFile(folder + "/" + u.first, u.second);
        forged = "# xalmira: the files the program wrote in this folder; it removes no file this does not name\n"
                 "w abcdef x a_mask_2.png\n";
        for (char const* name : {"notes.txt", "a_mask_1.png"}) {
            struct stat st;
            ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0);
            Orvex::Kernel::FileIdentity const id = Orvex::Kernel::fileIdentity(st);
            forged += "w - x " + std::string(name) + "\n"
                      + Orvex::formatText("f - %llu %lld %lld %lld - %s\n", id.inode, id.size, id.modifiedNs,
                                          id.changedNs, name);
        }
        std::string const list = folder + "/" + OwnFiles::kListName;
        c.make(list);
        if (::testing::Test::HasFatalFailure())
            return;
        struct stat before;
        ASSERT_EQ(::lstat(list.c_str(), &before), 0);

        OwnFiles record(folder);
        record.setOwnNames([](std::string const&) { return true; }, [](std::string const&) { return true; });
        EXPECT_EQ(record.problem(), "(" + list + ") " + c.reason + "; the program does not act on it, and it is left as it is");
        EXPECT_FALSE(record.holds("notes.txt"));
        EXPECT_FALSE(record.remove("notes.txt"));
        std::string failure;
        std::vector<OwnFiles::Listed> const listed = record.listed();
        EXPECT_EQ(record.removeLeftovers(listed, failure), 0);
        EXPECT_FALSE(writeOwn(record, "x", "a_mask_1.png", "program's"));
        EXPECT_TRUE(writeOwn(record, "y", "new.png", "program's"));
        EXPECT_FALSE(record.holds("new.png"));
        for (auto const& u : users)
            EXPECT_EQ(xaltest::readFile(folder + "/" + u.first), u.second) << u.first;
        struct stat after;
        ASSERT_EQ(::lstat(list.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

// The one opening of a record (openRecordAt, readRecordAt): what is taken, and why the rest is not.
// A record the program writes is the user's alone whatever the umask (one left writable by others
// is replaced by it), and it never replaces another user's file.
TEST_F(Files, ARecordIsOpenedOnlyAsTheUsersOwnPlainFileOfARecordsSize)
{
    using Orvex::Kernel::RecordFile;
    int const folder = ::open(dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    xaltest::writeFile(path("record"), "the record");
    ASSERT_EQ(::chmod(path("record").c_str(), 0644), 0);
    xaltest::writeFile(path("open"), "anyone's");
    ASSERT_EQ(::chmod(path("open").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("record", path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    xaltest::writeFile(path("large"), "");
    ASSERT_EQ(::chmod(path("large").c_str(), 0644), 0);
    ASSERT_EQ(::truncate(path("large").c_str(), Orvex::Kernel::kLargestRecordBytes + 1), 0);
    struct {
        char const* name;
        char const* refusal; // "" when taken
    } const cases[] = {
        {"record", ""},
        {"missing", ""},
        {"open", "can be written by other users (its permissions are 0666)"},
        {"link", "is a symbolic link"},
        {"pipe", "is not a plain file"},
        {"folder", "is not a plain file"},
        {"large", "is larger than any the program writes (67108865 bytes)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text, refusal;
        bool const read = Orvex::Kernel::readRecordAt(folder, c.name, Orvex::Kernel::kLargestRecordBytes, text, refusal);
        EXPECT_EQ(read, std::string(c.name) == "record");
        EXPECT_EQ(text, read ? "the record" : "");
        EXPECT_EQ(refusal, c.refusal);
    }
    // Written as a record: over the one others could write, the user's alone; never over another
    // user's.
    Orvex::Kernel::WholeWrite how;
    how.mayReplace = [](Orvex::Kernel::FileIdentity const&) { return true; };
    how.record = true;
    std::string error;
    auto fill = [](int fd) { return Orvex::Kernel::writeFileData(fd, "mine", 4); };
    EXPECT_EQ(Orvex::Kernel::writeFileWholeAt(folder, "open", how, fill, nullptr, error),
              Orvex::Kernel::PutOutcome::Replaced);
    struct stat st;
    ASSERT_EQ(::lstat(path("open").c_str(), &st), 0);
    mode_t const umask = ::umask(0);
    ::umask(umask);
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~umask);
    std::string text, refusal;
    EXPECT_TRUE(Orvex::Kernel::readRecordAt(folder, "open", Orvex::Kernel::kLargestRecordBytes, text, refusal)) << refusal;
    if (::geteuid() == 0) {
        xaltest::writeFile(path("theirs"), "theirs");
        ASSERT_EQ(::chown(path("theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(Orvex::Kernel::writeFileWholeAt(folder, "theirs", how, fill, nullptr, error),
                  Orvex::Kernel::PutOutcome::Kept);
        EXPECT_EQ(xaltest::readFile(path("theirs")), "theirs");
        ASSERT_EQ(::lstat(path("theirs").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }
    ::close(folder);
}

namespace {

/// The times of `file` given to `to` (as cp -a and rsync -a keep them).
void copyTimes(std::string const& file, std::string const& to)
{
    struct stat st;
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    struct timespec const times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

/// What the folder holds: name -> content.
std::map<std::string, std::string> contentsOf(std::string const& folder)
{
    std::map<std::string, std::string> files;
    for (auto const& name : namesIn(folder))
        files[name] = xaltest::readFile(folder + "/" + name);
    return files;
}

} // namespace

// What backups and permission changes do to a project folder leaves the record useful: a backup
// made with hard links (cp -al: the record has two names, and every file a new change time), a
// permission change (chmod -R g+w) and a copy that keeps times (cp -a, rsync -a: new inodes).
// Re-run five times, the folder holds the latest run's files and no more, and the thumbnails stay
// cached; the backup stays as it was. A user's file standing at a program's name stays byte for
// byte: a hard link of a file of the user's, a copy with other content of the same size and time,
// an edit in place whose time was set back.
TEST_F(Files, TheRecordStaysUsefulThroughBackupsCopiesAndPermissionChanges)
{
    int const images = 4;
    // One run of the analysis in a new session of the program: a data file for every image, its
    // thumbnail unless it is cached, and the files of earlier runs removed. Returns how many
    // thumbnails were written.
    // The names the program gives the files of its data (only those can be proven its own by
    // their content).
    std::set<std::string> ownNames;
    for (int number = 0; number <= 5; ++number)
        for (int i = 0; i < images; ++i) {
            std::string const id = "mask_" + std::to_string(number) + "_" + std::to_string(i);
            ownNames.insert("img" + std::to_string(i) + "_" + id + ".png");
            ownNames.insert("_rawimage_" + std::to_string(i) + ".bmp");
        }
    auto run = [&](std::string const& folder, int number) {
        OwnFiles record(folder);
        record.setOwnNames([&ownNames](std::string const& name) { return ownNames.count(name) != 0; },
                           [](std::string const& name) { return name.find("_mask_") != std::string::npos; });
        int thumbnails = 0;
        std::set<std::string> live;
        for (int i = 0; i < images; ++i) {
            std::string const id = "mask_" + std::to_string(number) + "_" + std::to_string(i);
            live.insert(id);
            EXPECT_TRUE(writeOwn(record, id, "img" + std::to_string(i) + "_" + id + ".png", "mask " + id))
                << record.problem();
            std::string const thumbnail = "_rawimage_" + std::to_string(i) + ".bmp";
            live.insert("rawimage_" + std::to_string(i));
            if (!record.holds(thumbnail)) {
                EXPECT_TRUE(writeOwn(record, "rawimage_" + std::to_string(i), thumbnail, "thumb " + std::to_string(i)));
                ++thumbnails;
            }
        }
        std::vector<OwnFiles::Listed> leftovers;
        for (auto const& l : record.listed())
            if (live.count(l.owner) == 0)
                leftovers.push_back(l);
        std::string failure;
        record.removeLeftovers(leftovers, failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(record.problem(), "");
        return thumbnails;
    };
    // What the folder holds after run `number`, but the record.
    auto inStep = [&](int number) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < images; ++i) {
            std::string const id = "mask_" + std::to_string(number) + "_" + std::to_string(i);
            files["img" + std::to_string(i) + "_" + id + ".png"] = "mask " + id;
            files["_rawimage_" + std::to_string(i) + ".bmp"] = "thumb " + std::to_string(i);
        }
        return files;
    };
    struct Case {
        char const* what;
        /// Does it to the folder; returns the folder the program goes on with.
        std::function<std::string(std::string const& folder)> act;
    };
    std::string const backup = path("backup");
    std::vector<Case> const cases = {
        {"a backup made with hard links (cp -al)",
         [&](std::string const& folder) {
             EXPECT_EQ(::mkdir(backup.c_str(), 0700), 0);
             for (auto const& name : namesIn(folder))
                 EXPECT_EQ(::link((folder + "/" + name).c_str(), (backup + "/" + name).c_str()), 0) << name;
             return folder;
         }},
        // (The record itself stays the user's alone: one that others can write is not acted on.)
        {"a permission change (chmod -R g+w)",
         [](std::string const& folder) {
             for (auto const& name : namesIn(folder)) {
                 if (name == OwnFiles::kListName)
                     continue;
                 struct stat st;
                 EXPECT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0);
                 EXPECT_EQ(::chmod((folder + "/" + name).c_str(), (st.st_mode & 07777) | S_IWGRP), 0);
             }
             return folder;
         }},
        {"a copy that keeps times (cp -a, rsync -a)",
         [&](std::string const& folder) {
             std::string const copy = folder + "-copy";
             EXPECT_EQ(::mkdir(copy.c_str(), 0700), 0);
             for (auto const& name : namesIn(folder)) {
                 xaltest::writeFile(copy + "/" + name, xaltest::readFile(folder + "/" + name));
                 copyTimes(folder + "/" + name, copy + "/" + name);
             }
             return copy;
         }},
        // GNU tar's default format keeps whole seconds of the times, cut; zip keeps them too (a
        // tool may round them): every file a new inode, change time and modification time.
        {"an archive that keeps whole seconds, cut (GNU tar's default format)",
         [&](std::string const& folder) { return xaltest::copyToWholeSeconds(folder, folder + "-tar", false); }},
        {"an archive that keeps whole seconds, rounded (zip)",
         [&](std::string const& folder) { return xaltest::copyToWholeSeconds(folder, folder + "-zip", true); }},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const first = path("p" + std::to_string(n++));
        ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
        EXPECT_EQ(run(first, 0), images);
        std::string const folder = c.act(first);

        // The user's files at the program's names of the latest run.
        std::map<std::string, std::string> users;
        std::string const linked = folder + "/img0_mask_0_0.png";
        xaltest::writeFile(path("users-own.txt"), "the user's own text");
        ASSERT_EQ(::unlink(linked.c_str()), 0);
        ASSERT_EQ(::link(path("users-own.txt").c_str(), linked.c_str()), 0);
        users["img0_mask_0_0.png"] = "the user's own text";
        std::string const copied = folder + "/img1_mask_0_1.png";
        std::string const other = "mask MASK_0_1"; // of the same size
        xaltest::writeFile(copied + ".new", other);
        copyTimes(copied, copied + ".new");
        ASSERT_EQ(std::rename((copied + ".new").c_str(), copied.c_str()), 0);
        users["img1_mask_0_1.png"] = other;
        std::string const edited = folder + "/img2_mask_0_2.png";
        {
            xaltest::writeFile(path("times"), "");
            copyTimes(edited, path("times"));
            int const fd = ::open(edited.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "MASK", 4, 0), 4);
            ::close(fd);
            copyTimes(path("times"), edited);
        }
        users["img2_mask_0_2.png"] = "MASK mask_0_2";
        // (An edit in place changes the backup's file too.)
        std::map<std::string, std::string> const backedUp = contentsOf(backup);

        for (int number = 1; number <= 5; ++number) {
            SCOPED_TRACE("re-run " + std::to_string(number));
            EXPECT_EQ(run(folder, number), 0); // the thumbnails stay cached
            std::map<std::string, std::string> expected = inStep(number);
            expected.insert(users.begin(), users.end());
            std::map<std::string, std::string> now = contentsOf(folder);
            now.erase(OwnFiles::kListName);
            EXPECT_EQ(now, expected);
            EXPECT_EQ(OwnFiles(folder).listed().size(), 2u * images);
        }
        EXPECT_EQ(xaltest::readFile(path("users-own.txt")), "the user's own text");
        EXPECT_EQ(contentsOf(backup), backedUp);
        std::filesystem::remove_all(backup);
    }
}

// A backup made with hard links while the project is open: the record read before is copied into
// a file of its own before it grows, and the backup's stays as it was.
TEST_F(Files, ARecordLinkedWhileOpenIsCopiedBeforeItGrows)
{
    OwnFiles record(dir());
    ASSERT_TRUE(writeOwn(record, "a", "a.png", "program's a"));
    ASSERT_EQ(::mkdir(path("backup").c_str(), 0700), 0);
    std::string const linked = path("backup/") + OwnFiles::kListName;
    ASSERT_EQ(::link(path(OwnFiles::kListName).c_str(), linked.c_str()), 0);
    std::string const backedUp = xaltest::readFile(linked);
    ASSERT_TRUE(writeOwn(record, "b", "b.png", "program's b"));
    EXPECT_EQ(xaltest::readFile(linked), backedUp);
    struct stat st;
    ASSERT_EQ(::stat(path(OwnFiles::kListName).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    OwnFiles again(dir());
    EXPECT_TRUE(again.holds("a.png"));
    EXPECT_TRUE(again.holds("b.png"));
}

// A record received with a project (or made by anyone who can write the folder) may give any file
// of the folder with its true size, time and digest: that proves the content, not that the program
// wrote the file. Another inode and change time than recorded leave a file the program's only when
// its name is one the program gives its files, and its content is the one recorded; the others
// stay byte for byte, are told, and leave the record.
TEST_F(Files, ARecordProvesByContentOnlyTheNamesTheProgramGivesItsFiles)
{
    struct Case {
        char const* what;
        std::string name;
        std::string content;
        bool removed;
    };
    std::vector<Case> const cases = {
        {"a user's photograph", "B_osr_0093.jpg", std::string("\xff\xd8\xff\xe0 a photograph", 17), false},
        {"a note", "note.txt", "the user's note", false},
        {"a name holding a line end", "two\nlines.png", "the user's image", false},
        {"another project's thumbnail", "_rawimage_other0001.bmp", "another project's thumbnail", false},
        {"a data file of the program's", "photo.jpg_mask_000000001.png", "the program's mask", true},
    };
    auto escaped = [](std::string name) {
        for (std::string::size_type p = name.find('\n'); p != std::string::npos; p = name.find('\n', p))
            name.replace(p, 1, "\\n");
        return name;
    };
    std::string text = "# xalmira: the files the program wrote in this folder; it removes no file this does not name\n";
    std::map<std::string, std::string> before;
    for (Case const& c : cases) {
        xaltest::writeFile(path(c.name), c.content);
        struct stat st;
        ASSERT_EQ(::lstat(path(c.name).c_str(), &st), 0);
        Orvex::Kernel::FileIdentity const id = Orvex::Kernel::fileIdentity(st);
        std::string const digest = Orvex::Kernel::fileContentDigest(path(c.name));
        ASSERT_FALSE(digest.empty());
        // The true size, time and digest; another inode and change time (a copy of the file).
        text += "w - nobody_000000000 " + escaped(c.name) + "\n"
                + Orvex::formatText("f - %llu %lld %lld %lld %s %s\n", id.inode + 1, id.size, id.modifiedNs,
                                    id.changedNs - 1, digest.c_str(), escaped(c.name).c_str());
        if (!c.removed)
            before[c.name] = c.content;
    }
    // Writes that a killed process would have left: only the temporary under a name of the
    // program's form is its leftover; a user's file named like a temporary stays.
    xaltest::writeFile(path("thesis.txt.tmp-abcdef"), "the user's thesis");
    before["thesis.txt.tmp-abcdef"] = "the user's thesis";
    xaltest::writeFile(path("photo.jpg_mask_000000002.png.tmp-abcdef"), "half a mask");
    text += "w abcdef nobody_000000000 thesis.txt\nw abcdef nobody_000000000 photo.jpg_mask_000000002.png\n";
    xaltest::writeFile(path(OwnFiles::kListName), text);

    OwnFiles record(dir());
    record.setOwnNames([](std::string const& name) { return name == "photo.jpg_mask_000000001.png"; },
                       [](std::string const& name) { return name.rfind("photo.jpg_mask_", 0) == 0; });
    ASSERT_EQ(record.problem(), "");
    for (Case const& c : cases)
        EXPECT_EQ(record.holds(c.name), c.removed) << c.what;
    std::string failure;
    std::vector<OwnFiles::Refused> refused;
    EXPECT_EQ(record.removeLeftovers(record.listed(), failure, &refused), 2);
    EXPECT_EQ(failure, "");
    std::set<std::string> refusedNames;
    for (auto const& r : refused) {
        refusedNames.insert(r.name);
        EXPECT_EQ(r.size, before[r.name].size()) << r.name;
    }
    EXPECT_EQ(refusedNames.size(), before.size() - 1); // all but the temporary's name
    std::map<std::string, std::string> now = contentsOf(dir());
    now.erase(OwnFiles::kListName);
    EXPECT_EQ(now, before);
    // Not on the record any more: nothing more is said of them.
    EXPECT_TRUE(OwnFiles(dir()).listed().empty());

    // Without the names of the program's files, no file is proven by its content.
    xaltest::writeFile(path("photo.jpg_mask_000000001.png"), "the program's mask");
    struct stat st;
    ASSERT_EQ(::lstat(path("photo.jpg_mask_000000001.png").c_str(), &st), 0);
    Orvex::Kernel::FileIdentity const id = Orvex::Kernel::fileIdentity(st);
    xaltest::writeFile(path(OwnFiles::kListName),
                       "# xalmira: the files the program wrote in this folder; it removes no file this does not name\n"
                       "w - nobody_000000000 photo.jpg_mask_000000001.png\n"
                           + Orvex::formatText("f - %llu %lld %lld %lld %s photo.jpg_mask_000000001.png\n", id.inode + 1,
                                               id.size, id.modifiedNs, id.changedNs,
                                               Orvex::Kernel::fileContentDigest(path("photo.jpg_mask_000000001.png")).c_str()));
    OwnFiles unnamed(dir());
    EXPECT_FALSE(unnamed.holds("photo.jpg_mask_000000001.png"));
    EXPECT_EQ(unnamed.removeLeftovers(unnamed.listed(), failure), 0);
    EXPECT_TRUE(exists(path("photo.jpg_mask_000000001.png")));
}

// A record written before the record kept content digests is read as it stands: its files are the
// program's while their identity is as recorded, and only then.
TEST_F(Files, ARecordWithoutDigestsIsStillRead)
{
    xaltest::writeFile(path("a.png"), "program's a");
    xaltest::writeFile(path("b.png"), "program's b");
    std::string text = "# xalmira: the files the program wrote in this folder; it removes no file this does not name\n";
    for (char const* name : {"a.png", "b.png"}) {
        struct stat st;
        ASSERT_EQ(::lstat(path(name).c_str(), &st), 0);
        Orvex::Kernel::FileIdentity const id = Orvex::Kernel::fileIdentity(st);
        text += std::string("w abc123 d ") + name + "\n"
                + Orvex::formatText("f abc123 %llu %lld %lld %lld %s\n", id.inode, id.size, id.modifiedNs, id.changedNs,
                                    name);
    }
    xaltest::writeFile(path(OwnFiles::kListName), text);
    ASSERT_EQ(::chmod(path("b.png").c_str(), 0660), 0);
    OwnFiles record(dir());
    EXPECT_EQ(record.problem(), "");
    EXPECT_TRUE(record.holds("a.png"));
    EXPECT_FALSE(record.holds("b.png")); // nothing to prove it by
    EXPECT_TRUE(record.remove("a.png"));
    EXPECT_FALSE(record.remove("b.png"));
    EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"b.png", OwnFiles::kListName}));
}

// Data files are written by the job threads at once: every write is on the record, and a record
// that grew with history is written anew, smaller, holding the same.
TEST_F(Files, WritesOfManyThreadsAreAllRecorded)
{
    OwnFiles record(dir());
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string const id = "d" + std::to_string(t) + "_" + std::to_string(i);
                OwnFiles::Scope scope(record, id, true);
                std::string error;
                if (!writeFileWhole(id + ".png", Replacing::Own, id.data(), id.size(), error))
                    ++failed;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    std::vector<OwnFiles::Listed> all = OwnFiles(dir()).listed();
    ASSERT_EQ(all.size(), 400u);
    for (auto const& l : all)
        EXPECT_EQ(l.name, l.owner + ".png");

    // All but ten removed: the record is rewritten with those ten.
    std::vector<OwnFiles::Listed> leftovers(all.begin() + 10, all.end());
    std::string failure;
    EXPECT_EQ(OwnFiles(dir()).removeLeftovers(leftovers, failure), 390);
    std::string const text = xaltest::readFile(path(OwnFiles::kListName));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21) << text;
    OwnFiles after(dir());
    EXPECT_EQ(after.listed().size(), 10u);
    for (auto it = all.begin(); it != all.begin() + 10; ++it)
        EXPECT_TRUE(after.holds(it->name)) << it->name;
}

// Cache files (thumbnails) are written without syncs of their own, yet as every file of the
// program: on the record (another session of the program reads it), never over a file the program
// did not write, and a kill half-way through leaves the file that was there whole (a new one
// absent) and a temporary file that the next opening removes.
TEST_F(Files, CacheFilesAreWholeOrAbsentAfterAKillAndReplaceOnlyTheProgramsOwn)
{
    std::string const folder = dir();
    xaltest::writeFile(folder + "/_user.bmp", "user's");
    {
        OwnFiles record(folder);
        std::string error;
        ASSERT_TRUE(record.write("a", "_a.bmp", "first", 5, error, true)) << error;
        EXPECT_FALSE(record.write("u", "_user.bmp", "program's", 9, error, true));
        ASSERT_TRUE(xaltest::killedWrite(record, "a", folder + "/_a.bmp", Replacing::Own, true)); // over its own
        ASSERT_TRUE(xaltest::killedWrite(record, "b", folder + "/_b.bmp", Replacing::Own, true)); // a new one
    }
    int temporaries = 0;
    for (auto const& name : namesIn(folder))
        temporaries += name.find(".bmp.tmp-") != std::string::npos ? 1 : 0;
    EXPECT_EQ(temporaries, 2);

    OwnFiles again(folder);
    again.setOwnNames(nullptr, [](std::string const& name) { return name == "_a.bmp" || name == "_b.bmp"; });
    EXPECT_TRUE(again.holds("_a.bmp"));
    EXPECT_FALSE(again.holds("_user.bmp"));
    EXPECT_EQ(xaltest::readFile(folder + "/_a.bmp"), "first");
    std::string failure;
    EXPECT_EQ(again.removeLeftovers({}, failure), 2);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"_a.bmp", "_user.bmp", OwnFiles::kListName}));
    std::string error;
    ASSERT_TRUE(again.write("a", "_a.bmp", "second", 6, error, true)) << error;
    EXPECT_EQ(xaltest::readFile(folder + "/_a.bmp"), "second");
    EXPECT_TRUE(OwnFiles(folder).holds("_a.bmp"));
    EXPECT_EQ(xaltest::readFile(folder + "/_user.bmp"), "user's");
}

// The one writer works in an open folder: a folder moved away and a link put in its place after it
// was opened lead nothing elsewhere. What stands at the name is replaced only when the caller's
// check of it says so (a link is never offered to it), and the identity of the file in place is
// told back.
TEST_F(Files, TheWriterWorksInTheOpenFolderAndAsksBeforeReplacing)
{
    using Orvex::Kernel::FileIdentity;
    using Orvex::Kernel::PutOutcome;
    using Orvex::Kernel::WholeWrite;
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
    int const folder = ::open(path("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(std::rename(path("folder").c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", path("folder").c_str()), 0);
    auto identityOf = [](std::string const& file) {
        struct stat st;
        return ::lstat(file.c_str(), &st) == 0 ? Orvex::Kernel::fileIdentity(st) : FileIdentity();
    };
    std::vector<FileIdentity> asked;
    FileIdentity allowed;
    WholeWrite how;
    how.mayReplace = [&](FileIdentity const& there) {
        asked.push_back(there);
        return there == allowed;
    };
    auto put = [&](std::string const& name, std::string const& content, FileIdentity* written = nullptr) {
        std::string error;
        return Orvex::Kernel::writeFileWholeAt(
            folder, name, how, [&](int fd) { return Orvex::Kernel::writeFileData(fd, content.data(), content.size()); },
            written, error);
    };

    FileIdentity written;
    EXPECT_EQ(put("a.txt", "new", &written), PutOutcome::Written);
    EXPECT_EQ(xaltest::readFile(path("moved/a.txt")), "new");
    EXPECT_TRUE(written.exists());
    EXPECT_EQ(written, identityOf(path("moved/a.txt")));
    EXPECT_TRUE(asked.empty());

    xaltest::writeFile(path("moved/user.txt"), "user's");
    xaltest::writeFile(path("moved/other.txt"), "other");
    allowed = identityOf(path("moved/other.txt"));
    EXPECT_EQ(put("user.txt", "new"), PutOutcome::Kept);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], identityOf(path("moved/user.txt")));
    EXPECT_EQ(xaltest::readFile(path("moved/user.txt")), "user's");

    allowed = identityOf(path("moved/user.txt"));
    EXPECT_EQ(put("user.txt", "replaced", &written), PutOutcome::Replaced);
    EXPECT_EQ(xaltest::readFile(path("moved/user.txt")), "replaced");
    EXPECT_EQ(written, identityOf(path("moved/user.txt")));

    ASSERT_EQ(::symlink("../elsewhere/victim.txt", path("moved/link.txt").c_str()), 0);
    xaltest::writeFile(path("elsewhere/victim.txt"), "victim");
    asked.clear();
    how.mayReplace = [&](FileIdentity const& there) {
        asked.push_back(there);
        return true;
    };
    EXPECT_EQ(put("link.txt", "new"), PutOutcome::Kept);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(isLink(path("moved/link.txt")));
    EXPECT_EQ(xaltest::readFile(path("elsewhere/victim.txt")), "victim");
    ::close(folder);

    EXPECT_EQ(namesIn(path("moved")), (std::set<std::string>{"a.txt", "link.txt", "other.txt", "user.txt"}));
    EXPECT_EQ(namesIn(path("elsewhere")), std::set<std::string>{"victim.txt"});
}
