// SignalCleanup.cpp - see SignalCleanup.h.
#include "cli/SignalCleanup.h"

#include <csignal>
#include <cstring>

#if !defined(_WIN32)
#include <limits.h>
#include <unistd.h>
#endif

namespace zundle2 {

#if defined(_WIN32)

void catchEndingSignals() {}
OutputFile::NameWatch* signalCleanup() { return nullptr; }

#else

namespace {

// The handler may only make async-signal-safe calls: it removes the file by
// a name prepared in advance.
char g_tempName[PATH_MAX + 32];
volatile std::sig_atomic_t g_tempExists = 0;

extern "C" void onSignal(int signal) {
    if (g_tempExists) unlink(g_tempName);
    _exit(128 + signal);
}

// Told by the output of its temporary name, with the signals held off.
struct Watch final : OutputFile::NameWatch {
    void named(const char* path) override {
        const size_t k = std::strlen(path);
        if (k >= sizeof g_tempName) return;
        std::memcpy(g_tempName, path, k + 1);
        g_tempExists = 1;
    }
    void unnamed() override { g_tempExists = 0; }
};

}  // namespace

void catchEndingSignals() {
    for (size_t i = 0; i < kEndingSignalCount; ++i) {
        const int sig = kEndingSignals[i];
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

OutputFile::NameWatch* signalCleanup() {
    static Watch watch;
    return &watch;
}

#endif

}  // namespace zundle2
