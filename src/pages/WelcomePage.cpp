// The first wizard page: the notice, the red caution, the picture and the agreement; Next
// closes the synchronisation software's windows and opens the handset's serial device.
#include "pages/WelcomePage.h"

#include "pages/ImageSetCheck.h"
#include "run/RunOutcome.h"

#include <string>

namespace {

const wchar_t* const kNotice =
    L"This program will upgrade the software of your handheld device. Please note that all your data will be "
    L"erased during the process. We strongly recommend that you back up your data before "
    L"proceeding.\n\nProcedure:\n1. Connect your handheld using the USB cable provided with your handheld "
    L"\n\n2. Establish an WindowsCE USB device connection with your Pocket PC by pressing Camera key + "
    L"Volume up key + Reset key. \n\n3. Click \"Next\"\n\n";

const wchar_t* const kCaption = L"Vestrel";
const wchar_t* const kLogoFile = L"oem_Logo.bmp";
// Longest logo path the page loads, terminator excluded (a classic path buffer of 260).
constexpr std::size_t kLogoPathMax = 259;

} // namespace

const wchar_t* const kCautionText =
    L"Caution:\nRemoving the USB cable during the upgrade may cause problems that can be solved by tranined "
    L"personnel only. I hereby confirm that I am aware of this and that I will not interrupt the connection "
    L"between the unit and the PC until the procedure is completed. Click cancel to abort the procedure and "
    L"keep the current configuration";

CWelcomePage::CWelcomePage(CRunContext& run) : CPropertyPage(IDD_WELCOME_PAGE), m_run(run) {}

// The port never closes its device on destruction: a device still open belongs to the
// download page, which took it over.
CWelcomePage::~CWelcomePage() = default;

void CWelcomePage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_AGREE_CHECK, m_agreeCheck);
    DDX_Control(pDX, IDC_CAUTION_TEXT, m_caution);
}

BOOL CWelcomePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The log names the controls by what they are to the user.
    NameControlForEvents(IDC_NOTICE_TEXT, L"notice");
    NameControlForEvents(IDC_CAUTION_TEXT, L"caution");
    NameControlForEvents(IDC_AGREE_CHECK, L"check box \"" + m_agreeCheck.GetWindowText() + L"\"");
    return TRUE;
}

BOOL CWelcomePage::OnSetActive() {
    m_pSheet = GetSheet();

    // Back on this page with a device still open (Back is never offered once the download
    // page runs, but the page does not rely on it).
    if (m_port.IsOpen()) {
        m_port.Close();
    }

    if (m_pSheet != nullptr) {
        m_pSheet->SetIconFromResource(IDI_VESTREL);
    }

    m_agreeCheck.SetCheck(BST_UNCHECKED);
    SetDlgItemText(IDC_NOTICE_TEXT, kNotice);

    m_caution.SetWindowText(kCautionText);
    m_caution.m_textColour = RGB(255, 0, 0);
    m_caution.RedrawNow();

    // A logo of the handset's maker replaces the built-in picture when one has been left in
    // the user's cache folder. A path too long for the classic buffer is not tried at all: cut
    // short it would name some other file.
    const std::wstring logoPath = LogoFolder() + L"\\" + kLogoFile;
    if (logoPath.size() <= kLogoPathMax) {
        CStatic picture;
        picture.m_hWnd = GetDlgItem(IDC_WELCOME_PICTURE);
        picture.SetBitmapFromFile(logoPath.c_str());
        picture.m_hWnd = nullptr;
    }

    if (m_pSheet != nullptr) {
        m_pSheet->SetWizardButtons(0);
    }
    return CPropertyPage::OnSetActive();
}

void CWelcomePage::OnCommand(int id, UINT code) {
    if (id != IDC_AGREE_CHECK || code != BN_CLICKED) {
        return;
    }
    CPropertySheet* sheet = m_pSheet != nullptr ? m_pSheet : GetSheet();
    if (sheet != nullptr) {
        sheet->SetWizardButtons(m_agreeCheck.GetCheck() == BST_CHECKED ? PSWIZB_NEXT : 0);
    }
}

