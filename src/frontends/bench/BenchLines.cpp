#include "frontends/bench/BenchLines.h"

#include "diag/Progress.h"
#include "frontends/terminal/TerminalLayout.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <unistd.h>
#include <utility>

namespace bench {
namespace {

constexpr int kGap = 2;         // blanks between the pieces of a line
constexpr int kMinWidth = 20;   // narrower than this, no row says anything useful
constexpr int kMinPortCols = 8; // the port column is never cut narrower than this
constexpr int kMaxSerialCols = 20;
constexpr long long kStallShownSeconds = 2; // an answer that takes a moment is no news

// How soon a piece of a row is given up when the line is too narrow: the highest first. The
// serial number sits between the speed and the status text, but as a column of its own.
enum Drop : int {
    kKeep = 0,
    kExitStatus = 1,
    kBytes = 2,
    kStatus = 3,
    kSerial = 4,
    kSpeed = 5,
    kTimeLeft = 6,
};

struct Piece {
    Piece() = default;
    Piece(std::wstring text_, int drop_, Look look_ = Look::Plain, int minCut_ = 0,
          std::wstring shortForm_ = {})
        : text(std::move(text_)), drop(drop_), look(look_), minCut(minCut_),
          shortForm(std::move(shortForm_)) {}

    std::wstring text;
    int drop = kKeep;
    Look look = Look::Plain;
    int minCut = 0;         // > 0: may be cut down to this many columns (with "…") before it goes
    std::wstring shortForm; // tried before the piece goes, e.g. "30%" for the bytes
    bool cutLeft = false;   // cut keeping its end (a path) and its first `label` characters
    int label = 0;
};

std::wstring Wide(const std::string& text) {
    return Utf8ToWide(text);
}

// At most `cols` columns of the text, "…" ending a text that was cut.
std::wstring CutRight(const std::wstring& text, int cols) {
    if (Columns(text) <= cols)
        return text;
    if (cols <= 0)
        return L"";
    std::wstring out;
    int used = 0;
    for (const wchar_t c : text) {
        const int w = Columns(std::wstring_view(&c, 1));
        if (used + w > cols - 1)
            break;
        out += c;
        used += w;
    }
    return out + L"\u2026";
}

// The end of the text in `cols` columns, "…" first: a path's last part says the most.
std::wstring CutLeft(const std::wstring& text, int cols) {
    if (Columns(text) <= cols)
        return text;
    if (cols <= 0)
        return L"";
    std::size_t start = text.size();
    int used = 0;
    while (start > 0) {
        const int w = Columns(std::wstring_view(&text[start - 1], 1));
        if (used + w > cols - 1)
            break;
        used += w;
        --start;
    }
    return L"\u2026" + text.substr(start);
}

std::wstring PadTo(std::wstring text, int cols) {
    const int have = Columns(text);
    if (have < cols)
        text.append(static_cast<std::size_t>(cols - have), L' ');
    return text;
}

int PiecesWidth(const std::vector<Piece>& pieces) {
    int total = 0;
    int shown = 0;
    for (const Piece& p : pieces) {
        if (p.text.empty())
            continue;
        total += Columns(p.text);
        ++shown;
    }
    return total + std::max(shown - 1, 0) * kGap;
}

// Gives up pieces, the most expendable first, until the line fits `width`; cut pieces, then
// the short forms, count as steps of the same order. What is left is cut at the end.
void FitPieces(std::vector<Piece>& pieces, int width) {
    for (int level = kTimeLeft; level > kKeep && PiecesWidth(pieces) > width; --level) {
        for (auto it = pieces.rbegin(); it != pieces.rend() && PiecesWidth(pieces) > width; ++it) {
            Piece& p = *it;
            if (p.drop != level || p.text.empty())
                continue;
            const int excess = PiecesWidth(pieces) - width;
            const int cols = Columns(p.text);
            if (p.minCut > 0 && cols - excess >= p.minCut) {
                p.text = p.cutLeft ? p.text.substr(0, static_cast<std::size_t>(p.label)) +
                                         CutLeft(p.text.substr(static_cast<std::size_t>(p.label)),
                                                 cols - excess - p.label)
                                   : CutRight(p.text, cols - excess);
                continue;
            }
            if (!p.shortForm.empty() && Columns(p.shortForm) < cols) {
                p.text = p.shortForm;
                p.shortForm.clear();
                if (PiecesWidth(pieces) <= width)
                    continue;
            }
            p.text.clear();
        }
    }
    // Only what is never given up is left, and still too wide: its short forms, then the last of
    // it is cut.
    for (Piece& p : pieces) {
        if (p.drop == kKeep && !p.shortForm.empty() && PiecesWidth(pieces) > width)
            p.text = p.shortForm;
    }
    for (auto it = pieces.rbegin(); it != pieces.rend() && PiecesWidth(pieces) > width; ++it) {
        if (it->text.empty())
            continue;
        const int excess = PiecesWidth(pieces) - width;
        const int cols = Columns(it->text);
        it->text = cols - excess >= 1 ? CutRight(it->text, cols - excess) : L"";
    }
}

void Append(ScreenLine& line, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) {
        if (p.text.empty())
            continue;
        if (!line.spans.empty())
            line.spans.push_back({std::wstring(kGap, L' '), Look::Plain});
        line.spans.push_back({p.text, p.look});
    }
}

std::wstring Counts(const BenchView& view) {
    std::wstring text = std::to_wstring(view.done) + L" done, " + std::to_wstring(view.failed) +
                        L" failed, " + std::to_wstring(view.running) + L" running";
    if (view.stopping)
        text += L", stopping";
    return text;
}

// The counts for a terminal too narrow for the words.
std::wstring ShortCounts(const BenchView& view) {
    std::wstring text = std::to_wstring(view.done) + L" done " + std::to_wstring(view.failed) + L" fail " +
                        std::to_wstring(view.running) + L" run";
    if (view.stopping)
        text += L" stop";
    return text;
}

ScreenLine Header(const BenchView& view, int width) {
    std::wstring source;
    if (!view.ids.empty()) {
        source = L"USB ids";
        for (const std::string& id : view.ids)
            source += L" " + Wide(id);
    } else {
        source = L"devices " + Wide(view.watching);
    }
    // Given up first to last: the ids, the image directory (its end kept, where its own name is),
    // the program's name; the counts stay.
    std::vector<Piece> pieces = {
        {L"vestrel bench", 4, Look::Title},
        {L"images " + Wide(view.images), 5, Look::Title, 7 + 12},
        {source, 6, Look::Title, 16},
        {Counts(view), kKeep, Look::Title, 0, ShortCounts(view)},
    };
    pieces[1].cutLeft = true;
    pieces[1].label = 7;
    FitPieces(pieces, width - 1);
    ScreenLine line;
    line.spans.push_back({L" ", Look::Title});
    std::vector<Piece> shown;
    for (const Piece& p : pieces) {
        if (!p.text.empty())
            shown.push_back(p);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i > 0)
            line.spans.push_back({std::wstring(kGap, L' '), Look::Title});
        line.spans.push_back({shown[i].text, Look::Title});
    }
    // The header is a bar across the whole width.
    const int used = line.Columns();
    if (used < width)
        line.spans.push_back({std::wstring(static_cast<std::size_t>(width - used), L' '), Look::Title});
    return line;
}

