// The bench on the terminal: the consent in plain text, then the screen in curses, a row per
// port. The screen keeps the terminal as the technician had it for the lines printed after it:
// the normal end puts it back through curses, a crash or a second request to end from what the
// wizard's restore prepared (TerminalRestore).
#include "frontends/bench/BenchLines.h"
#include "frontends/bench/BenchView.h"
#include "frontends/terminal/CursesCanvas.h"
#include "frontends/terminal/CursesKeys.h"
#include "frontends/terminal/Terminal.h"
#include "frontends/terminal/TerminalRestore.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace bench {
namespace {

int TerminalWidth(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// A terminal that cannot show them gets the nearest plain characters, one column each as laid out.
std::wstring Printable(std::wstring text, bool utf8) {
    if (utf8)
        return text;
    for (wchar_t& c : text) {
        if (c == L'\u2014')
            c = L'-';
        else if (c == L'\u2026')
            c = L'~';
        else if (c > 0x7e)
            c = L'?';
    }
    return text;
}

class BenchScreen final : public IBenchFace {
public:
    explicit BenchScreen(bool quiet) : m_quiet(quiet) {}
    ~BenchScreen() override { Close(); }

    void Show(const BenchView& view) override { Draw(view); }

    BenchRequest Poll(const BenchView& view) override {
        if (!m_started)
            return BenchRequest::None;
        ui::Key key;
        bool changed = false;
        BenchRequest request = BenchRequest::None;
        while (ui::ReadKey(key)) {
            if (key.name == ui::KeyName::Resize) {
                changed = true;
                continue;
            }
            const BenchQuestion::Outcome outcome = m_question.OnKey(key);
            if (outcome == BenchQuestion::Outcome::None)
                continue;
            changed = true;
            if (outcome == BenchQuestion::Outcome::Asked)
                Bell();
            if (outcome == BenchQuestion::Outcome::Stop) {
                request = BenchRequest::Stop;
                break;
            }
        }
        if (changed || FollowSize())
            Draw(view);
        return request;
    }

    bool Interrupted(const BenchView& view) override {
        // Closed, it cannot ask: a Ctrl-C stops.
        if (!m_started)
            return true;
        const BenchQuestion::Outcome outcome = m_question.OnInterrupt();
        if (outcome == BenchQuestion::Outcome::Asked)
            Bell();
        Draw(view);
        return outcome == BenchQuestion::Outcome::Stop;
    }

    void Bell() override {
        if (m_quiet)
            return;
        if (m_started) {
            ::beep();
        } else {
            [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "\a", 1);
        }
    }

    void Close() override {
        if (!m_started)
            return;
        m_started = false;
        ::endwin();
        ui::DisarmTerminalRestore();
        ::delscreen(m_screen);
        m_screen = nullptr;
    }

    // Takes the terminal over; false (and the terminal untouched) when curses cannot.
    bool Start() {
        if (m_started || m_closedOnce)
            return m_started;
        m_closedOnce = true;
        ui::SaveTerminalModes();
        const char* codeset = nl_langinfo(CODESET);
        const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
        // Not initscr: it ends the program when the terminal will not do.
        m_screen = ::newterm(nullptr, stdout, stdin);
        if (m_screen == nullptr)
            return false;
        ::set_term(m_screen);
        // Not raw: Ctrl+C stays a signal, which the bench's loop takes even while it is busy.
        ::cbreak();
        ::noecho();
        ::nonl();
        ::keypad(stdscr, TRUE);
        ::nodelay(stdscr, TRUE);
        ::set_escdelay(25);
        ::curs_set(0);
        m_canvas.Begin(utf8);
        ui::ArmTerminalRestore();
        m_started = true;
        return true;
    }

private:
    // The loop's signal handling may have taken SIGWINCH from curses: the size is asked for.
    bool FollowSize() {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
            return false;
        if (size.ws_row == LINES && size.ws_col == COLS)
            return false;
        ::resize_term(size.ws_row, size.ws_col);
        clearok(curscr, TRUE);
        return true;
    }

    attr_t Attributes(Look look) {
        switch (look) {
        case Look::Title:
            return A_REVERSE;
        case Look::Alert:
            return A_BOLD | A_STANDOUT;
        case Look::Dim:
            return A_DIM;
        case Look::Plain:
            break;
        }
        return A_NORMAL;
    }

    void Draw(const BenchView& view) {
        if (!m_started)
            return;
        FollowSize();
        const std::wstring question = m_question.IsOpen() ? BenchQuestion::Text(view.running) : L"";
        const std::vector<ScreenLine> lines = LayOutBench(view, COLS, LINES, question);
        ::erase();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            int col = 0;
            for (const Span& span : lines[i].spans) {
                const attr_t attrs = Attributes(span.look);
                attron(attrs);
                m_canvas.PutText(static_cast<int>(i), col, Printable(span.text, m_canvas.Utf8()), COLS - col);
                attroff(attrs);
                col += Columns(span.text);
            }
        }
        ::refresh();
    }

    bool m_quiet;
    SCREEN* m_screen = nullptr;
    bool m_started = false;
    bool m_closedOnce = false; // once closed, the terminal stays the technician's
    BenchQuestion m_question;
    ui::CursesCanvas m_canvas;
};

} // namespace

bool AskBenchConsent(const BenchConsent& consent) {
    // The terminal, even when the output goes elsewhere; stdin and stdout without one.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    const int in = tty >= 0 ? tty : STDIN_FILENO;
    const int out = tty >= 0 ? tty : STDOUT_FILENO;
    const bool yes = AskConsentOn(in, out, consent, TerminalWidth(out));
    if (tty >= 0)
        ::close(tty);
    return yes;
}

std::unique_ptr<IBenchFace> MakeBenchScreen(bool quiet) {
    std::string why;
    if (!ui::TerminalCanDraw(why)) {
        std::fprintf(stderr, "vestrel: bench: %s\n", why.c_str());
        return nullptr;
    }
    auto screen = std::make_unique<BenchScreen>(quiet);
    if (!screen->Start()) {
        std::fprintf(stderr, "vestrel: bench: the terminal cannot be set up for the screen\n");
        return nullptr;
    }
    return screen;
}

} // namespace bench
