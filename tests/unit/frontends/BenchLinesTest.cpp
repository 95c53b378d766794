// The bench's screen as text: what each row says, what gives way on a narrow or short terminal,
// the question before the bench stops, and the consent.
#include "frontends/bench/BenchLines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchQuestion;
using bench::BenchView;
using bench::LayOutBench;
using bench::PortRow;
using bench::PortState;
using bench::ScreenLine;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

// Sets only the port, serial and state. Every other field keeps PortRow's defaults, which cases
// such as "no status yet" and "empty" rely on for their bare texts.
PortRow Row(const std::string& port, const std::string& serial, PortState state) {
    PortRow row;
    row.port = port;
    row.serial = serial;
    row.state = state;
    return row;
}

PortRow Running(const std::string& port, const std::string& serial) {
    PortRow row = Row(port, serial, PortState::Running);
    row.status = "Sending partition table...";
    // 12 MiB plus a tenth of 3 MiB with integer division: 12582912 + 314572 = 12897484 bytes,
    // shown as 12.3 MiB. Of 40 MiB that is 30.75%, which the row shows as 30%.
    row.acked = 12 * kMiB + 3 * kMiB / 10;
    row.total = 40 * kMiB;
    row.bytesPerSecond = 1258291; // 1.2 MiB/s
    row.secondsLeft = 42;
    return row;
}

// Long enough that an 80-column row cannot hold it, so the layout tests see it both whole on lines
// of its own and cut on the row.
const char* const kNextStep =
    "the flash programmer may still be running, and a new run would find it so: reset "
    "the handset into its USB download mode with its keys and run again";

// Every state a port can be in, in port order.
BenchView Bench() {
    // The counts are set by hand to match the rows below: three running, one done and one failed,
    // plus an ignored and an empty port. That makes seven rows in all, which the size tests count.
    BenchView view;
    view.images = "/srv/images/handset-2026";
    view.ids = {"05c6:1234"};
    view.watching = "the USB bus";
    view.done = 1;
    view.failed = 1;
    view.running = 3;
    view.rows.push_back(Running("1-1.1", "SER0001"));
    // Same transfer as the first row, but with no speed, no time left and 45 seconds without an
    // answer, so the row shows "no answer for 0:45" in their place.
    PortRow stalled = Running("1-1.2", "SER0002");
    stalled.status = "Sending AMSS";
    stalled.bytesPerSecond = 0;
    stalled.secondsLeft.reset();
    stalled.silenceSeconds = 45;
    view.rows.push_back(stalled);
    // No transfer figures at all: the row has only the wait and its 12-second countdown, shown as
    // 0:12.
    PortRow waiting = Row("1-1.3", "SER0003", PortState::Running);
    waiting.status = "Rebooting the handset";
    waiting.waitText = "waiting for the handset";
    waiting.waitSecondsLeft = 12;
    view.rows.push_back(waiting);
    view.rows.push_back(Row("1-1.4", "SER0004", PortState::Done));
    PortRow failed = Row("1-1.5", "SER0005", PortState::Failed);
    failed.outcome = "refused-by-handset";
    failed.exitStatus = 8;
    failed.nextStep = kNextStep;
    view.rows.push_back(failed);
    // Ignored and empty ports have no serial; even at 30 columns they still show their state
    // words.
    PortRow ignored = Row("1-1.6", "", PortState::Ignored);
    ignored.why = "USB id 1d6b:0104 not named";
    view.rows.push_back(ignored);
    view.rows.push_back(Row("1-1.7", "", PortState::Empty));
    return view;
}

// Flattens the laid-out lines to their text, so whole screens compare with == and print in failure
// messages.
std::vector<std::wstring> Texts(const std::vector<ScreenLine>& lines) {
    std::vector<std::wstring> out;
    out.reserve(lines.size());
    for (const ScreenLine& line : lines)
        out.push_back(line.Text());
    return out;
}

// The line that starts with the port's name.
std::wstring RowOf(const std::vector<std::wstring>& lines, const std::wstring& port) {
    // Requires the port followed by a space, so a line that merely begins with a longer name does
    // not match.
    for (const std::wstring& line : lines) {
        if (line.starts_with(port + L" "))
            return line;
    }
    // A missing row yields this placeholder, so the "shown" checks fail with the port named in the
    // message.
    return L"(no row for " + port + L")";
}

