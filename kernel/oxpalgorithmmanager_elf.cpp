// The check a library file passes before the loader opens it. The dynamic loader maps a library's
// segments as its program headers describe them; a file cut short (an interrupted copy) still
// maps, and the first touch of a page beyond its end raises SIGBUS inside the loader, ending the
// process before any error can be told. So the file's ELF header, program headers, section headers
// and every part they point into must lie within the file.

#include "oxpalgorithmmanager.h"

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "oxerror.h"

namespace Orvex {
namespace Kernel {

namespace {

// Whether [offset, offset + size) lies within a file of `fileSize` bytes (without overflow).
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

bool OxAlgorithmManager::checkLibraryFile(std::string const& path, std::string& reason)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return true; // the loader tells why it cannot open it
    std::streamoff const end = file.tellg();
    if (end < 0)
        return true;
    std::uint64_t const fileSize = static_cast<std::uint64_t>(end);
    auto read = [&](std::uint64_t offset, void* into, std::size_t size) {
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
        return static_cast<bool>(file);
    };

    // A file that is no ELF file of this computer's kind at all is left to the loader, which
    // reads its header without mapping anything and refuses it with its own text.
    ElfW(Ehdr) header;
    if (fileSize < sizeof(header) || !read(0, &header, sizeof(header)) || header.e_ident[EI_MAG0] != ELFMAG0
        || header.e_ident[EI_MAG1] != ELFMAG1 || header.e_ident[EI_MAG2] != ELFMAG2
        || header.e_ident[EI_MAG3] != ELFMAG3)
        return true;
    unsigned char const ownClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    unsigned char const ownOrder = ELFDATA2LSB;
#else
    unsigned char const ownOrder = ELFDATA2MSB;
#endif
    if (header.e_ident[EI_CLASS] != ownClass || header.e_ident[EI_DATA] != ownOrder || header.e_type != ET_DYN)
        return true;

    // Program headers: the table and every segment's bytes in the file.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr))) {
        reason = "its ELF header describes no usable program headers";
        return false;
    }
    std::uint64_t const tableSize = std::uint64_t(header.e_phnum) * sizeof(ElfW(Phdr));
    if (!within(header.e_phoff, tableSize, fileSize)) {
        reason = formatText("it is incomplete (%llu bytes): its program headers lie beyond its end, as an "
                            "interrupted copy leaves a file",
                            static_cast<unsigned long long>(fileSize));
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!read(header.e_phoff, segments.data(), tableSize)) {
        reason = "its program headers cannot be read";
        return false;
    }
    for (ElfW(Phdr) const& segment : segments) {
        if (segment.p_type == PT_NULL)
            continue;
        if (!within(segment.p_offset, segment.p_filesz, fileSize)) {
            reason = formatText("it is incomplete (%llu bytes, a segment ends at byte %llu), as an interrupted "
                                "copy leaves a file",
                                static_cast<unsigned long long>(fileSize),
                                static_cast<unsigned long long>(segment.p_offset + segment.p_filesz));
            return false;
        }
    }

    // Section headers (optional; when present, the table and every section held in the file).
    if (header.e_shnum != 0 || header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(ElfW(Shdr))) {
            reason = "its ELF header describes no usable section headers";
            return false;
        }
        std::uint64_t const sectionTableSize = std::uint64_t(header.e_shnum) * sizeof(ElfW(Shdr));
        if (!within(header.e_shoff, sectionTableSize, fileSize)) {
            reason = formatText("it is incomplete (%llu bytes): its section headers lie beyond its end, as an "
                                "interrupted copy leaves a file",
                                static_cast<unsigned long long>(fileSize));
            return false;
        }
        std::vector<ElfW(Shdr)> sections(header.e_shnum);
        if (!sections.empty() && !read(header.e_shoff, sections.data(), sectionTableSize)) {
            reason = "its section headers cannot be read";
            return false;
        }
        for (ElfW(Shdr) const& section : sections) {
            if (section.sh_type == SHT_NULL || section.sh_type == SHT_NOBITS)
                continue;
            if (!within(section.sh_offset, section.sh_size, fileSize)) {
                reason = formatText("it is incomplete (%llu bytes, a section ends at byte %llu), as an "
                                    "interrupted copy leaves a file",
                                    static_cast<unsigned long long>(fileSize),
                                    static_cast<unsigned long long>(section.sh_offset + section.sh_size));
                return false;
            }
        }
    }
    return true;
}

} // namespace Kernel
} // namespace Orvex
