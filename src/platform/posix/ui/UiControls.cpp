// Windows and controls over the window model. Every operation runs on the user-interface thread
// (at once when called there, or when no loop runs); other threads wait for it.
#include "platform/common/UiEvents.h"
#include "platform/posix/ui/UiModel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>

using ui::AsNode;
using ui::Change;
using ui::Node;
using ui::NotifyChanged;

namespace {

// Implements the window and control classes on top of the node model. Each node-backed accessor
// resolves m_hWnd to a Node and reads or writes it inside RunOnUiThread, so callers can capture
// their locals by reference while the call waits. Writers that change what is shown call
// NotifyChanged, so a front end running on this thread redraws, and text writes are also reported
// as events. A control whose m_hWnd is null finds no node, so its accessors do nothing or return
// their defaults until DDX_Control binds it. Bitmap files are checked off that thread by reading
// their BMP header, and Le reads its little-endian fields: bytes {1, 2} read as 2 bytes give
// 0x0201, which is 513.
std::uint32_t Le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Whether the file holds a bitmap the system would load (a BMP with a sane header whose pixels
// are all there), and its size in pixels.
bool ProbeBitmapFile(const std::string& path, int& width, int& height) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    // tellg gives -1 on a stream it cannot measure; pinning that to 0 makes the size checks below
    // reject the file instead of wrapping.
    const auto fileSize = static_cast<std::uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
    file.seekg(0);
    std::array<unsigned char, 54> h{};
    file.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
    // A short file reads only partly, and gcount says how much arrived; 26 bytes cover the core
    // header's fields, which end at byte 25.
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got < 26 || h[0] != 'B' || h[1] != 'M')
        return false;
    const std::uint32_t bitsOffset = Le(&h[10], 4);
    const std::uint32_t infoSize = Le(&h[14], 4);
    std::int64_t w = 0;
    std::int64_t ht = 0;
    std::uint32_t planes = 0;
    std::uint32_t bpp = 0;
    std::uint32_t compression = 0;
    // A 12-byte header is the old core format with 16-bit unsigned sizes. Sizes 40 to 124 are the
    // info-header family, whose height is signed (negative for top-down rows) and which carry a
    // compression field.
    if (infoSize == 12) {
        w = Le(&h[18], 2);
        ht = Le(&h[20], 2);
        planes = Le(&h[22], 2);
        bpp = Le(&h[24], 2);
    } else if (infoSize >= 40 && infoSize <= 124 && got >= 54) {
        w = static_cast<std::int32_t>(Le(&h[18], 4));
        ht = static_cast<std::int32_t>(Le(&h[22], 4));
        planes = Le(&h[26], 2);
        bpp = Le(&h[28], 2);
        compression = Le(&h[30], 4);
    } else {
        return false;
    }
    const bool bppOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    // Only compression 0 to 3 passes; the width must be positive and the height nonzero, both at
    // most 32767 in size.
    if (planes != 1 || !bppOk || compression > 3 || w <= 0 || ht == 0 || w > 32767 || ht > 32767 ||
        ht < -32767)
        return false;
    // The pixels must start after the 14-byte file header and the info header, and no later than
    // the end of the file.
    if (bitsOffset < 14 + infoSize || bitsOffset > fileSize)
        return false;
    // Only uncompressed and bit-field images have a pixel size that follows from the header, so
    // only they are checked for truncation.
    if (compression == 0 || compression == 3) {
        // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, and (72 + 31) /
        // 32 gives 3 words, so the stride is 12 bytes.
        const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
        const std::uint64_t rows = static_cast<std::uint64_t>(ht < 0 ? -ht : ht);
        if (bitsOffset + stride * rows > fileSize)
            return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(ht < 0 ? -ht : ht);
    return true;
}

} // namespace

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // The node outlives a control bound to it; it must not keep pointing at a dead object.
    // Window objects with a window die on the user-interface thread; nothing is handed over
    // here (a destructor must not wait, nor throw while a stopped thread unwinds).
    if (Node* n = AsNode(m_hWnd); n != nullptr && n->object == this)
        n->object = nullptr;
}

void CWnd::SetWindowText(const wchar_t* text) {
    // A null text clears the text. textWrites counts the write even when the text is unchanged,
    // and the write is both sent to the front end and reported as a text event.
    const std::wstring value = text != nullptr ? text : L"";
    RunOnUiThread([&] {
        if (Node* n = AsNode(m_hWnd)) {
            n->text = value;
            ++n->textWrites;
            NotifyChanged(*n, Change::Text);
            uievent::Report(uievent::Text(n->id, value));
        }
    });
}

std::wstring CWnd::GetWindowText() const {
    std::wstring value;
    RunOnUiThread([&] {
        if (const Node* n = AsNode(m_hWnd))
            value = n->text;
    });
    return value;
}

void CWnd::EnableWindow(bool enable) {
    RunOnUiThread([&] {
        // Only a real change notifies the front end; setting the same state again is silent.
        if (Node* n = AsNode(m_hWnd); n != nullptr && n->enabled != enable) {
            n->enabled = enable;
            NotifyChanged(*n, Change::Enabled);
        }
    });
}

bool CWnd::IsWindowEnabled() const {
    bool enabled = false;
    RunOnUiThread([&] {
        if (const Node* n = AsNode(m_hWnd))
            enabled = n->enabled;
    });
    return enabled;
}

void CWnd::RedrawNow() {
    RunOnUiThread([&] {
        // Changes no field; it only asks a front end running on this thread to draw the window
        // again.
        if (Node* n = AsNode(m_hWnd))
            NotifyChanged(*n, Change::Redraw);
    });
}

