/*
 * Gives each RunWait its English line for whoever watches the run; None, and any value that is not
 * listed, get an empty string, never a null pointer.
 */
#include "run/RunState.h"

const wchar_t* RunWaitText(RunWait wait) {
    switch (wait) {
    case RunWait::AfterProgrammer:
        return L"waiting for the flash programmer to start";
    case RunWait::AfterReboot:
        return L"waiting for the handset to reboot";
    case RunWait::HandsetReturn:
        return L"waiting for the handset to come back";
    case RunWait::BeforeFlash:
        return L"waiting for the handset to settle";
    case RunWait::None:
        break;
    }
    return L"";
}
