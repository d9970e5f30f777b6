#include "directives.h"

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "wire.h"

namespace noru::sim {

namespace {

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool is_number(const std::string& s, bool allow_sign_and_point) {
    if (s.empty()) return false;
    bool digit = false, point = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (allow_sign_and_point && c == '-' && i == 0) {
        } else if (allow_sign_and_point && c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

bool is_port(const std::string& s) {
    return is_number(s, false) && s.size() <= 5 && std::stol(s) <= 65535;
}

std::string cmd(const std::string& text) {
    return "[CMD]" + text + "\n";
}

std::string json_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json_quote(items[i]);
    return out + "]";
}

// An action's result: the wire text, or why the arguments do not fit.
struct Result {
    std::optional<std::string> wire;
    std::string error;
};
Result ok(std::string w) {
    return {std::move(w), {}};
}
Result fail(std::string e) {
    return {std::nullopt, std::move(e)};
}

using Build = std::function<Result(const std::string& args)>;

struct Entry {
    NamedDirective d;
    Build build;
};

Build fixed(const std::string& command) {
    return [command](const std::string& args) {
        if (!trim(args).empty()) return fail("takes no arguments");
        return ok(cmd(command));
    };
}

Build with_text(const std::string& prefix, bool escape_chat = false) {
    return [prefix, escape_chat](const std::string& args) {
        const std::string t = trim(args);
        if (t.empty()) return fail("needs TEXT");
        return ok(cmd(prefix + (escape_chat ? chat_escape(t) : t)));
    };
}

Build switch_flag(const std::string& prefix) {
    return [prefix](const std::string& args) {
        const std::string v = trim(args);
        if (v == "on") return ok(cmd(prefix + "1"));
        if (v == "off") return ok(cmd(prefix + "0"));
        return fail("needs on or off");
    };
}

// "start_view_area|PORT=1300": a port when one is given, the agent's default otherwise.
Build with_port(const std::string& command) {
    return [command](const std::string& args) {
        const std::string p = trim(args);
        if (p.empty()) return ok(cmd(command));
        if (!is_port(p)) return fail("PORT must be 0-65535");
        return ok(cmd(command + "|PORT=" + p));
    };
}

Result build_filter(const std::string& command, const std::string& args, bool with_match) {
    auto w = words(args);
    if (w.empty()) return fail("needs off, allow or block");
    const std::string& mode = w[0];
    if (mode == "off") {
        if (w.size() > 1) return fail("off takes no list");
        return ok(cmd(command + "|{\"mode\": \"off\"}"));
    }
    if (mode != "allow" && mode != "block") return fail("needs off, allow or block");
    size_t first = 1;
    std::string match;
    if (with_match) {
        if (w.size() < 2 || (w[1] != "exe" && w[1] != "path" && w[1] != "title"))
            return fail("needs exe, path or title after " + mode);
        match = w[1];
        first = 2;
    }
    const std::vector<std::string> items(w.begin() + static_cast<long>(first), w.end());
    std::string json = "{\"mode\": " + json_quote(mode);
    if (with_match) json += ", \"match\": " + json_quote(match);
    json += ", \"" + std::string(mode == "allow" ? "whitelist" : "blacklist") +
            "\": " + json_array(items) + "}";
    return ok(cmd(command + "|" + json));
}

Result build_exam(const std::string& args) {
    const std::string t = trim(args);
    if (t.empty()) return fail("needs URL");
    const size_t sp = t.find_first_of(" \t");
    const std::string url = t.substr(0, sp);
    const std::string cls = sp == std::string::npos ? "" : trim(t.substr(sp));
    if (url.find('|') != std::string::npos) return fail("URL must not hold |");
    return ok(cmd("__exam_open__|" + url + (cls.empty() ? "" : "|class=" + percent_encode(cls))));
}

Result build_media(const std::string& args) {
    const auto w = words(args);
    if (w.empty()) return fail("needs an action");
    const std::string& a = w[0];
    static const std::map<std::string, std::string> bare = {{"stop", "__media_stop__"},
                                                            {"pause", "__media_pause__"},
                                                            {"resume", "__media_resume__"},
                                                            {"toggle", "__media_toggle__"}};
    if (auto it = bare.find(a); it != bare.end()) {
        if (w.size() != 1) return fail(a + " takes no value");
        return ok(cmd(it->second));
    }
    static const std::map<std::string, std::string> valued = {{"seek", "__media_seek__|"},
                                                              {"setpos", "__media_setpos__|"},
                                                              {"volume", "__media_volume__|"},
                                                              {"speed", "__media_speed__|"}};
    if (auto it = valued.find(a); it != valued.end()) {
        if (w.size() != 2 || !is_number(w[1], true)) return fail(a + " needs a number");
        return ok(cmd(it->second + w[1]));
    }
    if (a != "open") return fail("unknown media action " + a);
    if (w.size() < 2) return fail("open needs URL");
    if (w[1].find('|') != std::string::npos) return fail("URL must not hold |");
    std::string text = "__media_open__|" + w[1];
    for (size_t i = 2; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        const std::string key = w[i].substr(0, eq);
        if (eq == std::string::npos || (key != "pos" && key != "spd" && key != "vol") ||
            !is_number(w[i].substr(eq + 1), true))
            return fail("open takes pos=S spd=R vol=V");
        text += "|" + w[i];
    }
    return ok(cmd(text));
}

Result build_group_voice(const std::string& args) {
    const auto w = words(args);
    if (w.size() < 2) return fail("needs IP PORT [GROUP [MEMBER;MEMBER...]]");
    if (!is_port(w[1])) return fail("PORT must be 0-65535");
    std::string text = "__group_voice__|start|" + w[0] + "|" + w[1];
    if (w.size() > 2) text += "|" + w[2];
    if (w.size() > 3) {
        std::string members;
        for (size_t i = 3; i < w.size(); ++i) members += (i > 3 ? " " : "") + w[i];
        text += "|" + members;
    }
    for (const auto& x : w)
        if (x.find('|') != std::string::npos) return fail("fields must not hold |");
    return ok(cmd(text));
}

Result build_rename_computer(const std::string& args) {
    auto w = words(args);
    const bool reboot = !w.empty() && w.back() == "reboot";
    if (reboot) w.pop_back();
    if (w.size() != 1 || w[0].find('|') != std::string::npos) return fail("needs NAME [reboot]");
    return ok(cmd("__rename_computer__|" + w[0] + (reboot ? "|reboot=1" : "")));
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> all = {
        {{"lock", "", "cover the student's screen", false}, fixed("lock_screen")},
        {{"unlock", "", "take the screen cover away", false}, fixed("unlock_screen")},
        {{"lock_input", "", "block the keyboard and mouse", false}, fixed("lock_input")},
        {{"unlock_input", "", "give the keyboard and mouse back", false},
         fixed("lock_input|{\"block\": false}")},
        {{"notice", "TEXT", "show a notice from the teacher", false}, with_text("message ")},
        {{"chat", "TEXT", "send a chat message (opens the student's chat window)", false},
         with_text("__chat_msg__|", true)},
        {{"chat_open", "", "open the student's chat window", false}, fixed("__chat_open__")},
        {{"chat_block", "on|off", "disable or enable the student's chat button", false},
         switch_flag("__chat_block__|")},
        {{"sendfile_block", "on|off", "disable or enable sending files", false},
         switch_flag("__sendfile_block__|")},
        {{"raise_hand_block", "on|off", "disable or enable calling the teacher", false},
         switch_flag("__raise_hand_block__|")},
        {{"attendance", "", "ask the student to confirm the name (answers: ATTEND lines)", false},
         fixed("diem_danh")},
        {{"rename", "NAME", "set the student's display name", false},
         with_text("__set_display_name__|")},
        {{"open", "URL", "open a web page in the student's browser", false}, with_text("open ")},
        {{"close_apps", "", "close the student's browsers, players and folder windows", false},
         fixed("__close_all_apps__")},
        {{"netfilter", "off | allow WORD... | block WORD...", "filter the web by host words",
          false},
         [](const std::string& a) { return build_filter("__netfilter_apply__", a, false); }},
        {{"appfilter", "off | allow|block exe|path|title NAME...", "filter the programs", false},
         [](const std::string& a) { return build_filter("__appfilter_apply__", a, true); }},
        {{"usb_block", "", "block USB storage (Windows)", false}, fixed("usb_block")},
        {{"usb_unblock", "", "allow USB storage again", false},
         fixed("usb_block|{\"block\": false}")},
        {{"exam", "URL [CLASS]", "open the exam document at URL (results: CMD __exam_submit__)",
          false},
         build_exam},
        {{"exam_ack", "", "confirm that a submission was received", false},
         fixed("__exam_submit_ack__")},
        {{"result", "BASE64", "show a result report to the student", false},
         [](const std::string& a) {
             const std::string t = trim(a);
             if (t.empty()) return fail("needs BASE64");
             return ok(cmd("__exam_result_show__|b64=" + t));
         }},
        {{"view_stream", "", "show the teacher's screen broadcast", false}, fixed("view_stream")},
        {{"hide_stream", "", "end the teacher's screen broadcast", false}, fixed("stop_stream")},
        {{"view_area", "[PORT]", "show the area broadcast", false}, with_port("start_view_area")},
        {{"hide_area", "", "end the area broadcast", false}, fixed("stop_area")},
        {{"view_webcam", "[PORT]", "show the teacher's webcam", false},
         with_port("start_view_webcam")},
        {{"hide_webcam", "", "end the webcam", false}, fixed("stop_webcam")},
        {{"view_audio", "[PORT]", "play the audio broadcast", false},
         with_port("start_view_audio")},
        {{"stop_audio", "", "end the audio broadcast", false}, fixed("stop_audio")},
        {{"sample", "", "make this student the sample student", false},
         fixed("__start_sample_student__")},
        {{"sample_stop", "", "end the sample student's broadcast", false},
         fixed("__stop_sample_student__")},
        {{"view_sample", "", "watch the sample student", false}, fixed("__start_view_sample__")},
        {{"hide_sample", "", "stop watching the sample student", false},
         fixed("__stop_view_sample__")},
        {{"show_window", "", "bring the agent's main window up", false},
         fixed("__show_remote_window__")},
        {{"hide_window", "", "hide the agent's main window", false},
         fixed("__hide_remote_window__")},
        {{"media",
          "open URL [pos=S] [spd=R] [vol=V] | stop|pause|resume|toggle | seek S|setpos S|volume "
          "V|speed R",
          "the synchronised media player", false},
         build_media},
        {{"talk", "", "start talking with the student (talk port 8989)", false},
         fixed("__start_talk__")},
        {{"talk_stop", "", "end the talk", false}, fixed("__stop_talk__")},
        {{"listen", "", "the student listens to the teacher (listen port 8999)", false},
         fixed("__start_listen__")},
        {{"listen_stop", "", "end the listening", false}, fixed("__stop_listen__")},
        {{"group_voice", "IP PORT [GROUP [MEMBER;MEMBER...]]", "join a group voice chat", false},
         build_group_voice},
        {{"group_voice_stop", "", "leave the group voice chat", false},
         fixed("__group_voice__|stop")},
        {{"ports", "", "ask for the remote-view ports again (answer: PORTS)", false},
         [](const std::string& a) {
             if (!trim(a).empty()) return fail("takes no arguments");
             return ok(std::string("__report_remote_ports__?"));
         }},
        {{"shutdown", "", "power the student's computer off at once", true}, fixed("__shutdown__")},
        {{"restart", "", "restart the student's computer at once", true}, fixed("__restart__")},
        {{"lock_workstation", "", "lock the student's Windows session", true}, fixed("lock")},
        {{"rename_computer", "NAME [reboot]", "rename the student's computer", true},
         build_rename_computer},
        {{"uninstall", "", "uninstall the agent from the student's computer", true},
         fixed("UNINSTALL_CLIENT")},
    };
    return all;
}

}  // namespace

const std::vector<NamedDirective>& named_directives() {
    static const std::vector<NamedDirective> list = [] {
        std::vector<NamedDirective> v;
        for (const auto& e : entries()) v.push_back(e.d);
        return v;
    }();
    return list;
}

Built build_named(const std::string& word, const std::string& args, bool allow_power) {
    Built b;
    for (const auto& e : entries()) {
        if (word != e.d.name) continue;
        b.known = true;
        if (e.d.power && !allow_power) {
            b.error = "refused: start console_sim with --allow-power to send " + word;
            return b;
        }
        Result r = e.build(args);
        b.wire = std::move(r.wire);
        if (!b.wire) {
            b.error = word + ": " + r.error;
            if (*e.d.usage) b.error += " (usage: " + word + " " + e.d.usage + ")";
        }
        return b;
    }
    return b;
}

std::vector<std::string> help_lines(bool allow_power) {
    std::vector<std::string> out;
    for (const auto& d : named_directives()) {
        std::string l =
            std::string(d.name) + (*d.usage ? " " + std::string(d.usage) : "") + " — " + d.help;
        if (d.power && !allow_power) l += " (needs --allow-power)";
        out.push_back(l);
    }
    for (const char* l : {
             "offer FILE[|name=..|xfer=..] — offer a file for download (answers: FILEOK/FILEERR)",
             "collect XFER FILE — fetch FILE of the student's transfer folder",
             "collect_list XFER — list the student's transfer folder",
             "list — the connected agents, their names, frames and the age of the last one",
             "frames — the thumbnail summary now",
             "audio_tone HZ SAMPLES — an [AUDIO] chunk of a tone, played by the agents",
             ("talk_tone HZ MS | listen_tone HZ MS — a tone from the talk or listen server "
              "(--talk-port, --listen-port)"),
             "group_teacher HZ MS — the teacher's voice on the group voice server (--group-port)",
             "shot ID FILE — save the agent's latest thumbnail",
             "view ID FILE — save one full-size frame of the agent's screen",
             "remote ID LINE — a remote-control line (MOVE x y, CLICK, KEY Enter, ...)",
             "target all|last|ID — whom the next directives go to",
             "send TEXT | cmd TEXT | raw TEXT — the wire text as written",
             "close — close the targets' connections",
             "quit — end the simulator",
         })
        out.push_back(l);
    return out;
}

std::string chat_escape(const std::string& text) {
    std::string s;
    for (char c : text) s += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::string t;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            t += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            t += s[i];
        }
    }
    std::string out;
    for (char c : t) {
        if (c == '\n')
            out += "\\n";
        else if (c == '|')
            out += "\\p";
        else
            out += c;
    }
    return out;
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace noru::sim
