// The check a library file passes before the loader opens it, and the reason told when it fails.
// Nothing here may wait: a named pipe, a socket or a device named like a library would hold the
// start-up for good in open() or read(), so the kind of file is asked first (without opening it)
// and the file is opened without blocking. The dynamic loader maps a library's segments as its
// program headers describe them; a file cut short (an interrupted copy) still maps, and the first
// touch of a page beyond its end raises SIGBUS inside the loader, ending the process before any
// error can be told. So the file's ELF header, program headers, section headers and every part
// they point into must lie within the file. A file that is no library of this computer is told
// for what it is (empty, too short, no ELF file, built for another processor) rather than with
// the loader's first complaint about it.

#include "oxpalgorithmmanager.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "oxerror.h"

namespace Orvex {
namespace Kernel {

namespace {

// What to do about a file that is no usable library.
char const* const kRemoveIt = "Remove it from the algorithms folder.";
char const* const kCopyAgain = "Copy the library again, or remove it from the algorithms folder.";
char const* const kOtherBuild = "Install the plug-in built for this computer, or remove it from the algorithms folder.";

// A damaged library's reason, with what to do about it.
std::string damaged(std::string const& what)
{
    return what + ". " + kCopyAgain;
}

// Whether [offset, offset + size) lies within a file of `fileSize` bytes (without overflow).
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// What a file that is not a regular file is, in words.
char const* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// The program's own ELF header, which the linker maps at the start of its image: a library this
// computer can load is of its class, byte order and processor.
extern "C" ElfW(Ehdr) const __ehdr_start __attribute__((visibility("hidden")));

std::string machineName(unsigned machine)
{
    switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86 (32-bit)";
    case EM_AARCH64: return "ARM 64-bit (aarch64)";
    case EM_ARM: return "ARM 32-bit";
    case EM_PPC64: return "PowerPC 64-bit";
    case EM_PPC: return "PowerPC 32-bit";
    case EM_RISCV: return "RISC-V";
    case EM_S390: return "IBM Z";
    default: return formatText("ELF machine %u", machine);
    }
}

// A descriptor closed on every way out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Why a file that does not begin as an ELF file is no library: the start of its bytes tells
// libraries of other systems from anything else.
std::string notElfReason(unsigned char const* head, std::size_t size)
{
    if (size >= 2 && head[0] == 'M' && head[1] == 'Z')
        return formatText("it is a Windows library (DLL), which this computer cannot load. %s", kOtherBuild);
    if (size >= 4) {
        std::uint32_t magic = 0;
        std::memcpy(&magic, head, 4);
        if (magic == 0xfeedfaceu || magic == 0xfeedfacfu || magic == 0xcefaedfeu || magic == 0xcffaedfeu
            || magic == 0xcafebabeu || magic == 0xbebafecau)
            return formatText("it is a macOS library, which this computer cannot load. %s", kOtherBuild);
    }
    return formatText("it is no library (not an ELF shared library, as plug-ins are on this computer). %s",
                      kRemoveIt);
}

} // namespace

bool OxAlgorithmManager::checkLibraryFile(std::string const& path, std::string& reason)
{
    // What lies at the path, without following a link; then, for a link, what it leads to.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        reason = formatText("it cannot be read (%s). %s", std::strerror(errno), kRemoveIt);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(4096, '\0');
        ssize_t const length = ::readlink(path.c_str(), target.data(), target.size() - 1);
        std::string const to = length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : path;
        if (::stat(path.c_str(), &st) != 0) {
            reason = formatText("it is a link to %s, which cannot be reached (%s). Mend or remove the link in the "
                                "algorithms folder.",
                                to.c_str(), std::strerror(errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            reason = formatText("it is a link to %s (%s), not to a library file. Remove the link from the algorithms "
                                "folder.",
                                kindOf(st.st_mode), to.c_str());
            return false;
        }
    } else if (!S_ISREG(st.st_mode)) {
        reason = formatText("it is %s, not a library file. %s", kindOf(st.st_mode), kRemoveIt);
        return false;
    }

    // Opened without waiting, and asked again through the descriptor: the file may have been
    // replaced since.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        reason = formatText("it cannot be read (%s). Let the program read it, or remove it from the algorithms "
                            "folder.",
                            std::strerror(errno));
        return false;
    }
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = formatText("it is %s, not a library file. %s", kindOf(st.st_mode), kRemoveIt);
        return false;
    }
    std::uint64_t const fileSize = static_cast<std::uint64_t>(st.st_size);
    auto read = [&](std::uint64_t offset, void* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t const n = ::pread(file.fd, static_cast<char*>(into) + done, size - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };

    if (fileSize == 0) {
        reason = formatText("it is empty (0 bytes), as an interrupted copy leaves a file. %s", kCopyAgain);
        return false;
    }
    ElfW(Ehdr) header;
    std::memset(&header, 0, sizeof(header));
    std::size_t const headSize = fileSize < sizeof(header) ? static_cast<std::size_t>(fileSize) : sizeof(header);
    if (!read(0, &header, headSize)) {
        reason = formatText("it cannot be read (%s). %s", errno != 0 ? std::strerror(errno) : "read failed",
                            kRemoveIt);
        return false;
    }
    unsigned char const* head = header.e_ident;
    unsigned char const magic[SELFMAG] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3};
    std::size_t const magicSeen = headSize < SELFMAG ? headSize : SELFMAG;
    if (std::memcmp(head, magic, magicSeen) != 0) {
        // Zeros where the header should be: a copy whose content never reached the disk.
        if (std::all_of(head, head + headSize, [](unsigned char byte) { return byte == 0; }))
            reason = damaged(formatText("it begins with zeros instead of a library's header (%llu bytes in all), as "
                                        "an interrupted copy leaves a file",
                                        static_cast<unsigned long long>(fileSize)));
        else
            reason = notElfReason(head, headSize);
        return false;
    }
    if (fileSize < sizeof(header)) {
        reason = formatText("it is too short to be a library (%llu bytes), as an interrupted copy leaves a file. %s",
                            static_cast<unsigned long long>(fileSize), kCopyAgain);
        return false;
    }

    // An ELF file of another computer's kind, or no shared library.
    unsigned char const ownClass = __ehdr_start.e_ident[EI_CLASS];
    if (head[EI_CLASS] != ownClass) {
        reason = formatText("it is a library for %s programs; this program is %s. %s",
                            head[EI_CLASS] == ELFCLASS32 ? "32-bit" : head[EI_CLASS] == ELFCLASS64 ? "64-bit"
                                                                                                 : "other",
                            ownClass == ELFCLASS64 ? "64-bit" : "32-bit", kOtherBuild);
        return false;
    }
    if (head[EI_DATA] != __ehdr_start.e_ident[EI_DATA]) {
        reason = formatText("it is a library for a processor of the other byte order. %s", kOtherBuild);
        return false;
    }
    unsigned const machine = __ehdr_start.e_machine;
    if (header.e_machine != machine) {
        reason = formatText("it is a library for another processor (%s); this computer needs %s. %s",
                            machineName(header.e_machine).c_str(), machineName(machine).c_str(), kOtherBuild);
        return false;
    }
    if (header.e_type != ET_DYN) {
        char const* what = header.e_type == ET_EXEC ? "a program"
                           : header.e_type == ET_REL ? "an object file (.o)"
                           : header.e_type == ET_CORE ? "a core dump"
                                                      : "an ELF file of another kind";
        reason = formatText("it is %s, not a shared library. Build the plug-in as a shared library (as the plug-in "
                            "guide shows), or remove it from the algorithms folder.",
                            what);
        return false;
    }

    // Program headers: the table and every segment's bytes in the file.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr))) {
        reason = damaged("its ELF header describes no usable program headers");
        return false;
    }
    std::uint64_t const tableSize = std::uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
    if (!within(header.e_phoff, tableSize, fileSize)) {
        reason = damaged(formatText("it is incomplete (%llu bytes): its program headers lie beyond its end, as an "
                                    "interrupted copy leaves a file",
                                    static_cast<unsigned long long>(fileSize)));
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!read(header.e_phoff, segments.data(), tableSize)) {
        reason = damaged("its program headers cannot be read");
        return false;
    }
    for (ElfW(Phdr) const& segment : segments) {
        if (segment.p_type == PT_NULL)
            continue;
        if (!within(segment.p_offset, segment.p_filesz, fileSize)) {
            reason = damaged(formatText("it is incomplete (%llu bytes, a segment ends at byte %llu), as an interrupted "
                                        "copy leaves a file",
                                        static_cast<unsigned long long>(fileSize),
                                        static_cast<unsigned long long>(segment.p_offset + segment.p_filesz)));
            return false;
        }
    }

    // A program built as a position-independent executable is of the same ELF type as a library;
    // its dynamic section says which it is.
    for (ElfW(Phdr) const& segment : segments) {
        if (segment.p_type != PT_DYNAMIC)
            continue;
        std::size_t const count = static_cast<std::size_t>(segment.p_filesz / sizeof(ElfW(Dyn)));
        std::vector<ElfW(Dyn)> entries(count < 4096 ? count : 4096);
        if (entries.empty() || !read(segment.p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn))))
            break;
        for (ElfW(Dyn) const& entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE) != 0) {
                reason = "it is a program, not a shared library. Build the plug-in as a shared library (as the "
                         "plug-in guide shows), or remove it from the algorithms folder.";
                return false;
            }
        }
        break;
    }

    // Section headers (optional; when present, the table and every section held in the file).
    if (header.e_shnum != 0 || header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(ElfW(Shdr))) {
            reason = damaged("its ELF header describes no usable section headers");
            return false;
        }
        std::uint64_t const sectionTableSize = std::uint64_t(header.e_shnum) * sizeof(ElfW(Shdr));
        if (!within(header.e_shoff, sectionTableSize, fileSize)) {
            reason = damaged(formatText("it is incomplete (%llu bytes): its section headers lie beyond its end, as an "
                                        "interrupted copy leaves a file",
                                        static_cast<unsigned long long>(fileSize)));
            return false;
        }
        std::vector<ElfW(Shdr)> sections(header.e_shnum);
        if (!sections.empty() && !read(header.e_shoff, sections.data(), sectionTableSize)) {
            reason = damaged("its section headers cannot be read");
            return false;
        }
        for (ElfW(Shdr) const& section : sections) {
            if (section.sh_type == SHT_NULL || section.sh_type == SHT_NOBITS)
                continue;
            if (!within(section.sh_offset, section.sh_size, fileSize)) {
                reason = damaged(formatText("it is incomplete (%llu bytes, a section ends at byte %llu), as an "
                                            "interrupted copy leaves a file",
                                            static_cast<unsigned long long>(fileSize),
                                            static_cast<unsigned long long>(section.sh_offset + section.sh_size)));
                return false;
            }
        }
    }
    return true;
}

} // namespace Kernel
} // namespace Orvex
