// Zun2List.cpp - see Zun2List.h.
#define _FILE_OFFSET_BITS 64

#include "cli/Zun2List.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/Units.h"
#include "files/FileIdentity.h"
#include "members/Members.h"
#include "streams/RandomAccess.h"

namespace zundle2 {
namespace {

struct Listing {
    MemberListing members;
    uint64_t size = 0;  // the file's size
};

bool readListing(const std::string& name, Listing* l, std::string* why) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    const FileId id = idOf(f);
    l->size = id.size;
    // This value stands for anything that is not a regular file or is shorter than
    // kPlainMemberMinimum; such files are not searched for members.
    Status status = Status::notCompressed;
    if (id.regular && id.size >= kPlainMemberMinimum) {
        // Reads through `f`, so its block ends before the file is closed.
        SeekingFileAccess in(f);
        status = listMembers(in, &l->members);
    }
    std::fclose(f);
    // A cut or damaged header is not a file that can be listed.
    if (status == Status::readError) {
        *why = describe(status);
        return false;
    }
    // Failures other than a read error share one message, and so does a search that succeeds but
    // finds no member.
    if (status != Status::ok || l->members.members == 0) {
        *why = describe(Status::notCompressed);
        return false;
    }
    return true;
}

// The ratio is packed size over plain size, so 250 bytes holding 1000 show "25.00%", and a plain
// size of 0 shows "---".
void printRow(uint64_t members, uint64_t packed, uint64_t plain, const char* name) {
    std::printf("%7llu  %12s  %14s  %7s  %s\n", (unsigned long long)members,
                humanSize(packed).c_str(), humanSize(plain).c_str(), percent(packed, plain).c_str(),
                name);
}

}  // namespace

void listFiles(const std::vector<std::string>& files, Zun2Outcome& outcome) {
    std::printf("%7s  %12s  %14s  %7s  %s\n", "Members", "Compressed", "Uncompressed", "Ratio",
                "Filename");
    uint64_t totalIn = 0, totalOut = 0, totalMembers = 0;
    int count = 0;
    for (const std::string& name : files) {
        // A name that fails is reported through `outcome` and skipped; the names after it are
        // still listed.
        if (name == "-") {
            outcome.fail(name, "--list does not work on standard input");
            continue;
        }
        Listing l;
        std::string why;
        if (!readListing(name, &l, &why)) {
            outcome.fail(name, why);
            continue;
        }
        printRow(l.members.members, l.size, l.members.length, name.c_str());
        // totalIn adds up uncompressed lengths and totalOut file sizes, which is why the totals
        // row passes totalOut first.
        totalIn += l.members.length;
        totalOut += l.size;
        totalMembers += l.members.members;
        ++count;
    }
    // Only listed files count, so two names of which one failed get no totals row. The ratio comes
    // from the summed sizes and is not a mean of the rows' ratios.
    if (count > 1) printRow(totalMembers, totalOut, totalIn, "(totals)");
}

}  // namespace zundle2
