// The parts of the rename that read the same on every system: the name rule, the elevated
// script's text, its result file and the hosts-file edit.
#include <string>

#include <gtest/gtest.h>

#include "platform/computer_name.h"

namespace pf = noru::platform;

namespace {

TEST(ComputerNameRule, AcceptsAndRefusesAsATable) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"PC-01", true},
        {"A", true},
        {"LAB3-STUDENT-12", true},  // 15 characters
        {"a-b", true},
        {"9A", true},
        {"-PC", false},
        {"PC-", false},
        {"12345", false},
        {"", false},
        {"LAB3-STUDENT-123", false},  // 16 characters
        {"PC 01", false},
        {"PC_01", false},
        {"PC.01", false},
        {"máy-01", false},
        {"PC\"01", false},
        {"PC';x", false},
        {"PC$(x)", false},
        {"-", false},
        {"0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.name + "]");
        EXPECT_EQ(c.valid, pf::valid_computer_name(c.name));
    }
}

TEST(ElevatedRenameScript, DoesTheStepsInOrderWithTheNameAndFileQuoted) {
    const std::string file = "C:\\ProgramData\\NORU\\rename_result_1700000000.json";
    const std::string s = pf::elevated_rename_script("PC-01", file, true);
    ASSERT_FALSE(s.empty());
    // One line without double quotes: it stands in double quotes on the command line.
    EXPECT_EQ(std::string::npos, s.find('"'));
    EXPECT_EQ(std::string::npos, s.find('\n'));
    const char* steps[] = {
        "$ErrorActionPreference = 'Stop'",
        "New-Item -ItemType Directory -Force -Path 'C:\\ProgramData\\NORU' | Out-Null",
        "$old = $env:COMPUTERNAME",
        "$reboot = 1",
        "try { Rename-Computer -NewName 'PC-01' -Force",
        "ok = 1; msg = ('renamed ' + $old + '->' + 'PC-01')",
        "catch { $res = [ordered]@{ ok = 0; msg = [string]$_.Exception.Message } }",
        ("ConvertTo-Json -Compress | Set-Content -LiteralPath "
         "'C:\\ProgramData\\NORU\\rename_result_1700000000.json' -Encoding UTF8"),
        "if ($res.ok -eq 1 -and $reboot -eq 1) { Start-Sleep -Milliseconds 300",
        ("Start-Process -FilePath (Join-Path $env:WINDIR 'System32\\shutdown.exe') "
         "-ArgumentList '/r','/t','0','/f' -WindowStyle Hidden }"),
    };
    size_t at = 0;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        const size_t found = s.find(step, at);
        ASSERT_NE(std::string::npos, found) << s;
        at = found;
    }

    EXPECT_NE(std::string::npos, pf::elevated_rename_script("A", file, false).find("$reboot = 0"));
}

TEST(ElevatedRenameScript, QuotesInThePathStayInsideTheText) {
    // PowerShell ends a single-quoted text at any of these quote marks unless doubled.
    const std::string s =
        pf::elevated_rename_script("A", "C:\\Data\\O'Brien\xE2\x80\x99s\\r.json", false);
    EXPECT_NE(std::string::npos,
              s.find("-LiteralPath 'C:\\Data\\O''Brien\xE2\x80\x99\xE2\x80\x99s\\r.json'"))
        << s;
}

TEST(ElevatedRenameScript, RefusesANameThatBreaksTheRule) {
    for (const char* bad : {"", "PC'; Remove-Item C:\\ -Recurse; '", "-PC", "12345"})
        EXPECT_EQ("", pf::elevated_rename_script(bad, "C:\\r.json", true)) << bad;
}

TEST(RenameResultFile, ReadsWithOrWithoutAByteOrderMark) {
    struct Case {
        std::string bytes;
        bool parsed, ok;
        std::string msg;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {R"({"ok":1,"msg":"renamed OLD-\u003ePC-01"})", true, true, "renamed OLD->PC-01"},
        {bom + "{\r\n    \"ok\":  1,\r\n    \"msg\":  \"renamed A->B\"\r\n}\r\n", true, true,
         "renamed A->B"},
        {bom + R"({"ok":0,"msg":"Truy cập bị từ chối"})", true, false, "Truy cập bị từ chối"},
        {R"({"ok":0,"msg":"T\u1ee5c \ud83d\ude00 \"q\" \\ \/"})", true, false,
         "T\xE1\xBB\xA5"
         "c \xF0\x9F\x98\x80 \"q\" \\ /"},
        {R"({"ok":true})", true, true, ""},
        {R"({"ok":false,"msg":5})", true, false, ""},
        {R"({"ok":"0"})", true, true, ""},  // a non-empty text is true
        {R"({"ok":0.0})", true, false, ""},
        {R"({"ok":2e0,"extra":[1,{"a":null}]})", true, true, ""},
        {R"({"msg":"x"})", true, false, "x"},
        {"{}", true, false, ""},
        // Still being written, or not JSON: tried again later.
        {"", false, false, ""},
        {bom, false, false, ""},
        {R"({"ok":1,"msg":"renam)", false, false, ""},
        {R"({"ok":1)", false, false, ""},
        {R"([1])", false, false, ""},
        {R"({"ok":01})", false, false, ""},
        {R"({"ok":1} x)", false, false, ""},
        {R"({"msg":"\ud83d"})", false, false, ""},
        {std::string(200, '[') + "1" + std::string(200, ']'), false, false, ""},
        {R"({"a":)" + std::string(100, '[') + std::string(100, ']') + "}", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        auto r = pf::parse_rename_result(c.bytes);
        ASSERT_EQ(c.parsed, r.has_value());
        if (!r) continue;
        EXPECT_EQ(c.ok, r->ok);
        EXPECT_EQ(c.msg, r->message);
    }
}

TEST(HostsFile, OnlyTheNameAfter127011Changes) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"127.0.0.1\tlocalhost\n127.0.1.1\told-pc\n", "127.0.0.1\tlocalhost\n127.0.1.1\tPC-01\n"},
        {"127.0.1.1   old-pc old-pc.lan  # me\r\n::1 localhost\r\n",
         "127.0.1.1   PC-01 old-pc.lan  # me\r\n::1 localhost\r\n"},
        {"127.0.1.1 a\n127.0.1.1\tb\n", "127.0.1.1 PC-01\n127.0.1.1\tPC-01\n"},
        {"127.0.1.1 last-line-without-end", "127.0.1.1 PC-01"},
        // Not an entry of that address at the start of a line followed by blanks.
        {" 127.0.1.1 x\n#127.0.1.1 x\n127.0.1.10 x\n127.0.1.1\n127.0.1.1   \n",
         " 127.0.1.1 x\n#127.0.1.1 x\n127.0.1.10 x\n127.0.1.1\n127.0.1.1   \n"},
        {"", ""},
        {"127.0.1.1 PC-01\n", "127.0.1.1 PC-01\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(c.after, pf::hosts_with_name(c.before, "PC-01"));
    }
}

}  // namespace
