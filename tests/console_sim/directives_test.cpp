// The named directives against the wire text a console writes for each action, written out by
// hand here (never taken from the agent's parser), and the remote view's stream framing.
#include "directives.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "remote_view.h"

namespace {

using noru::sim::build_named;

struct Case {
    const char* word;
    const char* args;
    const char* wire;  // nullptr: refused
};

const Case kCases[] = {
    {"lock", "", "[CMD]lock_screen\n"},
    {"unlock", "", "[CMD]unlock_screen\n"},
    {"lock", "now", nullptr},
    {"lock_input", "", "[CMD]lock_input\n"},
    {"unlock_input", "", "[CMD]lock_input|{\"block\": false}\n"},
    {"notice", "Xin chào lớp", "[CMD]message Xin chào lớp\n"},
    {"notice", "  ", nullptr},
    {"chat", "a|b \\ c", "[CMD]__chat_msg__|a\\pb \\\\ c\n"},
    {"chat_open", "", "[CMD]__chat_open__\n"},
    {"chat_block", "on", "[CMD]__chat_block__|1\n"},
    {"sendfile_block", "off", "[CMD]__sendfile_block__|0\n"},
    {"raise_hand_block", "on", "[CMD]__raise_hand_block__|1\n"},
    {"raise_hand_block", "maybe", nullptr},
    {"attendance", "", "[CMD]diem_danh\n"},
    {"rename", "Nguyễn Văn An", "[CMD]__set_display_name__|Nguyễn Văn An\n"},
    {"rename", "", nullptr},
    {"open", "vi.wikipedia.org", "[CMD]open vi.wikipedia.org\n"},
    {"close_apps", "", "[CMD]__close_all_apps__\n"},
    {"netfilter", "off", "[CMD]__netfilter_apply__|{\"mode\": \"off\"}\n"},
    {"netfilter", "allow wikipedia edu.vn",
     "[CMD]__netfilter_apply__|{\"mode\": \"allow\", \"whitelist\": [\"wikipedia\", "
     "\"edu.vn\"]}\n"},
    {"netfilter", "block game\"x",
     "[CMD]__netfilter_apply__|{\"mode\": \"block\", \"blacklist\": [\"game\\\"x\"]}\n"},
    {"netfilter", "deny x", nullptr},
    {"appfilter", "allow exe winword.exe",
     "[CMD]__appfilter_apply__|{\"mode\": \"allow\", \"match\": \"exe\", \"whitelist\": "
     "[\"winword.exe\"]}\n"},
    {"appfilter", "block title",
     "[CMD]__appfilter_apply__|{\"mode\": \"block\", \"match\": "
     "\"title\", \"blacklist\": []}\n"},
    {"appfilter", "block chrome.exe", nullptr},
    {"usb_block", "", "[CMD]usb_block\n"},
    {"usb_unblock", "", "[CMD]usb_block|{\"block\": false}\n"},
    {"exam", "http://127.0.0.1:8000/de.json", "[CMD]__exam_open__|http://127.0.0.1:8000/de.json\n"},
    {"exam", "http://h/de.json 10A1 Tin học",
     "[CMD]__exam_open__|http://h/de.json|class=10A1%20Tin%20h%E1%BB%8Dc\n"},
    {"exam", "", nullptr},
    {"exam_ack", "", "[CMD]__exam_submit_ack__\n"},
    {"result", "eyJhIjoxfQ==", "[CMD]__exam_result_show__|b64=eyJhIjoxfQ==\n"},
    {"view_stream", "", "[CMD]view_stream\n"},
    {"hide_stream", "", "[CMD]stop_stream\n"},
    {"view_area", "", "[CMD]start_view_area\n"},
    {"view_area", "1300", "[CMD]start_view_area|PORT=1300\n"},
    {"view_area", "70000", nullptr},
    {"hide_area", "", "[CMD]stop_area\n"},
    {"view_webcam", "1236", "[CMD]start_view_webcam|PORT=1236\n"},
    {"hide_webcam", "", "[CMD]stop_webcam\n"},
    {"view_audio", "5678", "[CMD]start_view_audio|PORT=5678\n"},
    {"stop_audio", "", "[CMD]stop_audio\n"},
    {"sample", "", "[CMD]__start_sample_student__\n"},
    {"sample_stop", "", "[CMD]__stop_sample_student__\n"},
    {"view_sample", "", "[CMD]__start_view_sample__\n"},
    {"hide_sample", "", "[CMD]__stop_view_sample__\n"},
    {"show_window", "", "[CMD]__show_remote_window__\n"},
    {"hide_window", "", "[CMD]__hide_remote_window__\n"},
    {"media", "open http://h/a.mp4 pos=12.5 spd=1.25 vol=80",
     "[CMD]__media_open__|http://h/a.mp4|pos=12.5|spd=1.25|vol=80\n"},
    {"media", "open http://h/a.mp4", "[CMD]__media_open__|http://h/a.mp4\n"},
    {"media", "open http://h/a.mp4 pos=abc", nullptr},
    {"media", "pause", "[CMD]__media_pause__\n"},
    {"media", "resume", "[CMD]__media_resume__\n"},
    {"media", "toggle", "[CMD]__media_toggle__\n"},
    {"media", "stop", "[CMD]__media_stop__\n"},
    {"media", "seek -5", "[CMD]__media_seek__|-5\n"},
    {"media", "setpos 61.5", "[CMD]__media_setpos__|61.5\n"},
    {"media", "volume 40", "[CMD]__media_volume__|40\n"},
    {"media", "speed 0.5", "[CMD]__media_speed__|0.5\n"},
    {"media", "speed fast", nullptr},
    {"media", "rewind", nullptr},
    {"talk", "", "[CMD]__start_talk__\n"},
    {"talk_stop", "", "[CMD]__stop_talk__\n"},
    {"listen", "", "[CMD]__start_listen__\n"},
    {"listen_stop", "", "[CMD]__stop_listen__\n"},
    {"group_voice", "127.0.0.1 40000 Nhóm1 An;Bình",
     "[CMD]__group_voice__|start|127.0.0.1|40000|Nhóm1|An;Bình\n"},
    {"group_voice", "127.0.0.1 40000", "[CMD]__group_voice__|start|127.0.0.1|40000\n"},
    {"group_voice", "127.0.0.1 port", nullptr},
    {"group_voice_stop", "", "[CMD]__group_voice__|stop\n"},
    {"ports", "", "__report_remote_ports__?"},
};

TEST(NamedDirectives, BuildTheConsolesWireText) {
    for (const auto& c : kCases) {
        const auto b = build_named(c.word, c.args, false);
        EXPECT_TRUE(b.known) << c.word;
        if (c.wire) {
            ASSERT_TRUE(b.wire.has_value()) << c.word << " " << c.args << ": " << b.error;
            EXPECT_EQ(*b.wire, c.wire) << c.word << " " << c.args;
        } else {
            EXPECT_FALSE(b.wire.has_value()) << c.word << " " << c.args << " gave " << *b.wire;
            EXPECT_NE(b.error.find(c.word), std::string::npos) << b.error;
        }
    }
    EXPECT_FALSE(build_named("message", "x", true).known);
}

TEST(NamedDirectives, PowerActionsNeedTheirOption) {
    const Case power[] = {
        {"shutdown", "", "[CMD]__shutdown__\n"},
        {"restart", "", "[CMD]__restart__\n"},
        {"lock_workstation", "", "[CMD]lock\n"},
        {"rename_computer", "LAB-07 reboot", "[CMD]__rename_computer__|LAB-07|reboot=1\n"},
        {"rename_computer", "LAB-07", "[CMD]__rename_computer__|LAB-07\n"},
        {"uninstall", "", "[CMD]UNINSTALL_CLIENT\n"},
    };
    for (const auto& c : power) {
        const auto refused = build_named(c.word, c.args, false);
        EXPECT_FALSE(refused.wire.has_value()) << c.word;
        EXPECT_NE(refused.error.find("--allow-power"), std::string::npos) << refused.error;
        const auto sent = build_named(c.word, c.args, true);
        ASSERT_TRUE(sent.wire.has_value()) << c.word << ": " << sent.error;
        EXPECT_EQ(*sent.wire, c.wire);
    }
}

TEST(NamedDirectives, HelpListsEachOnceAndMarksThePowerOnes) {
    std::set<std::string> names;
    for (const auto& d : noru::sim::named_directives()) EXPECT_TRUE(names.insert(d.name).second);
    const auto lines = noru::sim::help_lines(false);
    size_t marked = 0;
    for (const auto& d : noru::sim::named_directives()) {
        bool found = false;
        for (const auto& l : lines) {
            if (l.rfind(std::string(d.name) + " ", 0) != 0) continue;
            found = true;
            if (l.find("(needs --allow-power)") != std::string::npos) ++marked;
        }
        EXPECT_TRUE(found) << d.name;
    }
    EXPECT_EQ(marked, 5u);
}

TEST(ChatEscape, FollowsTheReplacementOrder) {
    EXPECT_EQ(noru::sim::chat_escape("a\r\nb\rc\nd|e\\f"), "a\\nb\\nc\\nd\\pe\\\\f");
}

TEST(RemoteStream, HeaderAndFrameLengths) {
    int w = 0, h = 0;
    EXPECT_TRUE(noru::sim::parse_screen_header("1366x768", &w, &h));
    EXPECT_EQ(w, 1366);
    EXPECT_EQ(h, 768);
    for (const char* bad : {"1366X768", "x768", "1366x", "13a6x768", "", "1366x768x2"})
        EXPECT_FALSE(noru::sim::parse_screen_header(bad, &w, &h)) << bad;
    long n = 0;
    EXPECT_TRUE(noru::sim::parse_frame_length("00065432", &n));
    EXPECT_EQ(n, 65432);
    EXPECT_FALSE(noru::sim::parse_frame_length("0006543a", &n));
}

}  // namespace
