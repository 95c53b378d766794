// The terminal wizard's rules driven without a terminal: where the focus goes, what each key does
// to the sheet, the question before a run is stopped, the message box on top, and the page that
// does not fit.
#include "frontends/terminal/TerminalWizard.h"
#include "res/DialogTemplates.h"
#include "res/ResourceIds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::Button;
using ui::CharKey;
using ui::Key;
using ui::KeyName;
using ui::NamedKey;

// The welcome page (a check box to tick) and the download page (none), with a sheet whose
// Next shows the download page the way the real one does: as a new activation.
class FakeSheet : public ui::WizardSheet {
public:
    FakeSheet() {
        m_sheet.kind = ui::NodeKind::Sheet;
        m_sheet.text = L"Welcome";
        welcome->activations = 1;
    }

    const ui::Node* Sheet() const override { return &m_sheet; }
    ui::Node* Page() const override { return m_page; }
    bool Running() const override { return running; }

    void Press(Button button) override {
        const ui::WizardButtons b = ui::ButtonsOf(m_sheet);
        if (button == Button::Back) {
            presses.push_back("back");
        } else if (b.finishShown) {
            presses.push_back("finish");
        } else {
            presses.push_back("next");
            m_page = download.get();
            ++download->activations;
        }
    }

    void Click(ui::Node& checkBox) override {
        checkBox.check = checkBox.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        clicks.push_back(&checkBox);
    }

    void NoteEnded(RunOutcome why) override {
        ++cancelled;
        outcome = why;
    }

    void SetButtons(DWORD flags, bool cancel) {
        m_sheet.wizardButtons = flags;
        m_sheet.cancelEnabled = cancel;
    }
    // The run under way on the download page: no buttons but Cancel.
    void StartRun() {
        m_page = download.get();
        ++download->activations;
        SetButtons(0, true);
        running = true;
    }
    ui::Node* Consent() const {
        for (auto& c : welcome->children)
            if (c->kind == ui::NodeKind::CheckBox)
                return c.get();
        return nullptr;
    }

    std::unique_ptr<ui::Node> welcome = PageNode(IDD_WELCOME_PAGE);
    std::unique_ptr<ui::Node> download = PageNode(IDD_DOWNLOAD_PAGE);
    bool running = false;
    std::vector<std::string> presses;
    std::vector<ui::Node*> clicks;
    int cancelled = 0;
    RunOutcome outcome = RunOutcome::Success;

private:
    // The program's own page templates, as the program hands them to the window model.
    static std::unique_ptr<ui::Node> PageNode(unsigned id) {
        ui::UseDialogTemplates(res::AllDialogTemplates());
        return ui::NodeFromTemplate(*ui::FindDialogTemplate(id));
    }

    ui::Node m_sheet;
    ui::Node* m_page = welcome.get();
};

const Key kTabKey = CharKey(ui::kTab);
const Key kShiftTab = NamedKey(KeyName::BackTab);
const Key kEsc = CharKey(ui::kEscape);
const Key kSpace = CharKey(L' ');
const Key kEnter = CharKey(L'\r');

struct Fixture {
    FakeSheet sheet;
    ui::TerminalWizard wizard{sheet};

    void Keys(std::initializer_list<Key> keys) {
        for (const Key& k : keys)
            wizard.OnKey(k);
    }
    // What has the focus: "consent", a button's name, or "nowhere".
    std::string Focused() const {
        if (wizard.Focus().CheckBox() != nullptr)
            return wizard.Focus().CheckBox() == sheet.Consent() ? "consent" : "another check box";
        switch (wizard.Focus().OnButton()) {
        case Button::Back:
            return "back";
        case Button::NextOrFinish:
            return "next/finish";
        case Button::Cancel:
            return "cancel";
        case Button::None:
            break;
        }
        return "nowhere";
    }
};