bool Has(const std::wstring& line, const std::wstring& part) {
    return line.find(part) != std::wstring::npos;
}

// Copies each wide character into a char; it is used only to build failure messages.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

TEST(BenchRow, SaysEachStateInWords) {
    struct Case {
        const char* what;
        PortRow row;
        std::wstring text;
    };
    PortRow waitAndSilence = Row("p", "", PortState::Running);
    waitAndSilence.status = "Rebooting";
    waitAndSilence.waitText = "waiting for the handset";
    waitAndSilence.waitSecondsLeft = 75;
    waitAndSilence.silenceSeconds = 30;
    PortRow briefSilence = Row("p", "", PortState::Running);
    briefSilence.status = "Hello";
    briefSilence.silenceSeconds = 1;
    // Copied from the one-second case with only the silence raised to 2, so the pair pins the
    // point where silence starts to show.
    PortRow stall = briefSilence;
    stall.silenceSeconds = 2;
    PortRow failedBare = Row("p", "", PortState::Failed);
    failedBare.exitStatus = 4;
    // A port whose handset was taken away after its run keeps the run's end in view.
    PortRow readyAfterSuccess = Row("p", "", PortState::Empty);
    // An empty row with an exit status keeps the last run in view: 0 reads as "flashed", any other
    // value as "failed, exit N".
    readyAfterSuccess.exitStatus = 0;
    PortRow readyAfterFailure = Row("p", "", PortState::Empty);
    readyAfterFailure.exitStatus = 9;
    PortRow held = Row("p", "", PortState::Held);
    held.why = "another program has /dev/ttyACM1 open";
    // Traced through the first two cases: 42 seconds left prints as 0:42. In the wait case 75
    // seconds prints as 1:15, and the 30 seconds of silence are not shown.
    const Case cases[] = {
        {"running, all figures", Running("p", "s"),
         L"Sending partition table...  12.3 MiB of 40.0 MiB (30%)  1.2 MiB/s  0:42 left"},
        // A wait is no silence: the countdown shows, not the silence.
        {"wait with its countdown", waitAndSilence, L"Rebooting  waiting for the handset: 1:15"},
        {"an answer a moment late is no news", briefSilence, L"Hello"},
        {"silence from two seconds on", stall, L"Hello  no answer for 0:02"},
        {"no status yet", Row("p", "", PortState::Running), L"starting"},
        {"done", Row("p", "", PortState::Done), L"done \u2014 unplug"},
        {"failed without an outcome word", failedBare, L"failed: unknown  (exit 4)"},
        {"held", held, L"held: another program has /dev/ttyACM1 open"},
        {"empty", Row("p", "", PortState::Empty), L"ready: plug in a handset"},
        {"ready after a flash", readyAfterSuccess, L"ready: plug in a handset  (last run: flashed)"},
        {"ready after a failure", readyAfterFailure, L"ready: plug in a handset  (last run: failed, exit 9)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bench::RowStateText(c.row), c.text) << c.what;
    }
}

// What a row keeps as the terminal narrows: the time left goes first, then the speed, the serial
// numbers, the status text; the port and the state always stay.
TEST(BenchLayout, NarrowTerminalsGiveUpTheLeastImportantFirst) {
    struct Case {
        int width;
        std::wstring port;
        std::vector<std::wstring> shown;
        std::vector<std::wstring> gone;
    };
    // At 120 columns every part fits. Each narrower width drops more, while the state text stays
    // even at 30 columns, cut short if need be.
    const Case cases[] = {
        {120,
         L"1-1.1",
         {L"SER0001", L"Sending partition table...", L"12.3 MiB of 40.0 MiB (30%)", L"1.2 MiB/s",
          L"0:42 left"},
         {}},
        {120, L"1-1.2", {L"SER0002", L"Sending AMSS", L"(30%)", L"no answer for 0:45"}, {}},
        {120, L"1-1.3", {L"waiting for the handset: 0:12"}, {}},
        {120, L"1-1.5", {L"failed: refused-by-handset", L"(exit 8)"}, {}},
        // Room for all but the time left.
        {90, L"1-1.1", {L"SER0001", L"Sending partition table...", L"1.2 MiB/s"}, {L"left"}},
        {80,
         L"1-1.1",
         {L"SER0001", L"Sending partition table...", L"12.3 MiB of 40.0 MiB (30%)"},
         {L"1.2 MiB/s", L"left"}},
        {80, L"1-1.2", {L"SER0002", L"no answer for 0:45"}, {}},
        {50, L"1-1.1", {L"Sending", L"12.3 MiB of 40.0 MiB (30%)"}, {L"SER0001", L"1.2 MiB/s", L"left"}},
        {50, L"1-1.2", {L"30%", L"no answer for 0:45"}, {L"SER0002"}},
        {50, L"1-1.3", {L"waiting for the handset: 0:12"}, {L"SER0003"}},
        {30, L"1-1.1", {L"30%"}, {L"SER0001", L"Sending", L"1.2 MiB/s"}},
        {30, L"1-1.2", {L"no answer for 0:45"}, {L"Sending"}},
        {30, L"1-1.3", {L"waiting for the"}, {}},
        {30, L"1-1.4", {L"done \u2014 unplug"}, {}},
        {30, L"1-1.5", {L"failed: refused"}, {}},
        {30, L"1-1.6", {L"ignored"}, {}},
        {30, L"1-1.7", {L"ready: plug in a"}, {}},
    };
    const BenchView view = Bench();
    for (const Case& c : cases) {
        // A height of 40 holds every row and the next-step lines, so only the width decides what a
        // row gives up; the empty question adds no line.
        const std::vector<std::wstring> lines = Texts(LayOutBench(view, c.width, 40, L""));
        const std::wstring row = RowOf(lines, c.port);
        for (const std::wstring& part : c.shown) {
            EXPECT_TRUE(Has(row, part)) << c.width << " columns, " << Narrow(c.port) << ": no \""
                                        << Narrow(part) << "\" in \"" << Narrow(row) << "\"";
        }
        for (const std::wstring& part : c.gone) {
            EXPECT_FALSE(Has(row, part)) << c.width << " columns, " << Narrow(c.port) << ": \""
                                         << Narrow(part) << "\" still in \"" << Narrow(row) << "\"";
        }
    }
}

// At any size: no line wider than the terminal, no more lines than it has, each row shown starts
// with its port, and the rows left out are counted.
TEST(BenchLayout, NothingSpillsAtAnySize) {
    const BenchView view = Bench();
    for (const std::wstring& question : {std::wstring(), BenchQuestion::Text(3)}) {
        // Covers every size from 1x1 to 130x14, with and without the question, including the small
        // sizes where the too-small messages take over.
        for (int width = 1; width <= 130; ++width) {
            for (int height = 1; height <= 14; ++height) {
                const std::vector<ScreenLine> lines = LayOutBench(view, width, height, question);
                // Even a terminal one line high gets exactly one line, never none.
                ASSERT_LE(static_cast<int>(lines.size()), height) << width << "x" << height;
                ASSERT_FALSE(lines.empty()) << width << "x" << height;
                int rows = 0;
                int more = 0;
                for (const ScreenLine& line : lines) {
                    ASSERT_LE(line.Columns(), width) << width << "x" << height << ": " << Narrow(line.Text());
                    const std::wstring text = line.Text();
                    // Row lines start with their port. The count line starts with an ellipsis and
                    // a space, so its number begins at index 2: "… 4 more" gives 4.
                    if (text.starts_with(L"1-1."))
                        ++rows;
                    if (text.starts_with(L"\u2026 "))
                        more = std::stoi(text.substr(2));
                }
                // From 20 columns, with room for the header, one more line and the question if
                // there is one, shown rows plus counted rows must make all seven. Below 29 columns
                // the header may shorten "running" to "run".
                if (width >= 20 && height >= 2 + (question.empty() ? 0 : 1)) {
                    EXPECT_EQ(rows + more, 7) << width << "x" << height;
                    EXPECT_TRUE(Has(lines[0].Text(), width >= 29 ? L"3 running" : L"3 run"))
                        << width << "x" << height;
                }
                // From 8 columns on, the question always keeps the last line.
                if (!question.empty() && width >= 8) {
                    EXPECT_TRUE(Has(lines.back().Text(), L"Stop 3")) << width << "x" << height;
                }
            }
        }
    }
}

// Five lines without the question: the header, rows 1-1.1 to 1-1.3, and a count of the other four
// (3 + 4 = 7).
TEST(BenchLayout, RowsThatDoNotFitAreCounted) {
    const BenchView view = Bench();
    const std::vector<std::wstring> lines = Texts(LayOutBench(view, 120, 5, L""));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[1].starts_with(L"1-1.1"));
    EXPECT_TRUE(lines[3].starts_with(L"1-1.3"));
    EXPECT_EQ(lines[4], L"\u2026 4 more");

    // The question takes the last line and one more row gives way: two rows are shown and five are
    // counted.
    const std::vector<std::wstring> asked = Texts(LayOutBench(view, 120, 5, BenchQuestion::Text(3)));
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[3], L"\u2026 5 more");
    EXPECT_EQ(asked[4], L"Stop 3 running flashes? [y/N] ");
}

