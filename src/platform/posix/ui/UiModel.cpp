// The hand-over of work to the user-interface thread, message boxes (through the front end, or
// answered while no loop runs) and small helpers of the window model.
#include "platform/posix/ui/UiModel.h"

#include "platform/Utf8.h"
#include "platform/common/UiEvents.h"

#include "platform/posix/os/DeviceHolders.h"
#include "platform/posix/os/StopToken.h"

#include <algorithm>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ui {
namespace {

// Hands work to the user-interface thread through one process-wide dispatcher. BeginLoop records
// the calling thread and its front end. RunOnUiThread and Post queue tasks and wake a pipe the
// loop polls, and RunPending runs those tasks in order and marks each one done, waking the senders
// that wait on the condition variable. With no loop running, RunOnUiThread and Post run their work
// at once under a recursive mutex; RunOnUiThread does the same on the user-interface thread
// itself. EndLoop drops what is queued and releases its senders. Message boxes go through the
// front end or the headless handler, and HintFor turns a box's text and the last device open into
// advice.
struct Task {
    std::function<void()> work;
    enum class State { Queued, Running, Done } state = State::Queued;
};

// Lives for the whole process (never destroyed), so a worker that outlives main's return finds
// it intact.
struct Dispatcher {
    // Guards the queue, running, uiThread, wakePending, the wake pipe, frontEnd and sheet. The
    // headless handler is guarded by inlineMutex instead.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Task>> queue;
    std::thread::id uiThread;
    bool running = false;
    // Set while a byte sits unread in the pipe, so a burst of tasks writes only one byte;
    // RunPending clears it when it drains the pipe.
    bool wakePending = false;
    // Read end then write end; both are -1 when no pipe exists, in which case WakeDescriptor gives
    // -1.
    int wake[2] = {-1, -1};
    // Serialises work run at once while no loop runs (tests with several threads).
    std::recursive_mutex inlineMutex;
    FrontEnd* frontEnd = nullptr;
    CPropertySheet* sheet = nullptr;
    std::function<int(const MessageBoxRequest&)> headless;
};

Dispatcher& D() {
    static Dispatcher* d = new Dispatcher;
    return *d;
}

// The mutex is recursive, so inline work may itself call RunOnUiThread or ShowMessageBox on the
// same thread without deadlocking.
void RunInline(const std::function<void()>& work) {
    Dispatcher& d = D();
    std::lock_guard lock(d.inlineMutex);
    work();
}

// Caller holds d.mutex.
void WakeLoop(Dispatcher& d) {
    // A failed write (a full non-blocking pipe) leaves wakePending false, so the next task tries
    // again; a full pipe is readable anyway.
    if (d.wakePending || d.wake[1] < 0)
        return;
    const char byte = 1;
    if (write(d.wake[1], &byte, 1) == 1)
        d.wakePending = true;
}

} // namespace

Node* AsNode(WindowRef ref) {
    return static_cast<Node*>(ref);
}

Node* FindChild(const Node* parent, int id) {
    if (parent == nullptr)
        return nullptr;
    for (const auto& child : parent->children) {
        if (child->id == id)
            return child.get();
    }
    return nullptr;
}

// Finish takes Next's place when either finish flag is set, and Next then counts as disabled. For
// example, BACK|DISABLEDFINISH shows a disabled Finish and an enabled Back.
WizardButtons ButtonsOf(const Node& sheet) {
    const DWORD f = sheet.wizardButtons;
    WizardButtons b{};
    b.backEnabled = (f & PSWIZB_BACK) != 0;
    b.finishShown = (f & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    b.nextEnabled = !b.finishShown && (f & PSWIZB_NEXT) != 0;
    b.finishEnabled = (f & PSWIZB_FINISH) != 0;
    b.cancelEnabled = sheet.cancelEnabled;
    return b;
}

HeadlessMessageBoxes::HeadlessMessageBoxes(std::function<int(const MessageBoxRequest&)> handler) {
    Dispatcher& d = D();
    std::lock_guard lock(d.inlineMutex);
    // The handler holds for this object's lifetime and the previous one comes back on destruction,
    // so nested scopes unwind in order.
    m_previous = std::exchange(d.headless, std::move(handler));
}

HeadlessMessageBoxes::~HeadlessMessageBoxes() {
    Dispatcher& d = D();
    std::lock_guard lock(d.inlineMutex);
    d.headless = std::move(m_previous);
}

bool LoopRunning() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    return d.running;
}

bool OnUiThread() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    return d.running && d.uiThread == std::this_thread::get_id();
}

