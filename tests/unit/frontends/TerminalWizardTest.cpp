// The terminal wizard's rules driven without a terminal: where the focus goes, what each key does
// to the sheet, the question before a run is stopped, the message box on top, and the page that
// does not fit.
#include "frontends/terminal/TerminalWizard.h"
#include "protocol/hdlc/FixedPackets.h"
#include "res/DialogTemplates.h"
#include "res/ResourceIds.h"
#include "support/TempDir.h"
#include "unit/diag/WireFrames.h"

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

    // Giving up on a silent handset is counted apart from every other way of leaving.
    void NoteEnded(RunOutcome why) override {
        if (why == RunOutcome::HandsetSilent)
            ++gaveUp;
        else
            ++cancelled;
        outcome = why;
    }

    bool HandsetAwaitsFlashImage() const override { return awaitsFlashImage && !running; }
    bool StartFlashImageOnly() override {
        ++flashImageOnlyStarts;
        running = true;
        return true;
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
    int gaveUp = 0;
    bool awaitsFlashImage = false;
    int flashImageOnlyStarts = 0;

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
        // Cancel is left out wherever anything else can take the focus.
        {"Tab, all enabled",
         PSWIZB_BACK | PSWIZB_NEXT,
         true,
         kTabKey,
         {"back", "next/finish", "consent", "back"}},
        {"Shift-Tab, all enabled",
         PSWIZB_BACK | PSWIZB_NEXT,
         true,
         kShiftTab,
         {"next/finish", "back", "consent"}},
        {"Down moves on like Tab", PSWIZB_NEXT, true, NamedKey(KeyName::Down), {"next/finish", "consent"}},
        {"Left moves back like Shift-Tab",
         PSWIZB_NEXT,
         true,
         NamedKey(KeyName::Left),
         {"next/finish", "consent"}},
        {"disabled buttons are passed over", PSWIZB_DISABLEDFINISH, false, kTabKey, {"consent", "consent"}},
        {"only Cancel beside the box: the box keeps the focus", 0, true, kTabKey, {"consent", "consent"}},
        {"Finish in Next's place", PSWIZB_FINISH, true, kTabKey, {"next/finish", "consent"}},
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
    f.Keys({kShiftTab}); // Next, before the run
    ASSERT_EQ(f.Focused(), "next/finish");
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
    f.Keys({kTabKey});
    ASSERT_EQ(f.Focused(), "next/finish");
    ++f.sheet.welcome->activations; // Back to the welcome page
    f.wizard.Frame(25, 80);
    EXPECT_EQ(f.Focused(), "consent");
}