std::wstring Percent(const PortRow& row) {
    return std::to_wstring(row.acked * 100 / row.total) + L"%";
}

// What a row says after its port and serial, in pieces that can be given up.
std::vector<Piece> StatePieces(const PortRow& row, bool nextStepOwnLines) {
    std::vector<Piece> pieces;
    switch (row.state) {
    case PortState::Empty:
        pieces.emplace_back(L"ready: plug in a handset", kKeep);
        // A technician who looks up after the handset was taken away still sees how it went.
        if (row.exitStatus == 0)
            pieces.emplace_back(L"(last run: flashed)", kStatus, Look::Dim);
        else if (row.exitStatus > 0)
            pieces.emplace_back(L"(last run: failed, exit " + std::to_wstring(row.exitStatus) + L")", kStatus,
                                Look::Dim);
        break;
    case PortState::Ignored:
        pieces.emplace_back(row.why.empty() ? L"ignored" : L"ignored: " + Wide(row.why), kKeep, Look::Dim);
        break;
    case PortState::Held:
        pieces.emplace_back(row.why.empty() ? L"held" : L"held: " + Wide(row.why), kKeep, Look::Dim);
        break;
    case PortState::Done:
        pieces.emplace_back(L"done \u2014 unplug", kKeep);
        break;
    case PortState::Failed:
        pieces.emplace_back(L"failed: " +
                                (row.outcome.empty() ? std::wstring(L"unknown") : Wide(row.outcome)),
                            kKeep, Look::Alert);
        if (row.exitStatus >= 0)
            pieces.emplace_back(L"(exit " + std::to_wstring(row.exitStatus) + L")", kExitStatus);
        if (!row.nextStep.empty() && !nextStepOwnLines)
            pieces.emplace_back(L"next: " + Wide(row.nextStep), kBytes, Look::Plain, 12);
        break;
    case PortState::Running: {
        Piece alert;
        if (!row.waitText.empty()) {
            alert.text = Wide(row.waitText);
            if (row.waitSecondsLeft)
                alert.text += L": " + diag::FormatDuration(*row.waitSecondsLeft);
        } else if (row.silenceSeconds >= kStallShownSeconds) {
            alert.text = L"no answer for " + diag::FormatDuration(row.silenceSeconds);
        }
        alert.look = Look::Alert;
        const bool bytes = row.total > 0;
        // With nothing else to tell, the status text is the row's state and stays.
        const int statusDrop = bytes || !alert.text.empty() ? kStatus : kKeep;
        pieces.emplace_back(row.status.empty() ? L"starting" : Wide(row.status), statusDrop, Look::Plain, 8);
        if (bytes)
            pieces.emplace_back(diag::FormatBytes(row.acked) + L" of " + diag::FormatBytes(row.total) +
                                    L" (" + Percent(row) + L")",
                                kBytes, Look::Plain, 0, Percent(row));
        if (row.bytesPerSecond > 0)
            pieces.emplace_back(diag::FormatBytes(static_cast<std::uint64_t>(row.bytesPerSecond)) + L"/s",
                                kSpeed);
        if (row.secondsLeft && *row.secondsLeft >= 0)
            pieces.emplace_back(diag::FormatDuration(*row.secondsLeft) + L" left", kTimeLeft);
        if (!alert.text.empty()) {
            alert.minCut = 1;
            pieces.push_back(alert);
        }
        break;
    }
    }
    return pieces;
}