void CWnd::SetDlgItemText(int id, const wchar_t* text) {
    const std::wstring value = text != nullptr ? text : L"";
    RunOnUiThread([&] {
        // Only the dialog's direct children are searched; an unknown id, or an unbound dialog,
        // changes nothing.
        if (Node* n = ui::FindChild(AsNode(m_hWnd), id)) {
            n->text = value;
            ++n->textWrites;
            NotifyChanged(*n, Change::Text);
            uievent::Report(uievent::Text(n->id, value));
        }
    });
}

std::wstring CWnd::GetDlgItemText(int id) const {
    std::wstring value;
    RunOnUiThread([&] {
        if (const Node* n = ui::FindChild(AsNode(m_hWnd), id))
            value = n->text;
    });
    return value;
}

WindowRef CWnd::GetDlgItem(int id) const {
    WindowRef ref = nullptr;
    // The reference handed back is the child node itself, or null.
    RunOnUiThread([&] { ref = ui::FindChild(AsNode(m_hWnd), id); });
    return ref;
}

int CWnd::MessageBox(const wchar_t* text, const wchar_t* caption, UINT type) {
    // This window is passed as the owner, which the shown event reports; a null caption falls back
    // to the application title.
    return ui::ShowMessageBox(
        {this, text != nullptr ? text : L"", caption != nullptr ? caption : CWinApp::AppTitle(), type});
}

void* CWnd::OnReflectedCtlColor(CDC* /*dc*/, UINT /*ctlColor*/) {
    // Null tells ColoursOf that the control keeps the default colours.
    return nullptr;
}

int OwnerlessMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) {
    return ui::ShowMessageBox(
        {nullptr, text != nullptr ? text : L"", caption != nullptr ? caption : CWinApp::AppTitle(), type});
}

COLORREF CDC::SetBkColor(COLORREF colour) {
    // ColoursOf seeds both colours with the defaults and reads them back after the reflected
    // colour call.
    const COLORREF previous = m_bkColour;
    m_bkColour = colour;
    return previous;
}

COLORREF CDC::SetTextColor(COLORREF colour) {
    const COLORREF previous = m_textColour;
    m_textColour = colour;
    return previous;
}

bool CStatic::SetBitmapFromFile(const wchar_t* path) {
    if (path == nullptr)
        return false;
    std::string file = ui::ToUtf8(path);
    // The file name is converted to UTF-8, and backslashes become slashes so that Windows-style
    // paths open; the node keeps the path exactly as given.
    std::replace(file.begin(), file.end(), '\\', '/');
    int width = 0;
    int height = 0;
    if (!ProbeBitmapFile(file, width, height))
        return false;
    const std::wstring shown = path;
    // The file is probed before the hand-over, so a rejected file leaves the node untouched. True
    // is returned even when no node is bound.
    RunOnUiThread([&] {
        if (Node* n = AsNode(m_hWnd)) {
            n->hasBitmap = true;
            n->bitmapFile = shown;
            n->bitmapWidth = width;
            n->bitmapHeight = height;
            NotifyChanged(*n, Change::Bitmap);
        }
    });
    return true;
}

int CButton::GetCheck() const {
    int check = BST_UNCHECKED;
    RunOnUiThread([&] {
        if (const Node* n = AsNode(m_hWnd))
            check = n->check;
    });
    return check;
}

void CButton::SetCheck(int check) {
    RunOnUiThread([&] {
        if (Node* n = AsNode(m_hWnd)) {
            // Any value other than BST_CHECKED is stored as unchecked.
            n->check = check == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
            NotifyChanged(*n, Change::Check);
        }
    });
}

void CProgressCtrl::SetPos(int pos) {
    // The bar's range is 0 to 100; a position outside it is pinned to the nearer end.
    const int clamped = std::clamp(pos, 0, 100);
    RunOnUiThread([&] {
        if (Node* n = AsNode(m_hWnd)) {
            n->pos = clamped;
            NotifyChanged(*n, Change::Position);
        }
    });
}

int CProgressCtrl::GetPos() const {
    int pos = 0;
    RunOnUiThread([&] {
        if (const Node* n = AsNode(m_hWnd))
            pos = n->pos;
    });
    return pos;
}

CBrush::~CBrush() {
    m_handle = nullptr;
}

bool CBrush::CreateSolidBrush(COLORREF colour) {
    if (m_handle != nullptr)
        return false; // one brush per object
    m_colour = colour;
    m_handle = this;
    return true;
}

COLORREF GetSysColor(int index) {
    constexpr int kColorWindow = 5;
    constexpr int kColorWindowText = 8;
    constexpr int kColorBtnText = 18;
    // Only the button face (light grey) and the window background (white) differ from black; every
    // other index, unknown ones included, gives black.
    switch (index) {
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case kColorWindow:
        return RGB(255, 255, 255);
    case kColorWindowText:
    case kColorBtnText:
    default:
        return RGB(0, 0, 0);
    }
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (pDX == nullptr || pDX->m_pDlgWnd == nullptr)
        return;
    // Binding happens on the user-interface thread, where ColoursOf reads the node's object. An id
    // that is not a direct child leaves the control unbound, so a later exchange can try again.
    RunOnUiThread([&] {
        if (control.m_hWnd != nullptr)
            return; // bound already: later exchanges leave the binding alone
        if (Node* n = ui::FindChild(AsNode(pDX->m_pDlgWnd->m_hWnd), id)) {
            control.m_hWnd = n;
            n->object = &control;
        }
    });
}