void BeginLoop(FrontEnd& frontEnd, CPropertySheet& sheet) {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    if (d.wake[0] < 0) {
        // The pipe is made once and kept across loops. Non-blocking, so neither the wake write nor
        // the drain can stall; close-on-exec, so child processes do not inherit it. On failure
        // both ends are -1 and the loop has no wake descriptor.
        if (pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            d.wake[0] = d.wake[1] = -1;
        }
    }
    d.uiThread = std::this_thread::get_id();
    d.running = true;
    d.frontEnd = &frontEnd;
    d.sheet = &sheet;
}

void EndLoop() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    // Whoever still waits is released; its work is dropped with the windows it was meant for.
    for (auto& task : d.queue)
        task->state = Task::State::Done;
    d.queue.clear();
    d.running = false;
    d.frontEnd = nullptr;
    d.sheet = nullptr;
    // Every waiting sender sees Done and returns, although its work never ran.
    d.changed.notify_all();
}

FrontEnd* CurrentFrontEnd() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    // Null on every other thread, so NotifyChanged from inline work there reaches no front end.
    return d.running && d.uiThread == std::this_thread::get_id() ? d.frontEnd : nullptr;
}

CPropertySheet* ActiveSheet() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    return d.running ? d.sheet : nullptr;
}

void Post(std::function<void()> work) {
    Dispatcher& d = D();
    std::unique_lock lock(d.mutex);
    // Unlike RunOnUiThread, a post from the user-interface thread itself is queued, and no one
    // waits for its task.
    if (!d.running) {
        // The dispatcher mutex is released first, so the inline work may use the dispatcher
        // itself.
        lock.unlock();
        RunInline(work);
        return;
    }
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    d.queue.push_back(std::move(task));
    WakeLoop(d);
}

int WakeDescriptor() {
    Dispatcher& d = D();
    std::lock_guard lock(d.mutex);
    return d.wake[0];
}

bool RunPending() {
    Dispatcher& d = D();
    bool any = false;
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(d.mutex);
            if (d.queue.empty()) {
                char buffer[64];
                // The pipe is drained and wakePending cleared under the mutex, only once the queue
                // is empty, so a task queued afterwards writes a fresh byte.
                while (d.wake[0] >= 0 && read(d.wake[0], buffer, sizeof buffer) > 0) {
                }
                d.wakePending = false;
                return any;
            }
            // The task is taken under the lock and run without it, so other threads can queue
            // meanwhile; tasks the work queues run in this same call.
            task = std::move(d.queue.front());
            d.queue.pop_front();
            task->state = Task::State::Running;
        }
        // The task is marked done even when its work throws, so its sender never waits forever;
        // the exception then leaves RunPending with later tasks still queued.
        struct MarkDone {
            Dispatcher& d;
            Task& task;
            ~MarkDone() {
                std::lock_guard lock(d.mutex);
                task.state = Task::State::Done;
                d.changed.notify_all();
            }
        } markDone{d, *task};
        task->work();
        any = true;
    }
}

int ShowMessageBox(const MessageBoxRequest& request) {
    Dispatcher& d = D();
    const std::wstring shown =
        uievent::MessageBoxShown(request.owner != nullptr, request.caption, request.text);
    {
        std::unique_lock lock(d.mutex);
        if (!d.running) {
            lock.unlock();
            // With no loop, the handler's answer is used, or OK when none is installed. The lock
            // keeps its shown and closed events from interleaving with other inline work.
            std::lock_guard inlineLock(d.inlineMutex);
            uievent::Report(shown);
            const int result = d.headless ? d.headless(request) : kIdOk;
            uievent::Report(uievent::MessageBoxClosed());
            return result;
        }
    }
    // OK stands when EndLoop drops the task or no front end is current.
    int result = kIdOk;
    RunOnUiThread([&] {
        uievent::Report(shown);
        if (FrontEnd* frontEnd = CurrentFrontEnd())
            result = frontEnd->ShowMessageBox(request);
        uievent::Report(uievent::MessageBoxClosed());
    });
    return result;
}

void NotifyChanged(Node& node, Change what) {
    if (FrontEnd* frontEnd = CurrentFrontEnd())
        frontEnd->Changed(node, what);
}

TextColours ColoursOf(Node& node) {
    // Defaults are black text on the button face. A bound object that returns non-null from its
    // reflected colour call has the colours it set on the CDC used instead.
    TextColours colours{0, GetSysColor(COLOR_BTNFACE), false};
    if (node.object == nullptr)
        return colours;
    CDC dc;
    dc.m_textColour = colours.text;
    dc.m_bkColour = colours.background;
    if (node.object->OnReflectedCtlColor(&dc, kCtlColorStatic) != nullptr) {
        colours.text = dc.m_textColour;
        colours.background = dc.m_bkColour;
        colours.custom = true;
    }
    return colours;
}

