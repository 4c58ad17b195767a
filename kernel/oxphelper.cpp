#include "oxphelper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <limits>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "oxerror.h"

namespace Orvex {
namespace Kernel {

std::atomic<int> OxHelper::uniqueIdCounter(0);

namespace {

char const kIdAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

/// Ids hold six digits of time and three of counter: as a number, time * kCounterRange + counter.
constexpr unsigned long long kCounterRange = 46656ull;      // 36^3
constexpr unsigned long long kTimeRange = 2176782336ull;    // 36^6
constexpr unsigned long long kIdRange = kTimeRange * kCounterRange;

/// The generated part of the last id made or reserved, as a number: every id made after it is
/// greater. Under idMutex.
std::mutex idMutex;
unsigned long long lastIdKey = 0;
bool anyIdKey = false;
/// The first id made (every id made until the ids reach the end of their range is at or above it);
/// kIdRange while none was.
unsigned long long firstMadeKey = kIdRange;
/// Every id reserved, as a number; sorted and without repeats up to reservedSorted.
std::vector<unsigned long long> reservedKeys;
std::size_t reservedSorted = 0;
/// Past the end of the range, ids are taken from below, upwards from here.
unsigned long long nextLowKey = 0;
std::atomic<std::time_t (*)()> idClock{nullptr};

void sortReservedKeysLocked()
{
    std::sort(reservedKeys.begin(), reservedKeys.end());
    reservedKeys.erase(std::unique(reservedKeys.begin(), reservedKeys.end()), reservedKeys.end());
    reservedSorted = reservedKeys.size();
}

/// Past the end of the range: the lowest id from nextLowKey on that is neither reserved nor at or
/// above the first id made (those may have been made). Under idMutex.
unsigned long long lowKeyLocked()
{
    if (reservedSorted != reservedKeys.size())
        sortReservedKeysLocked();
    unsigned long long key = nextLowKey;
    for (auto it = std::lower_bound(reservedKeys.begin(), reservedKeys.end(), key);
         it != reservedKeys.end() && *it == key; ++it)
        ++key;
    if (key >= firstMadeKey)
        throw OxError("No new id can be made: every id of the range is held by the project or was made before");
    nextLowKey = key + 1;
    return key;
}

/// The number that the nine digits of a generated part stand for.
unsigned long long idKey(std::string const& part)
{
    unsigned long long key = 0;
    for (char c : part)
        key = key * 36 + static_cast<unsigned long long>(std::strchr(kIdAlphabet, c) - kIdAlphabet);
    return key;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

typedef std::list<std::string> PathList;

/// The result of a folder listing under construction, with the running maxima of its entries
/// (each entry greater than every entry before it), keyed by their text. The first entry of the
/// result greater than a given text is always one of these, so the position where a merge starts
/// is found by a search in this table instead of a walk over the result.
class Listing {
public:
    void append(std::string text)
    {
        entries_.push_back(std::move(text));
        PathList::iterator last = std::prev(entries_.end());
        if (records_.empty() || std::prev(records_.end())->first < std::string_view(*last))
            records_.emplace(std::string_view(*last), last);
    }

    /// Ordered merge of `sub` into the entries: walking the entries from the start, every leading
    /// entry of `sub` that is less than the current entry is moved in front of it; what is left
    /// is appended at the end.
    void merge(PathList&& sub)
    {
        if (sub.empty())
            return;
        // The walk passes every entry that is not greater than sub's first entry, so it starts at
        // the first entry greater than it: the first running maximum greater than it.
        auto rec = records_.upper_bound(std::string_view(sub.front()));
        PathList::iterator at = rec == records_.end() ? entries_.end() : rec->second;
        PathList::iterator blockEnd = at;
        PathList::iterator firstInserted = sub.begin(); // stays valid when spliced
        bool oneBlock = true;

        while (!sub.empty()) {
            while (at != entries_.end() && !(sub.front() < *at)) {
                ++at;
                oneBlock = false;
            }
            entries_.splice(at, sub, sub.begin());
        }

        if (!oneBlock) {
            rebuildRecords();
            return;
        }
        // Every entry of sub went in front of the same entry (the usual case: a subfolder's paths
        // share a prefix that no entry of the parent listing has, so they all compare alike with
        // each parent entry). The entries after the block stay running maxima (each is greater
        // than the whole block); the new ones come from the block itself.
        std::string_view runningMax;
        bool haveMax = false;
        if (rec != records_.begin()) {
            runningMax = std::prev(rec)->first;
            haveMax = true;
        }
        for (PathList::iterator it = firstInserted; it != blockEnd; ++it) {
            std::string_view v(*it);
            if (!haveMax || runningMax < v) {
                records_.emplace_hint(rec, v, it);
                runningMax = v;
                haveMax = true;
            }
        }
    }

    PathList take() { return std::move(entries_); }

private:
    void rebuildRecords()
    {
        records_.clear();
        for (PathList::iterator it = entries_.begin(); it != entries_.end(); ++it) {
            if (records_.empty() || std::prev(records_.end())->first < std::string_view(*it))
                records_.emplace_hint(records_.end(), std::string_view(*it), it);
        }
    }

    PathList entries_;
    std::map<std::string_view, PathList::iterator> records_;
};

PathList listFolder(std::string const& folder, bool recursive, PathList* folders)
{
    std::string base = folder + "/";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr)
        return PathList();

    Listing result;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // The file system does not report types: ask without following links.
            struct stat st;
            if (lstat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                isFolder = true;
        }
        if (!isFolder) {
            result.append(base + name);
            continue;
        }
        if (folders != nullptr)
            folders->push_back(base + name);
        if (recursive)
            result.merge(listFolder(base + name + "/", true, folders));
    }
    closedir(dir);
    return result.take();
}

} // namespace

OxHelper::OxHelper()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

bool OxHelper::isAlphaNumeric(std::string const& s)
{
    for (char c : s) {
        if (!isAsciiDigit(c) && !isAsciiLetter(c))
            return false;
    }
    return true;
}

bool OxHelper::isNumeric(std::string const& s)
{
    for (char c : s) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

std::string OxHelper::trimmed(std::string const& text)
{
    std::string::size_type const b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

bool OxHelper::readNumber(std::string const& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

namespace {

template <typename T>
std::string shortestText(T value, int leastDigits)
{
    int const most = std::numeric_limits<T>::max_digits10;
    std::string text;
    for (int digits = std::min(std::max(leastDigits, 1), most); digits <= most; ++digits) {
        std::ostringstream out;
        out.precision(digits);
        out << value;
        text = out.str();
        std::istringstream in(text);
        T back{};
        // Infinities and NaN read back as nothing: their text is the stream's at any precision.
        if (!std::isfinite(value) || ((in >> back) && back == value))
            break;
    }
    return text;
}

} // namespace

std::string OxHelper::numberText(double value, int leastDigits)
{
    return shortestText(value, leastDigits);
}

std::string OxHelper::numberText(float value, int leastDigits)
{
    return shortestText(value, leastDigits);
}

bool OxHelper::isNoValueText(std::string const& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    double const value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isnan(value);
}

bool OxHelper::readInfinity(std::string const& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    double const read = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !std::isinf(read) || errno == ERANGE)
        return false;
    value = read;
    return true;
}

std::string OxHelper::valueText(std::string const& stored)
{
    // Only decimal texts: strtod would also read a hexadecimal one ("0x1A"), which is a text.
    if (stored.empty() || std::isspace(static_cast<unsigned char>(stored[0])) ||
        stored.find_first_of("xX") != std::string::npos)
        return stored;
    char* end = nullptr;
    double const value = std::strtod(stored.c_str(), &end);
    if (end == nullptr || *end != '\0' || std::isnan(value))
        return stored;
    return valueText(value);
}

std::string OxHelper::valueText(double value)
{
    if (std::isnan(value))
        return "nan";
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(10);
    out << value;
    return out.str();
}

bool OxHelper::sameWithoutCase(std::string const& a, std::string const& b)
{
    if (a.size() != b.size())
        return false;
    for (std::string::size_type i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool OxHelper::isValidObjectId(std::string const& id)
{
    if (id.empty() || id.size() > 200 || id == "." || id == "..")
        return false;
    // Backslashes count as separators too: paths are formatted with them turned into '/'.
    return id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

char* OxHelper::vformatMsg(char const* format, va_list args)
{
    char* text = new char[4096];
    if (std::vsnprintf(text, 4096, format ? format : "", args) < 0)
        text[0] = '\0';
    return text;
}

char* OxHelper::formatMsg(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = vformatMsg(format, args);
    va_end(args);
    return text;
}

namespace {

template <typename Keys>
std::string joinKeys(Keys const& keys, char separator)
{
    std::string result;
    bool first = true;
    for (std::string const& key : keys) {
        if (!first)
            result += separator;
        result += key;
        first = false;
    }
    return result;
}

} // namespace

std::string OxHelper::combineKeys(std::list<std::string> const& keys, char separator)
{
    return joinKeys(keys, separator);
}

std::string OxHelper::combineKeys(std::set<std::string> const& keys, char separator)
{
    return joinKeys(keys, separator);
}

bool OxHelper::strEndsWith(std::string const& s, std::string const& suffix)
{
    if (suffix.size() > s.size())
        return false;
    return s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string OxHelper::extractFileExt(std::string const& path)
{
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = path.substr(dot + 1);
    if (ext.find('/') != std::string::npos || ext.find('\\') != std::string::npos)
        return std::string();
    return ext;
}

std::string OxHelper::generateObjectId(std::string const& prefix)
{
    std::time_t (*clock)() = idClock.load();
    std::time_t const now = clock != nullptr ? clock() : std::time(nullptr);
    unsigned long long const t = static_cast<unsigned long long>(now) % kTimeRange;
    unsigned long long key;
    {
        std::lock_guard<std::mutex> lock(idMutex);
        // The counter wraps through the int range; its last three base-36 digits are used.
        unsigned const c = static_cast<unsigned>(uniqueIdCounter.fetch_add(1) + 1u) % kCounterRange;
        key = t * kCounterRange + c;
        // Never at or below an id made or reserved before (the clock set back, a counter that
        // wrapped within one second, a project that holds ids of this very second): the next one
        // after it, the time digits running ahead of the clock where need be.
        if (anyIdKey && key <= lastIdKey)
            key = lastIdKey + 1;
        if (key >= kIdRange) {
            // Nothing comes after the last id of the range (a project that holds one, a clock
            // near its end): an id from below that nothing holds, never one made or reserved.
            // The last id stays the range's last, so every later id comes from below too.
            key = lowKeyLocked();
        } else {
            lastIdKey = key;
            anyIdKey = true;
            if (firstMadeKey == kIdRange)
                firstMadeKey = key;
        }
    }
    char field[10];
    for (int i = 8; i >= 0; --i) {
        field[i] = kIdAlphabet[key % 36];
        key /= 36;
    }
    field[9] = '\0';
    return prefix + "_" + field;
}

void OxHelper::reserveObjectIds(std::string const& id)
{
    std::string const part = generatedIdPart(id);
    if (part.empty())
        return;
    unsigned long long const key = idKey(part);
    std::lock_guard<std::mutex> lock(idMutex);
    if (!anyIdKey || key > lastIdKey)
        lastIdKey = key;
    anyIdKey = true;
    // Kept for the end of the range; a project opened again reserves its ids again.
    reservedKeys.push_back(key);
    if (reservedKeys.size() > 2 * reservedSorted + 4096)
        sortReservedKeysLocked();
}

void OxHelper::setIdClock(std::time_t (*clock)())
{
    idClock = clock;
}

void OxHelper::restartObjectIds()
{
    std::lock_guard<std::mutex> lock(idMutex);
    uniqueIdCounter = 0;
    lastIdKey = 0;
    anyIdKey = false;
    firstMadeKey = kIdRange;
    reservedKeys.clear();
    reservedSorted = 0;
    nextLowKey = 0;
}

std::string OxHelper::generatedIdPart(std::string const& id)
{
    if (id.size() < 11 || id[id.size() - 10] != '_')
        return std::string();
    for (std::size_t i = id.size() - 9; i < id.size(); ++i)
        if (std::strchr(kIdAlphabet, id[i]) == nullptr || id[i] == '\0')
            return std::string();
    return id.substr(id.size() - 9);
}

void OxHelper::tokenize(std::string const& s, std::vector<std::string>& pieces,
                        std::string const& delimiters, bool skipEmpty)
{
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type cut = s.find_first_of(delimiters, start);
        std::string piece = s.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        if (!skipEmpty || !piece.empty())
            pieces.push_back(piece);
        if (cut == std::string::npos)
            break;
        start = cut + 1;
    }
}

std::set<std::string> OxHelper::listToSet(std::list<std::string> const& keys)
{
    return std::set<std::string>(keys.begin(), keys.end());
}

std::list<std::string> OxHelper::setToList(std::set<std::string> const& keys)
{
    return std::list<std::string>(keys.begin(), keys.end());
}

std::string OxHelper::absolutePath(std::string const& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    std::string rel = path;
    while (rel.compare(0, 2, "./") == 0)
        rel.erase(0, 2);
    if (rel.empty() || rel == ".")
        return std::string(cwd);
    return std::string(cwd) + "/" + rel;
}

std::string OxHelper::formatPath(std::string const& path)
{
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    if (!result.empty() && result.back() == '/')
        result.erase(result.size() - 1);
    return result;
}

std::map<std::string, std::string> OxHelper::imageFolderLabels(std::list<std::string> const& images)
{
    // Each image's folders, outermost first (its file name dropped), and each folder once.
    std::map<std::string, std::vector<std::string>> folderOf;
    std::map<std::vector<std::string>, std::string> parts;
    for (std::string const& path : images) {
        if (folderOf.count(path) != 0)
            continue;
        std::vector<std::string> names;
        tokenize(path, names, "/\\", true);
        if (!names.empty())
            names.pop_back();
        parts.emplace(names, std::string());
        folderOf.emplace(path, std::move(names));
    }
    // How many folders end with each run of last names ("plate1", "exp1/plate1", ...).
    auto ending = [](std::vector<std::string> const& names, size_t count) {
        std::string text;
        for (size_t i = names.size() - count; i < names.size(); ++i)
            text += (text.empty() ? "" : "/") + names[i];
        return text;
    };
    std::map<std::string, size_t> sharing;
    for (auto const& folder : parts)
        for (size_t count = 1; count <= folder.first.size(); ++count)
            ++sharing[ending(folder.first, count)];
    // The shortest ending that no other folder has; the whole path when each is another's too.
    for (auto& folder : parts) {
        size_t const depth = folder.first.size();
        size_t count = 1;
        while (count < depth && sharing[ending(folder.first, count)] > 1)
            ++count;
        folder.second = depth == 0 ? std::string() : ending(folder.first, count);
    }
    std::map<std::string, std::string> labels;
    for (auto const& image : folderOf)
        labels.emplace(image.first, parts[image.second]);
    return labels;
}

std::map<std::string, std::string> OxHelper::imageLabels(std::list<std::string> const& images)
{
    std::map<std::string, std::string> labels = imageFolderLabels(images);
    for (auto& label : labels) {
        std::vector<std::string> names;
        tokenize(label.first, names, "/\\", true);
        std::string const file = names.empty() ? std::string() : names.back();
        label.second = label.second.empty() ? file : label.second + "/" + file;
    }
    return labels;
}

std::string OxHelper::imageLabel(std::string const& path, std::list<std::string> const& images)
{
    std::list<std::string> among = images;
    among.push_back(path);
    return imageLabels(among)[path];
}

std::string OxHelper::extractFileName(std::string const& path)
{
    std::string p = formatPath(path);
    std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos)
        return p;
    return p.substr(slash + 1);
}

std::string OxHelper::extractPath(std::string const& path)
{
    std::string p = formatPath(path);
    std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return p.substr(0, slash);
}

std::string OxHelper::extractSubPath(std::string const& path, int count)
{
    if (count < 0)
        count = 0;
    std::string folder = extractPath("/" + path);
    std::string::size_type stop = std::string::npos;
    std::string::size_type searchEnd = folder.size();
    for (int step = 0; step <= count && searchEnd > 0; ++step) {
        std::string::size_type slash = folder.rfind('/', searchEnd - 1);
        if (slash == std::string::npos)
            break;
        stop = slash;
        searchEnd = slash;
    }
    if (stop == std::string::npos)
        return std::string();
    return folder.substr(stop + 1);
}

void OxHelper::ensureFolderExists(std::string const& path)
{
    std::string folder;
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos)
        folder = path.substr(0, slash);
    else
        folder = formatPath(path);
    if (folder.empty())
        return;
    mkdir(folder.c_str(), 0770);
}

std::list<std::string> OxHelper::splitKeys(char const* text, char separator)
{
    std::list<std::string> result;
    if (text == nullptr)
        return result;
    char const* start = text;
    for (char const* p = text;; ++p) {
        if (*p == separator || *p == '\0') {
            result.emplace_back(start, p);
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    return result;
}

std::list<std::string> OxHelper::enumerateFiles(std::string const& folder, bool recursive,
                                                std::list<std::string>* folders)
{
    return listFolder(folder, recursive, folders);
}

bool OxHelper::isSpecialFile(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

} // namespace Kernel
} // namespace Orvex
