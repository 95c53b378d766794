// The bench's words without a terminal: the lines of the screen for a given size, the question
// before the bench stops, and the consent asked once before any handset is touched. The curses
// screen (BenchScreen.cpp) only draws what these decide, so the layout is tested as plain text.
#pragma once

#include "frontends/bench/BenchView.h"
#include "frontends/terminal/WizardKeys.h"

#include <string>
#include <string_view>
#include <vector>

namespace bench {

// How a piece of a line is drawn.
enum class Look {
    Plain,
    Title, // the header line, in reverse
    Alert, // a stall, a wait, a failure, the question: bold, so it is seen from across the room
    Dim,   // a port that is not the bench's (ignored, held)
};

struct Span {
    std::wstring text;
    Look look = Look::Plain;
};

struct ScreenLine {
    std::vector<Span> spans;
    std::wstring Text() const;
    int Columns() const;
};

// Columns a text takes on the terminal (a character the locale does not know counts as one).
int Columns(std::wstring_view text);

// The screen for a terminal of `width` x `height`: the header, a row per port in the view's
// order, and `question` (when not empty) on the last line. When the terminal is narrow a row
// gives up, first to last: the time left, the speed, the serial number (for every row at once, it
// is a column), the status text; never the port and its state. Rows that do not fit are counted
// on a last line, "… N more". Never more than `height` lines, none wider than `width`.
std::vector<ScreenLine> LayOutBench(const BenchView& view, int width, int height,
                                    const std::wstring& question);

// What a row says after its port and serial: the state in words, as the screen shows it when
// there is room for all of it.
std::wstring RowStateText(const PortRow& row);

// The question before the bench stops, asked on `q` and on the first Ctrl-C; No is the default.
class BenchQuestion {
public:
    enum class Outcome {
        None,  // nothing changed
        Asked, // the question is shown now
        Kept,  // answered No: the bench goes on
        Stop,  // answered yes, or a second Ctrl-C
    };
    bool IsOpen() const { return m_open; }
    // A key typed: with the question closed, q or Ctrl-C asks it; with it open, y is a yes and
    // any other key a No.
    Outcome OnKey(const ui::Key& key);
    // Ctrl-C as a signal: asks the question, or stops when it is already shown.
    Outcome OnInterrupt();
    // The question's words for the runs going on now.
    static std::wstring Text(int running);

private:
    bool m_open = false;
};

// The consent, as the terminal shows it before the bench starts (lines end in '\n'), wrapped to
// `width` columns; the question itself is kConsentQuestion, on the line after.
std::string ConsentText(const BenchConsent& consent, int width);
inline constexpr const char* kConsentQuestion = "Flash every handset plugged in now or from now on? [y/N] ";
// Only "y" or "yes" in any case, blanks around it allowed, is a yes.
bool IsYes(std::string_view answer);
// Shows the consent on `out`, reads one line from `in`: true only on a yes; Enter, the end of the
// input or anything else is a No.
bool AskConsentOn(int in, int out, const BenchConsent& consent, int width);

} // namespace bench
