// TableFaulter.cpp - helper threads that fault table pages in.
#include "context/TableFaulter.h"

#include <new>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zundle2 {
namespace {
constexpr uintptr_t kPiece = uintptr_t(2) << 20;
constexpr size_t kPage = 4096;
}  // namespace

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
bool TableFaulter::canPopulate() {
    // An advice the kernel does not know is refused before the length is
    // looked at; a known one over no bytes does nothing.
    // The address must still be page-aligned.
    alignas(kPage) static char page[kPage];
    return madvise(page, 0, MADV_POPULATE_WRITE) == 0;
}
#else
bool TableFaulter::canPopulate() { return false; }
#endif

uint32_t TableFaulter::start(const std::vector<TableRange>& ranges, uint32_t helpers,
                             Method how) {
#if defined(__linux__)
    if (helpers == 0 || !threads.empty()) return 0;
    if (how == Method::automatic) how = canPopulate() ? Method::populate : Method::touch;
    if (how == Method::populate && !canPopulate()) return 0;
    method = how;
    pieces.clear();
    for (const TableRange& r : ranges) {
        uintptr_t at = reinterpret_cast<uintptr_t>(r.start);
        const uintptr_t end = at + r.bytes;
        while (at < end) {
            const uintptr_t boundary = (at | (kPiece - 1)) + 1;
            const uintptr_t stop = boundary < end ? boundary : end;
            pieces.push_back({reinterpret_cast<void*>(at), size_t(stop - at)});
            at = stop;
        }
    }
    next.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the system has no thread to spare: fewer helpers
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    const uint32_t started = uint32_t(threads.size());
    if (method == Method::touch && started > 0) {
        work();
        finish();
    }
    return started;
#else
    (void)ranges;
    (void)helpers;
    (void)how;
    return 0;
#endif
}

void TableFaulter::work() {
    for (;;) {
        const size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= pieces.size()) return;
        uint8_t* const p = static_cast<uint8_t*>(pieces[i].start);
        const size_t n = pieces[i].bytes;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        if (method == Method::populate) {
            // A failure (no memory, say) ends this helper's work: the coder
            // then meets the fault itself, as without helpers.
            if (madvise(p, n, MADV_POPULATE_WRITE) != 0) return;
            continue;
        }
#endif
        // A write fault that leaves the byte as it is, one per page.
        for (size_t k = 0; k < n; k += kPage) __atomic_fetch_add(p + k, uint8_t(0), __ATOMIC_RELAXED);
    }
}

void TableFaulter::stop() {
    // Pieces not yet taken are left to fault as the coder meets them.
    next.store(pieces.size(), std::memory_order_relaxed);
    finish();
}

void TableFaulter::finish() {
    for (std::thread& t : threads) t.join();
    threads.clear();
}

}  // namespace zundle2