TEST(TerminalWizardFocus, TabAndShiftTabGoThroughTheCheckBoxThenTheButtonsThatCanTakeIt) {
    struct Case {
        const char* what;
        DWORD buttons;
        bool cancel;
        Key key;
        std::vector<std::string> visits; // after each press of the key, from the page's first focus
    };
    const Case cases[] = {
        {"Tab, all enabled",
         PSWIZB_BACK | PSWIZB_NEXT,
         true,
         kTabKey,
         {"back", "next/finish", "cancel", "consent", "back"}},
        {"Shift-Tab, all enabled",
         PSWIZB_BACK | PSWIZB_NEXT,
         true,
         kShiftTab,
         {"cancel", "next/finish", "back", "consent"}},
        {"Down moves on like Tab",
         PSWIZB_NEXT,
         true,
         NamedKey(KeyName::Down),
         {"next/finish", "cancel", "consent"}},
        {"Left moves back like Shift-Tab",
         PSWIZB_NEXT,
         true,
         NamedKey(KeyName::Left),
         {"cancel", "next/finish", "consent"}},
        {"disabled buttons are passed over", PSWIZB_DISABLEDFINISH, false, kTabKey, {"consent", "consent"}},
        {"Finish in Next's place", PSWIZB_FINISH, true, kTabKey, {"next/finish", "cancel", "consent"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.sheet.SetButtons(c.buttons, c.cancel);
        ASSERT_NE(f.sheet.Consent(), nullptr);
        f.wizard.Frame(25, 80);
        EXPECT_EQ(f.Focused(), "consent") << c.what;
        for (std::size_t i = 0; i < c.visits.size(); ++i) {
            f.wizard.OnKey(c.key);
            EXPECT_EQ(f.Focused(), c.visits[i]) << c.what << ", press " << i + 1;
        }
    }
}

TEST(TerminalWizardFocus, NeverRestsOnCancelDuringARun) {
    Fixture f;
    f.sheet.SetButtons(PSWIZB_BACK | PSWIZB_NEXT, true);
    f.Keys({kShiftTab}); // Cancel, before the run
    ASSERT_EQ(f.Focused(), "cancel");
    f.sheet.StartRun();
    f.wizard.Frame(25, 80);
    EXPECT_EQ(f.Focused(), "nowhere");
    f.sheet.SetButtons(PSWIZB_BACK | PSWIZB_NEXT, true); // a page that leaves Back and Next on
    for (const Key& k :
         {kTabKey, kTabKey, kTabKey, kShiftTab, kShiftTab, kShiftTab, NamedKey(KeyName::Right)}) {
        f.wizard.OnKey(k);
        EXPECT_NE(f.Focused(), "cancel");
    }
}

TEST(TerminalWizardFocus, APageShownAgainStartsOnItsCheckBox) {
    Fixture f;
    f.sheet.SetButtons(PSWIZB_NEXT, true);
    f.Keys({kTabKey, kTabKey});
    ASSERT_EQ(f.Focused(), "cancel");
    ++f.sheet.welcome->activations; // Back to the welcome page
    f.wizard.Frame(25, 80);
    EXPECT_EQ(f.Focused(), "consent");
}

// Esc, c and Cancel during a run ask first; Continue is the default.
TEST(TerminalWizardStopQuestion, AskedByEscapeAndCancelDuringARunWithContinueFocused) {
    const struct {
        const char* what;
        std::vector<Key> keys;
    } cases[] = {
        {"Esc", {kEsc}},
        {"c", {CharKey(L'c')}},
        {"C", {CharKey(L'C')}},
        {"Alt+C", {CharKey(L'c', true)}},
        {"Esc after a Shift-Tab that found nothing to focus", {kShiftTab, kEsc}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.StartRun();
        for (const Key& k : c.keys)
            f.wizard.OnKey(k);
        EXPECT_TRUE(f.wizard.Asking()) << c.what;
        EXPECT_FALSE(f.wizard.StopFocused()) << c.what;
        EXPECT_FALSE(f.wizard.EndRequested()) << c.what;
        EXPECT_EQ(f.sheet.cancelled, 0) << c.what;
    }
}

TEST(TerminalWizardStopQuestion, OnlyStopEndsTheRun) {
    const struct {
        const char* what;
        std::vector<Key> answer;
        bool stops;
    } cases[] = {
        {"Enter on the default", {kEnter}, false},
        {"the keypad's Enter on the default", {NamedKey(KeyName::Enter)}, false},
        {"Space on the default", {kSpace}, false},
        {"Esc", {kEsc}, false},
        {"c for Continue", {CharKey(L'c')}, false},
        {"s for Stop", {CharKey(L's')}, true},
        {"S for Stop", {CharKey(L'S')}, true},
        {"Tab to Stop, Enter", {kTabKey, kEnter}, true},
        {"Right to Stop, Space", {NamedKey(KeyName::Right), kSpace}, true},
        {"there and back, Enter", {kTabKey, kShiftTab, kEnter}, false},
        {"a stray letter leaves it open, then Enter", {CharKey(L'x'), kEnter}, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.StartRun();
        f.Keys({kEsc});
        ASSERT_TRUE(f.wizard.Asking());
        for (const Key& k : c.answer)
            f.wizard.OnKey(k);
        EXPECT_FALSE(f.wizard.Asking()) << c.what;
        EXPECT_EQ(f.wizard.EndRequested(), c.stops) << c.what;
        EXPECT_EQ(f.sheet.cancelled, c.stops ? 1 : 0) << c.what;
        EXPECT_TRUE(f.sheet.presses.empty()) << c.what;
    }
}

TEST(TerminalWizardStopQuestion, ClosesWhenTheRunEndsByItself) {
    Fixture f;
    f.sheet.StartRun();
    f.Keys({kEsc, kTabKey});
    f.wizard.SettleQuestion();
    EXPECT_TRUE(f.wizard.Asking());
    f.sheet.running = false;
    f.sheet.SetButtons(PSWIZB_FINISH, false);
    f.wizard.SettleQuestion();
    EXPECT_FALSE(f.wizard.Asking());
    // The Stop that had the focus is gone with the question: Enter reaches the page.
    f.Keys({kEnter});
    EXPECT_FALSE(f.wizard.EndRequested());
    EXPECT_EQ(f.sheet.presses, std::vector<std::string>{"finish"});
}

// Reflex keys during a run (with Back and Next on, as a page might leave them) never end it.
TEST(TerminalWizardKeys, KeysDuringARunNeverStopItWithoutTheQuestion) {
    const Key keys[] = {kEnter,
                        kSpace,
                        kTabKey,
                        kShiftTab,
                        NamedKey(KeyName::Enter),
                        NamedKey(KeyName::Up),
                        NamedKey(KeyName::Other),
                        CharKey(L'q'),
                        CharKey(L's'),
                        CharKey(L'o'),
                        CharKey(L'\n'),
                        CharKey(L'x', true),
                        CharKey(ui::kEscape, true),
                        NamedKey(KeyName::Resize)};
    for (DWORD buttons : {DWORD{0}, DWORD{PSWIZB_BACK | PSWIZB_NEXT}}) {
        Fixture f;
        f.sheet.StartRun();
        f.sheet.SetButtons(buttons, true);
        for (int round = 0; round < 3; ++round) {
            for (const Key& k : keys) {
                f.wizard.OnKey(k);
                EXPECT_FALSE(f.wizard.EndRequested()) << "key " << int(k.ch) << "/" << int(k.name);
                EXPECT_FALSE(f.wizard.Asking()) << "key " << int(k.ch) << "/" << int(k.name);
            }
        }
        EXPECT_EQ(f.sheet.cancelled, 0);
    }
}

// Ctrl+C is the way out that is always there, but while the handset is being written it asks
// first (a second Ctrl+C is the answer Stop); a run it ends counts as interrupted, not cancelled.
TEST(TerminalWizardKeys, CtrlCAsksDuringARunAndEndsAtOnceElsewhere) {
    const Key ctrlC = CharKey(ui::kCtrlC);
    const struct {
        const char* what;
        bool running;
        bool cancelEnabled;
        bool boxOpen;
        std::vector<Key> keys;
        bool ends;
        bool asking;
        RunOutcome outcome;
    } cases[] = {
        {"on the welcome page", false, true, false, {ctrlC}, true, false, RunOutcome::Interrupted},
        {"where Cancel is disabled", false, false, false, {ctrlC}, true, false, RunOutcome::Interrupted},
        {"during a run: asks", true, true, false, {ctrlC}, false, true, RunOutcome::Success},
        {"during a run, Cancel disabled: still asks",
         true,
         false,
         false,
         {ctrlC},
         false,
         true,
         RunOutcome::Success},
        {"twice during a run", true, true, false, {ctrlC, ctrlC}, true, false, RunOutcome::Interrupted},
        {"then Stop", true, true, false, {ctrlC, CharKey(L's')}, true, false, RunOutcome::Interrupted},
        {"then Continue (Enter)", true, true, false, {ctrlC, kEnter}, false, false, RunOutcome::Success},
        {"Cancel then Stop is a cancel",
         true,
         true,
         false,
         {CharKey(L'c'), CharKey(L's')},
         true,
         false,
         RunOutcome::Cancelled},
        {"with a box holding the sequence", true, true, true, {ctrlC}, true, false, RunOutcome::Interrupted},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.running)
            f.sheet.StartRun();
        f.sheet.SetButtons(0, c.cancelEnabled);
        ui::OpenBox box{};
        if (c.boxOpen)
            f.wizard.PushBox(box);
        for (const Key& k : c.keys)
            f.wizard.OnKey(k);
        EXPECT_EQ(f.wizard.EndRequested(), c.ends) << c.what;
        EXPECT_EQ(f.wizard.Asking(), c.asking) << c.what;
        EXPECT_EQ(f.sheet.cancelled, c.ends ? 1 : 0) << c.what;
        if (c.ends) {
            EXPECT_EQ(f.sheet.outcome, c.outcome) << c.what;
        }
    }
}

TEST(TerminalWizardKeys, CancelOutsideARunEndsAtOnceWhereEnabled) {
    const struct {
        const char* what;
        Key key;
        bool cancelEnabled;
        bool ends;
    } cases[] = {
        {"Esc", kEsc, true, true},
        {"c", CharKey(L'c'), true, true},
        {"Alt+C", CharKey(L'C', true), true, true},
        {"Esc with Cancel disabled", kEsc, false, false},
        {"c with Cancel disabled", CharKey(L'c'), false, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.SetButtons(PSWIZB_NEXT, c.cancelEnabled);
        f.wizard.OnKey(c.key);
        EXPECT_EQ(f.wizard.EndRequested(), c.ends) << c.what;
        EXPECT_EQ(f.sheet.cancelled, c.ends ? 1 : 0) << c.what;
        EXPECT_FALSE(f.wizard.Asking()) << c.what;
    }
}

TEST(TerminalWizardKeys, LettersAndEnterPressTheButtonsThatShow) {
    const struct {
        const char* what;
        DWORD buttons;
        std::vector<Key> keys;
        std::vector<std::string> presses;
    } cases[] = {
        {"n presses Next", PSWIZB_NEXT, {CharKey(L'n')}, {"next"}},
        {"Alt+N presses Next", PSWIZB_NEXT, {CharKey(L'N', true)}, {"next"}},
        {"n does not press a disabled Next", PSWIZB_BACK, {CharKey(L'n')}, {}},
        {"f does nothing where Next shows", PSWIZB_NEXT, {CharKey(L'f')}, {}},
        {"f presses Finish", PSWIZB_FINISH, {CharKey(L'f')}, {"finish"}},
        {"n does nothing where Finish shows", PSWIZB_FINISH, {CharKey(L'n')}, {}},
        {"b presses Back", PSWIZB_BACK | PSWIZB_NEXT, {CharKey(L'b')}, {"back"}},
        {"Enter on the check box presses the default button", PSWIZB_NEXT, {kEnter}, {"next"}},
        {"Enter on Back presses Back", PSWIZB_BACK | PSWIZB_NEXT, {kTabKey, kEnter}, {"back"}},
        {"Space on Back presses Back", PSWIZB_BACK | PSWIZB_NEXT, {kTabKey, kSpace}, {"back"}},
        {"Alt+Enter presses nothing", PSWIZB_NEXT, {CharKey(L'\r', true)}, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.SetButtons(c.buttons, true);
        for (const Key& k : c.keys)
            f.wizard.OnKey(k);
        EXPECT_EQ(f.sheet.presses, c.presses) << c.what;
    }
}

// Keys typed ahead act on the page the keys before them brought up.
TEST(TerminalWizardKeys, TypedAheadKeysReachThePageTheyBroughtUp) {
    Fixture f;
    f.sheet.SetButtons(PSWIZB_NEXT, true);
    f.wizard.Frame(25, 80);
    f.Keys({kSpace, CharKey(L'n', true), kSpace, kEnter});
    EXPECT_EQ(f.sheet.clicks, std::vector<ui::Node*>{f.sheet.Consent()}); // ticked once, on its own page
    // On the download page the focus starts on Next (still on, in the fake) and Space and Enter press it.
    EXPECT_EQ(f.sheet.presses, (std::vector<std::string>{"next", "next", "next"}));
}

TEST(TerminalWizardKeys, SpaceTicksAndUnticksTheFocusedCheckBox) {
    Fixture f;
    f.wizard.Frame(25, 80);
    f.Keys({kSpace});
    EXPECT_EQ(f.sheet.Consent()->check, BST_CHECKED);
    f.Keys({kSpace});
    EXPECT_EQ(f.sheet.Consent()->check, BST_UNCHECKED);
    EXPECT_FALSE(f.wizard.TakeBell());
}

// A terminal too small for the page says so, and its caution cannot be agreed to unread.
TEST(TerminalWizardSmallTerminal, ShowsTheNoticeAndRefusesTheTick) {
    const struct {
        int lines, cols;
        bool clipped;
    } sizes[] = {{25, 80, false}, {40, 120, false}, {6, 20, true}, {3, 10, true}, {2, 80, true}};
    for (const auto& s : sizes) {
        Fixture f;
        const ui::WizardFrame frame = f.wizard.Frame(s.lines, s.cols);
        const std::string where = std::to_string(s.cols) + "x" + std::to_string(s.lines);
        EXPECT_EQ(frame.pageClipped, s.clipped) << where;
        EXPECT_EQ(frame.separatorText == L" The terminal is too small for this page: please enlarge it. ",
                  s.clipped)
            << where;
        f.Keys({kSpace});
        EXPECT_EQ(f.sheet.Consent()->check, s.clipped ? BST_UNCHECKED : BST_CHECKED) << where;
        EXPECT_EQ(f.wizard.TakeBell(), s.clipped) << where;
    }
}

TEST(TerminalWizardSmallTerminal, ATickAlreadyMadeCanBeTakenBackAndEnlargingAllowsIt) {
    Fixture f;
    f.sheet.Consent()->check = BST_CHECKED;
    f.wizard.Frame(6, 20);
    f.Keys({kSpace});
    EXPECT_EQ(f.sheet.Consent()->check, BST_UNCHECKED);
    f.Keys({kSpace});
    EXPECT_EQ(f.sheet.Consent()->check, BST_UNCHECKED);
    f.wizard.Frame(25, 80);
    f.Keys({kSpace});
    EXPECT_EQ(f.sheet.Consent()->check, BST_CHECKED);
}

TEST(TerminalWizardBoxes, TheBoxOnTopTakesEveryKey) {
    const struct {
        const char* what;
        Key key;
        bool closes;
    } cases[] = {
        {"Enter", kEnter, true},     {"keypad Enter", NamedKey(KeyName::Enter), true},
        {"Space", kSpace, true},     {"o", CharKey(L'o'), true},
        {"O", CharKey(L'O'), true},  {"Esc", kEsc, true},
        {"n", CharKey(L'n'), false}, {"c", CharKey(L'c'), false},
        {"Tab", kTabKey, false},     {"s", CharKey(L's'), false},
    };
    for (const auto& c : cases) {
        for (bool running : {false, true}) {
            Fixture f;
            f.sheet.SetButtons(PSWIZB_NEXT, true);
            f.sheet.running = running;
            ui::OpenBox lower{{nullptr, L"below", L"Vestrel", MB_ICONERROR}, L"", false};
            ui::OpenBox top{{nullptr, L"on top", L"Vestrel", MB_ICONERROR}, L"", false};
            f.wizard.PushBox(lower);
            f.wizard.PushBox(top);
            f.wizard.OnKey(c.key);
            EXPECT_EQ(top.closed, c.closes) << c.what;
            EXPECT_FALSE(lower.closed) << c.what;
            EXPECT_TRUE(f.sheet.presses.empty()) << c.what;
            EXPECT_FALSE(f.wizard.EndRequested()) << c.what;
            EXPECT_FALSE(f.wizard.Asking()) << c.what;
            EXPECT_EQ(f.sheet.Consent()->check, BST_UNCHECKED) << c.what;
        }
    }
}

TEST(TerminalWizardFrame, ButtonsSitRightAlignedWithTheFocusShownUnlessABoxIsOpen) {
    Fixture f;
    f.sheet.SetButtons(PSWIZB_NEXT, true);
    f.Keys({kTabKey}); // Next
    ui::WizardFrame frame = f.wizard.Frame(25, 80);
    ASSERT_EQ(frame.buttons.size(), 3u);
    EXPECT_EQ(frame.buttons[0].text, L"  < Back  ");
    EXPECT_EQ(frame.buttons[1].text, L"[ Next > ]");
    EXPECT_EQ(frame.buttons[2].text, L"[ Cancel ]");
    EXPECT_FALSE(frame.buttons[0].enabled);
    EXPECT_TRUE(frame.buttons[1].focused);
    EXPECT_FALSE(frame.buttons[2].focused);
    EXPECT_EQ(frame.buttons[0].col, 80 - 36);
    EXPECT_EQ(frame.buttons[2].col + static_cast<int>(frame.buttons[2].text.size()) + 2, 80);
    EXPECT_TRUE(frame.keysShown);
    EXPECT_FALSE(f.wizard.Frame(25, 70).keysShown);

    ui::OpenBox box{{nullptr, L"text", L"Vestrel", 0}, L"", false};
    f.wizard.PushBox(box);
    frame = f.wizard.Frame(25, 80);
    for (const ui::ButtonFace& face : frame.buttons)
        EXPECT_FALSE(face.focused);
}

TEST(TerminalWizardFrame, TheDownloadPageKeepsTwoRowsForTheProgressInWords) {
    Fixture f;
    f.sheet.StartRun();
    const ui::WizardFrame frame = f.wizard.Frame(25, 80);
    EXPECT_TRUE(frame.progressPanel);
    EXPECT_EQ(frame.progressRow, 21);
    for (const ui::PlacedControl& p : frame.controls)
        EXPECT_LE(p.box.Bottom(), frame.progressRow);
    f.wizard.SetNotice(L"Cancelling...");
    EXPECT_EQ(f.wizard.Frame(25, 80).separatorText, L" Cancelling... ");
}

} // namespace
