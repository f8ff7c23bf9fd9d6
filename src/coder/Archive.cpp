// Archive.cpp - filling and draining the coder's buffer.
#include "coder/Archive.h"

#include <new>

namespace zundle2 {

Archive::Archive(ArchiveSink& s) : buffer(new (std::nothrow) uint8_t[kSize]), sink(&s) {}

Archive::Archive(ArchiveSource& s) : buffer(new (std::nothrow) uint8_t[kSize]), source(&s) {}

bool Archive::drain() {
    // After a failure the bytes are dropped: the run is lost anyway, and the
    // caller learns it from flush.
    if (!failed && end > 0) failed = !sink->write(buffer.get(), end);
    end = 0;
    return !failed;
}

bool Archive::refill() {
    pos = 0;
    end = source->readAtOnce(buffer.get(), kSize);
    if (end == 0) atEnd = true;
    return end > 0;
}

}  // namespace zundle2
