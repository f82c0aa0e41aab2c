#include "platform/error_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

class ErrorFormTest : public ::testing::Test {
protected:
    void SetUp() override { Platform_Install(Platform_CreateNull()); }
    void TearDown() override { Platform_Install(nullptr); }
    NullPlatformState& state() { return *NullPlatform_State(); }
};

TEST_F(ErrorFormTest, ChoicesAndTheirAnswers) {
    struct Case {
        bool showIgnore;
        int answer;      // button index chosen
        int result;      // 1 Abort, 0 Ignore
        int buttons;
    } cases[] = {
        {true, 0, 1, 4},   // Abort
        {true, 1, 0, 4},   // Ignore
        {false, 0, 1, 3},  // no Ignore: Abort, Copy, Clear
        {true, -1, 1, 4},  // closed, or no box could be shown: Abort
        {false, -1, 1, 3},
    };
    for (const Case& c : cases) {
        NullPlatform_QueueMessageBoxAnswer(c.answer);
        EXPECT_EQ(ErrorForm_Show(Platform_Get(), "report", c.showIgnore), c.result);
        EXPECT_EQ(state().lastMessageButtons, c.buttons);
        EXPECT_STREQ(state().lastMessageButtonText[0], "Abort");
        EXPECT_STREQ(state().lastMessageButtonText[c.buttons - 2], "Copy");
        EXPECT_STREQ(state().lastMessageButtonText[c.buttons - 1], "Clear");
    }
    EXPECT_STREQ(state().lastMessageButtonText[1], "Copy");  // the last case had no Ignore
}

TEST_F(ErrorFormTest, CopyAndClearShowTheFormAgain) {
    // Copy, Clear, Copy again (nothing left to copy), then Ignore.
    for (int answer : {2, 3, 2, 1}) NullPlatform_QueueMessageBoxAnswer(answer);
    EXPECT_EQ(ErrorForm_Show(Platform_Get(), "the report", true), 0);
    EXPECT_EQ(state().messageBoxes, 4);
    EXPECT_STREQ(state().clipboard, "the report");
    EXPECT_STREQ(state().lastMessageText, " ");
}

}  // namespace
