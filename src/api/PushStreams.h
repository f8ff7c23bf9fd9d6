// PushStreams.h - a codec call that pulls its input through a ReadFn and
// pushes its output through a WriteFn, turned around for a caller that
// pushes input in pieces and takes output into buffers of its own.
//
// The call (the job) runs on a thread of the hand-off's own. Each step of the
// caller lends the job its input and output buffers for the length of the
// step and waits, while the job reads from the one and writes into the other,
// until the job needs more input than the step brought, has more output than
// the step has room for, or has ended. The caller's thread sleeps meanwhile:
// a step costs two thread wake-ups, whatever the size of its pieces.
//
// Reads can be exact: the job is then given no byte that it does not use, so
// that the bytes after the end of a compressed file stay with the caller.
// Each read is then answered with one byte. The coder's buffer fills through
// ArchiveSource::readAtOnce, which takes what one read gives, so the coder
// holds only the byte it is about to use and asks for the next when it needs
// it; reads of a header's fixed size ask again until they have it all. A
// read waits only while the step has no input left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <zundle2/zundle2.h>

namespace zundle2 {

enum class StreamState { needsInput, hasOutput, end };

class HandOff {
public:
    using Job = std::function<Status(const ReadFn& read, const WriteFn& write, Details* details)>;

    HandOff() = default;
    // Stops a job that is still running (its next read or write fails, its
    // progress hook stops it) and waits for its thread.
    ~HandOff();
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Starts `job` on a thread of its own; false when the thread cannot be
    // started.
    bool start(Job job, bool exactReads);
    bool started() const { return thread.joinable(); }

    // One step: lends the job `in` (inSize bytes) and `out` (room for outSize
    // bytes) and waits. endOfInput: no input follows this step's, and the
    // job's reads past it give 0. Sets how much of each was used.
    StreamState step(const uint8_t* in, size_t inSize, size_t& inUsed, uint8_t* out,
                     size_t outSize, size_t& outWritten, bool endOfInput);

    // Once step() gave StreamState::end: the job's status and details.
    Status status() const { return result; }
    const Details& details() const { return jobDetails; }

    // A progress hook for the job's options: stops the job once the
    // hand-off is being destroyed.
    ProgressFn stopWhenCancelled();

private:
    std::ptrdiff_t read(uint8_t* buf, size_t size);
    bool write(const uint8_t* buf, size_t size);
    void run(const Job& job);

    std::mutex mutex;
    std::condition_variable toJob;
    std::condition_variable toCaller;
    std::thread thread;

    // The step's buffers, lent while a step runs (null and 0 between steps).
    const uint8_t* in = nullptr;
    size_t inLeft = 0;
    uint8_t* out = nullptr;
    size_t outLeft = 0;
    bool inputEnded = false;

    bool waitingForInput = false;  // the job waits in read()
    size_t pending = 0;            // bytes the job waits in write() to hand over
    bool done = false;
    bool cancelled = false;

    bool exact = false;

    Status result = Status::ok;
    Details jobDetails;
};

}  // namespace zundle2
