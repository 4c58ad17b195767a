#include "oxpownfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "oxerror.h"
#include "oxpdigest.h"

namespace Orvex {
namespace Kernel {

char const OwnFiles::kListName[] = "written_files.txt";

namespace {

char const kHeader[] = "# xalmira: the files the program wrote in this folder; it removes no file this does not name";

thread_local OwnFiles::Scope const* innermostScope = nullptr;

std::string escaped(std::string const& text)
{
    if (text.empty())
        return "\\e";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ' ': out += "\\s"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

/// The text of an escaped field; false when the field is not one escaped() makes.
bool unescaped(std::string const& field, std::string& text)
{
    text.clear();
    if (field == "\\e")
        return true;
    for (std::string::size_type i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\': text += '\\'; break;
        case 's': text += ' '; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        default: return false;
        }
    }
    return !text.empty();
}

std::vector<std::string> fieldsOf(std::string const& line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type const space = line.find(' ', start);
        fields.push_back(line.substr(start, space - start));
        if (space == std::string::npos)
            return fields;
        start = space + 1;
    }
}

template <typename Number>
bool readNumber(std::string const& field, Number& value)
{
    if (field.empty() || field.size() > 20)
        return false;
    unsigned long long v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned long long>(c - '0');
    }
    value = static_cast<Number>(v);
    return true;
}

/// Whether `name` is one the record may name: a plain name of the folder itself, not the record's.
bool isRecordedName(std::string const& name)
{
    return isPlainName(name) && name != OwnFiles::kListName;
}

/// Whether `field` is a temporary as the record holds it: "-" (none) or the writer's suffix.
bool isRecordedTemporary(std::string const& field)
{
    return field == "-" || isTemporarySuffix(field);
}

/// The first `size` bytes of the open file `fd` (fewer when it ends before, or a read fails).
std::string readStart(int fd, std::size_t size)
{
    std::string text(size, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

/// The record's "w" line: a write of `name` for `owner` begins through the temporary `suffix`.
std::string beginLine(std::string const& suffix, std::string const& owner, std::string const& name)
{
    return "w " + escaped(suffix) + " " + escaped(owner) + " " + escaped(name);
}

std::string withoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

// ---- scopes --------------------------------------------------------------------------------------

OwnFiles::Scope::Scope(OwnFiles& record, std::string owner, bool bareNamesInFolder, bool cacheFiles)
    : record_(record), owner_(std::move(owner)), bareNamesInFolder_(bareNamesInFolder), cacheFiles_(cacheFiles),
      outer_(innermostScope)
{
    innermostScope = this;
}

OwnFiles::Scope::~Scope()
{
    innermostScope = outer_;
}

OwnFiles::Scope const* OwnFiles::Scope::current()
{
    return innermostScope;
}

OwnFiles* OwnFiles::Scope::recordFor(std::string const& path) const
{
    std::string::size_type const slash = path.rfind('/');
    if (slash == std::string::npos) {
        if (!bareNamesInFolder_)
            return nullptr;
    } else {
        std::string const folder = withoutTrailingSlashes(slash == 0 ? std::string("/") : path.substr(0, slash));
        if (folder != record_.folder_) {
            struct stat a, b;
            if (::stat(folder.c_str(), &a) != 0 || ::stat(record_.folder_.c_str(), &b) != 0 || a.st_dev != b.st_dev
                || a.st_ino != b.st_ino)
                return nullptr;
        }
    }
    return isRecordedName(path.substr(slash + 1)) ? &record_ : nullptr;
}

// ---- the record ----------------------------------------------------------------------------------

OwnFiles::OwnFiles(std::string folder) : folder_(withoutTrailingSlashes(std::move(folder))) {}

OwnFiles::~OwnFiles()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

std::string OwnFiles::listPath() const
{
    return folder_ + "/" + kListName;
}

std::string OwnFiles::writtenLine(std::string const& suffix, std::string const& name, Entry const& e)
{
    return formatText("f %s %llu %llu %lld %lld %s %s", escaped(suffix).c_str(),
                      static_cast<unsigned long long>(e.identity.inode), static_cast<unsigned long long>(e.identity.size),
                      static_cast<long long>(e.identity.modifiedNs), static_cast<long long>(e.identity.changedNs),
                      e.digest.empty() ? "-" : e.digest.c_str(), escaped(name).c_str());
}

void OwnFiles::noteProblemLocked(std::string const& text)
{
    usable_ = false;
    problem_ = text;
}

std::string OwnFiles::problem()
{
    std::lock_guard<std::mutex> lock(mutex_);
    loadLocked();
    return problem_;
}

bool OwnFiles::loadLocked()
{
    if (loaded_)
        return usable_;
    loaded_ = true;
    std::string const path = listPath();
    // The folder as it was named; below it nothing is reached through a link.
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        noteProblemLocked(formatText("the folder (%s) cannot be opened: %s", folder_.c_str(), std::strerror(errno)));
        return false;
    }
    // Only a record of this user's that no other user can write is acted on (whoever can write the
    // folder could have put any other there), and only one of a size the program writes.
    RecordFile record;
    if (!openRecordAt(folderFd_, kListName, true, kLargestRecordBytes, record)) {
        if (record.refusal.empty())
            return true; // made by the first write
        noteProblemLocked(formatText("(%s) %s; the program does not act on it, and it is left as it is", path.c_str(),
                                     record.refusal.c_str()));
        return false;
    }
    int fd = record.release();
    if (!readLocked(fd, record.st, record.writable)) {
        ::close(fd);
        entries_.clear();
        noteProblemLocked(
            formatText("(%s) is not the program's record of its files; it is left as it is", path.c_str()));
        return false;
    }
    fd_ = fd;
    return true;
}

bool OwnFiles::readLocked(int& fd, struct stat const& st, bool writable)
{
    std::string const text = readStart(fd, static_cast<std::size_t>(st.st_size));
    std::string const header = std::string(kHeader) + "\n";
    if (text.compare(0, header.size(), header) != 0)
        return false;
    // An unfinished last line (a write cut short) says nothing.
    std::string::size_type const whole = text.rfind('\n') + 1;
    std::string::size_type start = header.size();
    lines_ = 1;
    std::string name, owner;
    while (start < whole) {
        std::string::size_type const end = text.find('\n', start);
        std::vector<std::string> const f = fieldsOf(text.substr(start, end - start));
        start = end + 1;
        ++lines_;
        // Every line is one the program writes, or the record is not the program's.
        if (f[0] == "w" && f.size() == 4 && isRecordedTemporary(f[1]) && unescaped(f[2], owner)
            && unescaped(f[3], name) && isRecordedName(name)) {
            Entry& e = entries_[name];
            e.owner = owner;
            if (f[1] != "-")
                e.temporaries[f[1]] = false;
            e.version = ++versions_;
        } else if (f[0] == "f" && (f.size() == 7 || f.size() == 8) && isRecordedTemporary(f[1])
                   && unescaped(f.back(), name) && isRecordedName(name)) {
            FileIdentity id;
            if (!readNumber(f[2], id.inode) || !readNumber(f[3], id.size) || !readNumber(f[4], id.modifiedNs)
                || !readNumber(f[5], id.changedNs))
                return false;
            std::string digest;
            if (f.size() == 8 && f[6] != "-") {
                if (!isContentDigest(f[6]))
                    return false;
                digest = f[6];
            }
            auto it = entries_.find(name);
            if (it == entries_.end())
                continue;
            it->second.written = true;
            it->second.identity = id;
            it->second.digest = digest;
            it->second.temporaries.erase(f[1]);
            it->second.version = ++versions_;
        } else if (f[0] == "a" && f.size() == 3 && isTemporarySuffix(f[1]) && unescaped(f[2], name)
                   && isRecordedName(name)) {
            auto it = entries_.find(name);
            if (it != entries_.end())
                it->second.temporaries.erase(f[1]);
        } else if (f[0] == "r" && f.size() == 2 && unescaped(f[1], name) && isRecordedName(name)) {
            entries_.erase(name);
        } else {
            return false;
        }
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.written && it->second.temporaries.empty())
            it = entries_.erase(it);
        else
            ++it;
    }
    bytes_ = whole;
    if (st.st_nlink > 1 || !writable) {
        // Another name holds the same file (a backup made with hard links), or this one may not
        // be written (another user's). When it cannot be made a file of its own, the record is
        // read as it is, and nothing is appended to it.
        appendable_ = ownCopyLocked(fd, st, text.substr(0, whole));
    } else if (whole < text.size() && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
        return false;
    }
    return true;
}

bool OwnFiles::ownCopyLocked(int& fd, struct stat const& st, std::string const& text)
{
    // What is appended to a file that another name holds (a backup made with hard links, or one
    // made while the project was open) would change it there too: the record goes into a file of
    // its own first, written whole and put in place of this one while it still is this one.
    FileIdentity const read = fileIdentity(st);
    WholeWrite how;
    how.mayReplace = [&read](FileIdentity const& there) { return compareIdentity(read, there) == Sameness::Same; };
    how.record = true;
    std::string error;
    PutOutcome const put = writeFileWholeAt(
        folderFd_, kListName, how, [&](int out) { return writeFileData(out, text.data(), text.size()); }, nullptr,
        error);
    int const own = put == PutOutcome::Replaced
                        ? ::openat(folderFd_, kListName, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                        : -1;
    struct stat now;
    if (own < 0 || ::fstat(own, &now) != 0 || now.st_nlink != 1 || now.st_size != static_cast<off_t>(text.size())) {
        if (own >= 0)
            ::close(own);
        return false;
    }
    ::close(fd);
    fd = own;
    return true;
}

bool OwnFiles::appendLocked(std::string const& line)
{
    if (!loadLocked() || !appendable_)
        return false;
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 1) {
        // Linked since it was read.
        std::string const text = readStart(fd_, static_cast<std::size_t>(bytes_));
        if (text.size() != bytes_ || !ownCopyLocked(fd_, st, text))
            return false;
    }
    if (fd_ < 0) {
        int fd = ::openat(folderFd_, kListName, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                noteProblemLocked(
                    formatText("(%s) was made by another program; it is left as it is", listPath().c_str()));
            return false;
        }
        std::string const header = std::string(kHeader) + "\n";
        if (!writeFileData(fd, header.data(), header.size())) {
            ::close(fd);
            ::unlinkat(folderFd_, kListName, 0);
            return false;
        }
        fd_ = fd;
        bytes_ = header.size();
        lines_ = 1;
    }
    std::string const text = line + "\n";
    if (!writeFileData(fd_, text.data(), text.size())) {
        // A cut line would join the next one.
        int const saved = errno;
        if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0)
            noteProblemLocked(formatText("(%s) could not be written: %s", listPath().c_str(), std::strerror(saved)));
        errno = saved;
        return false;
    }
    bytes_ += line.size() + 1;
    ++lines_;
    ++appended_;
    return true;
}

