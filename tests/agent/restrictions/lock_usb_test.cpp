// The USB block on a system without the Windows registry: it says so and reports failure.
#include "restrictions/lock_usb.h"

#include <gtest/gtest.h>

#include "core/agent_context.h"
#include "restrictions/restrictions_commands.h"

namespace rs = noru::restrictions;

namespace {

TEST(UsbBlock, OtherSystemsOnlySayItIsNotSupported) {
    struct Case {
        const char* cmd;
        const char* flag;
    };
    const Case cases[] = {{"usb_block", "True"}, {R"(usb_block|{"block":false})", "False"}};
    static noru::AgentContext agent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        for (const auto& def : rs::commands()) {
            if (def.id != "usb_block") continue;
            testing::internal::CaptureStdout();
            def.handle(c.cmd, def.parse(c.cmd), noru::CommandContext{nullptr, agent});
            EXPECT_EQ(std::string("[usb_block] set_usb_blocked(") + c.flag +
                          ") chỉ hỗ trợ trên Windows.\n" + "[usb_block] set " + c.flag +
                          ", ok=False\n",
                      testing::internal::GetCapturedStdout());
        }
    }
}

}  // namespace
