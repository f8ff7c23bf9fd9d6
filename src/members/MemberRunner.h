// MemberRunner.h - runs the members of a file, each with its own model, on
// up to a thread count at once, and hands their results on in order.
//
// The jobs come from the calling thread one by one (next), run on threads of
// their own (or on the calling thread when one thread is asked for, or when a
// thread cannot be started), and are finished on the calling thread in the
// order they came (finish), which writes their output. A job that cannot
// obtain its model's memory while others hold theirs is run again once they
// are done, and fewer run at once from then on. The progress hook is called
// on the calling thread only: after each member, and while members run,
// every 64 KiB (one thread) or every 100 ms (several).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <zundle2/zundle2.h>

#include "streams/ByteLoops.h"

namespace zundle2 {

class MemberJob {
public:
    virtual ~MemberJob() = default;
    // Codes the member; chunkDone as in the byte loops. May run on any thread.
    virtual Status run(const ChunkDone& chunkDone) = 0;
    // Its uncompressed bytes, for the progress hook.
    virtual uint64_t size() const = 0;
};

// The next job, or null when there is none; *status then says ok (the end)
// or why no job could be made.
using NextJob = std::function<std::unique_ptr<MemberJob>(Status* status)>;
// A job that ran, with the status of its run; what it returns goes on (ok)
// or ends the whole run.
using FinishJob = std::function<Status(MemberJob& job, Status ran)>;

// Runs every job that `next` gives on up to `threads` threads (as from
// threadsFor, at least 1). `before` and `total` frame the progress reports:
// the bytes done before these jobs and the whole run's bytes (0: unknown,
// the bytes seen so far then stand for it). Returns the first status other
// than ok, after every started job has ended; Status::stopped when the
// progress hook threw Stop.
Status runMembers(uint32_t threads, const ProgressFn& progress, uint64_t before, uint64_t total,
                  const NextJob& next, const FinishJob& finish);

}  // namespace zundle2