bool OwnFiles::beginWrite(std::string const& owner, std::string const& name, std::string const& suffix, bool onDisk)
{
    uint64_t mine = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!appendLocked(beginLine(suffix, owner, name)))
            return false;
        Entry& e = entries_[name];
        e.owner = owner;
        e.temporaries[suffix] = true;
        e.version = ++versions_;
        mine = appended_;
    }
    if (!onDisk)
        return true; // on disk with the next write that waits
    // On disk before the temporary file is made. Writes that begin meanwhile on other threads are
    // synced together with this one.
    std::lock_guard<std::mutex> sync(syncMutex_);
    if (synced_ >= mine)
        return true;
    int fd = -1;
    uint64_t upTo = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = fd_;
        upTo = appended_;
    }
    // A line the disk did not take is still read by this process: only a crash could lose it, and
    // then the file is never removed.
    if (fd >= 0 && ::fdatasync(fd) == 0)
        synced_ = upTo;
    return true;
}

void OwnFiles::endWrite(std::string const& name, std::string const& suffix, bool put, struct stat const* placed,
                        std::string const& digest)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end())
        return;
    Entry& e = it->second;
    e.temporaries.erase(suffix);
    e.version = ++versions_;
    if (placed != nullptr) {
        e.written = true;
        e.identity = fileIdentity(*placed);
        e.identity.device = 0;
        e.digest = digest;
        appendLocked(writtenLine(suffix, name, e));
        return;
    }
    // A file put in place that cannot be told apart is not the one written before either.
    if (put)
        e.written = false;
    appendLocked("a " + escaped(suffix) + " " + escaped(name));
    if (!e.written && e.temporaries.empty())
        entries_.erase(it);
}

