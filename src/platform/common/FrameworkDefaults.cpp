// What the framework classes do where a program does not override them, the same on every
// system. What depends on the system stays with it: CWinApp::AppTitle (the executable's name
// comes from the system), CPropertyPage::OnInitDialog and OnSetActive (when the controls are
// exchanged depends on how each system creates and shows a page) and CancelToClose.
#include "platform/Afx.h"

namespace {
CWinApp* g_app = nullptr;
} // namespace

CWinApp::CWinApp() {
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

CWinApp* AfxGetApp() {
    return g_app;
}

CPropertyPage::CPropertyPage(UINT templateId) : m_templateId(templateId) {}

CPropertyPage::~CPropertyPage() = default;

void CPropertyPage::DoDataExchange(CDataExchange* /*pDX*/) {}

LRESULT CPropertyPage::OnWizardNext() {
    return 0;
}

BOOL CPropertyPage::OnWizardFinish() {
    return TRUE;
}

void CPropertyPage::OnCancel() {}

void CPropertyPage::OnCommand(int /*id*/, UINT /*code*/) {}
