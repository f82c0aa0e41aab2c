/*
 * Shows the report in a message box again and again until an answer ends it; the button positions
 * are noted while the list is built, so the answer can be matched to a choice.
 */
#include "platform/error_form.h"

#include <string>

#include "platform/platform.h"

int ErrorForm_Show(IPlatform* platform, const char* text, bool showIgnore) {
    std::string shown = text ? text : "";
    bool hasText = !shown.empty();
    const char* buttons[4];
    int count = 0;
    buttons[count++] = "Abort";
    // Without Ignore, Copy is button 1 and Clear 2; with it they are 2 and 3.
    const int ignoreAt = showIgnore ? count : -1;
    if (showIgnore) buttons[count++] = "Ignore";
    const int copyAt = count;
    buttons[count++] = "Copy";
    const int clearAt = count;
    buttons[count++] = "Clear";
    for (;;) {
        const int answer = platform->MessageBox(MessageBoxKind::Error, kErrorFormCaption, shown.c_str(), buttons,
                                                count, 0);
        if (answer == ignoreAt && ignoreAt >= 0) return 0;
        if (answer == copyAt) {
            if (hasText) platform->SetClipboardText(shown.c_str());
            continue;
        }
        if (answer == clearAt) {
            shown.assign(1, ' ');
            hasText = false;
            continue;
        }
        return 1;
    }
}
