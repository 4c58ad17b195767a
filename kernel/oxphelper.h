#ifndef ORVEX_OXPHELPER_H
#define ORVEX_OXPHELPER_H

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvex {
namespace Kernel {

/// The kernel's small shared routines: object ids, path and file-name handling, folder creation
/// and listing, key lists, character-class tests and a message formatter. All static.
class OxHelper {
public:
    /// Seeds the process's pseudo-random generator with the current time.
    OxHelper();

    /// True when every character is an ASCII letter or digit (true for the empty string).
    static bool isAlphaNumeric(std::string const& s);
    /// True when every character is a digit 0-9 (true for the empty string).
    static bool isNumeric(std::string const& s);
    /// `text` without the white space (" \t\r\n") around it.
    static std::string trimmed(std::string const& text);
    /// True when `text` reads whole as a finite number (into `value`), as parameter values are
    /// read: "12", "12.0" and "1.5e3" are numbers; white space around it is not allowed.
    static bool readNumber(std::string const& text, double& value);
    /// `value` as the shortest text of at least `leastDigits` significant digits (default stream
    /// notation otherwise) that an input stream reads back as the same number: 2.5 gives "2.5",
    /// 1000.0 / 3 gives "333.3333333333333". A value that `leastDigits` digits already give
    /// exactly looks as it does with that stream precision.
    static std::string numberText(double value, int leastDigits = 6);
    static std::string numberText(float value, int leastDigits = 6);
    /// True when `text` is the stored text of a value that does not exist: it reads whole as NaN
    /// ("nan", "-nan", "NaN").
    static bool isNoValueText(std::string const& text);
    /// True when `text` is the stored text of an infinite value, which numberText writes as "inf"
    /// or "-inf": it reads whole as an infinity (any case, "infinity" too), put into `value`. A
    /// finite number too large for a double is not one.
    static bool readInfinity(std::string const& text, double& value);
    /// The text the user reads for a stored value, in the value table, the CSV export and the
    /// single view: a number at 10 significant digits (a stream's default notation at precision
    /// 10), the same whatever text of it was stored ("8.999999999999998" and "9" give "9",
    /// "1.0000000000000001e-07" gives "1e-07", "333.3333333333333" gives "333.3333333"), an
    /// infinite value "inf" or "-inf". A value that does not exist ("nan") and a text that is no
    /// decimal number (a plug-in's own text) stay as they stand.
    static std::string valueText(std::string const& stored);
    /// `value` at 10 significant digits, as valueText shows a stored number; NaN gives "nan".
    static std::string valueText(double value);
    /// True when the texts are equal but for the case of ASCII letters.
    static bool sameWithoutCase(std::string const& a, std::string const& b);
    /// True when `id` can be part of a data file name without leading out of its folder: 1 to
    /// 200 bytes, neither "." nor "..", and no '/', '\\' or NUL. Ids read from a project file are
    /// checked with it.
    static bool isValidObjectId(std::string const& id);

    /// A new char[4096] holding the formatted text (cut at 4095 characters). The caller owns it
    /// and frees it with delete[]. Plug-ins throw such texts.
    static char* formatMsg(char const* format, ...) __attribute__((format(printf, 1, 2)));
    /// formatMsg with the arguments as a va_list.
    static char* vformatMsg(char const* format, va_list args);

    /// The keys with `separator` between neighbours; an empty list gives the empty string.
    static std::string combineKeys(std::list<std::string> const& keys, char separator);
    static std::string combineKeys(std::set<std::string> const& keys, char separator);

    /// True when `s` ends with `suffix` (always for an empty suffix, never for a longer one).
    static bool strEndsWith(std::string const& s, std::string const& suffix);

    /// The text after the last '.', or empty when there is none or it belongs to a folder name.
    static std::string extractFileExt(std::string const& path);

    /// prefix + "_" + six base-36 digits of the time + three base-36 digits of a running counter.
    /// Every id made comes after (its generated part sorts after) every id made or reserved
    /// before in this program: when the clock stands still, goes back, or the counter wraps within
    /// one second, it is the next one after the last, its time digits running ahead of the clock.
    /// Past the last id of the range ("zzzzzzzzz": a project that holds it, a clock near its end),
    /// each is the lowest id that no id made or reserved in this program holds, below the first
    /// made; none ever repeats one (OxError when none is left). Thread-safe.
    static std::string generateObjectId(std::string const& prefix);
    /// Ids made from now on come after `id` (ids of another form change nothing). A project
    /// reserves every id it holds when it is opened, so that no new id repeats one of them,
    /// whoever made them and whatever the clock says.
    static void reserveObjectIds(std::string const& id);
    /// For tests: the clock the time digits are read from (nullptr: the system's)...
    static void setIdClock(std::time_t (*clock)());
    /// ...and the ids of a program that has just started (no id made or reserved yet).
    static void restartObjectIds();
    /// The generated part of an id as generateObjectId makes it (the nine digits after the last
    /// "_"), or "" for any other id. Of two ids, the one made first has the smaller part (but past
    /// the end of the range: see generateObjectId).
    static std::string generatedIdPart(std::string const& id);

    /// Cuts `s` at every character of `delimiters` and appends the pieces to `pieces`.
    static void tokenize(std::string const& s, std::vector<std::string>& pieces,
                         std::string const& delimiters, bool skipEmpty);

    static std::set<std::string> listToSet(std::list<std::string> const& keys);
    static std::list<std::string> setToList(std::set<std::string> const& keys);

    /// Backslashes become '/', runs of slashes collapse, one trailing '/' is dropped.
    static std::string formatPath(std::string const& path);
    /// The part of formatPath(path) after its last '/' (the whole path when there is none).
    static std::string extractFileName(std::string const& path);
    /// How the program names an image to the user among the images of `images` (the project's
    /// families): its folder's part (imageFolderLabels), "/" and its file name: "plate1/a.jpg"
    /// while no other folder of photographs is named plate1, "exp1/plate1/a.jpg" and
    /// "exp2/plate1/b.jpg" beside each other. Every image of a folder has the same folder part,
    /// whatever its file name; the file name alone when the path has no folder. `path` need not
    /// be in `images` (its folder is told apart from theirs too).
    static std::string imageLabel(std::string const& path, std::list<std::string> const& images);
    /// imageLabel of every image of `images`, at once, keyed by the path as given.
    static std::map<std::string, std::string> imageLabels(std::list<std::string> const& images);
    /// The folder part of every image's label, keyed by the path as given: the shortest ending of
    /// the path of the folder holding it ("plate1", "exp1/plate1", ...) that no other folder
    /// holding an image of `images` shares; at least the folder's own name, and its whole path
    /// (without the leading '/') when every ending is another folder's too ("/p" beside "/q/p").
    /// Empty for an image with no folder. Backslashes separate folders as slashes do; doubled
    /// separators are passed over. Two folders never get the same part.
    static std::map<std::string, std::string> imageFolderLabels(std::list<std::string> const& images);
    /// The part of formatPath(path) before its last '/' ("." when there is none).
    static std::string extractPath(std::string const& path);
    /// `path` made absolute against the current working directory (leading "./" dropped, "." is
    /// the working directory itself); an absolute or empty path is returned unchanged. The kernel
    /// moves the working directory into the open project's folder, so paths that must keep their
    /// meaning are made absolute first.
    static std::string absolutePath(std::string const& path);
    /// The last count+1 folder names of the path's folder, joined by '/' (count < 0 counts as 0).
    static std::string extractSubPath(std::string const& path, int count);

    /// Creates the folder that holds `path` (or the folder `path` itself when it holds no '/'),
    /// one level, mode 0770. Failures are ignored.
    static void ensureFolderExists(std::string const& path);

    /// Cuts `text` at every separator, keeping empty pieces; a null text gives an empty list.
    static std::list<std::string> splitKeys(char const* text, char separator);

    /// The files of `folder` (folder + "/" + name), in directory order; with `recursive`, the
    /// files of each subfolder are merged in where the subfolder is met (paths below the first
    /// level carry a doubled slash: folder/sub//file). A folder that cannot be opened gives an
    /// empty list. Symbolic links are listed as files. With `folders`, every folder met is added
    /// to it, spelled as its files are, in the order met.
    static std::list<std::string> enumerateFiles(std::string const& folder, bool recursive,
                                                 std::list<std::string>* folders = nullptr);

    /// True when `path` names something that exists and is not a regular file (a folder, named
    /// pipe, device or socket), also through symbolic links. Reading such a thing as a file may
    /// block or never end.
    static bool isSpecialFile(std::string const& path);

private:
    static std::atomic<int> uniqueIdCounter;
};

} // namespace Kernel
} // namespace Orvex

#endif