// Below 20 columns the short form with the size appears when it fits, "Too small" when it does
// not, and a cut with an ellipsis at 5 columns. At one line high the longest wording that fits the
// width is chosen.
TEST(BenchLayout, TooSmallTerminalSaysSo) {
    const BenchView view = Bench();
    struct Case {
        int width, height;
        std::wstring question;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {19, 10, L"", {L"Too small: 19x10"}},
        {30, 1, L"", {L"Terminal too small (30x1)"}},
        {80, 1, L"", {L"Terminal too small for the bench (80x1): please enlarge it"}},
        // The question matters more than the size.
        {80, 1, L"End the bench? [y/N] ", {L"End the bench? [y/N] "}},
        {80,
         2,
         L"End the bench? [y/N] ",
         {L"Terminal too small for the bench (80x2): please enlarge it", L"End the bench? [y/N] "}},
        {12, 3, L"", {L"Too small"}},
        {5, 3, L"", {L"Too \u2026"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Texts(LayOutBench(view, c.width, c.height, c.question)), c.lines)
            << c.width << "x" << c.height;
    }
}

// With room, a failed row's next step is read whole on lines of its own; without, it is cut on the
// row.
TEST(BenchLayout, NextStepWholeWhenThereIsRoom) {
    // Height 20 leaves room under the failed row for the next step's own lines, each within 80
    // columns.
    const BenchView view = Bench();
    const std::vector<std::wstring> tall = Texts(LayOutBench(view, 80, 20, L""));
    std::wstring joined;
    for (const std::wstring& line : tall)
        joined += line + L"\n";
    EXPECT_TRUE(Has(joined, L"reset the handset")) << Narrow(joined);
    EXPECT_TRUE(Has(joined, L"and run again")) << Narrow(joined);
    for (const std::wstring& line : tall) {
        EXPECT_LE(bench::Columns(line), 80);
    }

    // At height 8 the header and the seven rows fill the screen exactly. The next step gets no
    // lines of its own and is cut on the row with an ellipsis.
    const std::vector<std::wstring> short_ = Texts(LayOutBench(view, 80, 8, L""));
    const std::wstring row = RowOf(short_, L"1-1.5");
    EXPECT_TRUE(Has(row, L"failed: refused-by-handset  (exit 8)  next: the flash")) << Narrow(row);
    EXPECT_TRUE(row.ends_with(L"\u2026")) << Narrow(row);
    EXPECT_FALSE(Has(row, L"and run again"));
}

// With stopping set, the counts end in ", stopping". The header keeps them at every width and
// drops the USB ids first, then the image directory.
TEST(BenchLayout, HeaderKeepsTheCountsAndGivesUpTheRest) {
    BenchView view = Bench();
    view.stopping = true;
    struct Case {
        int width;
        std::vector<std::wstring> shown;
        std::vector<std::wstring> gone;
    };
    const Case cases[] = {
        {120,
         {L"vestrel bench", L"images /srv/images/handset-2026", L"USB ids 05c6:1234",
          L"1 done, 1 failed, 3 running, stopping"},
         {}},
        {80, {L"vestrel bench", L"handset-2026", L"1 done, 1 failed, 3 running, stopping"}, {L"USB ids"}},
        {50, {L"1 done, 1 failed, 3 running, stopping"}, {L"USB ids", L"images"}},
    };
    for (const Case& c : cases) {
        const std::vector<ScreenLine> lines = LayOutBench(view, c.width, 20, L"");
        const std::wstring header = lines[0].Text();
        // Whatever it drops, the header spans exactly the terminal's width.
        EXPECT_EQ(bench::Columns(header), c.width) << "the header is a bar across";
        for (const std::wstring& part : c.shown) {
            EXPECT_TRUE(Has(header, part)) << c.width << ": " << Narrow(header);
        }
        for (const std::wstring& part : c.gone) {
            EXPECT_FALSE(Has(header, part)) << c.width << ": " << Narrow(header);
        }
    }

    // Without USB ids, the header names the watched directory instead, as "devices" followed by
    // the path.
    view.ids.clear();
    view.watching = "/tmp/bench-devices";
    EXPECT_TRUE(Has(LayOutBench(view, 120, 20, L"")[0].Text(), L"devices /tmp/bench-devices"));
    // With no rows at all, the screen is the header and one line asking for a handset.
    view.rows.clear();
    const std::vector<std::wstring> empty = Texts(LayOutBench(view, 80, 20, L""));
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[1], L"no handset yet: plug one in");
}