bool CWelcomePage::ImageSetUsable() {
    // Each press of Next is a new attempt; what ended an earlier one is no longer the outcome.
    m_run.ForgetNotedFailure();
    wchar_t dir[kImageDirCapacity] = {};
    std::wstring text;
    if (!ReadImageDirectoryInto(dir)) {
        text = kImageDirTooLongText;
    } else {
        const std::vector<ImageSetProblem> problems =
            m_run.FlashImageOnly() ? CheckFlashImage(dir) : CheckImageSet(dir, !m_run.SkipProgrammer());
        if (problems.empty()) {
            NoteCheckedImages(dir, m_run);
            return true;
        }
        text = ImageSetMessage(dir, problems);
    }
    m_run.NoteFailure(RunOutcome::BadImageSet);
    m_run.NoteRunMessage(text.c_str());
    MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return false;
}

LRESULT CWelcomePage::OnWizardNext() {
    // A second press while the first is still at work is refused: it would open the device again
    // under the first, which then closes or leaks what the second opened.
    if (m_handlingNext)
        return -1;
    m_handlingNext = true;
    const LRESULT result = TryNext();
    m_handlingNext = false;
    return result;
}

LRESULT CWelcomePage::TryNext() {
    CPropertySheet* sheet = m_pSheet != nullptr ? m_pSheet : GetSheet();

    // Nothing is closed or opened for an image set that could not be sent whole: a file found
    // missing or empty halfway would leave the handset half written.
    if (!ImageSetUsable()) {
        if (sheet != nullptr) {
            sheet->SetActivePage(0);
        }
        return -1;
    }

    // The synchronisation software holds the device while its windows are up; each close is
    // waited for before the next step.
    CloseTopLevelWindowOfClass(L"SyncMgrUI");
    CloseTopLevelWindowOfClass(L"DccMan Class");

    const std::wstring deviceName = m_run.DeviceName();
    m_port.m_wire = m_run.WireObserver();
    m_port.m_follower = &m_run.Follower();

    if (!m_port.Open(deviceName.c_str())) {
        const DWORD error = GetLastError();
        m_run.NoteFailure(OutcomeOfFailedDeviceOpen(error));
        const std::wstring text =
            L"Can't find Windows CE USB device\n Error code: " + std::to_wstring(static_cast<int>(error));
        m_run.NoteRunMessage(text.c_str());
        MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
        if (sheet != nullptr) {
            sheet->SetActivePage(0);
        }
        m_port.m_hDevice = INVALID_HANDLE_VALUE;
        return -1;
    }
    m_run.LogDeviceOpened();

    if (!m_port.ConfigureState()) {
        // The port has shown its own message and closed the device. A device that takes no line
        // settings is no place for the handset, whichever way the user leaves now.
        m_run.NoteFailure(OutcomeOfFailedConfigure(GetLastError()));
        m_run.NoteRunMessage(L"config port fail");
        MessageBox(L"config port fail", kCaption, MB_OK | MB_ICONERROR);
        if (sheet != nullptr) {
            sheet->SetActivePage(0);
        }
        m_port.Close();
        m_port.m_hDevice = INVALID_HANDLE_VALUE;
        return -1;
    }

    if (!m_port.ConfigureTimeouts()) {
        // The device is still open when only reading the current time-outs failed.
        m_run.NoteFailure(OutcomeOfFailedConfigure(GetLastError()));
        m_run.NoteRunMessage(L"SetCommunicationTimeouts fail");
        MessageBox(L"SetCommunicationTimeouts fail", kCaption, MB_OK | MB_ICONERROR);
        if (sheet != nullptr) {
            sheet->SetActivePage(0);
        }
        m_port.Close();
        m_port.m_hDevice = INVALID_HANDLE_VALUE;
        return -1;
    }

    // The device stays open: the download page takes this port over when it is created.
    return 0;
}
