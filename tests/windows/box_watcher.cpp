/*
 * Polls from a background thread for visible dialog boxes of one process, records what a box shows
 * and dismisses it with OK. Each pass finds at most one box, fills a record from its window and
 * child controls, stores it and waits for the box to vanish before looking again. Count gives a
 * running total, while the vector is copied out only after Finish has joined the thread.
 */
#include "box_watcher.h"

#include <cstring>

namespace host {
namespace {

std::string TextA(HWND window) {
    char buffer[2048];
    // Text beyond 2047 characters is cut off; a failed or empty read returns 0 and yields an empty
    // string.
    const int length = GetWindowTextA(window, buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? length : 0);
}

std::wstring TextW(HWND window) {
    wchar_t buffer[2048];
    const int length = GetWindowTextW(window, buffer, 2048);
    return std::wstring(buffer, length > 0 ? length : 0);
}

std::string ClassName(HWND window) {
    char buffer[256];
    const int length = GetClassNameA(window, buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? length : 0);
}

struct FindContext {
    DWORD pid;
    HWND found;
};

// A visible top-level dialog window of the watched process.
BOOL CALLBACK FindBox(HWND window, LPARAM param) {
    auto* context = reinterpret_cast<FindContext*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // "#32770" is the system window class for dialogs. Returning TRUE moves on to the next window,
    // FALSE ends the search at the first match.
    if (pid != context->pid || !IsWindowVisible(window) || ClassName(window) != "#32770")
        return TRUE;
    context->found = window;
    return FALSE;
}

BOOL CALLBACK InspectControl(HWND control, LPARAM param) {
    auto* record = reinterpret_cast<BoxRecord*>(param);
    if (!IsWindowVisible(control)) return TRUE;
    const std::string kind = ClassName(control);
    if (_stricmp(kind.c_str(), "Button") == 0) {
        ++record->buttons;
        // Later buttons overwrite earlier ones: with two visible buttons, the count is 2 and the
        // id and text are those of the second.
        record->button_id = GetDlgCtrlID(control);
        record->button_text = TextA(control);
    } else if (_stricmp(kind.c_str(), "Static") == 0) {
        const LONG style = GetWindowLongA(control, GWL_STYLE);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            const HICON icon = reinterpret_cast<HICON>(SendMessageA(control, STM_GETICON, 0, 0));
            record->error_icon = icon != nullptr && icon == LoadIconA(nullptr, IDI_ERROR);
        } else if (record->wtext.empty()) {
            // The first static with non-empty text wins, since an empty one leaves wtext empty and
            // the next is tried.
            record->text = TextA(control);
            record->wtext = TextW(control);
        }
    }
    return TRUE;
}

}  // namespace

BoxWatcher::BoxWatcher(DWORD pid, HANDLE hold, Report report)
    : pid_(pid), hold_(hold), report_(report), stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = CreateThread(nullptr, 0, &BoxWatcher::Run, this, 0, nullptr);
}

BoxWatcher::~BoxWatcher() {
    Finish();
    CloseHandle(stop_);
}

int BoxWatcher::Count() const { return static_cast<int>(count_); }

std::vector<BoxRecord> BoxWatcher::Finish() {
    // The destructor calls this again, so the handle is cleared to make a second call skip the
    // join.
    if (thread_ != nullptr) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return boxes_;
}

DWORD WINAPI BoxWatcher::Run(void* self) {
    auto* watcher = static_cast<BoxWatcher*>(self);
    while (WaitForSingleObject(watcher->stop_, 5) == WAIT_TIMEOUT) {
        while (watcher->ScanOnce()) {
        }
    }
    // A last sweep catches a box that opened between the previous scan and the stop signal.
    while (watcher->ScanOnce()) {
    }
    return 0;
}

bool BoxWatcher::ScanOnce() {
    FindContext context{pid_, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&context));
    if (context.found == nullptr) return false;
    Handle(context.found);
    return true;
}

// Records the box, then presses OK and waits until the box is gone, so that a
// later box is never mistaken for this one.
void BoxWatcher::Handle(HWND box) {
    BoxRecord record;
    record.thread = GetWindowThreadProcessId(box, nullptr);
    record.caption = TextA(box);
    record.wcaption = TextW(box);
    record.has_owner = GetWindow(box, GW_OWNER) != nullptr;
    EnumChildWindows(box, InspectControl, reinterpret_cast<LPARAM>(&record));
    boxes_.push_back(record);
    InterlockedIncrement(&count_);
    // Runs on the watcher thread while the box is still open.
    if (report_ != nullptr) report_(record);

    if (hold_ != nullptr) WaitForSingleObject(hold_, INFINITE);
    // Posted rather than sent, so this thread does not block inside the box's handler.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    while (IsWindow(box)) Sleep(2);
}

}  // namespace host
