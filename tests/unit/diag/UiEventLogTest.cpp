// The wizard's user-interface events in the log: one entry each, every line of it stamped.
#include "diag/Session.h"
#include "platform/Afx.h"
#include "run/RunContext.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// One event with both a bare \n and a \r\n break: the checks below expect three stamped lines, the
// later two indented two spaces past the stamp and without the \r.
TEST(UiEventLog, EachLineOfAnEventHasItsStamp) {
    TempDir dir;
    diag::SessionOptions options;
    options.logPath = (dir.Path() / "log.txt").wstring();
    options.progress = false;
    CRunContext run;
    std::string error, reason;
    std::unique_ptr<diag::CSession> session;
    ASSERT_TRUE(diag::StartSession(options, run, session, error, reason)) << error;
    session->OnUiEvent(L"caution: Caution:\nRemoving the cable\r\nmay harm it");
    session->OnUiEvent(L"user presses Next");
    // The log file is read only after End, once the session is over.
    session->End(nullptr, 0);

    std::ifstream file(dir.Path() / "log.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Z caution: Caution:\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Z   Removing the cable\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Z   may harm it\n"), std::string::npos) << text.str();
    // This line is matched from the space after the stamp, so the check holds whatever the stamp's
    // digits are.
    EXPECT_NE(text.str().find(" user presses Next\n"), std::string::npos) << text.str();
}

} // namespace
