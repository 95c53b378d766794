/*
 * Joins the shared image directory, a backslash and a file name into image paths, and ends a run
 * whose image file changed after checking as a bad image set.
 */
#include "protocol/PhaseHost.h"

#include "run/RunOutcome.h"

std::wstring CPhaseHost::ImagePath(const wchar_t* fileName) const {
    std::wstring path(m_imageDir);
    path += L'\\';
    path += fileName;
    return path;
}

int CPhaseHost::FailImageChanged(const wchar_t* name) {
    const std::wstring text =
        std::wstring(name) + L" changed after the image set was checked; nothing more was sent";
    m_run.NoteFailure(RunOutcome::BadImageSet);
    ShowPageMessage(text.c_str(), L"Vestrel", MB_ICONERROR);
    SetStatusText((text + L". Download process stop").c_str());
    return 0;
}