void OwnFiles::setOwnNames(NameTest isOwnName, NameTest isOwnForm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    isOwnName_ = std::move(isOwnName);
    isOwnForm_ = std::move(isOwnForm);
}

OwnFiles::Proof OwnFiles::proofLocked(std::string const& name, Entry& e, FileIdentity there)
{
    there.device = 0;
    if (!e.written || !there.exists())
        return Proof::Other;
    Sameness const sameness = compareIdentity(e.identity, there);
    if (sameness != Sameness::ByContent)
        return sameness == Sameness::Same ? Proof::Proven : Proof::Other;
    // Another inode or change time, or a time kept to the second only: the content can tell, and
    // only of a name the program gives its files (a record's digest of any other file, a user's
    // photograph or note, says nothing of who wrote it).
    if (e.digest.empty() || !isOwnName_ || !isOwnName_(name))
        return Proof::Refused; // recorded before there were digests, or not a name of the program's
    int const fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Proof::Other;
    FileIdentity now;
    bool const unchanged = isUnchangedFile(fd, e.identity, e.digest, now);
    ::close(fd);
    now.device = 0;
    if (now != there)
        return Proof::Other; // changed since it was looked at
    if (!unchanged)
        return Proof::Refused;
    // From now on the file is known at once.
    e.identity = now;
    appendLocked(writtenLine("-", name, e));
    return Proof::Proven;
}

