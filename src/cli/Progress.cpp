// Progress.cpp - the progress line: when to draw it and what it says.
#include "cli/Progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zundle2 {
namespace {

bool isTerminal(std::FILE* f) {
#if defined(_WIN32)
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// "m:ss", or "h:mm:ss" from an hour on.
void formatDuration(double seconds, char* buf, size_t size) {
    const uint64_t s = seconds > 0 ? uint64_t(seconds + 0.5) : 0;
    if (s >= 3600)
        std::snprintf(buf, size, "%u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60),
                      unsigned(s % 60));
    else
        std::snprintf(buf, size, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* stream, bool always)
    : stream(stream), terminal(always || isTerminal(stream)) {}

void ProgressLine::update(uint64_t done, uint64_t total) {
    if (!terminal || total < kMinTotal || done >= total) return;
    const Clock::time_point now = Clock::now();
    // Speed counts from the first call, so building the model does not slow
    // the figure down.
    if (!started) {
        started = true;
        startDone = done;
        startTime = lastDraw = now;
        return;
    }
    if (now - lastDraw < std::chrono::milliseconds(kIntervalMs)) return;
    lastDraw = now;
    draw(done, total, now);
}

void ProgressLine::draw(uint64_t done, uint64_t total, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - startTime).count();
    const double bytesPerSecond = seconds > 0 ? double(done - startDone) / seconds : 0;
    char left[32] = "-:--";
    if (bytesPerSecond > 0)
        formatDuration(double(total - done) / bytesPerSecond, left, sizeof left);
    char line[96];
    const int width = std::snprintf(line, sizeof line, "%5.1f%%  %.2f MB/s  %s left",
                                    double(done) * 100.0 / double(total), bytesPerSecond / 1e6,
                                    left);
    if (width <= 0) return;
    // The standard output's lines go first; on a terminal they are already out.
    if (drawnWidth == 0) std::fflush(stdout);
    // Blanks cover what a longer previous line left to the right.
    const int pad = drawnWidth > width ? drawnWidth - width : 0;
    std::fprintf(stream, "\r%s%*s", line, pad, "");
    std::fflush(stream);
    drawnWidth = width + pad;
}

void ProgressLine::clear() {
    if (drawnWidth == 0) return;
    std::fprintf(stream, "\r%*s\r", drawnWidth, "");
    std::fflush(stream);
    drawnWidth = 0;
}

}  // namespace zundle2