// Tab from the unticked box used to land on Cancel, and the Enter meant for Next closed the
// wizard. Nothing but Esc, c or Alt+C leaves the welcome page now.
TEST(TerminalWizardFocus, TabAndEnterOnTheWelcomePageNeverQuit) {
    const struct {
        const char* what;
        DWORD buttons; // Next is on once the box is ticked
        std::vector<Key> keys;
        std::vector<std::string> presses;
    } cases[] = {
        {"Tab, Enter before the tick", 0, {kTabKey, kEnter}, {}},
        {"Tab, Tab, Enter before the tick", 0, {kTabKey, kTabKey, kEnter}, {}},
        {"Shift-Tab, Space before the tick", 0, {kShiftTab, kSpace}, {}},
        {"Right, Enter before the tick", 0, {NamedKey(KeyName::Right), kEnter}, {}},
        {"Tab, Enter after the tick", PSWIZB_NEXT, {kTabKey, kEnter}, {"next"}},
        {"Tab, Tab, Enter after the tick: back on the box, Next",
         PSWIZB_NEXT,
         {kTabKey, kTabKey, kEnter},
         {"next"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.SetButtons(c.buttons, true);
        f.wizard.Frame(25, 80);
        for (const Key& k : c.keys) {
            f.wizard.OnKey(k);
            EXPECT_NE(f.Focused(), "cancel") << c.what;
        }
        EXPECT_FALSE(f.wizard.EndRequested()) << c.what;
        EXPECT_EQ(f.sheet.cancelled, 0) << c.what;
        EXPECT_EQ(f.sheet.presses, c.presses) << c.what;
    }
}

// After a failed run Cancel is all that is left: it has the focus and Enter closes, as pressing
// it does in the product (nothing is running any more).
TEST(TerminalWizardFocus, CancelTakesTheFocusWhereItIsAllThatIsLeft) {
    Fixture f;
    f.sheet.StartRun();
    f.wizard.Frame(25, 80);
    EXPECT_EQ(f.Focused(), "nowhere");
    f.sheet.running = false; // the run failed: only Cancel is on
    f.wizard.Frame(25, 80);
    EXPECT_EQ(f.Focused(), "cancel");
    f.Keys({kTabKey});
    EXPECT_EQ(f.Focused(), "cancel");
    f.Keys({kEnter});
    EXPECT_TRUE(f.wizard.EndRequested());
    EXPECT_EQ(f.sheet.cancelled, 1);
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

// A run that found the handset waiting for its flash image: once it has ended and its box is
// closed, "Send FLASH.bin only now?" is asked once, No by default; only Yes sends it.
TEST(TerminalWizardFlashImageOffer, AskedOnceAfterTheRunWithNoAsTheDefault) {
    const struct {
        const char* what;
        std::vector<Key> answer;
        bool sends;
    } cases[] = {
        {"Enter on the default", {kEnter}, false},
        {"Space on the default", {kSpace}, false},
        {"Esc", {kEsc}, false},
        {"n", {CharKey(L'n')}, false},
        {"y", {CharKey(L'y')}, true},
        {"Y", {CharKey(L'Y')}, true},
        {"Tab to Yes, Enter", {kTabKey, kEnter}, true},
        {"c is no answer here, then Enter", {CharKey(L'c'), kEnter}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.sheet.StartRun();
        f.sheet.awaitsFlashImage = true;
        // Not while the run goes on, nor over its failure box.
        f.wizard.OfferFlashImageOnly();
        EXPECT_FALSE(f.wizard.Asking());
        f.sheet.running = false;
        ui::OpenBox box;
        f.wizard.PushBox(box);
        f.wizard.OfferFlashImageOnly();
        EXPECT_FALSE(f.wizard.Asking());
        f.Keys({kEnter}); // closes the box
        f.wizard.PopBox();
        f.wizard.OfferFlashImageOnly();
        f.wizard.SettleQuestion(); // the run has ended: this question stays all the same
        ASSERT_TRUE(f.wizard.Asking());
        EXPECT_EQ(f.wizard.Question(), ui::StopQuestion::Kind::FlashImageOnly);
        EXPECT_FALSE(f.wizard.StopFocused());
        for (const Key& k : c.answer)
            f.wizard.OnKey(k);
        EXPECT_FALSE(f.wizard.Asking());
        EXPECT_EQ(f.sheet.flashImageOnlyStarts, c.sends ? 1 : 0);
        EXPECT_FALSE(f.wizard.EndRequested());
        EXPECT_EQ(f.sheet.cancelled, 0);
        // Asked once: not again after No, nor after the run that Yes started has ended.
        f.sheet.running = false;
        f.wizard.OfferFlashImageOnly();
        EXPECT_FALSE(f.wizard.Asking());
    }
    // Any other failure is not offered it.
    Fixture other;
    other.wizard.OfferFlashImageOnly();
    EXPECT_FALSE(other.wizard.Asking());
}

// The silent handset: asked once the limit is reached, over nothing else; giving up is its own
// outcome; keeping on waiting asks again one limit later.
TEST(TerminalWizardSilence, AskedAtTheLimitWithKeepWaitingFocused) {
    const struct {
        const char* what;
        std::vector<Key> answer;
        bool givesUp;
    } cases[] = {
        {"Enter on the default", {kEnter}, false},
        {"Space on the default", {kSpace}, false},
        {"Esc", {kEsc}, false},
        {"w for Keep waiting", {CharKey(L'w')}, false},
        {"c", {CharKey(L'c')}, false},
        {"g for Give up", {CharKey(L'g')}, true},
        {"G for Give up", {CharKey(L'G')}, true},
        {"Tab to Give up, Enter", {kTabKey, kEnter}, true},
        {"s means nothing here, then Enter", {CharKey(L's'), kEnter}, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.StartRun();
        f.wizard.SetSilenceLimit(120);
        f.wizard.WatchSilence(119000, 200000);
        ASSERT_FALSE(f.wizard.Asking()) << c.what;
        f.wizard.WatchSilence(120000, 201000);
        ASSERT_TRUE(f.wizard.Asking()) << c.what;
        EXPECT_EQ(f.wizard.Question(), ui::StopQuestion::Kind::Silence) << c.what;
        EXPECT_FALSE(f.wizard.StopFocused()) << c.what;
        EXPECT_TRUE(f.wizard.TakeBell()) << c.what;
        for (const Key& k : c.answer)
            f.wizard.OnKey(k);
        EXPECT_FALSE(f.wizard.Asking()) << c.what;
        EXPECT_EQ(f.wizard.EndRequested(), c.givesUp) << c.what;
        EXPECT_EQ(f.sheet.gaveUp, c.givesUp ? 1 : 0) << c.what;
        EXPECT_EQ(f.sheet.cancelled, 0) << c.what;
        if (c.givesUp)
            continue;
        // The same silence goes on: asked again one limit after the answer, not before.
        f.wizard.WatchSilence(200000, 281000);
        EXPECT_FALSE(f.wizard.Asking()) << c.what;
        EXPECT_EQ(f.wizard.SilenceAskAtMs(), 240000) << c.what;
        f.wizard.WatchSilence(240000, 321000);
        EXPECT_TRUE(f.wizard.Asking()) << c.what;
    }
}

// A stop (Ctrl+Z) longer than the limit is not the handset's silence: after it the handset gets
// a whole limit again, counted from the silence it had when the program ran again.
TEST(TerminalWizardSilence, AStopGivesTheHandsetAWholeLimitAgain) {
    Fixture f;
    f.sheet.StartRun();
    f.wizard.SetSilenceLimit(120);
    f.wizard.WatchSilence(10000, 100000, 0);
    // Stopped for 300 s: the first look after it sees 310 s of "silence" and a new count.
    f.wizard.WatchSilence(310000, 400000, 1);
    EXPECT_FALSE(f.wizard.Asking());
    EXPECT_EQ(f.wizard.SilenceAskAtMs(), 430000);
    f.wizard.WatchSilence(429000, 519000, 1);
    EXPECT_FALSE(f.wizard.Asking());
    f.wizard.WatchSilence(430000, 520000, 1);
    EXPECT_TRUE(f.wizard.Asking());
}

TEST(TerminalWizardSilence, NotAskedWhereItDoesNotApply) {
    {
        Fixture f; // no limit
        f.sheet.StartRun();
        f.wizard.WatchSilence(3600000, 4000000);
        EXPECT_FALSE(f.wizard.Asking());
    }
    {
        Fixture f; // no run
        f.wizard.SetSilenceLimit(5);
        f.wizard.WatchSilence(6000, 10000);
        EXPECT_FALSE(f.wizard.Asking());
    }
    {
        Fixture f; // the stop question is open: this one waits for it to be answered
        f.sheet.StartRun();
        f.wizard.SetSilenceLimit(5);
        f.Keys({kEsc});
        f.wizard.WatchSilence(6000, 10000);
        EXPECT_EQ(f.wizard.Question(), ui::StopQuestion::Kind::Stop);
        f.Keys({kEnter}); // Continue
        f.wizard.WatchSilence(6100, 10100);
        EXPECT_TRUE(f.wizard.Asking());
        EXPECT_EQ(f.wizard.Question(), ui::StopQuestion::Kind::Silence);
    }
    {
        Fixture f; // a message box is open
        f.sheet.StartRun();
        f.wizard.SetSilenceLimit(5);
        ui::OpenBox box{{nullptr, L"text", L"Vestrel", 0}, L"", false};
        f.wizard.PushBox(box);
        f.wizard.WatchSilence(6000, 10000);
        EXPECT_FALSE(f.wizard.Asking());
    }
}

TEST(TerminalWizardSilence, WithdrawnWhenTheHandsetAnswersOrTheRunEnds) {
    Fixture f;
    f.sheet.StartRun();
    f.wizard.SetSilenceLimit(5);
    f.wizard.WatchSilence(5000, 10000);
    ASSERT_TRUE(f.wizard.Asking());
    f.wizard.WatchSilence(0, 10500);
    EXPECT_FALSE(f.wizard.Asking());
    EXPECT_FALSE(f.wizard.EndRequested());
    // A new silence counts from its own start.
    f.wizard.WatchSilence(4000, 14500);
    EXPECT_FALSE(f.wizard.Asking());
    f.wizard.WatchSilence(5000, 15500);
    EXPECT_TRUE(f.wizard.Asking());
    f.sheet.running = false;
    f.wizard.SettleQuestion();
    EXPECT_FALSE(f.wizard.Asking());
    EXPECT_EQ(f.sheet.gaveUp, 0);
}

// The line next to the status: a wait of the sequence, else the silence once it lasts, else the
// note on where the handset was found.
// Taking data without answering: said as it is, with no time left, not as silence.
TEST(TerminalWizardSilence, TheLineUnderTheStatusSaysWhenDataGoesUnanswered) {
    TempDir dir;
    dir.Write("amss.mbn", std::vector<std::uint8_t>(1024 * 1024, 0x22));
    diag::CProgressModel model(dir.PathW());
    auto frame = [&model](const Bytes& body, diag::Direction direction, long long atMs) {
        model.OnFrame({diag::FrameKind::Hdlc, Hdlc(body)}, direction, atMs);
    };
    frame({0x1B, 0x05, 0}, diag::Direction::Sent, 900);
    frame({0x1C, 0}, diag::Direction::Received, 1000);
    // A stream-write packet every half second from 1 s on, none answered, still going at 46 s.
    std::uint32_t offset = 0;
    for (long long at = 1000; at <= 46000; at += 500, offset += 1024) {
        Bytes body = {0x07, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset >> 16), 0};
        body.resize(body.size() + 1024, 0x22);
        frame(body, diag::Direction::Sent, at);
    }
    const WaitState none{RunWait::None, 0, 0};
    const ui::ProgressWords words = ui::DescribeProgress(&model, true, none, 120000, 46000, L"on ttyACM1");
    EXPECT_EQ(words.wait, L"0 of 91 answered, no answer for 0:45 (the handset still takes data)");
    EXPECT_TRUE(words.waitBold);
    EXPECT_NE(words.file.find(L"time left cannot be told"), std::wstring::npos);
    EXPECT_EQ(words.upgrade.find(L" left"), std::wstring::npos);
}

TEST(TerminalWizardSilence, TheLineUnderTheStatusSaysHowLongNoAnswerCame) {
    TempDir dir;
    diag::CProgressModel model(dir.PathW());
    model.OnFrame(
        {diag::FrameKind::Hdlc, std::vector<std::uint8_t>(std::begin(kHelloPacket), std::end(kHelloPacket))},
        diag::Direction::Sent, 1000);
    const WaitState none{RunWait::None, 0, 0};
    const struct {
        const char* what;
        long long now;
        bool running;
        WaitState wait;
        long long askAt;
        std::wstring line;
        bool bold;
    } cases[] = {
        {"a moment without an answer is no news", 2500, true, none, 120000, L"on ttyACM1", false},
        {"the silence, growing", 46000, true, none, 120000, L"no answer for 0:45 (asking at 2:00)", true},
        {"the silence, no limit", 46000, true, none, 0, L"no answer for 0:45", true},
        {"after the run, nothing is awaited", 46000, false, none, 120000, L"on ttyACM1", false},
        {"a wait of the sequence is no silence",
         46000,
         true,
         {RunWait::AfterProgrammer, 5000, 2000},
         120000,
         std::wstring(RunWaitText(RunWait::AfterProgrammer)) + L": 0:02 of 0:05",
         true},
    };
    for (const auto& c : cases) {
        const ui::ProgressWords words =
            ui::DescribeProgress(&model, c.running, c.wait, c.askAt, c.now, L"on ttyACM1");
        EXPECT_EQ(words.wait, c.line) << c.what;
        EXPECT_EQ(words.waitBold, c.bold) << c.what;
    }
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

// The bell calls a user who looks away: when a run ends, and whenever a message box or a
// question of the program waits for an answer; never with --quiet, and never for nothing.
TEST(TerminalWizardBell, RingsAtTheEndOfARunAndForEveryBoxOrQuestionUnlessQuiet) {
    const struct {
        const char* what;
        void (*happen)(Fixture&);
        bool rings;
    } cases[] = {
        {"the run goes on", [](Fixture& f) { f.wizard.WatchRunEnd(); }, false},
        {"the run ends",
         [](Fixture& f) {
             f.sheet.running = false;
             f.wizard.WatchRunEnd();
         },
         true},
        {"a message box opens",
         [](Fixture& f) {
             static ui::OpenBox box;
             f.wizard.PushBox(box);
         },
         true},
        {"the handset is silent up to the limit",
         [](Fixture& f) {
             f.wizard.SetSilenceLimit(120);
             f.wizard.WatchSilence(120000, 201000);
         },
         true},
        {"the handset waits for its flash image",
         [](Fixture& f) {
             f.sheet.running = false;
             f.sheet.awaitsFlashImage = true;
             f.wizard.WatchRunEnd();
             f.wizard.TakeBell(); // the end of the run rang already
             f.wizard.OfferFlashImageOnly();
         },
         true},
    };
    for (const auto& c : cases) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", --quiet" : ""));
            Fixture f;
            f.wizard.SetQuiet(quiet);
            f.sheet.StartRun();
            f.wizard.WatchRunEnd();
            EXPECT_FALSE(f.wizard.TakeBell()); // a run that starts is no call
            c.happen(f);
            EXPECT_EQ(f.wizard.TakeBell(), c.rings && !quiet);
            // Once per call: the next turn of the loop is silent.
            f.wizard.WatchRunEnd();
            EXPECT_FALSE(f.wizard.TakeBell());
        }
    }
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
        EXPECT_EQ(frame.separatorText.find(L" " + std::to_wstring(s.cols) + L"x" +
                                           std::to_wstring(s.lines)) != std::wstring::npos,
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

TEST(TerminalWizardFrame, TheDownloadPageKeepsThreeRowsForTheProgressInWords) {
    Fixture f;
    f.sheet.StartRun();
    const ui::WizardFrame frame = f.wizard.Frame(25, 80);
    EXPECT_TRUE(frame.progressPanel);
    EXPECT_FALSE(frame.pageClipped);
    EXPECT_EQ(frame.progressRow, 20);
    EXPECT_EQ(frame.progressRows, ui::kProgressLines);
    for (const ui::PlacedControl& p : frame.controls)
        EXPECT_LE(p.box.Bottom(), frame.progressRow);
    f.wizard.SetNotice(L"Cancelling...");
    EXPECT_EQ(f.wizard.Frame(25, 80).separatorText, L" Cancelling... ");
}

// What the download page shows in a terminal, by kind of line.
struct RunPageLines {
    int status = 0, phase = 0, overall = 0, percent = 0, notice = 0, progress = 0;
    bool framed = false;
    bool blankNoticeLine = false;
    bool operator==(const RunPageLines&) const = default;
};

RunPageLines LinesOf(const ui::WizardFrame& frame) {
    RunPageLines shown;
    shown.progress = frame.progressRows;
    for (const ui::PlacedControl& p : frame.controls) {
        if (p.box.rows <= 0 || p.box.cols <= 0)
            continue;
        const std::vector<std::wstring> lines =
            p.linesChosen ? p.lines : ui::WrapText(p.node->text, p.inner.cols);
        const int rows = std::min(static_cast<int>(lines.size()), p.inner.rows);
        switch (p.node->id) {
        case IDC_PHASE_BAR:
            shown.phase = p.box.rows;
            break;
        case IDC_OVERALL_BAR:
            shown.overall = p.box.rows;
            break;
        case IDC_PERCENT_LABEL:
            shown.percent = rows;
            break;
        case IDC_STATUS_LINE:
            shown.status = rows;
            shown.framed = p.framed && p.box.rows > p.inner.rows;
            break;
        default:
            for (int i = 0; i < rows; ++i) {
                shown.notice += lines[static_cast<std::size_t>(i)].empty() ? 0 : 1;
                shown.blankNoticeLine = shown.blankNoticeLine || lines[static_cast<std::size_t>(i)].empty();
            }
            break;
        }
    }
    return shown;
}

// A terminal too small for the download page loses blank lines and the status line's frame
// first, then the extra lines, then the notice; the status line and the bars go last.
TEST(TerminalWizardSmallTerminal, TheDownloadPageGivesUpItsLinesInPriorityOrder) {
    const struct {
        int cols, lines;
        bool clipped;
        RunPageLines shown;
    } cases[] = {
        {80, 25, false, {1, 1, 1, 1, 3, 3, true, true}},
        // The technician's 60x15: everything but the blank lines and the frame.
        {60, 15, false, {1, 1, 1, 1, 3, 3, false, false}},
        {60, 12, true, {1, 1, 1, 1, 3, 2, false, false}},
        {40, 10, true, {1, 1, 1, 1, 2, 1, false, false}},
        {40, 8, true, {1, 1, 1, 1, 0, 1, false, false}},
        {40, 6, true, {1, 1, 1, 0, 0, 0, false, false}},
        {40, 4, true, {1, 0, 0, 0, 0, 0, false, false}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.sheet.StartRun();
        ui::FindChild(f.sheet.download.get(), IDC_STATUS_LINE)->text = L"Sending AMSS...";
        const ui::WizardFrame frame = f.wizard.Frame(c.lines, c.cols);
        const std::string where = std::to_string(c.cols) + "x" + std::to_string(c.lines);
        EXPECT_EQ(frame.pageClipped, c.clipped) << where;
        const RunPageLines shown = LinesOf(frame);
        EXPECT_EQ(shown.status, c.shown.status) << where;
        EXPECT_EQ(shown.phase, c.shown.phase) << where;
        EXPECT_EQ(shown.overall, c.shown.overall) << where;
        EXPECT_EQ(shown.percent, c.shown.percent) << where;
        EXPECT_EQ(shown.notice, c.shown.notice) << where;
        EXPECT_EQ(shown.progress, c.shown.progress) << where;
        EXPECT_EQ(shown.framed, c.shown.framed) << where;
        EXPECT_EQ(shown.blankNoticeLine, c.shown.blankNoticeLine) << where;
    }
}

// At every size: nothing overlaps or leaves the page area, and whatever else shows, the status
// line and the bars show too; the warning is the notice's last line to go.
TEST(TerminalWizardSmallTerminal, TheStatusLineAndTheBarsGoLastAtEverySize) {
    for (int cols : {40, 52, 60, 80}) {
        for (int lines = 4; lines <= 30; ++lines) {
            Fixture f;
            f.sheet.StartRun();
            ui::FindChild(f.sheet.download.get(), IDC_STATUS_LINE)->text =
                L"Upgrade partition fail: Stream write response packet (0x08) error. Download process stop.";
            const ui::WizardFrame frame = f.wizard.Frame(lines, cols);
            const std::string where = std::to_string(cols) + "x" + std::to_string(lines);
            std::vector<bool> used(static_cast<std::size_t>(lines), false);
            auto take = [&](int row, int rows) {
                for (int r = row; r < row + rows; ++r) {
                    ASSERT_GE(r, 1) << where;
                    ASSERT_LE(r, lines - 3) << where;
                    EXPECT_FALSE(used[static_cast<std::size_t>(r)]) << where << " row " << r;
                    used[static_cast<std::size_t>(r)] = true;
                }
            };
            for (const ui::PlacedControl& p : frame.controls)
                take(p.box.row, p.box.rows);
            take(frame.progressRow, frame.progressRows);
            const RunPageLines shown = LinesOf(frame);
            EXPECT_GE(shown.status, 1) << where;
            if (shown.notice + shown.progress + shown.percent > 0) {
                EXPECT_EQ(shown.phase, 1) << where;
                EXPECT_EQ(shown.overall, 1) << where;
            }
            for (const ui::PlacedControl& p : frame.controls) {
                if (p.linesChosen && p.node->id == ui::kNoId && !p.lines.empty()) {
                    EXPECT_EQ(p.lines.back(), L"DO NOT REMOVE THE USB CABLE.") << where;
                }
            }
        }
    }
}

// The notice names the size the page needs, and that size is right: the page fits there and
// not one line less. (The fake's welcome page has its template's short texts.)
TEST(TerminalWizardSmallTerminal, TheNoticeNamesTheSizeNeeded) {
    const struct {
        bool run;
        int cols, lines;
        int neededCols;
    } cases[] = {{false, 50, 8, 50},
                 {false, 30, 6, ui::kMinColumns},
                 {true, 60, 12, 60},
                 {true, 30, 8, ui::kMinColumns}};
    for (const auto& c : cases) {
        Fixture f;
        if (c.run)
            f.sheet.StartRun();
        const std::string where = std::string(c.run ? "download" : "welcome") + " page at " +
                                  std::to_string(c.cols) + "x" + std::to_string(c.lines);
        const ui::WizardFrame frame = f.wizard.Frame(c.lines, c.cols);
        ASSERT_TRUE(frame.pageClipped) << where;
        EXPECT_EQ(frame.neededCols, c.neededCols) << where;
        ASSERT_GT(frame.neededLines, c.lines) << where;
        // In as many words as the separator has room for.
        const std::wstring needed =
            std::to_wstring(frame.neededCols) + L"x" + std::to_wstring(frame.neededLines);
        const std::wstring size = std::to_wstring(c.cols) + L"x" + std::to_wstring(c.lines);
        const std::wstring wanted = c.cols >= 48 ? L"at least " + needed + L", this one is " + size
                                                 : L"Needs " + needed + L", now " + size;
        EXPECT_NE(frame.separatorText.find(wanted), std::wstring::npos)
            << where << ": " << ui::ToUtf8(frame.separatorText);
        EXPECT_LE(static_cast<int>(frame.separatorText.size()), c.cols - 4) << where;
        EXPECT_FALSE(f.wizard.Frame(frame.neededLines, frame.neededCols).pageClipped) << where;
        EXPECT_TRUE(f.wizard.Frame(frame.neededLines - 1, frame.neededCols).pageClipped) << where;
    }
}

} // namespace
