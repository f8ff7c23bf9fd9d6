// PushStreams.cpp - the hand-off between a caller's steps and a codec call
// on a thread of its own.
#include "api/PushStreams.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace zundle2 {

// The flag is set under the mutex, so the job either sees it before it waits or is already waiting
// when the notification comes. The join must follow the release of the lock, since the job needs
// the mutex to finish.
HandOff::~HandOff() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    toJob.notify_all();
    if (thread.joinable()) thread.join();
}

bool HandOff::start(Job job, bool exactReads) {
    exact = exactReads;
    try {
        thread = std::thread([this, job = std::move(job)] { run(job); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Reaches a job that is busy between reads and writes: the exception unwinds the codec call and
// ends in run(), which turns it into Status::stopped.
ProgressFn HandOff::stopWhenCancelled() {
    return [this](uint64_t, uint64_t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancelled) throw Stop{};
    };
}

void HandOff::run(const Job& job) {
    Details d;
    Status status;
    try {
        status = job([this](uint8_t* buf, size_t size) { return read(buf, size); },
                     [this](const uint8_t* buf, size_t size) { return write(buf, size); }, &d);
    } catch (const Stop&) {
        status = Status::stopped;
    } catch (...) {
        // An exception leaving the thread's function would terminate the process, so whatever else
        // is thrown becomes a status here.
        status = Status::noMemory;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = status;
        jobDetails = d;
        done = true;
    }
    toCaller.notify_all();
}

std::ptrdiff_t HandOff::read(uint8_t* buf, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    while (inLeft == 0 && !inputEnded && !cancelled) {
        waitingForInput = true;
        toCaller.notify_all();
        toJob.wait(lock);
    }
    waitingForInput = false;
    // Cancelling comes before input that is still left; -1 marks a failure, while 0 below means
    // the end of the input.
    if (cancelled) return -1;
    if (inLeft == 0) return 0;
    const size_t k = std::min(size, exact ? size_t(1) : inLeft);
    std::memcpy(buf, in, k);
    in += k;
    inLeft -= k;
    return std::ptrdiff_t(k);
}

// Returns only when the whole block is handed over, over as many steps as that takes: 100 bytes
// with room for 40 a step go out as 40, 40 and 20. `pending` also tells step() that output is
// waiting.
bool HandOff::write(const uint8_t* buf, size_t size) {
    std::unique_lock<std::mutex> lock(mutex);
    pending = size;
    while (pending > 0) {
        if (cancelled) {
            pending = 0;
            return false;
        }
        if (outLeft > 0) {
            const size_t k = std::min(pending, outLeft);
            std::memcpy(out, buf, k);
            out += k;
            outLeft -= k;
            buf += k;
            pending -= k;
            continue;
        }
        toCaller.notify_all();
        toJob.wait(lock);
    }
    return true;
}

// Needs a successful start() before it, as only the job can end the wait below. Input that was not
// used has to be passed in again with the next step.
StreamState HandOff::step(const uint8_t* stepIn, size_t inSize, size_t& inUsed, uint8_t* stepOut,
                          size_t outSize, size_t& outWritten, bool endOfInput) {
    std::unique_lock<std::mutex> lock(mutex);
    in = stepIn;
    inLeft = stepIn ? inSize : 0;
    out = stepOut;
    outLeft = stepOut ? outSize : 0;
    const size_t inGiven = inLeft;
    const size_t outGiven = outLeft;
    // Stays set for later steps, even if they pass endOfInput as false.
    if (endOfInput) inputEnded = true;
    toJob.notify_all();
    // The job runs until it waits for input that this step lacks, has output
    // that this step has no room for, or ends. Once the input has ended, a
    // job still marked as waiting has yet to wake and see it.
    toCaller.wait(lock, [&] {
        return done || (waitingForInput && inLeft == 0 && !inputEnded) ||
               (pending > 0 && outLeft == 0);
    });
    inUsed = inGiven - inLeft;
    outWritten = outGiven - outLeft;
    in = nullptr;
    // The buffers are taken back before the mutex is released, so a job that wakes between steps
    // finds no input and no room, and does not touch the caller's memory.
    inLeft = 0;
    out = nullptr;
    outLeft = 0;
    if (done) return StreamState::end;
    return pending > 0 || inputEnded ? StreamState::hasOutput : StreamState::needsInput;
}

}  // namespace zundle2
