// Progress.h - the progress line of the command line. For a long run with
// standard error on a terminal: one line with the share done, the speed and
// the time left, redrawn in place a few times a second and blanked before the
// closing lines. Anywhere else it prints nothing at all, so scripts see only
// the usual lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zundle2 {

class ProgressLine {
public:
    // Runs over fewer bytes than this (for decompression, the length in the
    // header) end too soon for a line to be worth drawing.
    static constexpr uint64_t kMinTotal = uint64_t(4) << 20;
    // The shortest time between two drawings, in milliseconds.
    static constexpr int kIntervalMs = 250;

    // Draws on `stream` only if it is a terminal, or `always`.
    explicit ProgressLine(std::FILE* stream, bool always = false);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The codec's progress hook: `done` of `total` uncompressed bytes. Called
    // every 64 KiB, so it reads the clock at most once a call and draws only
    // when kIntervalMs have passed since the last drawing.
    void update(uint64_t done, uint64_t total);

    // Blanks the line, if one is drawn, and leaves the cursor at its start,
    // where the next message then begins.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    void draw(uint64_t done, uint64_t total, Clock::time_point now);

    std::FILE* stream;
    bool terminal;
    bool started = false;      // the first call has set the reference point
    uint64_t startDone = 0;    // bytes done at the first call
    Clock::time_point startTime;
    Clock::time_point lastDraw;
    int drawnWidth = 0;        // characters on the line now, 0 if none
};

}  // namespace zundle2
