// MemberRunner.cpp - the threads of a run of members.
#include "members/MemberRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zundle2 {
namespace {

// How often the calling thread reports progress while it waits.
constexpr std::chrono::milliseconds kProgressInterval(100);

struct Slot {
    std::unique_ptr<MemberJob> job;
    std::thread thread;
    std::atomic<uint64_t> done{0};
    Status status = Status::ok;
    bool finished = false;  // under the runner's mutex
    bool retried = false;
    bool threaded = false;  // ran beside other jobs
};

class Runner {
public:
    Runner(const ProgressFn& progress, uint64_t before, uint64_t total)
        : progress(progress), before(before), total(total) {}

    // Every thread ends before the runner does, however the run ends (an
    // exception from the progress hook included).
    ~Runner() {
        cancel = true;
        for (auto& slot : slots)
            if (slot->thread.joinable()) slot->thread.join();
    }

    Status run(uint32_t threads, const NextJob& next, const FinishJob& finish) {
        size_t cap = std::max<uint32_t>(threads, 1);
        Status pending = Status::ok;  // why next() gave no more jobs
        bool more = true;
        for (;;) {
            while (more && slots.size() < cap) {
                std::unique_ptr<MemberJob> job = next(&pending);
                if (!job) {
                    more = false;
                    break;
                }
                seen += job->size();
                slots.push_back(std::make_unique<Slot>());
                slots.back()->job = std::move(job);
                if (!start(*slots.back(), cap > 1)) return Status::stopped;
            }
            if (slots.empty()) return pending;
            Slot& head = *slots.front();
            if (!waitFor(head)) return Status::stopped;
            if (head.status == Status::noMemory && !head.retried && head.threaded) {
                // Others may have held their models when this one asked: once
                // they are done, it runs alone, and fewer run at once from
                // now on. A second failure, alone, is final.
                for (auto& slot : slots)
                    if (slot.get() != &head && !waitFor(*slot)) return Status::stopped;
                cap = std::max<size_t>(1, cap - 1);
                head.retried = true;
                if (!start(head, true) || !waitFor(head)) return Status::stopped;
            }
            const Status status = finish(*head.job, head.status);
            finishedBytes += head.job->size();
            slots.pop_front();
            if (status != Status::ok) return status;
            if ((more || !slots.empty()) && !report()) return Status::stopped;
        }
    }

private:
    uint64_t doneSoFar() const {
        uint64_t d = before + finishedBytes;
        for (const auto& slot : slots) d += slot->done;
        return d;
    }

    bool report() {
        if (!progress) return true;
        const uint64_t d = doneSoFar();
        const uint64_t t = total ? total : before + seen;
        return d >= t || reportProgress(progress, d, t);
    }

    // Runs the job on a thread of its own, or here when threaded is false or
    // no thread can be started; false when the progress hook stopped it.
    bool start(Slot& slot, bool threaded) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            slot.finished = false;
        }
        slot.done = 0;
        if (threaded) {
            slot.threaded = true;
            try {
                slot.thread = std::thread([this, &slot] {
                    const Status status = slot.job->run([this, &slot](uint64_t d) {
                        slot.done = d;
                        return !cancel;
                    });
                    std::lock_guard<std::mutex> lock(mutex);
                    slot.status = status;
                    slot.finished = true;
                    changed.notify_all();
                });
                return true;
            } catch (const std::system_error&) {
                // No thread: this one runs here.
            }
        }
        const Status status = slot.job->run([this, &slot](uint64_t d) {
            slot.done = d;
            return report();
        });
        std::lock_guard<std::mutex> lock(mutex);
        slot.status = status;
        slot.finished = true;
        return true;
    }

    // Waits for the job's end, reporting progress meanwhile; false when the
    // progress hook stopped the run.
    bool waitFor(Slot& slot) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!slot.finished) {
            changed.wait_for(lock, kProgressInterval);
            if (slot.finished) break;
            lock.unlock();
            if (!report()) {
                cancel = true;
                return false;
            }
            lock.lock();
        }
        lock.unlock();
        if (slot.thread.joinable()) slot.thread.join();
        return true;
    }

    const ProgressFn& progress;
    const uint64_t before;
    const uint64_t total;
    uint64_t finishedBytes = 0;
    uint64_t seen = 0;
    std::deque<std::unique_ptr<Slot>> slots;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> cancel{false};
};

}  // namespace

Status runMembers(uint32_t threads, const ProgressFn& progress, uint64_t before, uint64_t total,
                  const NextJob& next, const FinishJob& finish) {
    Runner runner(progress, before, total);
    return runner.run(threads, next, finish);
}

}  // namespace zundle2
