// The first wizard page: notice, red caution, picture, agreement; Next opens the device.
#pragma once

#include "link/SerialCom.h"
#include "pages/StaticColor.h"
#include "platform/Afx.h"
#include "run/RunContext.h"

inline constexpr UINT IDD_WELCOME_PAGE = 104;
inline constexpr int IDC_NOTICE_TEXT = 1021;
inline constexpr int IDC_WELCOME_PICTURE = 1022;
inline constexpr int IDC_AGREE_CHECK = 1025;
inline constexpr int IDC_CAUTION_TEXT = 1026;
inline constexpr int IDI_VESTREL = 128;
inline constexpr int IDB_WELCOME = 1031;

// The caution the page shows, which the technician agrees to; the bench asks for the same consent.
extern const wchar_t* const kCautionText;

class CWelcomePage : public CPropertyPage {
public:
    // `run`: the run this page checks and opens the device for; it outlives the page.
    explicit CWelcomePage(CRunContext& run);
    ~CWelcomePage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    void OnCommand(int id, UINT code) override;

    // Checks the image set in the current directory; on a problem tells the user in one box.
    bool ImageSetUsable();

    CRunContext& m_run;
    CSerialCom m_port;
    CButton m_agreeCheck;
    CStaticColor m_caution;
    CPropertySheet* m_pSheet = nullptr;

private:
    LRESULT TryNext();
    // Set while Next is being handled. The port's own error boxes have no owner, so the wizard
    // stays usable under them and Next can be pressed again before the first press has finished.
    bool m_handlingNext = false;
};
