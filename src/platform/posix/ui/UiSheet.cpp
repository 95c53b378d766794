// Property pages and the wizard sheet over the window model, and the button logic that both
// front ends share.
#include "platform/common/UiEvents.h"
#include "platform/posix/ui/UiModel.h"

#include <algorithm>

using ui::AsNode;
using ui::Change;
using ui::Node;
using ui::NotifyChanged;

namespace {

int g_lastResult = 0;
std::span<const ui::DialogTemplate> g_dialogTemplates;

// Looks up the template whose id matches the page's TemplateId and builds the page's controls from
// it; with no match the page gets a bare Page node with no controls. The node starts hidden and
// bound to the page, and the caller takes ownership and hangs it under the sheet.
std::unique_ptr<Node> BuildPage(CPropertyPage& page, Node& sheet) {
    const ui::DialogTemplate* dialog = ui::FindDialogTemplate(page.TemplateId());
    std::unique_ptr<Node> node;
    if (dialog != nullptr) {
        node = ui::NodeFromTemplate(*dialog);
    } else {
        node = std::make_unique<Node>();
        node->kind = ui::NodeKind::Page;
    }
    node->object = &page;
    node->parent = &sheet;
    node->visible = false;
    return node;
}

// Forgets every binding into the tree (window objects then have no window, as after their
// window was destroyed).
void Unbind(Node& node) {
    for (auto& child : node.children)
        Unbind(*child);
    if (node.object != nullptr && node.object->m_hWnd == &node)
        node.object->m_hWnd = nullptr;
    node.object = nullptr;
}

// Only the first close records a result; a second close on an already closed sheet returns early
// and keeps the first result.
void Close(CPropertySheet& sheet, int result) {
    Node* n = ui::SheetNode(sheet);
    if (n == nullptr || n->closed)
        return;
    n->closed = true;
    n->result = result;
}

// Creates the page on its first activation (OnInitDialog), then shows it (OnSetActive).
bool ActivatePage(CPropertySheet& sheet, int index) {
    Node* sn = ui::SheetNode(sheet);
    CPropertyPage* page = sheet.GetPage(index);
    if (sn == nullptr || page == nullptr)
        return false;
    // A page with no window has not been shown since its window was last unbound, so it is built
    // now. OnInitDialog therefore runs once per DoModal, before that page's first OnSetActive.
    if (page->m_hWnd == nullptr) {
        auto node = BuildPage(*page, *sn);
        page->m_hWnd = node.get();
        sn->children.push_back(std::move(node));
        page->OnInitDialog();
    }
    Node* pn = AsNode(page->m_hWnd);
    // Only the page shown before is hidden; on the first activation activeIndex is -1 and there is
    // nothing to hide.
    if (sn->activeIndex >= 0 && sn->activeIndex != index) {
        if (CPropertyPage* previous = sheet.GetPage(sn->activeIndex); previous && previous->m_hWnd)
            AsNode(previous->m_hWnd)->visible = false;
    }
    sn->activeIndex = index;
    pn->visible = true;
    // Counts the times this node was shown. OnSetActive reads it to skip a second exchange on the
    // first show, and the unattended driver reads it to notice a fresh activation.
    ++pn->activations;
    // A wizard's frame is titled with the caption of the page it shows.
    sn->text = pn->text;
    // Front ends hear the Page change before OnSetActive runs, so they can hold back per-control
    // output until the whole page is ready.
    NotifyChanged(*sn, Change::Page);
    uievent::Report(uievent::Page(sn->text));
    page->OnSetActive();
    return true;
}

} // namespace

BOOL CPropertyPage::OnInitDialog() {
    CDataExchange dx(this);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CPropertyPage::OnSetActive() {
    // The first activation follows OnInitDialog's exchange; later ones exchange again.
    if (const Node* n = AsNode(m_hWnd); n != nullptr && n->activations > 1) {
        CDataExchange dx(this);
        DoDataExchange(&dx);
    }
    return TRUE;
}

// The CancelDisabled event is reported on every call, but the Buttons change is sent only when
// Cancel actually goes from enabled to disabled, so repeated calls cause no redraw.
void CPropertyPage::CancelToClose() {
    CPropertySheet* sheet = m_sheet;
    if (sheet == nullptr)
        return;
    RunOnUiThread([&] {
        Node* n = ui::SheetNode(*sheet);
        if (n == nullptr)
            return;
        uievent::Report(uievent::CancelDisabled());
        if (n->cancelEnabled) {
            n->cancelEnabled = false;
            NotifyChanged(*n, Change::Buttons);
        }
    });
}

// The sheet owns its node from construction until its destructor, so SheetNode is non-null for the
// whole life of the object.
CPropertySheet::CPropertySheet() {
    auto* node = new Node;
    node->kind = ui::NodeKind::Sheet;
    node->object = this;
    m_hWnd = node;
}

// Unbinding first clears m_hWnd on pages that outlive the sheet, so they do not point into the
// deleted tree.
CPropertySheet::~CPropertySheet() {
    Node* node = AsNode(m_hWnd);
    if (node == nullptr)
        return;
    Unbind(*node);
    delete node;
    m_hWnd = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page == nullptr)
        return;
    page->m_sheet = this;
    m_pages.push_back(page);
}

