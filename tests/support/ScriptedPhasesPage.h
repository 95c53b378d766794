// A download page whose ten phases are scripted: each one calls Phase(k), k counting 1 to 10 in
// the order the flashing sequence runs them. The base is the page the test needs for the
// reporting operations: the real ones (CDownloadPage) or recorded ones (RecordingPage).
#pragma once

#include "pages/DownloadPage.h"

template <class Page> class ScriptedPhasesPage : public Page {
public:
    using Page::Page;

    int SwitchToDownloadMode() override { return Phase(1); }
    int SendHelloPacket() override { return Phase(2); }
    int SendReadPacket() override { return Phase(3); }
    int SendSecurityPacket() override { return Phase(4); }
    int SendPartitionTable() override { return Phase(5); }
    int SendOemSbl() override { return Phase(6); }
    int SendAmss() override { return Phase(7); }
    int SendAppsBoot() override { return Phase(8); }
    void SendReboot() override { Phase(9); }
    int SendFlashImage() override { return Phase(10); }

protected:
    // What phase k does; 1 when it succeeds, 0 when it fails (a reboot's result is not looked at).
    virtual int Phase(int k) = 0;
};