bool OwnFiles::isAsWritten(std::string const& name, FileIdentity there)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loadLocked() || !there.exists())
        return false;
    auto it = entries_.find(name);
    return it != entries_.end() && provesLocked(name, it->second, there);
}

bool OwnFiles::holds(std::string const& name)
{
    if (!isRecordedName(name))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return provenEntryLocked(name) != entries_.end();
}

std::map<std::string, OwnFiles::Entry>::iterator OwnFiles::provenEntryLocked(std::string const& name)
{
    if (!loadLocked())
        return entries_.end();
    auto it = entries_.find(name);
    struct stat st;
    if (it == entries_.end() || !statAt(folderFd_, name, st) || !provesLocked(name, it->second, fileIdentity(st)))
        return entries_.end();
    return it;
}

bool OwnFiles::write(std::string const& owner, std::string const& name, void const* data, std::size_t size,
                     std::string& error, bool cacheFile)
{
    if (!isRecordedName(name)) {
        error = formatText("(%s) names no file of the folder", name.c_str());
        errno = EINVAL;
        return false;
    }
    Scope scope(*this, owner, false, cacheFile);
    return writeFileWhole(folder_ + "/" + name, Replacing::Own, data, size, error);
}

bool OwnFiles::remove(std::string const& name)
{
    if (!isRecordedName(name))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = provenEntryLocked(name);
    if (it == entries_.end() || ::unlinkat(folderFd_, name.c_str(), 0) != 0)
        return false;
    it->second.written = false;
    it->second.version = ++versions_;
    if (it->second.temporaries.empty()) {
        entries_.erase(it);
        appendLocked("r " + escaped(name));
    }
    return true;
}

std::vector<OwnFiles::Listed> OwnFiles::listed()
{
    std::vector<Listed> list;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loadLocked())
        return list;
    list.reserve(entries_.size());
    for (auto const& entry : entries_) {
        if (entry.second.written)
            list.push_back(Listed{entry.second.owner, entry.first, entry.second.version});
    }
    return list;
}