// A negative or past-the-end index gives nullptr, which callers treat as "no such page".
CPropertyPage* CPropertySheet::GetPage(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_pages.size())
        return nullptr;
    return m_pages[static_cast<std::size_t>(index)];
}

int CPropertySheet::GetPageCount() const {
    return static_cast<int>(m_pages.size());
}

// Before the first activation this reports startIndex, the page DoModal will open on; if there is
// no node it reports 0.
int CPropertySheet::GetActiveIndex() const {
    int index = 0;
    RunOnUiThread([&] {
        if (const Node* n = AsNode(m_hWnd))
            index = n->activeIndex >= 0 ? n->activeIndex : n->startIndex;
    });
    return index;
}

// Before DoModal has shown a page, only the start page is stored; an index with no page is ignored
// in both cases.
void CPropertySheet::SetActivePage(int index) {
    RunOnUiThread([&] {
        Node* n = AsNode(m_hWnd);
        if (n == nullptr || GetPage(index) == nullptr)
            return;
        if (n->activeIndex < 0) {
            n->startIndex = index; // the page DoModal starts on
            return;
        }
        // Selecting the page already shown changes nothing.
        if (index != n->activeIndex)
            ActivatePage(*this, index);
    });
}

// The change is posted rather than applied at once, so a call made inside OnSetActive lands after
// the activation has finished; Run drains these with RunPending before it prints the page.
void CPropertySheet::SetWizardButtons(DWORD flags) {
    ui::Post([this, flags] {
        if (Node* n = AsNode(m_hWnd)) {
            n->wizardButtons = flags;
            NotifyChanged(*n, Change::Buttons);
            uievent::Report(uievent::WizardButtons(flags));
        }
    });
}

void CPropertySheet::SetFrontEnd(std::unique_ptr<ui::FrontEnd> frontEnd) {
    m_frontEnd = std::move(frontEnd);
}

void CPropertySheet::SetIconFromResource(int iconId) {
    RunOnUiThread([&] {
        if (Node* n = AsNode(m_hWnd))
            n->iconId = iconId;
    });
}

// Returns -1 when there are no pages or no front end. The front end is moved out and used up, so
// each further DoModal needs a new SetFrontEnd.
intptr_t CPropertySheet::DoModal() {
    Node* n = AsNode(m_hWnd);
    if (n == nullptr || m_pages.empty())
        return -1;
    // One front end a run: it goes with the loop it ran (the terminal is put back then).
    std::unique_ptr<ui::FrontEnd> frontEnd = std::move(m_frontEnd);
    if (frontEnd == nullptr)
        return -1;
    n->closed = false;
    // Cancel is the default result, so a loop that ends without a Close reports kIdCancel.
    n->result = ui::kIdCancel;
    n->cancelEnabled = true;
    n->wizardButtons = PSWIZB_BACK | PSWIZB_NEXT;
    ui::BeginLoop(*frontEnd, *this);
    // The start page is clamped into range: with 3 pages, a startIndex of 5 opens page 2 and -1
    // opens page 0.
    if (ActivatePage(*this, std::clamp(n->startIndex, 0, GetPageCount() - 1)))
        frontEnd->Run(*this);
    ui::EndLoop();
    // The page windows go with the sheet's window; the objects stay.
    for (auto& page : n->children)
        Unbind(*page);
    // The page nodes are destroyed here; their pages were unbound first, so the next DoModal
    // rebuilds them and runs OnInitDialog again.
    n->children.clear();
    n->activeIndex = -1;
    n->text.clear();
    g_lastResult = n->result;
    return n->result;
}