std::wstring HintFor(const MessageBoxRequest& request) {
    const vestrel::DeviceOpenRecord open = vestrel::LastDeviceOpen();
    const std::wstring path = FromUtf8(open.path);
    // The port's own boxes when the device opened but took no line settings or time-outs: the
    // name leads to something that is not the handset's serial port (/dev/null, a file, a tty
    // that went away meanwhile). Said under the first of the boxes that follow.
    if (request.text == L"SetCommState Error" || request.text == L"StCommTimeouts function failed")
        return L"The device " + (path.empty() ? std::wstring(L"opened") : path) +
               L" is not a serial port the handset can use: " +
               (open.result == vestrel::DeviceOpenResult::NotATty
                    ? L"it is no tty at all"
                    : L"it does not take the line settings (921600 baud, 8 data bits, no parity)") +
               L". Name the handset's tty with --device, by its "
               L"/dev/serial/by-id name (vestrel --identify shows it), or install the udev rule. Then "
               L"press Next again.";
    const std::wstring marker = L"Error code: ";
    // The code is parsed from the digits after the marker: a text with "Error code: 5" gives 5. No
    // digits give 0, which falls to the default and adds nothing.
    const auto at = request.text.find(marker);
    if (at == std::wstring::npos)
        return L"";
    const long code = std::wcstol(request.text.c_str() + at + marker.size(), nullptr, 10);
    switch (code) {
    case 5: // ERROR_ACCESS_DENIED: busy or not allowed, as on Windows; the open found out which
        if (open.result == vestrel::DeviceOpenResult::Denied)
            return L"Error code 5: access denied. You may not open " + path +
                   L": install the udev rule (it lets the user at the console open the handset), or join "
                   L"the group that owns the tty. Then press Next again.";
        if (open.result == vestrel::DeviceOpenResult::Busy && !open.claimedPort.empty())
            // Another copy has this handset's USB port; it may be waiting for the handset to
            // come back from its reboot, so stopping it would leave the handset half flashed.
            return L"Error code 5: access denied. The device is busy: " + path + L" is held by " +
                   (open.holders.empty() ? std::wstring(L"another copy of this wizard")
                                         : FromUtf8(vestrel::DescribeHolders(open.holders))) +
                   L", which has the handset on USB port " + FromUtf8(open.claimedPort) +
                   L" in use (also while the handset reboots). Let that copy finish, then press Next again.";
        if (open.result == vestrel::DeviceOpenResult::Busy && !open.holders.empty())
            return L"Error code 5: access denied. The device is busy: " + path + L" is held by " +
                   FromUtf8(vestrel::DescribeHolders(open.holders)) +
                   L". Close or stop that program, then press Next again.";
        return L"Error code 5: access denied. The device is busy: another program holds it open (a terminal "
               L"program, a modem manager, another copy of this wizard); or you may not open it (install the "
               L"udev rule, or join the group that owns the tty). Then press Next again.";
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return L"Error code " + std::to_wstring(code) + L": there is no such device" +
               (path.empty() ? L"" : L" (" + path + L")") +
               L". Connect the handset in its USB connection mode and install the udev rule, or name its tty "
               L"with --device, by its /dev/serial/by-id name: that name stays the same when the handset "
               L"comes back after its reboot, a ttyUSB or ttyACM number may not.";
    case 1167: // ERROR_DEVICE_NOT_CONNECTED
        return L"Error code 1167: the device went away. Check the USB cable.";
    default:
        return L"";
    }
}

std::string ToUtf8(const std::wstring& text) {
    return WideToUtf8(text);
}

std::wstring FromUtf8(const std::string& text) {
    return Utf8ToWide(text);
}

} // namespace ui

// Work from another thread waits in the queue; a forced stop of that thread withdraws work not
// yet started (it refers to the stopped thread's stack) and lets work already running finish
// before the stop goes on unwinding.
void RunOnUiThread(const std::function<void()>& work) {
    using namespace ui;
    Dispatcher& d = D();
    std::unique_lock lock(d.mutex);
    // On the user-interface thread itself the work runs at once, since queueing it there would
    // wait on a loop that cannot run it.
    if (!d.running || d.uiThread == std::this_thread::get_id()) {
        lock.unlock();
        RunInline(work);
        return;
    }
    auto task = std::make_shared<Task>();
    task->work = work;
    d.queue.push_back(task);
    WakeLoop(d);
    try {
        // The mutex is released while waiting, until RunPending or EndLoop marks the task done.
        vestrel::WaitInterruptibly(d.changed, lock, [&] { return task->state == Task::State::Done; });
    } catch (const vestrel::ThreadStopRequested&) {
        // A task still marked Queued is in the queue, because RunPending marks a task Running as
        // it takes it and EndLoop marks it Done, so find always locates it here.
        if (task->state == Task::State::Queued) {
            d.queue.erase(std::find(d.queue.begin(), d.queue.end(), task));
        } else {
            d.changed.wait(lock, [&] { return task->state == Task::State::Done; });
        }
        throw;
    }
}
