// The deployment's hash tool: what it prints opens the gate as the default password.
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system_info.h"
#include "support/test_util.h"
#include "system/admin_password.h"

namespace {

std::string run_tool(const std::string& input, int* code) {
    noru::platform::ProcessOptions o;
    o.args = {noru::test::bin_dir() + "/noru_admin_hash" +
              (noru::platform::is_windows ? ".exe" : "")};
    o.in = noru::platform::Stdio::pipe();
    o.out = noru::platform::Stdio::pipe();
    o.err = noru::platform::Stdio::null();
    auto p = noru::platform::Process::start(o);
    if (!p) return "<not started>";
    p->write_stdin(input);
    p->close_stdin();
    std::string out = p->read_all_stdout();
    p->wait_for(30000, code);
    // One line: LF, or CR LF from a Windows program's text-mode output.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

TEST(AdminHashTool, PrintsAHashOfTheLineItReads) {
    int code = -1;
    const std::string hash = run_tool("Mật khẩu triển khai 1\n", &code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(0u, hash.rfind("$argon2id$", 0)) << hash;
    EXPECT_EQ(std::string::npos, hash.find_first_of("\r\n"));
    EXPECT_TRUE(noru::AdminPassword::matches_hash("Mật khẩu triển khai 1", hash));
    EXPECT_FALSE(noru::AdminPassword::matches_hash("Mật khẩu triển khai 1\n", hash));
    // A Windows line end is not part of the password.
    EXPECT_TRUE(noru::AdminPassword::matches_hash("abc-123", run_tool("abc-123\r\n", &code)));
    EXPECT_EQ("", run_tool("\n", &code));
    EXPECT_EQ(1, code);
}

}  // namespace
