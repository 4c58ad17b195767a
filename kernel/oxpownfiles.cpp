#include "oxpownfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "oxerror.h"

namespace Orvex {
namespace Kernel {

char const OwnFiles::kListName[] = "written_files.txt";

namespace {

char const kHeader[] = "# xalmira: the files the program wrote in this folder; it removes no file this does not name";
/// A record larger than this is not one the program wrote.
off_t const kMaxRecordBytes = off_t(256) << 20;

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

OwnFiles* OwnFiles::Scope::recordFor(std::string const& path, std::string& name) const
{
    std::string::size_type const slash = path.rfind('/');
    if (slash == std::string::npos) {
        if (!bareNamesInFolder_)
            return nullptr;
        name = path;
    } else {
        name = path.substr(slash + 1);
        std::string const folder = withoutTrailingSlashes(slash == 0 ? std::string("/") : path.substr(0, slash));
        if (folder != record_.folder_) {
            struct stat a, b;
            if (::stat(folder.c_str(), &a) != 0 || ::stat(record_.folder_.c_str(), &b) != 0 || a.st_dev != b.st_dev
                || a.st_ino != b.st_ino)
                return nullptr;
        }
    }
    if (name.empty() || name == "." || name == ".." || name == kListName)
        return nullptr;
    return &record_;
}

// ---- the record ----------------------------------------------------------------------------------

OwnFiles::OwnFiles(std::string folder) : folder_(withoutTrailingSlashes(std::move(folder))) {}

OwnFiles::~OwnFiles()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string OwnFiles::listPath() const
{
    return folder_ + "/" + kListName;
}

FileIdentity OwnFiles::identityOf(struct stat const& st)
{
    FileIdentity id = fileIdentity(st);
    id.device = 0;
    return id;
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
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true; // made by the first write
        noteProblemLocked(errno == ELOOP
                              ? formatText("(%s) is a link, not the program's record of its files", path.c_str())
                              : formatText("(%s) cannot be read: %s", path.c_str(), std::strerror(errno)));
        return false;
    }
    struct stat st;
    std::string text;
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size <= kMaxRecordBytes;
    if (ours) {
        text.resize(static_cast<std::size_t>(st.st_size));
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
        std::string const header = std::string(kHeader) + "\n";
        ours = text.compare(0, header.size(), header) == 0;
    }
    if (!ours) {
        ::close(fd);
        noteProblemLocked(
            formatText("(%s) is not the program's record of its files; it is left as it is", path.c_str()));
        return false;
    }
    fd_ = fd;
    bytes_ = text.size();
    std::string::size_type start = 0;
    std::string name, owner, suffix;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            break; // an unfinished last line says nothing
        std::vector<std::string> const f = fieldsOf(text.substr(start, end - start));
        start = end + 1;
        ++lines_;
        if (f[0] == "w" && f.size() == 4 && unescaped(f[2], owner) && unescaped(f[3], name)) {
            Entry& e = entries_[name];
            e.owner = owner;
            if (f[1] != "-")
                e.temporaries[f[1]] = false;
            e.version = ++versions_;
        } else if (f[0] == "f" && f.size() == 7 && unescaped(f[6], name)) {
            auto it = entries_.find(name);
            FileIdentity id;
            if (it == entries_.end() || !readNumber(f[2], id.inode) || !readNumber(f[3], id.size)
                || !readNumber(f[4], id.modifiedNs) || !readNumber(f[5], id.changedNs))
                continue;
            it->second.written = true;
            it->second.identity = id;
            it->second.temporaries.erase(f[1]);
            it->second.version = ++versions_;
        } else if (f[0] == "a" && f.size() == 3 && unescaped(f[2], name)) {
            auto it = entries_.find(name);
            if (it != entries_.end())
                it->second.temporaries.erase(f[1]);
        } else if (f[0] == "r" && f.size() == 2 && unescaped(f[1], name)) {
            entries_.erase(name);
        }
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.written && it->second.temporaries.empty())
            it = entries_.erase(it);
        else
            ++it;
    }
    return true;
}