// The widest a row's state gets once the time left and the speed are gone: what decides whether
// the serial numbers keep their column.
int EssentialWidth(const PortRow& row, bool ownLines) {
    std::vector<Piece> pieces = StatePieces(row, ownLines);
    std::erase_if(pieces, [](const Piece& p) { return p.drop >= kSerial; });
    // What may be cut counts as cut: a long next step must not cost every row its serial.
    for (Piece& p : pieces) {
        if (p.minCut > 0 && Columns(p.text) > p.minCut)
            p.text = CutRight(p.text, p.minCut);
    }
    return PiecesWidth(pieces);
}

std::vector<std::wstring> NextStepLines(const PortRow& row, int width) {
    if (row.state != PortState::Failed || row.nextStep.empty())
        return {};
    return ui::WrapText(L"next: " + Wide(row.nextStep), width);
}

ScreenLine Single(const std::wstring& text, Look look, int width) {
    ScreenLine line;
    line.spans.push_back({CutRight(text, width), look});
    return line;
}

} // namespace

int Columns(std::wstring_view text) {
    int cols = 0;
    for (const wchar_t c : text) {
        const int w = ::wcwidth(c);
        cols += w < 0 ? 1 : w;
    }
    return cols;
}

std::wstring ScreenLine::Text() const {
    std::wstring text;
    for (const Span& s : spans)
        text += s.text;
    return text;
}

