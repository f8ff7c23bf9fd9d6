// TableFaulter.h - faults the model's large tables in on helper threads at
// the start of a long run, so that the coder does not wait for every page.
//
// The first touch of a page of a fresh mapping costs the time the system takes
// to find a page and zero it. A run with dense tables touches nearly all of
// them within its first kilobytes, so on one thread that time falls on the
// coder's path: on a virtual machine whose host takes back memory left free
// for a few seconds, 430 ms for the 111 MiB that a long run touches, more
// than the coding of a 100 KB file takes. Helpers share that work out.
//
// Two ways of faulting a page in:
//   populate  madvise(MADV_POPULATE_WRITE) (Linux 5.14 and later). The system
//             maps a zeroed page where none is mapped and leaves a mapped page
//             alone; no byte is read or written. The helpers therefore run
//             beside the coder: whatever it has written stays, and whatever it
//             reads is the page's zero or its own data.
//   touch     a write of an unchanged byte per page (an atomic add of 0).
//             Beside the coder this would be a data race, so the caller takes
//             a share of the pages itself and returns only once every page is
//             in, before it codes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace zundle2 {

// A block of table memory: page-aligned, with `bytes` rounded up to whole
// pages lying inside its mapping (as TableMemory gives it).
struct TableRange {
    void* start;
    size_t bytes;
};

class TableFaulter {
public:
    enum class Method {
        automatic,  // populate where the system has it, otherwise touch
        populate,
        touch,
    };

    TableFaulter() = default;
    ~TableFaulter() { stop(); }
    TableFaulter(const TableFaulter&) = delete;
    TableFaulter& operator=(const TableFaulter&) = delete;

    // Faults `ranges` in on up to `helpers` new threads and returns how many
    // were started; one that cannot be started is done without, and with none
    // nothing is faulted in ahead. Populate returns at once, the helpers
    // running on; touch returns when every page is in. Call it once, before
    // anything but the tables' constructors has written to them (touch) or at
    // any time (populate). Only on Linux; elsewhere it starts nothing.
    uint32_t start(const std::vector<TableRange>& ranges, uint32_t helpers,
                   Method method = Method::automatic);

    // Lets each helper finish the piece it is on, then waits for them all.
    // Called by the destructor, so the tables must outlive the faulter.
    void stop();

    // Waits until the helpers have faulted every page in (for tests).
    void finish();

    // True where madvise(MADV_POPULATE_WRITE) is supported.
    static bool canPopulate();

private:
    void work();

    // Pieces of at most 2 MiB that never cross a 2 MiB boundary, so that a
    // large page is faulted in by one call on one thread.
    std::vector<TableRange> pieces;
    std::atomic<size_t> next{0};
    Method method = Method::populate;
    std::vector<std::thread> threads;
};

}  // namespace zundle2
