// The second wizard page: owns the page state every phase shares and shows their progress.
#pragma once

#include "platform/Afx.h"
#include "protocol/PhaseHost.h"

// Dialog template and control ids of the download page.
inline constexpr UINT IDD_DOWNLOAD_PAGE = 105;
inline constexpr int IDC_OVERALL_BAR = 1030;
inline constexpr int IDC_PERCENT_LABEL = 1031;
inline constexpr int IDC_PHASE_BAR = 1032;
inline constexpr int IDC_STATUS_LINE = 1033;

class CDownloadPage : public CPropertyPage, public CPhaseHost {
public:
    // `run`: the run the worker reports to; it outlives the page.
    explicit CDownloadPage(CRunContext& run);
    ~CDownloadPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;
    BOOL OnSetActive() override;

    // The operations the phases report through, on this page's controls.
    void SetStatusText(const wchar_t* text) override;
    void SetPhaseProgress(int pos) override;
    void SetOverallProgress(int pos) override;
    void ShowPageMessage(const wchar_t* text, const wchar_t* caption, UINT icon) override;
    void ShowOwnerlessMessage(const wchar_t* text, const wchar_t* caption, UINT icon) override;
    void Pause(DWORD milliseconds) override;
    bool ProbeDevice() override;
    void OfferFinish() override;

    // After a run that found the handset waiting for its flash image: the last phase alone, on
    // a new worker, there and then. False while a worker still runs. User-interface thread.
    bool StartFlashImageOnly();

    // Reads the current directory into the image directory. False, with m_imageDirTooLong set
    // and the image directory empty, when the directory does not fit (or cannot be read).
    bool ReadImageDirectory();

    // Page state.
    CProgressCtrl m_overallBar;
    CProgressCtrl m_phaseBar;
    CWinThread* m_worker = nullptr;
    // The phase bar position last handed to the user-interface thread (-1: none yet).
    int m_phasePosReported = -1;
    // The worker's exit code as Cancel found it (31 when it had to be stopped), kept after the
    // thread object is released.
    DWORD m_workerExitCode = 0;
};

// The worker thread's procedure; the parameter is the download page.
UINT FlashingSequence(LPVOID page);