int ScreenLine::Columns() const {
    return bench::Columns(Text());
}

std::wstring RowStateText(const PortRow& row) {
    ScreenLine line;
    Append(line, StatePieces(row, false));
    return line.Text();
}

std::vector<ScreenLine> LayOutBench(const BenchView& view, int width, int height,
                                    const std::wstring& question) {
    std::vector<ScreenLine> lines;
    if (height <= 0 || width <= 0)
        return lines;
    const int questionLines = question.empty() ? 0 : 1;
    const int area = height - 1 - questionLines;
    if (width < kMinWidth || area < 1) {
        // The question, when asked, matters more than saying the terminal is small.
        if (height - questionLines >= 1) {
            const std::wstring size = std::to_wstring(width) + L"x" + std::to_wstring(height);
            const std::wstring forms[] = {
                L"Terminal too small for the bench (" + size + L"): please enlarge it",
                L"Terminal too small (" + size + L")",
                L"Too small: " + size,
                L"Too small",
            };
            const auto fits = std::find_if(std::begin(forms), std::end(forms),
                                           [&](const std::wstring& form) { return Columns(form) <= width; });
            lines.push_back(Single(fits != std::end(forms) ? *fits : forms[3], Look::Alert, width));
        }
        if (questionLines > 0)
            lines.push_back(Single(question, Look::Alert, width));
        return lines;
    }
    lines.push_back(Header(view, width));

    // The columns: the port (never cut below a few characters) and the serial numbers.
    int portCols = 0, serialCols = 0;
    for (const PortRow& row : view.rows) {
        portCols = std::max(portCols, Columns(Wide(row.port)));
        serialCols = std::max(serialCols, Columns(Wide(row.serial)));
    }
    portCols = std::min(portCols, std::max(kMinPortCols, width / 3));
    serialCols = std::min(serialCols, kMaxSerialCols);

    // A failed row's next step gets lines of its own when every row still fits with them (counted
    // as wrapped with the serial column there: without it they only take fewer lines).
    const int narrowest = width - portCols - kGap - (serialCols > 0 ? serialCols + kGap : 0);
    int needed = 0;
    for (const PortRow& row : view.rows)
        needed += 1 + static_cast<int>(NextStepLines(row, narrowest).size());
    const bool ownLines = needed <= area;

    int essential = 0;
    for (const PortRow& row : view.rows)
        essential = std::max(essential, EssentialWidth(row, ownLines));
    const bool serials = serialCols > 0 && portCols + kGap + serialCols + kGap + essential <= width;
    const int stateCol = portCols + kGap + (serials ? serialCols + kGap : 0);
    const int stateCols = width - stateCol;

    const int rowCount = static_cast<int>(view.rows.size());
    const int shownRows = rowCount <= area ? rowCount : area - 1;
    if (view.rows.empty())
        lines.push_back(Single(L"no handset yet: plug one in", Look::Plain, width));
    for (int i = 0; i < shownRows; ++i) {
        const PortRow& row = view.rows[static_cast<std::size_t>(i)];
        ScreenLine line;
        std::wstring lead = PadTo(CutRight(Wide(row.port), portCols), portCols + kGap);
        if (serials)
            lead += PadTo(CutRight(Wide(row.serial), serialCols), serialCols + kGap);
        line.spans.push_back({lead, row.state == PortState::Ignored || row.state == PortState::Held
                                        ? Look::Dim
                                        : Look::Plain});
        std::vector<Piece> pieces = StatePieces(row, ownLines);
        FitPieces(pieces, stateCols);
        ScreenLine state;
        Append(state, pieces);
        line.spans.insert(line.spans.end(), state.spans.begin(), state.spans.end());
        lines.push_back(std::move(line));
        if (ownLines) {
            for (const std::wstring& more : NextStepLines(row, stateCols)) {
                ScreenLine extra;
                extra.spans.push_back(
                    {std::wstring(static_cast<std::size_t>(stateCol), L' ') + more, Look::Plain});
                lines.push_back(std::move(extra));
            }
        }
    }
    if (shownRows < rowCount)
        lines.push_back(
            Single(L"\u2026 " + std::to_wstring(rowCount - shownRows) + L" more", Look::Plain, width));
    if (questionLines > 0) {
        while (static_cast<int>(lines.size()) < height - 1)
            lines.emplace_back();
        lines.push_back(Single(question, Look::Alert, width));
    }
    return lines;
}