int OwnFiles::removeLeftovers(std::vector<Listed> const& leftovers, std::string& failure,
                              std::vector<Refused>* refused)
{
    std::lock_guard<std::mutex> sync(syncMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loadLocked())
        return 0;
    int removed = 0;
    std::vector<std::string> dropped;
    for (Listed const& l : leftovers) {
        auto it = entries_.find(l.name);
        if (it == entries_.end() || it->second.version != l.version || !it->second.written)
            continue; // written again since, or gone
        Entry& e = it->second;
        bool running = false;
        for (auto const& t : e.temporaries)
            running = running || t.second;
        if (running)
            continue; // written again now
        struct stat st;
        if (statAt(folderFd_, l.name, st)) {
            // A file that is not as the program wrote it is not the program's any more: it stays,
            // and leaves the record. One that only looks like it is told.
            Proof const proof = proofLocked(l.name, e, fileIdentity(st));
            if (proof == Proof::Refused && refused != nullptr)
                refused->push_back(Refused{l.name, static_cast<unsigned long long>(st.st_size)});
            if (proof == Proof::Proven) {
                if (::unlinkat(folderFd_, l.name.c_str(), 0) == 0) {
                    ++removed;
                } else if (errno != ENOENT) {
                    if (failure.empty())
                        failure = formatText("(%s/%s): %s", folder_.c_str(), l.name.c_str(), std::strerror(errno));
                    continue;
                }
            }
        } else if (errno != ENOENT) {
            continue;
        }
        e.written = false;
        e.version = ++versions_;
    }
    // The temporary files of writes that no longer run (a killed process wrote them).
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        for (auto t = e.temporaries.begin(); t != e.temporaries.end();) {
            if (t->second) {
                ++t; // a write of this process
                continue;
            }
            // A record only names a temporary; the file at that name was never looked at. It is
            // taken for a write's leftover only under a name of the form the program gives its
            // files, which no file of the user's bears (a received record may name any other). A
            // killed run's datum may never have reached the project, so its id need not be held.
            bool const ownName = isOwnForm_ && isOwnForm_(it->first);
            Leftover const left = ownName ? removeLeftoverTemporary(folderFd_, it->first, t->first) : Leftover::Gone;
            if (left == Leftover::Kept) {
                ++t;
                continue;
            }
            removed += left == Leftover::Removed ? 1 : 0;
            t = e.temporaries.erase(t);
        }
        if (!e.written && e.temporaries.empty()) {
            dropped.push_back(it->first);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    if (dropped.empty())
        return removed;
    // Mostly history: the record is written anew with what it holds now.
    if (lines_ + dropped.size() > 3 * entries_.size() + 256) {
        rewriteLocked();
    } else {
        for (auto const& name : dropped)
            appendLocked("r " + escaped(name));
    }
    return removed;
}

void OwnFiles::rewriteLocked()
{
    std::string text = std::string(kHeader) + "\n";
    uint64_t lines = 1;
    for (auto const& entry : entries_) {
        Entry const& e = entry.second;
        for (auto const& t : e.temporaries) {
            text += beginLine(t.first, e.owner, entry.first) + "\n";
            ++lines;
        }
        if (e.written) {
            text += beginLine("-", e.owner, entry.first) + "\n";
            text += writtenLine("-", entry.first, e) + "\n";
            lines += 2;
        }
    }
    WholeWrite how;
    how.mayReplace = [](FileIdentity const&) { return true; };
    how.onlyAsJudged = false;
    how.record = true;
    std::string error;
    PutOutcome const put = writeFileWholeAt(
        folderFd_, kListName, how, [&](int out) { return writeFileData(out, text.data(), text.size()); }, nullptr,
        error);
    if (put != PutOutcome::Written && put != PutOutcome::Replaced)
        return; // appended to as it is
    int fd = ::openat(folderFd_, kListName, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    if (fd < 0) {
        noteProblemLocked(formatText("(%s) cannot be opened: %s", listPath().c_str(), std::strerror(errno)));
        return;
    }
    bytes_ = text.size();
    lines_ = lines;
    synced_ = appended_;
}

} // namespace Kernel
} // namespace Orvex
