// What the window model tells the application's listener about the user's wizard: every text
// written, the page shown, the wizard buttons, message boxes opened and closed, and each press
// that reached the sheet, in the words the Windows build uses too.
#include "support/UiTestSupport.h"

#include "res/ResourceIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

class Recorder : public IUiEventListener {
public:
    void OnUiEvent(const std::wstring& line) override {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::wstring> lines;
};

class AgreePage : public CPropertyPage {
public:
    AgreePage() : CPropertyPage(IDD_WELCOME_PAGE) {}
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_AGREE_CHECK, check); }
    BOOL OnSetActive() override {
        GetSheet()->SetWizardButtons(0);
        return CPropertyPage::OnSetActive();
    }
    void OnCommand(int id, UINT code) override {
        if (id == IDC_AGREE_CHECK && code == BN_CLICKED)
            GetSheet()->SetWizardButtons(check.GetCheck() == BST_CHECKED ? PSWIZB_NEXT : 0);
    }
    CButton check;
};

class StatusPage : public CPropertyPage {
public:
    StatusPage() : CPropertyPage(IDD_DOWNLOAD_PAGE) {}
    BOOL OnSetActive() override {
        GetSheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        SetDlgItemText(IDC_STATUS_LINE, L"Done.\nReboot now.");
        MessageBox(L"All went well", L"Vestrel", MB_ICONINFORMATION);
        return CPropertyPage::OnSetActive();
    }
};

// The listener belongs to the application object, as in the program.
class UiEvents : public ::testing::Test {
protected:
    void SetUp() override { app.SetUiEventListener(&recorder); }
    ui::Node& CheckBox() { return *ui::FindChild(ui::AsNode(agree.m_hWnd), IDC_AGREE_CHECK); }

    CWinApp app;
    Recorder recorder;
    CPropertySheet sheet;
    AgreePage agree;
    StatusPage status;
};

TEST_F(UiEvents, AWholeWizardIsReportedInOrderAndDisabledButtonsStaySilent) {
    sheet.AddPage(&agree);
    sheet.AddPage(&status);
    int turn = 0;
    ASSERT_TRUE(RunSheetWith(sheet, [&](CPropertySheet& s) {
        switch (turn++) {
        case 0:
            ui::PressNext(s); // disabled: not a press the user could make
            ui::ClickCheckBox(CheckBox());
            break;
        case 1:
            ui::ClickCheckBox(CheckBox());
            break;
        case 2:
            ui::ClickCheckBox(CheckBox());
            break;
        case 3:
            ui::PressNext(s);
            break;
        case 4:
            ui::PressBack(s);
            break;
        case 5:
            ui::PressCancel(s);
            break;
        default:
            break;
        }
    }));
    const std::vector<std::wstring> expected{
        L"page \"Korvane\"",
        L"wizard buttons enabled: none but Cancel",
        L"user ticks \"I agree with the statement above\"",
        L"wizard buttons enabled: Next",
        L"user unticks \"I agree with the statement above\"",
        L"wizard buttons enabled: none but Cancel",
        L"user ticks \"I agree with the statement above\"",
        L"wizard buttons enabled: Next",
        L"user presses Next",
        L"page \"Download Image\"",
        L"text of item 1033: Done.\nReboot now.",
        L"message box of the wizard \"Vestrel\": All went well",
        L"user closes the message box",
        L"wizard buttons enabled: Back Finish",
        L"user presses Back",
        L"page \"Korvane\"",
        L"wizard buttons enabled: none but Cancel",
        L"user presses Cancel",
    };
    EXPECT_EQ(recorder.lines, expected);
}

// A named control is told by its name, an emptied one as cleared; once its name is forgotten, by
// its number again.
TEST_F(UiEvents, ANamedControlIsToldByItsName) {
    sheet.AddPage(&status);
    NameControlForEvents(IDC_STATUS_LINE, L"status");
    ASSERT_TRUE(RunSheetWith(sheet, [&](CPropertySheet& s) {
        status.SetDlgItemText(IDC_STATUS_LINE, L"");
        NameControlForEvents(IDC_STATUS_LINE, L"");
        status.SetDlgItemText(IDC_STATUS_LINE, L"Gone");
        ui::PressCancel(s);
    }));
    const auto has = [&](const std::wstring& line) {
        return std::find(recorder.lines.begin(), recorder.lines.end(), line) != recorder.lines.end();
    };
    EXPECT_TRUE(has(L"status: Done.\nReboot now.")) << recorder.lines.size();
    EXPECT_TRUE(has(L"status cleared"));
    EXPECT_TRUE(has(L"text of item 1033: Gone"));
}

TEST_F(UiEvents, FinishAndCancelToCloseAreReported) {
    sheet.AddPage(&status);
    int turn = 0;
    ASSERT_TRUE(RunSheetWith(sheet, [&](CPropertySheet& s) {
        if (turn++ == 0) {
            status.CancelToClose();
            ui::PressCancel(s); // disabled now
            ui::PressFinish(s);
        }
    }));
    ASSERT_GE(recorder.lines.size(), 3u);
    const std::vector<std::wstring> tail(recorder.lines.end() - 3, recorder.lines.end());
    const std::vector<std::wstring> expected{L"wizard buttons enabled: Back Finish",
                                             L"wizard button Cancel disabled", L"user presses Finish"};
    EXPECT_EQ(tail, expected);
}

TEST_F(UiEvents, BoxesWithoutALoopAndWithoutOwnerAreReportedToo) {
    OwnerlessMessageBox(L"No handset", nullptr, MB_ICONERROR);
    const std::vector<std::wstring> expected{L"message box without owner \"" +
                                                 std::wstring(CWinApp::AppTitle()) + L"\": No handset",
                                             L"user closes the message box"};
    EXPECT_EQ(recorder.lines, expected);
}

TEST_F(UiEvents, NothingIsReportedOnceTheListenerIsTakenAway) {
    app.SetUiEventListener(nullptr);
    OwnerlessMessageBox(L"No handset", nullptr, MB_ICONERROR);
    EXPECT_TRUE(recorder.lines.empty());
}

} // namespace