// An interrupt opens the question: q, Q, the Ctrl-C key or SIGINT. Then only y or Y stops, and so
// does a second interrupt. Any other key closes the question as a No, and a resize leaves it open.
TEST(BenchQuestion, AsksOnQOrCtrlCAndStopsOnlyOnYes) {
    using O = BenchQuestion::Outcome;
    struct Step {
        ui::Key key; // KeyName::Other with no character: the signal SIGINT instead of a key
        O outcome;
    };
    // Encoded with KeyName::Other and its alt flag set, so the loop below routes it to OnInterrupt
    // instead of OnKey.
    const ui::Key sigint = ui::NamedKey(ui::KeyName::Other, true);
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"q then y", {{ui::CharKey(L'q'), O::Asked}, {ui::CharKey(L'y'), O::Stop}}},
        {"Q then Y", {{ui::CharKey(L'Q'), O::Asked}, {ui::CharKey(L'Y'), O::Stop}}},
        {"q then n keeps going", {{ui::CharKey(L'q'), O::Asked}, {ui::CharKey(L'n'), O::Kept}}},
        {"Enter is No", {{ui::CharKey(L'q'), O::Asked}, {ui::CharKey(L'\r'), O::Kept}}},
        {"any other key is No",
         {{ui::CharKey(L'q'), O::Asked}, {ui::CharKey(L'x'), O::Kept}, {ui::CharKey(L'y'), O::None}}},
        {"a resize is no answer",
         {{ui::CharKey(L'q'), O::Asked},
          {ui::NamedKey(ui::KeyName::Resize), O::None},
          {ui::CharKey(L'y'), O::Stop}}},
        {"keys mean nothing without the question",
         {{ui::CharKey(L'y'), O::None}, {ui::CharKey(L'n'), O::None}}},
        {"Ctrl-C key twice", {{ui::CharKey(ui::kCtrlC), O::Asked}, {ui::CharKey(ui::kCtrlC), O::Stop}}},
        {"SIGINT twice", {{sigint, O::Asked}, {sigint, O::Stop}}},
        {"SIGINT then n, then asked again",
         {{sigint, O::Asked},
          {ui::CharKey(L'n'), O::Kept},
          {sigint, O::Asked},
          {ui::CharKey(L'y'), O::Stop}}},
        {"q then SIGINT", {{ui::CharKey(L'q'), O::Asked}, {sigint, O::Stop}}},
    };
    for (const Case& c : cases) {
        BenchQuestion question;
        // Each case starts on a fresh question, closed.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const bool isSignal = step.key.name == ui::KeyName::Other && step.key.alt;
            const O got = isSignal ? question.OnInterrupt() : question.OnKey(step.key);
            EXPECT_EQ(got, step.outcome) << c.what << ", step " << i;
            // The question is open after Asked, left as it was after None, and closed after Stop
            // or Kept.
            EXPECT_EQ(question.IsOpen(),
                      step.outcome == O::Asked || (step.outcome == O::None && question.IsOpen()))
                << c.what << ", step " << i;
        }
    }
    // The wording follows the running count: plural for 3, singular for 1. With none running, the
    // question is whether to end the bench.
    EXPECT_EQ(BenchQuestion::Text(3), L"Stop 3 running flashes? [y/N] ");
    EXPECT_EQ(BenchQuestion::Text(1), L"Stop 1 running flash? [y/N] ");
    EXPECT_EQ(BenchQuestion::Text(0), L"End the bench? [y/N] ");
}

