// The command table: which row takes a command, what arguments it parses, and what a failing
// row does. No bus and no window here: the rows that need them are checked in the widget tests.

#include "app/command_table.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include <clocale>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/agent_context.h"
#include "core/command_args.h"
#include "core/connection.h"
#include "core/profile.h"
#include "media/media_commands.h"
#include "restrictions/restrictions_commands.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "support/test_util.h"
#include "app_fixtures.h"

namespace noru::app {
namespace {

using nlohmann::ordered_json;

using media::media_seek_limiter;
using media::SeekLimiter;
using restrictions::lock_screen_flag;
using restrictions::LockFlag;

ParsedCommand parse_command(const std::string& cmd) {
    return command_table().parse(cmd);
}
const CommandDef& match_row(const std::string& cmd) {
    return command_table().match(cmd);
}

struct RowCase {
    const char* cmd;
    const char* id;
    const char* args;  // JSON the parser must give (keys compared as given); nullptr: not checked
};

// Every alias and every argument form, in the order of the rows.
const RowCase kRows[] = {
    // bare words take the shell rows, not the power rows that also list them
    {"shutdown", "shell_shutdown", "{}"},
    {"restart", "shell_restart", "{}"},
    {"open example.com", "open_url", R"({"url":"https://example.com"})"},
    {"open http://a.b/c?d=1", "open_url", R"({"url":"https://a.b/c?d=1"})"},
    {"open https://a.b", "open_url", R"({"url":"https://a.b"})"},
    {"open    spaced.org  ", "open_url", R"({"url":"https://spaced.org"})"},
    {"open HTTP://x", "open_url", R"({"url":"https://HTTP://x"})"},
    {"message Xin chào | lớp", "message", R"({"text":"Xin chào | lớp"})"},
    {"lock", "lock_workstation", "{}"},
    {"__raise_hand_block__|1", "raise_hand_block", R"({"blocked":true})"},
    {"__raise_hand_block__| yes ", "raise_hand_block", R"({"blocked":true})"},
    {"__raise_hand_block__|0", "raise_hand_block", R"({"blocked":false})"},
    {"__raise_hand_block__|TRUE", "raise_hand_block", R"({"blocked":false})"},  // not lower-cased
    {"__sendfile_block__|TRUE", "sendfile_block", R"({"blocked":true})"},       // lower-cased
    {"__sendfile_block__| On ", "sendfile_block", R"({"blocked":true})"},
    {"__sendfile_block__|off", "sendfile_block", R"({"blocked":false})"},
    {"__shutdown__", "power_off", "{}"},
    {"__poweroff__", "power_off", "{}"},
    {"__power_off__", "power_off", "{}"},
    {"__restart__", "restart", "{}"},
    {"__reboot__", "restart", "{}"},
    {"__close_all_apps__", "close_apps", "{}"},
    {"__close_apps__", "close_apps", "{}"},
    {"close_apps", "close_apps", "{}"},
    {R"(__netfilter_apply__|{"mode":"ALLOW","whitelist":["a.vn"]})", "netfilter_apply",
     R"({"mode":"allow","whitelist":["a.vn"],"blacklist":[]})"},
    {R"(__netfilter_apply__|{"mode":"block","blacklist":["x.com"]})", "netfilter_apply",
     R"({"mode":"block","whitelist":[],"blacklist":["x.com"]})"},
    {"__netfilter_apply__|{}", "netfilter_apply",
     R"({"mode":"off","whitelist":[],"blacklist":[]})"},
    {R"(__appfilter_apply__|{"mode":"Block","blacklist":["game.exe"]})", "appfilter_apply",
     R"({"mode":"block","match":"exe","config":{"mode":"Block","blacklist":["game.exe"]}})"},
    {R"(__appfilter_apply__|{"match":"PATH"})", "appfilter_apply",
     R"({"mode":"off","match":"path","config":{"match":"PATH"}})"},
    {"diem_danh", "attendance", "{}"},
    {"__chat_open__", "chat_open", "{}"},
    {R"(__chat_msg__|a\nb\p c)", "chat_msg", R"({"text":"a\\nb\\p c"})"},
    {"__chat_msg__|x|y", "chat_msg", R"({"text":"x|y"})"},
    {"__chat_block__|Yes", "chat_block", R"({"blocked":true})"},
    {"__chat_block__|no", "chat_block", R"({"blocked":false})"},
    {"__start_talk__", "start_talk", "{}"},
    {"__stop_talk__", "stop_talk", "{}"},
    {"__start_listen__", "start_listen", "{}"},
    {"__stop_listen__", "stop_listen", "{}"},
    {"start_view_stream", "view_stream", "{}"},
    {"start_stream", "view_stream", "{}"},
    {"view_stream", "view_stream", "{}"},
    {"stop_stream", "stop_stream", "{}"},
    {"hide_stream", "stop_stream", "{}"},
    {"stop_view_stream", "stop_stream", "{}"},
    {"start_view_area|PORT=1300", "view_area", R"({"port":1300})"},
    {"start_area port: 1300", "view_area", R"({"port":1300})"},
    {"view_area Port|1400", "view_area", R"({"port":1400})"},
    {"view_area", "view_area", R"({"port":1235})"},
    {"stop_area", "stop_area", "{}"},
    {"hide_area", "stop_area", "{}"},
    {"stop_view_area", "stop_area", "{}"},
    {"start_view_webcam", "view_webcam", R"({"port":1236})"},
    {"start_webcam port=2000", "view_webcam", R"({"port":2000})"},
    {"view_webcam PORT :  2001", "view_webcam", R"({"port":2001})"},
    {"stop_webcam", "stop_webcam", "{}"},
    {"hide_webcam", "stop_webcam", "{}"},
    {"stop_view_webcam", "stop_webcam", "{}"},
    {"start_view_audio PORT=6000", "view_audio", R"({"port":6000})"},
    {"start_view_audio port=6000", "view_audio", R"({"port":5678})"},  // capitals only
    {"start_view_audio PORT:6000", "view_audio", R"({"port":5678})"},  // "=" only
    {"stop_audio", "stop_audio", "{}"},
    {"__start_sample_student__", "start_sample_student", "{}"},
    {"__stop_sample_student__", "stop_sample_student", "{}"},
    {"__start_view_sample__", "start_view_sample", "{}"},
    {"__stop_view_sample__", "stop_view_sample", "{}"},
    {"__show_remote_window__", "show_remote_window", "{}"},
    {"__hide_remote_window__", "hide_remote_window", "{}"},
    {"__collect_list__|xfer=abc", "collect_list", R"({"xfer":"abc"})"},
    {"__collect_list__|xfer= a b |junk", "collect_list",
     R"({"xfer":" a b "})"},  // values untrimmed
    {"__collect_list__", "collect_list", R"({"xfer":""})"},
    {"__collect_send__|xfer=7|host=127.0.0.2|port=5000|file=bai 1.docx", "collect_send",
     R"({"xfer":"7","host":"127.0.0.2","port":5000,"file":"bai 1.docx"})"},
    {"__collect_send__|port=abc", "collect_send",
     R"({"xfer":"","host":"127.0.0.1","port":0,"file":""})"},
    {"__collect_send__|file=a=b", "collect_send",
     R"({"xfer":"","host":"127.0.0.1","port":0,"file":"a=b"})"},
    {"__group_voice__| Start |127.0.0.1| 5000 | Nhóm A |an; bình;; ", "group_voice",
     R"({"action":"start","ip":"127.0.0.1","port":5000,"group":"Nhóm A","members":["an","bình"]})"},
    {"__group_voice__|start|127.0.0.1|5000", "group_voice",
     R"({"action":"start","ip":"127.0.0.1","port":5000,"group":"","members":[]})"},
    {"__group_voice__|STOP", "group_voice", R"({"action":"stop"})"},
    {"__group_voice__|dance", "group_voice", R"({"action":"dance"})"},
    // a start it cannot take keeps the reason; the handler fails with it after the raw line
    {"__group_voice__|start|127.0.0.1|x", "group_voice",
     R"({"action":"start","ip":"127.0.0.1","error":"invalid literal for int() with base 10: 'x'"})"},
    {"__group_voice__|start|127.0.0.1", "group_voice",
     R"({"action":"start","error":"group voice start without address and port"})"},
    {"__exam_open__|http://h/e.json|class=L%E1%BB%9Bp+1", "exam_open",
     R"({"url":"http://h/e.json","class":"Lớp+1"})"},
    {"__exam_open__| http://h/e |x=1|class=A|class=B", "exam_open",
     R"({"url":"http://h/e","class":"A"})"},
    {"__exam_open__|http://h/e|class=%FF%FE", "exam_open",
     R"({"url":"http://h/e","class":"%FF%FE"})"},
    {"__exam_open__|http://h/e", "exam_open", R"({"url":"http://h/e","class":""})"},
    {"__exam_submit_ack__", "exam_submit_ack", "{}"},
    {"__exam_submit_ack__|id=3", "exam_submit_ack", "{}"},
    {"__exam_result_show__|b64=QUJD", "exam_result_show", R"({"b64":"QUJD"})"},
    {"__exam_result_show__|x|b64=QQ==|b64=z", "exam_result_show", R"({"b64":"QQ==|b64=z"})"},
    {"__exam_result_show__|nothing", "exam_result_show", R"({"b64":""})"},
    {"__set_display_name__| Trần An ", "set_display_name", R"({"name":"Trần An"})"},
    {"_set_display_name_|B", "set_display_name", R"({"name":"B"})"},
    {"__set_display_name__|   ", "set_display_name", R"({"name":""})"},
    {"__rename_computer__| PC-01 | Reboot=1 ", "rename_computer",
     R"({"name":"PC-01","reboot":true})"},
    {"__rename_computer__|PC-02|reboot=0", "rename_computer", R"({"name":"PC-02","reboot":false})"},
    {"lock_screen", "lock_screen", R"({"lock":true})"},
    {"lock_screen off", "lock_screen", R"({"lock":false})"},
    {"lock_screen ON", "lock_screen", R"({"lock":true})"},
    {"lock_screen maybe later", "lock_screen", R"({"lock":false})"},
    {R"(lock_screen|{"lock":false})", "lock_screen", R"({"lock":false})"},
    {R"(lock_screen|{"lock":0})", "lock_screen", R"({"lock":false})"},
    {R"(lock_screen|{"lock":"no"})", "lock_screen",
     R"({"lock":true})"},  // a non-empty text is true
    {"lock_screen|{}", "lock_screen", R"({"lock":true})"},
    {"lock_screen|", "lock_screen", R"({"lock":true})"},
    {R"(lock_screen off|{"lock":false})", "lock_screen", R"({"lock":false})"},  // the bar decides
    {"unlock_screen", "lock_screen", R"({"lock":false})"},
    {R"(unlock_screen|{"lock":true})", "lock_screen", R"({"lock":false})"},
    {"lock_input", "lock_input", R"({"block":true})"},
    {R"(lock_input|{"block":false})", "lock_input", R"({"block":false})"},
    {"lock_input|", "lock_input", R"({"block":true})"},
    {"usb_block", "usb_block", R"({"block":true})"},
    {R"(usb_block|{"block":0})", "usb_block", R"({"block":false})"},
    {"UNINSTALL_CLIENT", "uninstall_client", "{}"},
    {"__media_open__| http://m/a.mp4 | pos=12.5|spd=x|vol=80", "media_open",
     R"({"url":"http://m/a.mp4","pos":12.5,"spd":1.0,"vol":80.0})"},
    {"__media_open__|http://m/b.mp4", "media_open",
     R"({"url":"http://m/b.mp4","pos":0.0,"spd":1.0,"vol":null})"},
    {"__media_stop__", "media_stop", "{}"},
    {"__media_pause__", "media_pause", "{}"},
    {"__media_resume__", "media_resume", "{}"},
    {"__media_toggle__", "media_toggle", "{}"},
    {"__media_seek__|-5", "media_seek", R"({"value":-5.0})"},
    {"__media_seek__| 2.5 ", "media_seek", R"({"value":2.5})"},
    {"__media_seek__|+3", "media_seek", R"({"value":3.0})"},
    {"__media_setpos__|30", "media_setpos", R"({"value":30.0})"},
    {"__media_volume__|70", "media_volume", R"({"value":70.0})"},
    {"__media_speed__|1.25", "media_speed", R"({"value":1.25})"},
    // exact rows do not take longer texts, and case matters
    {"hello", "unknown", "{}"},
    {"shutdown now", "unknown", "{}"},
    {"LOCK_SCREEN", "unknown", "{}"},
    {"uninstall_client", "unknown", "{}"},
    {"__chat_open__x", "unknown", "{}"},
    {"lockscreen", "unknown", "{}"},
    // The rows that find their own commands in a read are never matched behind "[CMD]" (the
    // cutter takes an offer there before the table; the port query is only a read's text).
    {"__file_download__|http://h/f|name=a|xfer=1", "unknown", "{}"},
    {"__report_remote_ports__?", "unknown", "{}"},
    {"___set_display_name___|A", "unknown", "{}"},
};

TEST(CommandTable, EveryCommandFindsItsRowAndArguments) {
    for (const auto& c : kRows) {
        SCOPED_TRACE(c.cmd);
        ParsedCommand p = parse_command(c.cmd);
        EXPECT_EQ(p.row->id, c.id);
        if (c.args) {
            EXPECT_EQ(p.describe(), ordered_json::parse(c.args)) << p.describe().dump();
        }
    }
}

// The cases above walk the rows in their order, so a row moved before another that shares a
// text shows there; here every row is reached by some case and by each of its own texts.
TEST(CommandTable, EveryRowIsReachable) {
    const auto& rows = command_table().rows();
    ASSERT_EQ(rows.size(), 59u);
    std::set<std::string> reached;
    for (const auto& c : kRows) reached.insert(c.id);
    // The three rows with scans of their own are reached through the cutter
    // (stream_cut_test.cpp).
    EXPECT_EQ(reached.size(), 56u) << "a row without a case";
    const CutRules& rules = command_table().cut_rules();
    ASSERT_EQ(rules.lines.size(), 1u);
    EXPECT_EQ(rules.lines[0].row, "bare_display_name");
    ASSERT_EQ(rules.whole.size(), 1u);
    EXPECT_EQ(rules.whole[0].row, "report_ports");
    EXPECT_EQ(rules.whole[0].text, "__report_remote_ports__?");
    ASSERT_EQ(rules.anywhere.size(), 1u);
    EXPECT_EQ(rules.anywhere[0].row, "file_download");
    EXPECT_EQ(rules.anywhere[0].marker, "__file_download__|");
    // Every alias of every row reaches that row (or an earlier one that takes it first).
    for (const auto& row : rows) {
        if (row.scan != Scan::marker) continue;
        for (const auto& t : row.texts) {
            const std::string got = match_row(t).id;
            if (t == "shutdown" || t == "restart") {
                EXPECT_EQ(got, t == "shutdown" ? "shell_shutdown" : "shell_restart");
            } else {
                EXPECT_EQ(got, row.id) << t;
            }
        }
    }
}

TEST(CommandTable, TheTableRefusesAnOrderThatDoesNotFitTheDefinitions) {
    auto defs = [] {
        std::vector<CommandDef> d;
        d.push_back(define_command<NoArgs>(
            "a", MatchKind::exact, {"a"}, no_args,
            [](const std::string&, const NoArgs&, const CommandContext&) {}, FailurePolicy::ends));
        d.push_back(unknown_command());
        return d;
    };
    EXPECT_NO_THROW(CommandTable(defs(), {"a", "unknown"}));
    EXPECT_THROW(CommandTable(defs(), {"a"}), std::logic_error);                  // left out
    EXPECT_THROW(CommandTable(defs(), {"a", "b", "unknown"}), std::logic_error);  // unknown id
    EXPECT_THROW(CommandTable(defs(), {"a", "a", "unknown"}), std::logic_error);  // twice
    EXPECT_THROW(CommandTable(defs(), {"unknown", "a"}), std::logic_error);  // catch-all not last
    EXPECT_THROW(command_table().row("no_such_row"), std::out_of_range);
}

struct BadArgCase {
    const char* cmd;
    const char* id;
};

// Arguments the parser refuses; whether that is forgiven is the row's failure policy.
const BadArgCase kBadArgs[] = {
    {"__netfilter_apply__|not json", "netfilter_apply"},
    {"__netfilter_apply__|[1,2]", "netfilter_apply"},
    {"__appfilter_apply__|{", "appfilter_apply"},
    {"lock_input|{oops", "lock_input"},
    {"usb_block|42", "usb_block"},
    {"__media_seek__|abc", "media_seek"},
    {"__media_setpos__|", "media_setpos"},
    {"__media_volume__|loud", "media_volume"},
    {"__media_speed__|nan", "media_speed"},
    {"__media_speed__|0x10", "media_speed"},
    {"__media_volume__|1,5", "media_volume"},
};

TEST(CommandTable, RefusedArgumentsThrowFromTheParser) {
    for (const auto& c : kBadArgs) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(match_row(c.cmd).id, c.id);
        EXPECT_THROW(parse_command(c.cmd), std::exception);
    }
}

TEST(CommandTable, UnreadableLockPayloadLocksAndKeepsTheError) {
    for (const char* cmd : {"lock_screen|garbage", "lock_screen|[1]", "lock_screen|{\"lock\":"}) {
        SCOPED_TRACE(cmd);
        const LockFlag f = lock_screen_flag(cmd);
        EXPECT_TRUE(f.lock);
        EXPECT_FALSE(f.parse_error.empty());
    }
    EXPECT_TRUE(lock_screen_flag("lock_screen|{\"lock\":true}").parse_error.empty());
}

// Which rows forgive a failure (with which message) and which end the connection.
TEST(CommandTable, FailurePolicyOfEveryRow) {
    const std::set<std::string> caught = {
        "raise_hand_block",  "power_off",       "restart",     "netfilter_apply", "appfilter_apply",
        "chat_block",        "view_webcam",     "stop_webcam", "collect_list",    "collect_send",
        "set_display_name",  "rename_computer", "lock_screen", "lock_input",      "usb_block",
        "bare_display_name", "media_open",      "media_stop",  "media_seek",      "media_setpos",
        "media_volume",      "media_speed",
    };
    const std::map<std::string, std::string> messages = {
        {"raise_hand_block", "raise_hand_block err:"},
        {"netfilter_apply", "netfilter_apply err:"},
        {"appfilter_apply", "appfilter_apply err:"},
        {"view_webcam", "❌ Lỗi mở webcam viewer: "},
        {"rename_computer", "[rename] handler err:"},
        {"bare_display_name", "raw rename parse err:"},
        {"lock_screen", "parse lock_screen err:"},
        {"lock_input", "lock_input handler err:"},
        {"usb_block", "usb_block handler err:"},
        {"media_open", "❌ Lỗi mở media: "},
        {"media_stop", "❌ Lỗi dừng media: "},
        {"media_seek", "seek err:"},
        {"media_setpos", "setpos err:"},
        {"media_volume", "vol err:"},
        {"media_speed", "speed err:"},
    };
    for (const auto& row : command_table().rows()) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.failure == FailurePolicy::caught, caught.count(row.id) == 1);
        auto it = messages.find(row.id);
        EXPECT_EQ(row.failure_message, it == messages.end() ? "" : it->second);
    }
}

bool fs_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// No bus and no window in this binary.
AgentContext& test_agent() {
    static AgentContext agent;
    return agent;
}

std::string dispatch_output(const std::string& cmd, const ConnectionPtr& conn = nullptr) {
    testing::internal::CaptureStdout();
    try {
        dispatch(cmd, conn, test_agent());
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

TEST(Dispatch, CaughtFailuresPrintTheRowMessageAndEndingOnesPropagate) {
    struct Case {
        const char* cmd;
        const char* printed;  // nullptr: the failure must escape
    };
    const Case cases[] = {
        {"__netfilter_apply__|not json", "netfilter_apply err: "},
        {"lock_input|{oops", "lock_input handler err: "},
        {"__media_seek__|abc", "seek err: could not convert string to float: 'abc'"},
        {"__media_speed__|x", "speed err: "},
        {"__group_voice__|start|127.0.0.1|x", nullptr},
        {"__group_voice__|start|127.0.0.1", nullptr},
        // no bus in this binary: rows that need it end the connection, unless caught
        {"diem_danh", nullptr},
        {"message hi", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        if (!c.printed) {
            EXPECT_THROW(dispatch_output(c.cmd), std::exception);
            continue;
        }
        std::string out;
        EXPECT_NO_THROW(out = dispatch_output(c.cmd));
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
    }
}

TEST(Dispatch, UnknownCommandIsPrintedInQuotes) {
    EXPECT_EQ(dispatch_output("hello world"), "⚠️ Không hiểu lệnh: 'hello world'\n");
    EXPECT_EQ(dispatch_output("it's"), "⚠️ Không hiểu lệnh: \"it's\"\n");
    EXPECT_EQ(dispatch_output(R"(a\b)"), "⚠️ Không hiểu lệnh: 'a\\\\b'\n");
}

// The group voice row prints the raw command first, whatever follows: nothing more for another
// action or a stop, or the failure that ends the connection. (A complete start runs a client
// on the audio devices: tests/agent/voice.)
TEST(Dispatch, GroupVoicePrintsTheRawCommandFirst) {
    struct Case {
        const char* cmd;
        bool ends;
        int lines;
    };
    const Case cases[] = {
        {"__group_voice__|dance", false, 1},
        {"__group_voice__|", false, 1},
        {"__group_voice__|stop", false, 1},
        {"__group_voice__|start|127.0.0.1|x", true, 1},
        {"__group_voice__|start|127.0.0.1", true, 1},
        {"__group_voice__|start|127.0.0.1|70000", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        UiBus bus;
        AgentContext agent;
        agent.bus = &bus;
        int hidden = 0;
        QObject::connect(&bus, &UiBus::hideToast, [&] { ++hidden; });
        testing::internal::CaptureStdout();
        bool threw = false;
        try {
            dispatch(c.cmd, nullptr, agent);
        } catch (const std::exception&) {
            threw = true;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(threw, c.ends);
        EXPECT_EQ(out.rfind("RAW __group_voice__ CMD: " + py_quote(c.cmd) + "\n", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.lines) << out;
        EXPECT_EQ(hidden, std::string(c.cmd) == "__group_voice__|stop" ? 1 : 0);
    }
}

TEST(Dispatch, RowsWithTheirWholeActionHere) {
    EXPECT_EQ(dispatch_output("__exam_submit_ack__|x"), "[exam] server ACK nhận bài.\n");
    EXPECT_EQ(dispatch_output("__exam_result_show__|b64="), "[result] thiếu b64 payload\n");
    EXPECT_EQ(dispatch_output(R"(lock_input|{"block": false})"),
              "[lock_input] set False, safety=0, ok=True\n");
}

// What reaches the player is checked in tests/agent/media; here, that the row takes the
// rate limiter's time, so that the next set-position within a second is refused.
TEST(Dispatch, TwoSetPositionsWithinOneSecondSeekOnce) {
    using clock = std::chrono::steady_clock;
    auto now = [] {
        return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
    };
    media_seek_limiter().reset();
    EXPECT_EQ(dispatch_output("__media_setpos__|10"), "");  // no player: nothing to send to
    EXPECT_FALSE(media_seek_limiter().accept(now(), 20, std::nullopt));
    media_seek_limiter().reset();
    EXPECT_TRUE(media_seek_limiter().accept(now(), 20, std::nullopt));
}

// "open " on Linux starts chromium (or chromium-browser) with the URL as its only argument.
class OpenUrl : public testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "";
        platform::env_set("PATH", bin_.path());
    }
    void TearDown() override { platform::env_set("PATH", old_path_); }
    // A stand-in browser that writes its arguments, one a line, to args.txt.
    void install_browser(const std::string& name) {
        const std::string script = bin_.file(name);
        const std::string out = bin_.file("args.txt");
        noru::test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                                           out + ".tmp\"\n/bin/mv \"" + out + ".tmp\" \"" + out +
                                           "\"\n");
        chmod(script.c_str(), 0755);
    }
    noru::test::TempDir bin_;
    std::string old_path_;
};

// Windows hands the URL to ShellExecuteW, whose handler a test cannot replace under Wine 8
// (it reads URL handlers from HKLM\Software\Classes only, not the user's classes).
#define LINUX_BROWSER_ONLY() \
    if (platform::is_windows) GTEST_SKIP() << "Windows opens URLs with the default handler"

TEST_F(OpenUrl, StartsTheBrowserWithTheHttpsUrlAlone) {
    LINUX_BROWSER_ONLY();
    install_browser("chromium-browser");
    EXPECT_EQ(dispatch_output("open http://example.org/a b"), "");
    ASSERT_TRUE(noru::test::wait_until([&] { return fs_exists(bin_.file("args.txt")); },
                                       std::chrono::seconds(5)));
    EXPECT_EQ(noru::test::read_file(bin_.file("args.txt")), "https://example.org/a b\n");
}

TEST_F(OpenUrl, WithoutChromiumSaysSo) {
    LINUX_BROWSER_ONLY();
    EXPECT_EQ(dispatch_output("open example.org"),
              "Không tìm thấy chromium/chromium-browser trên máy Linux\n");
}

// The GUI library switches the C locale to the user's; in a Vietnamese one the decimal mark is
// ",", and the console still writes "2.5".
class CommaLocale : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
        // glibc's names, then the C runtime's on Windows.
        for (const char* name :
             {"vi_VN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "Vietnamese_Vietnam.1258",
              "German_Germany.1252", "French_France.1252"})
            if (use(name)) return;
        // None installed: compile one into a private folder.
        if (platform::find_in_path("localedef").empty()) GTEST_SKIP() << "no localedef";
        std::string text;
        int code = -1;
        platform::run_capture({"localedef", "-i", "vi_VN", "-f", "UTF-8", dir_.file("vi_VN.UTF-8")},
                              &text, &code, 60000);
        platform::env_set("LOCPATH", dir_.path());
        if (!use("vi_VN.UTF-8")) GTEST_SKIP() << "no locale with a decimal comma: " << text;
    }
    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        if (old_locpath_) {
            platform::env_set("LOCPATH", *old_locpath_);
        } else {
            platform::env_unset("LOCPATH");
        }
    }
    static bool use(const char* name) {
        return std::setlocale(LC_NUMERIC, name) &&
               std::string(std::localeconv()->decimal_point) == ",";
    }
    noru::test::TempDir dir_;
    std::optional<std::string> old_locpath_;
};

TEST_F(CommaLocale, NumbersInCommandsStillUseTheDot) {
    const RowCase cases[] = {
        {"__media_seek__|2.5", "media_seek", R"({"value":2.5})"},
        {"__media_setpos__|-0.75", "media_setpos", R"({"value":-0.75})"},
        {"__media_speed__|1.25", "media_speed", R"({"value":1.25})"},
        {"__media_open__|http://m/a.mp4|pos=12.5|spd=0.5|vol=7.5", "media_open",
         R"({"url":"http://m/a.mp4","pos":12.5,"spd":0.5,"vol":7.5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        ParsedCommand p = parse_command(c.cmd);
        EXPECT_EQ(p.row->id, c.id);
        EXPECT_EQ(p.describe(), ordered_json::parse(c.args)) << p.describe().dump();
    }
    EXPECT_THROW(parse_command("__media_speed__|1,5"), std::exception);
}

TEST(SeekLimiter, IntervalAndLeeway) {
    struct Step {
        double now, target;
        std::optional<double> pos;
        bool accepted;
    };
    const Step steps[] = {
        {0.2, 5.0, std::nullopt, true},   // the first always passes, even early in the clock
        {0.9, 6.0, std::nullopt, false},  // 0.7 s later
        {1.19, 6.0, std::nullopt, false},
        {1.2, 6.0, std::nullopt, true},  // a full second after the accepted one
        {5.0, 10.0, 9.8, false},         // within 0.35 s of the player
        {5.1, 10.0, 9.6, true},
    };
    SeekLimiter lim;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(lim.accept(s.now, s.target, s.pos), s.accepted);
    }
}

TEST(Grammar, PortOptionPatterns) {
    struct Case {
        const char* cmd;
        bool loose;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"x|PORT=1300", true, 1300},
        {"x port: 1300", true, 1300},
        {"x PoRt|7", true, 7},
        {"x PORT  =  42 y", true, 42},
        {"x PORT==1", true, std::nullopt},
        {"x PORT:", true, std::nullopt},
        {"x", true, std::nullopt},
        {"x PORT=9", false, 9},
        {"x port=9", false, std::nullopt},
        {"x PORT:9", false, std::nullopt},
        {"x PORT = 8", false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(find_port_option(c.cmd, c.loose), c.port);
    }
}

TEST(Grammar, PercentDecoding) {
    EXPECT_EQ(percent_decode_utf8("L%E1%BB%9Bp%2010A"), std::optional<std::string>("Lớp 10A"));
    EXPECT_EQ(percent_decode_utf8("a+b"), std::optional<std::string>("a+b"));
    EXPECT_EQ(percent_decode_utf8("50%"), std::optional<std::string>("50%"));
    EXPECT_EQ(percent_decode_utf8("%zz%4"), std::optional<std::string>("%zz%4"));
    EXPECT_EQ(percent_decode_utf8("%C3"), std::nullopt);
}

// The rename command over a real loopback connection: the name is stored, then both
// acknowledgements go out on the connection that carried the command.
class RenameOverTcp : public testing::Test {
  protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(pair_.open(&err)) << err;
        conn_ = pair_.conn;
    }
    std::string read_available(size_t want) { return pair_.read(want); }

    test::ScopedHome home_;
    test::LoopbackPair pair_;
    ConnectionPtr conn_;
    platform::TcpSocket& peer_ = pair_.peer;
};

TEST_F(RenameOverTcp, StoresTheNameAndAcknowledgesOnTheSameConnection) {
    EXPECT_EQ(dispatch_output("__set_display_name__|  Lê Thị Hoa ", conn_), "");
    const std::string expect = "__set_display_name_ack__|Lê Thị Hoa\n[ATTEND]Lê Thị Hoa\n";
    EXPECT_EQ(read_available(expect.size()), expect);
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Lê Thị Hoa"));
}

TEST_F(RenameOverTcp, EmptyNameChangesNothingAndSendsNothing) {
    ASSERT_TRUE(save_display_name("Cũ"));
    EXPECT_EQ(dispatch_output("_set_display_name_|   ", conn_), "rename: thiếu tên mới\n");
    EXPECT_FALSE(peer_.wait_readable(200));
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Cũ"));
}

TEST_F(RenameOverTcp, ClosedConnectionPrintsBothAckFailuresAndKeepsTheName) {
    conn_->close();
    const std::string out = dispatch_output("__set_display_name__|Minh", conn_);
    EXPECT_NE(out.find("ack rename (CMD) err: "), std::string::npos) << out;
    EXPECT_NE(out.find("resend attend (CMD) err: "), std::string::npos) << out;
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Minh"));
}

}  // namespace
}  // namespace noru::app
