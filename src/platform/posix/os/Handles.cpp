// The table of open handles. A handle is checked against it before use, so a handle closed
// twice, or never opened, fails with ERROR_INVALID_HANDLE instead of touching freed memory.
#include "platform/posix/os/CompatInternal.h"

#include "platform/posix/os/DeviceHolders.h"

#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <unordered_map>

namespace vestrel::compat {

Object::~Object() {
    if (fd < 0)
        return;
    if (isTty && owned) {
        // close() on a tty waits (up to the driver's closing wait, 30 s) for unsent output
        // to drain; a handset that stopped reading would hold us that long. What it has not
        // taken by now it never will: drop it.
        tcflush(fd, TCOFLUSH);
        // TIOCEXCL outlives our descriptor when someone else keeps the tty open: undo it.
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        UnregisterOpenTty(fd);
    }
    if (isTty)
        flock(fd, LOCK_UN);
    close(fd);
}

namespace {

// Open handles by their value. Leaked on purpose: worker threads may still close handles while
// static objects are being destroyed at exit.
struct Table {
    std::mutex mutex;
    std::unordered_map<HANDLE, std::shared_ptr<Object>> objects;
};
Table& Handles() {
    static Table* table = new Table;
    return *table;
}

} // namespace

HANDLE AddHandle(std::shared_ptr<Object> object) {
    const HANDLE h = object.get();
    Table& table = Handles();
    std::lock_guard lock(table.mutex);
    table.objects.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<Object> Enter(HANDLE h, Needs needs, bool argumentsUsable) {
    std::shared_ptr<Object> object;
    {
        Table& table = Handles();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(h);
        if (it == table.objects.end()) {
            Fail(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        object = it->second;
    }
    if (needs == Needs::SerialDevice && !object->isTty) {
        Fail(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    if (!argumentsUsable) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return object;
}

} // namespace vestrel::compat

BOOL CloseHandle(HANDLE h) {
    using namespace vestrel::compat;
    std::shared_ptr<Object> object;
    {
        Table& table = Handles();
        std::lock_guard lock(table.mutex);
        auto it = table.objects.find(h);
        if (it == table.objects.end())
            return Fail(ERROR_INVALID_HANDLE);
        object = std::move(it->second);
        table.objects.erase(it);
    }
    // The descriptor is closed with the last reference: at once, or when a read or write that
    // another thread still runs on it has noticed the close.
    object->closed = true;
    return TRUE;
}
