/*
 * Lays out one page of the terminal wizard by mapping each visible control's dialog-unit rectangle
 * onto character cells inside a given area, word-wrapping texts to learn how many rows they need.
 * LayoutPage builds a ColumnMap from the page's pictures, scales x through it and y evenly, and
 * grows texts to their wrapped height. It then pushes overlapping controls down, first keeping a
 * blank row where the template has a gap and, if that overflows the area, without one. Whatever
 * still reaches past the area is cut and marked clipped.
 */
#include "frontends/terminal/TerminalLayout.h"

#include <algorithm>
#include <cmath>

namespace ui {

// Each line break starts a new paragraph, which yields at least one line even when empty. A width
// of zero or less yields no lines at all.
std::vector<std::wstring> WrapText(const std::wstring& text, int width) {
    std::vector<std::wstring> lines;
    if (width <= 0)
        return lines;
    const auto w = static_cast<std::size_t>(width);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L'\n', start);
        std::wstring paragraph =
            text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // A trailing carriage return is dropped so CRLF texts wrap like LF ones.
        if (!paragraph.empty() && paragraph.back() == L'\r')
            paragraph.pop_back();
        if (paragraph.size() <= w) {
            lines.push_back(paragraph);
        } else {
            std::size_t pos = 0;
            // Example: "aaa bbb ccc" at width 7 finds the blank at index 7 and gives "aaa bbb",
            // then "ccc". The blank at exactly pos + w counts, because the blank itself is not
            // kept.
            while (pos < paragraph.size()) {
                if (paragraph.size() - pos <= w) {
                    lines.push_back(paragraph.substr(pos));
                    break;
                }
                // Break at the last blank that keeps the line within the width.
                std::size_t cut = paragraph.rfind(L' ', pos + w);
                // With no blank after pos, the word is cut hard at w characters and the next line
                // starts right after the cut.
                if (cut == std::wstring::npos || cut <= pos) {
                    lines.push_back(paragraph.substr(pos, w));
                    pos += w;
                    continue;
                }
                lines.push_back(paragraph.substr(pos, cut - pos));
                pos = cut + 1;
                // Further blanks after a break are skipped only while the rest is still too long,
                // so a last line that fits keeps its leading blanks.
                while (pos < paragraph.size() && paragraph[pos] == L' ' && paragraph.size() - pos > w)
                    ++pos;
            }
        }
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    // Only lines that are empty or made of blanks are removed, and only from the end; an empty
    // text therefore gives no lines.
    while (!lines.empty() && lines.back().find_first_not_of(L' ') == std::wstring::npos)
        lines.pop_back();
    return lines;
}

namespace {

// Piecewise-linear map of dialog-unit x to columns: picture spans shrink to a strip each.
class ColumnMap {
public:
    // Visible pictures' spans are clipped to [0, page width]. A page width under 1 counts as 1.
    ColumnMap(const Node& page, int columns) {
        const int width = std::max(page.cx, 1);
        for (const auto& c : page.children) {
            if (c->kind == NodeKind::Picture && c->visible)
                m_pictures.emplace_back(std::max(c->x, 0), std::min(c->x + c->cx, width));
        }
        std::sort(m_pictures.begin(), m_pictures.end());
        int pictureUnits = 0;
        for (auto [a, b] : m_pictures)
            pictureUnits += std::max(b - a, 0);
        const int strips = static_cast<int>(m_pictures.size()) * kPictureColumns;
        // Pictures shrink only when the terminal has more than four times the columns their strips
        // take and they leave some template width for the rest. Otherwise the list is emptied so
        // At maps x linearly.
        const bool shrink = !m_pictures.empty() && columns > strips * 4 && pictureUnits < width;
        if (!shrink)
            m_pictures.clear();
        const double rest = shrink ? width - pictureUnits : width;
        // Example: a page 200 units wide, one picture at 0..80 and 60 columns give strips = 4 and
        // scale = (60 - 4) / 120 ≈ 0.47. So At(80) = 4 and At(200) = 4 + 120 × 0.47 = 60.
        m_scale = (columns - (shrink ? strips : 0)) / rest;
    }

    // Walks the sorted pictures left to right, adding scaled width up to each picture's start and
    // a share of kPictureColumns for the part of the picture left of x. An x inside a picture
    // returns there.
    double At(int x) const {
        double cells = 0;
        int from = 0;
        for (auto [a, b] : m_pictures) {
            if (x <= a)
                break;
            cells += (a - from) * m_scale;
            const int span = std::max(b - a, 1);
            cells += kPictureColumns * std::min(x - a, span) / static_cast<double>(span);
            from = std::min(x, b);
            if (x <= b)
                return cells;
        }
        return cells + (x - from) * m_scale;
    }

private:
    std::vector<std::pair<int, int>> m_pictures;
    double m_scale = 1;
};

bool HasEdge(const Node& n) {
    return (n.exStyle & ui::kWsExStaticEdge) != 0 || (n.style & ui::kWsBorder) != 0;
}

} // namespace

