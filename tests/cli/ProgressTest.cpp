// ProgressTest.cpp - the progress line of a long run, seen through a
// pseudo-terminal as a person would see it (util-linux script), and its
// absence wherever standard error is not a terminal or the input is short.
// Each long case codes 4 MiB of corpus data, several seconds of work.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zundle2/zundle2.h>

#include "TestUtil.h"
#include "cli/Run.h"

namespace zundle2::test {
namespace {

constexpr size_t kLong = size_t(4) << 20;  // the shortest input that gets a line
constexpr size_t kShort = size_t(1) << 20;

// The corpus in name order, as often as needed, cut to `size` bytes.
Bytes corpusPrefix(size_t size) {
    const char* names[] = {"alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata",
                           "html",        "html_x_4",     "kppkn.gtb",      "lcet10.txt",
                           "paper-100k.pdf", "plrabn12.txt", "strace.elf",  "urls.10K"};
    Bytes data;
    while (data.size() < size)
        for (const char* name : names) {
            const Bytes file = readFile(dataDir() + "/corpus/" + name);
            data.insert(data.end(), file.begin(), file.end());
        }
    data.resize(size);
    return data;
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::string readText(const std::string& path) {
    if (!fileExists(path)) return "";
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

// Runs `command` in a shell on a new pseudo-terminal and returns what the
// terminal received; *status is the command's exit status.
std::string onTerminal(const std::string& command, const ScratchDir& dir, int* status) {
    const std::string screen = dir.path("screen");
    const std::string line = "script -qefc " + quoted(command) + " /dev/null </dev/null >" +
                             quoted(screen);
    const int w = std::system(line.c_str());
    *status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return readText(screen);
}

// What the terminal shows at the end: carriage returns move to the start of
// the row and characters overwrite what is there. Trailing blanks and blank
// rows at the bottom are not shown. Any other control character stays in
// the text, where the comparisons notice it.
std::vector<std::string> finalScreen(const std::string& raw) {
    std::vector<std::string> rows(1);
    size_t column = 0;
    for (char ch : raw) {
        if (ch == '\r') {
            column = 0;
        } else if (ch == '\n') {
            rows.emplace_back();
            column = 0;
        } else {
            std::string& row = rows.back();
            if (row.size() <= column) row.resize(column + 1, ' ');
            row[column++] = ch;
        }
    }
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The rows that plain lines of text fill.
std::vector<std::string> linesOf(const std::string& text) { return finalScreen(text); }

// The terminal's copy of plain lines: each newline arrives as \r\n.
std::string asTerminal(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

// The states of the progress line drawn in `raw` on the row after the one
// that holds `marker` (from the start if it is empty): the pieces between
// carriage returns. What follows the last one is the text the row keeps.
std::vector<std::string> progressStates(const std::string& raw, const std::string& marker) {
    size_t from = 0;
    if (!marker.empty()) {
        const size_t at = raw.find(marker);
        if (at == std::string::npos) return {};
        from = raw.find("\r\n", at) + 2;
    }
    const size_t to = raw.find("\r\n", from);
    const std::string row = raw.substr(from, to == std::string::npos ? to : to - from);
    std::vector<std::string> states;
    size_t start = 0;
    for (size_t cr; (cr = row.find('\r', start)) != std::string::npos; start = cr + 1)
        if (cr > start) states.push_back(row.substr(start, cr - start));
    return states;
}

// True when `s` reads "P%  S MB/s  M:SS left", blanks around it allowed.
bool readState(const std::string& s, double* percent) {
    double speed = 0;
    unsigned minutes = 0, seconds = 0;
    int end = -1;
    return std::sscanf(s.c_str(), " %lf%%  %lf MB/s  %u:%2u left %n", percent, &speed, &minutes,
                       &seconds, &end) == 4 &&
           end == int(s.size());
}

void expectProgressLine(const std::vector<std::string>& states) {
    ASSERT_FALSE(states.empty()) << "no progress line was drawn";
    double last = 0;
    for (const std::string& s : states) {
        if (s.find_first_not_of(' ') == std::string::npos) continue;  // the blanking
        double percent = 0;
        ASSERT_TRUE(readState(s, &percent)) << "[" << s << "]";
        EXPECT_GT(percent, last);
        EXPECT_LT(percent, 100.0);
        last = percent;
    }
}

std::string compressLines(const std::string& in, const std::string& out) {
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "ratio = %.2f\n",
                  zundle2::ratio(readFile(in).size(), readFile(out).size()));
    return kBanner + "compressing " + in + "...\n" + ratio + "finished\n";
}

TEST(ProgressOnTerminal, CompressAndDecompressShowALineThatIsGoneAtTheEnd) {
    ScratchDir dir;
    const std::string in = dir.path("in"), packed = dir.path("in.z"), back = dir.path("back");
    writeFile(in, corpusPrefix(kLong));
    const std::string bin = quoted(binaryPath());
    int status = -1;
    const std::string raw = onTerminal(bin + " c " + quoted(in) + " " + quoted(packed) + " && " +
                                           bin + " d " + quoted(packed) + " " + quoted(back),
                                       dir, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(back), readFile(in));

    const std::string lines =
        compressLines(in, packed) + kBanner + "decompressing " + packed + "...\nfinished\n";
    EXPECT_EQ(finalScreen(raw), linesOf(lines));
    SCOPED_TRACE(raw);
    // Decompression takes its total from the length in the header.
    for (const char* run : {"\ncompressing ", "\ndecompressing "}) {
        SCOPED_TRACE(run);
        expectProgressLine(progressStates(raw, run));
    }
}

struct Redirect {
    const char* name;
    const char* command;  // {bin}, {in}, {out} and {log} are replaced
    size_t size;
    bool progress;        // the terminal sees a progress line
    bool linesOnScreen;   // else the console lines go to {log}
};

void PrintTo(const Redirect& r, std::ostream* os) { *os << r.name; }

class ProgressRedirect : public ::testing::TestWithParam<Redirect> {};

TEST_P(ProgressRedirect, ShowsTheLineOnlyWhereStandardErrorIsATerminal) {
    const Redirect& r = GetParam();
    ScratchDir dir;
    const std::string in = dir.path("in"), out = dir.path("out"), log = dir.path("log");
    writeFile(in, corpusPrefix(r.size));
    std::string command = r.command;
    const std::pair<std::string, std::string> keys[] = {
        {"{bin}", quoted(binaryPath())}, {"{in}", quoted(in)}, {"{out}", quoted(out)},
        {"{log}", quoted(log)}};
    for (const auto& [key, value] : keys)
        for (size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), value);
    int status = -1;
    const std::string raw = onTerminal(command, dir, &status);
    EXPECT_EQ(status, 0);

    const std::string lines = compressLines(in, out);
    if (r.progress) {
        SCOPED_TRACE(raw);
        expectProgressLine(progressStates(raw, r.linesOnScreen ? "\ncompressing " : ""));
        EXPECT_EQ(finalScreen(raw), r.linesOnScreen ? linesOf(lines) : linesOf(""));
    } else {
        // Byte for byte the plain lines: no carriage return of its own.
        EXPECT_EQ(raw, r.linesOnScreen ? asTerminal(lines) : "");
    }
    EXPECT_EQ(readText(log), r.linesOnScreen ? "" : lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressRedirect,
    ::testing::Values(
        Redirect{"stdoutToFile", "{bin} c {in} {out} >{log}", kLong, true, false},
        Redirect{"stderrToFile", "{bin} c {in} {out} 2>{log}", kLong, false, true},
        Redirect{"bothToPipe", "{bin} c {in} {out} 2>&1 | cat >{log}", kLong, false, false},
        Redirect{"shortInput", "{bin} c {in} {out}", kShort, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zundle2::test
