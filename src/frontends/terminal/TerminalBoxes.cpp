// The terminal wizard's message boxes: modal over the page, with the plain sentence about an
// error code under the top one.
#include "diag/Session.h"
#include "frontends/terminal/TerminalFrontEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {
namespace {

// The line around a box, in the attributes already set.
void DrawFrame(int row, int col, int height, int width) {
    // The straight lines leave out the four corner cells, which are drawn last. With width 30 at
    // column 5, dashes fill columns 6 to 33 and the corners sit at 5 and 34.
    mvhline(row, col + 1, ACS_HLINE, width - 2);
    mvhline(row + height - 1, col + 1, ACS_HLINE, width - 2);
    mvvline(row + 1, col, ACS_VLINE, height - 2);
    mvvline(row + 1, col + width - 1, ACS_VLINE, height - 2);
    mvaddch(row, col, ACS_ULCORNER);
    mvaddch(row, col + width - 1, ACS_URCORNER);
    mvaddch(row + height - 1, col, ACS_LLCORNER);
    mvaddch(row + height - 1, col + width - 1, ACS_LRCORNER);
}

// The files checked in the working directory when a failing box's text mentions a file; each one
// that cannot be opened gets its own line.
constexpr const char* kImageFiles[] = {"NPRG7200.hex",   "partition.mbn", "oemsblhd.mbn",
                                       "oemsbl.mbn",     "amsshd.mbn",    "amss.mbn",
                                       "appsbootHD.mbn", "appsboot.mbn",  "FLASH.bin"};

// Under a device or file failure, the full path concerned and what the system says about it now:
// the specified texts name neither.
std::wstring ConcernedPaths(const MessageBoxRequest& request) {
    // Only error boxes get paths; any other icon yields an empty string, which ShowMessageBox
    // drops.
    if ((request.type & kIconMask) != MB_ICONERROR)
        return L"";
    std::string lines;
    // Text with an error code is taken as a device failure, text mentioning "file" or "File" as an
    // image failure; any other error text adds nothing.
    if (request.text.find(L"Error code: ") != std::wstring::npos) {
        const char* variable = std::getenv("VESTREL_DEVICE_WCEUSBSH001");
        // An empty variable counts as unset, so the default device path is used.
        const std::string device = variable != nullptr && *variable != '\0' ? variable : "/dev/wceusbsh001";
        // Asked without opening it: opening a tty raises its modem lines.
        struct stat info {};
        // A failing stat gives its own errno text; a device that exists but cannot be read and
        // written gives access's errno text. Each strerror is read right after its own call.
        const std::string reason = stat(device.c_str(), &info) != 0           ? std::strerror(errno)
                                   : access(device.c_str(), R_OK | W_OK) != 0 ? std::strerror(errno)
                                                                              : "present, and may be opened";
        lines = "Device " + device + ": " + reason;
    } else if (request.text.find(L"file") != std::wstring::npos ||
               request.text.find(L"File") != std::wstring::npos) {
        char cwd[4096];
        // If getcwd fails, for example because the directory's path does not fit the buffer, paths
        // are shown under ".".
        const std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        for (const char* name : kImageFiles) {
            const std::string path = dir + "/" + name;
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                // Lines are joined with newlines, with none before the first.
                lines += (lines.empty() ? "" : "\n") + path + ": " + std::strerror(errno);
                continue;
            }
            // Opening only tests that the file can be read; the descriptor is closed at once.
            close(fd);
        }
        if (lines.empty())
            lines = "Image directory " + dir + ": every image file can be opened now";
    }
    return FromUtf8(lines);
}

} // namespace

// Maps the icon bits to a text marker drawn before the box's text. An absent or unknown icon gives
// an empty marker, and the text then starts at the box's left margin.
const wchar_t* IconMarker(UINT type) {
    switch (type & kIconMask) {
    case MB_ICONERROR:
        return L"[X]";
    case MB_ICONINFORMATION:
        return L"[i]";
    case kIconWarning:
        return L"[!]";
    case kIconQuestion:
        return L"[?]";
    default:
        return L"";
    }
}

// The box lives on this stack frame and is pushed into m_boxes only until its closed flag is set,
// so the pointer never outlives it. A box pushed during the nested Pump calls is popped before
// this one. The return is kIdOk in every case.
int TerminalFrontEnd::ShowMessageBox(const MessageBoxRequest& request) {
    // Once the user has asked to leave, boxes that come meanwhile are answered at once.
    if (m_cancelRequested || !m_started)
        return kIdOk;
    diag::LogLine("message box \"" + ToUtf8(request.caption) + "\": " + ToUtf8(request.text));
    std::wstring hint = HintFor(request);
    if (const std::wstring paths = ConcernedPaths(request); !paths.empty())
        hint += (hint.empty() ? L"" : L"\n") + paths;
    OpenBox box{request, hint, false};
    m_boxes.push_back(&box);
    m_dirty = true;
    Draw();
    while (!box.closed)
        Pump();
    m_boxes.pop_back();
    m_dirty = true;
    return kIdOk;
}