std::vector<PlacedControl> LayoutPage(Node& page, CellRect area) {
    std::vector<PlacedControl> placed;
    // An area with no rows or columns gives an empty list.
    if (area.rows <= 0 || area.cols <= 0)
        return placed;
    const ColumnMap columns(page, area.cols);
    const double rowScale = area.rows / static_cast<double>(std::max(page.cy, 1));

    for (auto& child : page.children) {
        Node& n = *child;
        if (!n.visible)
            continue;
        // Both edges go through the map and are rounded separately, so neighbouring controls meet
        // without gaps. Every control keeps at least one column and one row.
        const int left = static_cast<int>(std::lround(columns.At(n.x)));
        const int right = static_cast<int>(std::lround(columns.At(n.x + n.cx)));
        PlacedControl p{&n, {}, {}, false, true, false, {}};
        p.box.col = area.col + left;
        p.box.cols = std::max(right - left, 1);
        p.box.row = area.row + static_cast<int>(std::lround(n.y * rowScale));
        int rows = std::max(static_cast<int>(std::lround(n.cy * rowScale)), 1);
        const bool edge = n.kind == NodeKind::Static && HasEdge(n);
        switch (n.kind) {
        case NodeKind::ProgressBar:
        case NodeKind::CheckBox:
            rows = 1;
            break;
        case NodeKind::Static: {
            // A framed text wraps inside its border, so it needs two extra rows and at least three
            // in all. Its scaled template height is kept if that is larger.
            const int inner = p.box.cols - (edge ? 2 : 0);
            const int needed = static_cast<int>(WrapText(n.text, inner).size()) + (edge ? 2 : 0);
            rows = std::max({rows, needed, edge ? 3 : 1});
            break;
        }
        default:
            break;
        }
        p.box.rows = rows;
        placed.push_back(p);
    }

    // Top to bottom: a control that starts inside one above it (sharing columns) moves below it,
    // keeping a blank row between them where the template has a gap, if the page has room.
    std::stable_sort(placed.begin(), placed.end(), [](const PlacedControl& a, const PlacedControl& b) {
        // Ties on the scaled row fall back to the template y; the stable sort keeps template order
        // for exact equals.
        return a.box.row < b.box.row || (a.box.row == b.box.row && a.node->y < b.node->y);
    });
    // The unpushed layout is kept so the second pass, without blank rows, starts afresh.
    const std::vector<PlacedControl> scaled = placed;
    for (int gap : {1, 0}) {
        placed = scaled;
        bool fits = true;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            // Each control is checked against every earlier one in its already pushed place, so a
            // push cascades down a column.
            for (std::size_t j = 0; j < i; ++j) {
                const CellRect& above = placed[j].box;
                CellRect& box = placed[i].box;
                const Node& a = *placed[j].node;
                const Node& b = *placed[i].node;
                const bool sharesColumns = box.col < above.Right() && above.col < box.Right();
                const bool picture = a.kind == NodeKind::Picture || b.kind == NodeKind::Picture;
                // Pictures neither push nor get pushed. The blank row is added only when the
                // template leaves vertical space between the two.
                const int spacing = b.y > a.y + a.cy ? gap : 0;
                if (sharesColumns && !picture && box.row < above.Bottom() + spacing)
                    box.row = above.Bottom() + spacing;
            }
            fits = fits && placed[i].box.Bottom() <= area.Bottom();
        }
        // If even the gap-0 pass overflows, its result is kept and the clipping below cuts it.
        if (fits)
            break;
    }

    for (PlacedControl& p : placed) {
        CellRect& box = p.box;
        // What does not fit is cut off; a control pushed out altogether keeps no cells.
        if (box.Bottom() > area.Bottom()) {
            // A control starting below the area gets its row set to the area's bottom and zero
            // rows; the same holds for columns.
            p.clipped = true;
            box.row = std::min(box.row, area.Bottom());
            box.rows = area.Bottom() - box.row;
        }
        if (box.Right() > area.Right()) {
            p.clipped = true;
            box.col = std::min(box.col, area.Right());
            box.cols = area.Right() - box.col;
        }
        const bool edge = p.node->kind == NodeKind::Static && HasEdge(*p.node);
        p.inner = box;
        // The inner rectangle of a framed text lies one cell in on each side and never gets a
        // negative size.
        if (edge) {
            p.inner = {box.row + 1, box.col + 1, std::max(box.rows - 2, 0), std::max(box.cols - 2, 0)};
        }
    }
    return placed;
}

} // namespace ui