namespace ui {

void UseDialogTemplates(std::span<const DialogTemplate> templates) {
    g_dialogTemplates = templates;
}

// Linear search over the registered span; if two templates share an id, the first one wins.
const DialogTemplate* FindDialogTemplate(unsigned id) {
    for (const DialogTemplate& dialog : g_dialogTemplates)
        if (dialog.id == id)
            return &dialog;
    return nullptr;
}

// The node keeps a pointer to the template, so the template storage must outlive the node. A
// control kind not handled in the switch leaves the child with the default kind.
std::unique_ptr<Node> NodeFromTemplate(const ui::DialogTemplate& dialog) {
    auto node = std::make_unique<Node>();
    node->kind = NodeKind::Page;
    node->dialog = &dialog;
    node->text = dialog.caption;
    node->cx = dialog.cx;
    node->cy = dialog.cy;
    for (const ui::ControlTemplate& c : dialog.controls) {
        auto child = std::make_unique<Node>();
        switch (c.kind) {
        case ui::ControlKind::Static:
            child->kind = NodeKind::Static;
            break;
        case ui::ControlKind::Picture:
            child->kind = NodeKind::Picture;
            // A picture counts as having a bitmap only when its template names a nonzero image id.
            child->hasBitmap = c.imageId != 0;
            break;
        case ui::ControlKind::CheckBox:
            child->kind = NodeKind::CheckBox;
            break;
        case ui::ControlKind::ProgressBar:
            child->kind = NodeKind::ProgressBar;
            break;
        }
        child->id = c.id;
        child->style = c.style;
        child->exStyle = c.exStyle;
        child->x = c.x;
        child->y = c.y;
        child->cx = c.cx;
        child->cy = c.cy;
        child->text = c.text != nullptr ? c.text : L"";
        child->role = c.role;
        child->parent = node.get();
        node->children.push_back(std::move(child));
    }
    return node;
}

int LastSheetResult() {
    return g_lastResult;
}

Node* SheetNode(const CPropertySheet& sheet) {
    return AsNode(sheet.m_hWnd);
}

CPropertyPage* ActivePage(const CPropertySheet& sheet) {
    const Node* n = SheetNode(sheet);
    return n != nullptr && n->activeIndex >= 0 ? sheet.GetPage(n->activeIndex) : nullptr;
}

bool SheetClosed(const CPropertySheet& sheet) {
    const Node* n = SheetNode(sheet);
    return n == nullptr || n->closed;
}

// Back is ignored when the sheet is closed, Back is disabled, or the first page is shown.
// Otherwise it goes to the previous index without asking the page.
void PressBack(CPropertySheet& sheet) {
    Node* n = SheetNode(sheet);
    if (n == nullptr || n->closed || !ButtonsOf(*n).backEnabled || n->activeIndex <= 0)
        return;
    uievent::Report(uievent::Press(L"Back"));
    ActivatePage(sheet, n->activeIndex - 1);
}

void PressNext(CPropertySheet& sheet) {
    Node* n = SheetNode(sheet);
    CPropertyPage* page = ActivePage(sheet);
    if (n == nullptr || page == nullptr || n->closed || !ButtonsOf(*n).nextEnabled)
        return;
    uievent::Report(uievent::Press(L"Next"));
    // The answer from OnWizardNext decides the move: -1 stays, 0 goes to the next index, and any
    // other value is a template id. For example, an answer equal to page 3's TemplateId jumps to
    // page 3. If no page has that id, target stays -1 and nothing happens. With duplicate ids the
    // last matching page wins.
    const LRESULT answer = page->OnWizardNext();
    if (answer == -1)
        return;
    int target = n->activeIndex + 1;
    if (answer != 0) {
        // A page may name the template of the page to go to instead.
        target = -1;
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            if (sheet.GetPage(i)->TemplateId() == static_cast<UINT>(answer))
                target = i;
        }
    }
    // This also covers the last page: Next there with answer 0 gives target == count, which is
    // ignored.
    if (target >= 0 && target < sheet.GetPageCount())
        ActivatePage(sheet, target);
}

void PressFinish(CPropertySheet& sheet) {
    Node* n = SheetNode(sheet);
    CPropertyPage* page = ActivePage(sheet);
    if (n == nullptr || page == nullptr || n->closed || !ButtonsOf(*n).finishEnabled)
        return;
    uievent::Report(uievent::Press(L"Finish"));
    // The sheet closes only when OnWizardFinish returns nonzero, so the page can refuse to finish.
    if (page->OnWizardFinish())
        Close(sheet, kIdWizFinish);
}

void PressCancel(CPropertySheet& sheet) {
    Node* n = SheetNode(sheet);
    // The Cancel button respects cancelEnabled, which CancelToClose clears. CancelSheet does not
    // check it, so an interrupt still cancels.
    if (n == nullptr || n->closed || !n->cancelEnabled)
        return;
    uievent::Report(uievent::Press(L"Cancel"));
    CancelSheet(sheet);
}

void CancelSheet(CPropertySheet& sheet) {
    Node* n = SheetNode(sheet);
    if (n == nullptr || n->closed)
        return;
    // Every page that has been created hears the cancel, in the sheet's order.
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
        CPropertyPage* page = sheet.GetPage(i);
        if (page->m_hWnd != nullptr)
            page->OnCancel();
    }
    Close(sheet, kIdCancel);
}

void ClickCheckBox(Node& checkBox) {
    // Clicks on hidden or disabled boxes are ignored. Any state other than checked becomes
    // checked.
    if (checkBox.kind != NodeKind::CheckBox || !checkBox.enabled || !checkBox.visible)
        return;
    checkBox.check = checkBox.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    NotifyChanged(checkBox, Change::Check);
    uievent::Report(uievent::CheckBoxClicked(checkBox.check == BST_CHECKED, checkBox.text));
    if (checkBox.parent != nullptr) {
        // The click goes to the page that owns the box's parent node; a parent that is not a page
        // gets nothing.
        if (auto* page = dynamic_cast<CPropertyPage*>(checkBox.parent->object))
            page->OnCommand(checkBox.id, BN_CLICKED);
    }
}

} // namespace ui
