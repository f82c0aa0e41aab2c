/*
 * Gives the runtime error code a way to show its form and message boxes through the platform, or
 * none at all in a headless run.
 */
#include "app/error_dialog.h"

#include "app/frame_timer.h"
#include "core/clock.h"
#include "platform/error_form.h"
#include "platform/platform.h"
#include "script/runtime_error.h"

namespace {

constexpr int64_t kPumpPauseMicros = 100000;

class PlatformErrorDialogs final : public IErrorDialogProvider {
public:
    int ShowErrorForm(const char* text, bool showIgnore) override {
        for (int i = 0; i < 2; ++i) {
            // Each pause comes before its pump, so messages arriving meanwhile are handled before
            // the form opens.
            Timer_Sleep(kPumpPauseMicros, false);
            ProcessMessages();
        }
        return ErrorForm_Show(Platform_Get(), text, showIgnore);
    }
    void ShowMessageBox(const char* caption, const char* text) override {
        const char* buttons[] = {"OK"};
        Platform_Get()->MessageBox(MessageBoxKind::Error, caption, text, buttons, 1, 0);
    }
};

PlatformErrorDialogs g_platformDialogs;

}  // namespace

IErrorDialogProvider* ErrorDialog_Platform() { return &g_platformDialogs; }

// Headless passes a null provider, not an object that ignores calls.
void ErrorDialog_Install(bool headless) { Code_SetErrorDialogProvider(headless ? nullptr : &g_platformDialogs); }