void TerminalFrontEnd::DrawBox(OpenBox& box, bool top) {
    const std::wstring marker = IconMarker(box.request.type);
    // Text wraps at 12 columns less than the screen, at most 60 and never under 10: 80 columns
    // give 60, 50 give 38, 20 give 10.
    const int maxText = std::max(std::min(COLS - 12, 60), 10);
    // The text is indented past the marker and two spaces, so "[X]" puts it 5 cells in.
    const int textCol = marker.empty() ? 0 : static_cast<int>(marker.size()) + 2;
    std::vector<std::wstring> wrapped = WrapText(box.request.text, maxText);
    if (wrapped.empty())
        wrapped.emplace_back();
    int textWidth = 0;
    for (const auto& l : wrapped)
        textWidth = std::max(textWidth, static_cast<int>(l.size()));
    // The inside is as wide as the longest line, the padded caption or 20 cells, whichever is
    // widest. Four more cells hold the frame and the margins, clipped to the screen.
    const int inner = std::max({textCol + textWidth, static_cast<int>(box.request.caption.size()) + 4, 20});
    const int width = std::min(inner + 4, COLS);
    // Five rows besides the text: the top frame with the caption, a blank row, a blank row before
    // OK, the OK row, and the bottom frame.
    const int height = std::min(static_cast<int>(wrapped.size()) + 5, LINES);
    const int row = std::max((LINES - height) / 2, 0);
    const int col = std::max((COLS - width) / 2, 0);
    const attr_t frame = COLOR_PAIR(Pair(-1, -1)) | (top ? A_BOLD : A_NORMAL);
    // Blanks the box's area first so the page under it does not show through.
    for (int r = 0; r < height; ++r)
        mvhline(row + r, col, ' ', width);
    attron(frame);
    DrawFrame(row, col, height, width);
    PutText(row, col + 2, L" " + box.request.caption + L" ", width - 4);
    attroff(frame);
    if (!marker.empty()) {
        const short colour = (box.request.type & kIconMask) == MB_ICONERROR ? COLOR_RED : COLOR_BLUE;
        attron(COLOR_PAIR(Pair(colour, -1)) | A_BOLD);
        PutText(row + 2, col + 2, marker, width - 4);
        attroff(COLOR_PAIR(Pair(colour, -1)) | A_BOLD);
    }
    // Text rows stop short of the OK row, so on a short screen the box loses its last lines, not
    // its button.
    for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) + 2 < height - 2; ++i)
        PutText(row + 2 + static_cast<int>(i), col + 2 + textCol, wrapped[i], width - 4 - textCol);
    const std::wstring ok = L"[  OK  ]";
    // Only the top box draws its OK as focused; boxes under it draw it plain.
    attron(top ? A_REVERSE | A_BOLD : A_NORMAL);
    PutText(row + height - 2, col + (width - static_cast<int>(ok.size())) / 2, ok, width - 2);
    attroff(A_REVERSE | A_BOLD);
    // The hint is shown only for the top box, and only when the box ends above the separator row.
    // Each hint line must also stay above row LINES - 2.
    if (top && !box.hint.empty() && row + height < LINES - 2) {
        // A plain sentence about the error code, under the box.
        const std::vector<std::wstring> hint = WrapText(box.hint, std::min(COLS - 4, 76));
        // The hint block is centred at up to 76 columns, and each hint row is cleared across the
        // whole screen so page text does not mix into it.
        const int hintCol = std::max((COLS - std::min(COLS - 4, 76)) / 2, 0);
        attron(COLOR_PAIR(Pair(COLOR_YELLOW, -1)));
        for (std::size_t i = 0; i < hint.size() && row + height + static_cast<int>(i) < LINES - 2; ++i) {
            mvhline(row + height + static_cast<int>(i), 0, ' ', COLS);
            PutText(row + height + static_cast<int>(i), hintCol, hint[i], COLS - hintCol);
        }
        attroff(COLOR_PAIR(Pair(COLOR_YELLOW, -1)));
    }
}

// The question before a run is stopped. Continue is the default: a reflex Enter keeps flashing.
void TerminalFrontEnd::DrawConfirm() {
    const std::wstring text = L"Stop the upgrade? The handset may not start until it is flashed again.";
    const std::vector<std::wstring> wrapped = WrapText(text, std::max(std::min(COLS - 8, 72), 10));
    int textWidth = 0;
    for (const auto& l : wrapped)
        textWidth = std::max(textWidth, static_cast<int>(l.size()));
    // At least 26 cells inside, so both buttons (12 and 8 cells with a 2-cell gap, 22 in all) fit
    // with margin.
    const int width = std::min(std::max(textWidth, 26) + 4, COLS);
    const int height = std::min(static_cast<int>(wrapped.size()) + 5, LINES);
    const int row = std::max((LINES - height) / 2, 0);
    const int col = std::max((COLS - width) / 2, 0);
    for (int r = 0; r < height; ++r)
        mvhline(row + r, col, ' ', width);
    attron(A_BOLD);
    DrawFrame(row, col, height, width);
    PutText(row, col + 2, L" Vestrel ", width - 4);
    attroff(A_BOLD);
    for (std::size_t i = 0; i < wrapped.size() && static_cast<int>(i) + 2 < height - 2; ++i)
        PutText(row + 2 + static_cast<int>(i), col + 2, wrapped[i], width - 4);
    const std::wstring keep = L"[ Continue ]";
    const std::wstring stop = L"[ Stop ]";
    // The two buttons and their 2-cell gap are centred as one group.
    const int buttonsCol = col + (width - static_cast<int>(keep.size() + stop.size()) - 2) / 2;
    // Continue is highlighted unless m_confirmStop is set. Adding A_NORMAL changes nothing, and
    // the attroff clears reverse and bold either way.
    attron(m_confirmStop ? A_NORMAL : A_REVERSE | A_BOLD);
    PutText(row + height - 2, buttonsCol, keep, width - 2);
    attroff(A_REVERSE | A_BOLD);
    attron(m_confirmStop ? A_REVERSE | A_BOLD : A_NORMAL);
    PutText(row + height - 2, buttonsCol + static_cast<int>(keep.size()) + 2, stop, width - 2);
    attroff(A_REVERSE | A_BOLD);
}

} // namespace ui