// Case and surrounding blanks, including a trailing \r, do not matter. Only the words y and yes
// count, so "ye", "yess" and "y y" are No.
TEST(BenchConsent, OnlyYIsAYes) {
    const std::pair<const char*, bool> cases[] = {
        {"y", true},  {"Y", true},   {"yes", true}, {"YeS", true},   {"  yes \r", true}, {"", false},
        {"n", false}, {"no", false}, {"ye", false}, {"yess", false}, {"y y", false},     {"oui", false},
    };
    for (const auto& [answer, yes] : cases) {
        EXPECT_EQ(bench::IsYes(answer), yes) << '"' << answer << '"';
    }
}

// The caution is kept character for character; the consent test checks it unchanged after
// wrapping.
bench::BenchConsent Consent() {
    bench::BenchConsent consent;
    consent.caution =
        "Caution:\nRemoving the USB cable during the upgrade may cause problems that can be solved by "
        "tranined personnel only.";
    consent.images = "/srv/images/handset-2026";
    consent.ids = {"05c6:1234", "05c6:9008"};
    consent.watching = "the USB bus";
    consent.present = {"1-1.2  /dev/ttyACM0  serial X1"};
    return consent;
}

// The consent through a pipe, as from a terminal: what is shown and what the answer counts as.
TEST(BenchConsent, ShowsWhatIsAgreedToAndReadsOneLine) {
    struct Case {
        std::string typed;
        bool yes;
    };
    // An empty input is end of file with no line. "no\ny\n" shows that only the first line is
    // read. A 10000-character line of y's is no yes.
    const Case cases[] = {
        {"y\n", true},
        {"YES\n", true},
        {"\n", false},
        {"", false},
        {"n\n", false},
        {"no\ny\n", false},
        {std::string(10000, 'y') + "\n", false},
    };
    for (const Case& c : cases) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        // The output is read only after AskConsentOn returns, so it must fit in the pipe. Because
        // the pipe is non-blocking, a write past its capacity fails instead of hanging the test.
        ASSERT_EQ(pipe2(out, O_NONBLOCK), 0);
        // All input is written and its write end closed before the call, so reading meets end of
        // file instead of waiting for more.
        ASSERT_EQ(write(in[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        close(in[1]);
        // 40 is the wrap width, as the caution check below shows.
        EXPECT_EQ(bench::AskConsentOn(in[0], out[1], Consent(), 40), c.yes) << c.typed.substr(0, 20);
        close(out[1]);
        std::string shown;
        char buffer[4096];
        // The write end was closed above, so this loop stops at end of file.
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(n));
        close(in[0]);
        close(out[0]);
        // At the end of the input the next line starts on a line of its own.
        EXPECT_TRUE(
            shown.ends_with(std::string("\nFlash every handset plugged in now or from now on? [y/N] ") +
                            (c.typed.empty() ? "\n" : "")))
            << shown;
        // The caution's words unchanged (its spelling too), wrapped at 40 columns.
        EXPECT_TRUE(
            shown.starts_with("Caution:\nRemoving the USB cable during the\nupgrade may cause problems that "
                              "can be\nsolved by tranined personnel only.\n"))
            << shown;
        EXPECT_NE(shown.find("Images: /srv/images/handset-2026\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("USB ids 05c6:1234, 05c6:9008 on the USB bus\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Plugged in now:\n  1-1.2  /dev/ttyACM0  serial X1\n"), std::string::npos)
            << shown;
    }

    // Watching a directory without USB ids, with nothing plugged in, changes the wording of the
    // "Takes" and "Plugged in now" lines.
    bench::BenchConsent dir = Consent();
    dir.ids.clear();
    dir.watching = "/tmp/devs";
    dir.present.clear();
    const std::string text = bench::ConsentText(dir, 80);
    EXPECT_NE(text.find("Takes: every device link in /tmp/devs\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Plugged in now: none\n"), std::string::npos) << text;
}

} // namespace
