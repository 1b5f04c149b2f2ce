// Finds the error boxes that a process shows, from a thread of its own: records
// what each box displays (caption and text, as ANSI bytes and as UTF-16, the
// icon, the buttons, the owner) and closes it with its OK button.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace host {

struct BoxRecord {
    std::string caption;     // GetWindowTextA: bytes in the ANSI code page
    std::string text;
    std::wstring wcaption;   // GetWindowTextW: independent of the code page
    std::wstring wtext;
    bool error_icon = false; // the icon control shows the system's error icon
    int buttons = 0;         // visible buttons
    int button_id = 0;       // the control id of the (last) visible button
    std::string button_text;
    bool has_owner = false;
    DWORD thread = 0;        // the thread that shows the box
};

class BoxWatcher {
public:
    using Report = void (*)(const BoxRecord&);

    // Watches the top-level dialog windows of process pid. With a hold event,
    // a box found is recorded at once but closed only once hold is set; a
    // report function is called with each record before its box is closed.
    explicit BoxWatcher(DWORD pid, HANDLE hold = nullptr, Report report = nullptr);
    ~BoxWatcher();
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    // The number of boxes found so far.
    int Count() const;
    // Stops watching (after a last look) and returns every box found.
    std::vector<BoxRecord> Finish();

private:
    static DWORD WINAPI Run(void* self);
    bool ScanOnce();
    void Handle(HWND box);

    DWORD pid_;
    HANDLE hold_;
    Report report_;
    HANDLE stop_;
    HANDLE thread_ = nullptr;
    volatile LONG count_ = 0;
    std::vector<BoxRecord> boxes_;
};

}  // namespace host