bool OwnFiles::appendLocked(std::string const& line)
{
    if (!loadLocked())
        return false;
    if (fd_ < 0) {
        int fd = ::open(listPath().c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                noteProblemLocked(
                    formatText("(%s) was made by another program; it is left as it is", listPath().c_str()));
            return false;
        }
        std::string const header = std::string(kHeader) + "\n";
        if (!writeFileData(fd, header.data(), header.size())) {
            ::close(fd);
            ::unlink(listPath().c_str());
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
        if (!appendLocked("w " + escaped(suffix) + " " + escaped(owner) + " " + escaped(name)))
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

void OwnFiles::endWrite(std::string const& name, std::string const& suffix, bool put, struct stat const* placed)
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
        e.identity = identityOf(*placed);
        appendLocked(formatText("f %s %llu %llu %lld %lld %s", escaped(suffix).c_str(),
                                static_cast<unsigned long long>(e.identity.inode),
                                static_cast<unsigned long long>(e.identity.size),
                                static_cast<long long>(e.identity.modifiedNs), static_cast<long long>(e.identity.changedNs),
                                escaped(name).c_str()));
        return;
    }
    // A file put in place that cannot be told apart is not the one written before either.
    if (put)
        e.written = false;
    appendLocked("a " + escaped(suffix) + " " + escaped(name));
    if (!e.written && e.temporaries.empty())
        entries_.erase(it);
}

bool OwnFiles::isAsWritten(std::string const& name, FileIdentity there)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loadLocked() || !there.exists())
        return false;
    there.device = 0;
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.written && it->second.identity == there;
}

bool OwnFiles::holds(std::string const& name)
{
    struct stat st;
    return name.find('/') == std::string::npos && ::lstat((folder_ + "/" + name).c_str(), &st) == 0
           && isAsWritten(name, fileIdentity(st));
}

bool OwnFiles::write(std::string const& owner, std::string const& name, void const* data, std::size_t size,
                     std::string& error, bool cacheFile)
{
    if (name.empty() || name.find('/') != std::string::npos) {
        error = formatText("(%s) names no file of the folder", name.c_str());
        errno = EINVAL;
        return false;
    }
    Scope scope(*this, owner, false, cacheFile);
    return writeFileWhole(folder_ + "/" + name, Replacing::Own, data, size, error);
}

bool OwnFiles::remove(std::string const& name)
{
    if (name.find('/') != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loadLocked())
        return false;
    auto it = entries_.find(name);
    if (it == entries_.end() || !it->second.written)
        return false;
    std::string const path = folder_ + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(identityOf(st) == it->second.identity)
        || ::unlink(path.c_str()) != 0)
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

int OwnFiles::removeLeftovers(std::vector<Listed> const& leftovers, std::string& failure)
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
        std::string const path = folder_ + "/" + l.name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            // A file that is not as the program wrote it is not the program's any more: it stays,
            // and leaves the record.
            if (S_ISREG(st.st_mode) && identityOf(st) == e.identity) {
                if (::unlink(path.c_str()) == 0) {
                    ++removed;
                } else if (errno != ENOENT) {
                    if (failure.empty())
                        failure = formatText("(%s): %s", path.c_str(), std::strerror(errno));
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
            Leftover const left = removeLeftoverTemporary(folder_ + "/" + it->first, t->first);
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
        std::string const name = escaped(entry.first);
        std::string const owner = escaped(e.owner);
        for (auto const& t : e.temporaries) {
            text += "w " + escaped(t.first) + " " + owner + " " + name + "\n";
            ++lines;
        }
        if (e.written) {
            text += "w - " + owner + " " + name + "\n";
            text += formatText("f - %llu %llu %lld %lld ", static_cast<unsigned long long>(e.identity.inode),
                               static_cast<unsigned long long>(e.identity.size),
                               static_cast<long long>(e.identity.modifiedNs), static_cast<long long>(e.identity.changedNs))
                    + name + "\n";
            lines += 2;
        }
    }
    std::string error;
    if (!writeFileWhole(listPath(), Replacing::Any, text.data(), text.size(), error))
        return; // appended to as it is
    int fd = ::open(listPath().c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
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