BenchQuestion::Outcome BenchQuestion::OnKey(const ui::Key& key) {
    const bool ctrlC = key.Is(ui::kCtrlC);
    if (!m_open) {
        if (ctrlC || key.Is(L'q') || key.Is(L'Q')) {
            m_open = true;
            return Outcome::Asked;
        }
        return Outcome::None;
    }
    // A resized terminal is not an answer.
    if (key.name == ui::KeyName::Resize)
        return Outcome::None;
    m_open = false;
    if (ctrlC || key.Is(L'y') || key.Is(L'Y'))
        return Outcome::Stop;
    return Outcome::Kept;
}

BenchQuestion::Outcome BenchQuestion::OnInterrupt() {
    if (m_open) {
        m_open = false;
        return Outcome::Stop;
    }
    m_open = true;
    return Outcome::Asked;
}

std::wstring BenchQuestion::Text(int running) {
    if (running <= 0)
        return L"End the bench? [y/N] ";
    return L"Stop " + std::to_wstring(running) +
           (running == 1 ? L" running flash? [y/N] " : L" running flashes? [y/N] ");
}

std::string ConsentText(const BenchConsent& consent, int width) {
    std::string text;
    for (const std::wstring& line : ui::WrapText(Wide(consent.caution), std::max(width, 20)))
        text += WideToUtf8(line) + "\n";
    text += "\nImages: " + consent.images + "\n";
    if (!consent.ids.empty()) {
        text += "Takes: the handsets with USB ids";
        for (std::size_t i = 0; i < consent.ids.size(); ++i)
            text += (i == 0 ? " " : ", ") + consent.ids[i];
        text += " on " + consent.watching + "\n";
    } else {
        text += "Takes: every device link in " + consent.watching + "\n";
    }
    if (consent.present.empty()) {
        text += "Plugged in now: none\n";
    } else {
        text += "Plugged in now:\n";
        for (const std::string& line : consent.present)
            text += "  " + line + "\n";
    }
    return text;
}

bool IsYes(std::string_view answer) {
    const auto first = answer.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return false;
    answer = answer.substr(first, answer.find_last_not_of(" \t\r\n") - first + 1);
    std::string lower(answer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower == "y" || lower == "yes";
}

bool AskConsentOn(int in, int out, const BenchConsent& consent, int width) {
    const std::string text = ConsentText(consent, width) + "\n" + kConsentQuestion;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(out, text.data() + written, text.size() - written);
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    // One line; what goes past a sensible answer's length is read and let go.
    std::string answer;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(in, &c, 1);
        if (n <= 0) {
            // Ctrl-D leaves the cursor after the question: what follows starts a line of its own.
            [[maybe_unused]] const ssize_t w = ::write(out, "\n", 1);
            break;
        }
        if (c == '\n')
            break;
        if (answer.size() < 64)
            answer += c;
    }
    return IsYes(answer);
}

} // namespace bench
