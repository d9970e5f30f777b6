#include "app/command_table.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSysInfo>

#include "app/not_in_build.h"
#include "app/ui_bus.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/text.h"
#include "core/truthy.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "restrictions/lock_input.h"
#include "window/client_window.h"

namespace noru::app {

namespace {

// ---------------------------------------------------------------- argument grammar

bool json_truth(const nlohmann::json& v) {
    // The truth of any JSON value: null, false, 0, "", [] and {} are false.
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// The text after the first bar as a JSON object; throws when it is not one.
nlohmann::ordered_json json_object_after_bar(const std::string& cmd) {
    auto j = nlohmann::ordered_json::parse(after_first_bar(cmd));
    if (!j.is_object()) throw std::runtime_error("JSON payload is not an object");
    return j;
}

// An optional JSON payload holding an on/off `key` (default true): lock_input, usb_block.
bool optional_json_flag(const std::string& cmd, const char* key) {
    if (cmd.find('|') == std::string::npos) return true;
    const std::string payload = trim(after_first_bar(cmd));
    if (payload.empty()) return true;
    auto j = nlohmann::ordered_json::parse(payload);
    if (!j.is_object()) throw std::runtime_error("JSON payload is not an object");
    auto it = j.find(key);
    return it == j.end() ? true : json_truth(*it);
}

// A decimal number as the console writes it (blanks around it allowed); throws otherwise.
double parse_number(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) throw std::invalid_argument("could not convert string to float: ''");
    // from_chars, not strtod: the GUI library switches the C locale to the user's, and in a
    // Vietnamese locale strtod would stop at the "." of "2.5".
    const char* first = t.c_str();
    const char* last = first + t.size();
    if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
    double v = 0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v))
        throw std::invalid_argument("could not convert string to float: " + py_quote(t));
    return v;
}

std::optional<double> try_number(const std::string& text) {
    try {
        return parse_number(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A whole number (blanks and a sign allowed); throws otherwise.
long long parse_integer(const std::string& text) {
    const std::string t = trim(text);
    static const std::regex re(R"([+-]?[0-9]+)");
    if (!std::regex_match(t, re))
        throw std::invalid_argument("invalid literal for int() with base 10: " + py_quote(t));
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE) throw std::out_of_range("integer out of range: " + t);
    return v;
}

// key=value pieces: the pieces after piece 0 that hold "=", split at the first one, taken
// as they are; a later key replaces an earlier one.
std::map<std::string, std::string> kv_pieces(const std::string& cmd) {
    std::map<std::string, std::string> kv;
    const auto pieces = split_pieces(cmd);
    for (size_t i = 1; i < pieces.size(); ++i) {
        const auto eq = pieces[i].find('=');
        if (eq == std::string::npos) continue;
        kv[pieces[i].substr(0, eq)] = pieces[i].substr(eq + 1);
    }
    return kv;
}

std::string kv_get(const std::map<std::string, std::string>& kv, const std::string& key,
                   const std::string& fallback) {
    auto it = kv.find(key);
    return it == kv.end() ? fallback : it->second;
}

// ---------------------------------------------------------------- parsers (no side effects)

Args no_args(const std::string&) { return Args::object(); }

Args parse_open_url(const std::string& cmd) {
    std::string url = trim(cmd.substr(std::string("open ").size()));
    if (starts_with(url, "http://"))
        url = "https://" + url.substr(7);
    else if (!starts_with(url, "https://"))
        url = "https://" + url;
    return {{"url", url}};
}

Args parse_message(const std::string& cmd) {
    return {{"text", cmd.substr(std::string("message ").size())}};
}

Args parse_raise_hand_block(const std::string& cmd) {
    // This flag is not lower-cased: "TRUE" does not block.
    return {{"blocked", is_truthy(trim(after_first_bar(cmd)))}};
}

Args parse_lowered_block(const std::string& cmd) {
    return {{"blocked", is_truthy(lower_ascii(trim(after_first_bar(cmd))))}};
}

Args parse_netfilter(const std::string& cmd) {
    const auto j = json_object_after_bar(cmd);
    Args a;
    a["mode"] = lower_ascii(j.value("mode", std::string("off")));
    a["whitelist"] = j.contains("whitelist") ? j["whitelist"] : Args::array();
    a["blacklist"] = j.contains("blacklist") ? j["blacklist"] : Args::array();
    return a;
}

Args parse_appfilter(const std::string& cmd) {
    const auto j = json_object_after_bar(cmd);
    Args a;
    a["mode"] = lower_ascii(j.value("mode", std::string("off")));
    a["match"] = lower_ascii(j.value("match", std::string("exe")));
    a["config"] = j;
    return a;
}

Args parse_chat_text(const std::string& cmd) { return {{"text", after_first_bar(cmd)}}; }

Args parse_area_port(const std::string& cmd) {
    return {{"port", find_port_option(cmd, true).value_or(DEFAULT_VIEW_AREA_PORT)}};
}

Args parse_webcam_port(const std::string& cmd) {
    return {{"port", find_port_option(cmd, true).value_or(1236)}};
}

Args parse_view_audio_port(const std::string& cmd) {
    return {{"port", find_port_option(cmd, false).value_or(DEFAULT_VIEW_AUDIO_PORT)}};
}

Args parse_collect_list(const std::string& cmd) {
    const auto kv = kv_pieces(cmd);
    return {{"xfer", kv_get(kv, "xfer", "")}};
}

Args parse_collect_send(const std::string& cmd) {
    const auto kv = kv_pieces(cmd);
    long long port = 0;
    try {
        port = parse_integer(kv_get(kv, "port", "0"));
    } catch (const std::exception&) {
        port = 0;
    }
    return {{"xfer", kv_get(kv, "xfer", "")},
            {"host", kv_get(kv, "host", "127.0.0.1")},
            {"port", port},
            {"file", kv_get(kv, "file", "")}};
}

Args parse_group_voice(const std::string& cmd) {
    const auto p = split_pieces(cmd);
    Args a;
    a["action"] = p.size() > 1 ? lower_ascii(trim(p[1])) : std::string();
    if (a["action"] == "start") {
        // A start it cannot take is kept as "error": the row prints the raw command first and
        // only then fails with it.
        if (p.size() < 4) {
            a["error"] = "group voice start without address and port";
            return a;
        }
        a["ip"] = trim(p[2]);
        try {
            const long long port = parse_integer(p[3]);
            if (port < 0 || port > 65535) throw std::out_of_range("port must be 0-65535");
            a["port"] = port;
        } catch (const std::exception& e) {
            a["error"] = e.what();
            return a;
        }
        a["group"] = p.size() > 4 ? trim(p[4]) : std::string();
        Args members = Args::array();
        if (p.size() > 5) {
            for (const auto& m : split(p[5], ';')) {
                const std::string t = trim(m);
                if (!t.empty()) members.push_back(t);
            }
        }
        a["members"] = members;
    }
    return a;
}

Args parse_exam_open(const std::string& cmd) {
    const auto p = split_pieces(trim(cmd));
    Args a;
    a["url"] = p.size() > 1 ? trim(p[1]) : std::string();
    std::string cls;
    for (size_t i = 2; i < p.size(); ++i) {
        if (starts_with(p[i], "class=")) {
            const std::string raw = p[i].substr(6);
            cls = percent_decode_utf8(raw).value_or(raw);
            break;
        }
    }
    a["class"] = cls;
    return a;
}

Args parse_result_show(const std::string& cmd) {
    const auto pos = cmd.find("b64=");
    return {{"b64", pos == std::string::npos ? std::string() : cmd.substr(pos + 4)}};
}

Args parse_display_name(const std::string& cmd) { return {{"name", trim(after_first_bar(cmd))}}; }

Args parse_rename_computer(const std::string& cmd) {
    const auto p = split_pieces(cmd);
    bool reboot = false;
    for (size_t i = 2; i < p.size(); ++i)
        if (lower_ascii(trim(p[i])) == "reboot=1") reboot = true;
    return {{"name", p.size() > 1 ? trim(p[1]) : std::string()}, {"reboot", reboot}};
}

Args parse_lock_screen(const std::string& cmd) {
    const LockFlag f = lock_screen_flag(cmd);
    Args a{{"lock", f.lock}};
    if (!f.parse_error.empty()) a["parse_error"] = f.parse_error;
    return a;
}

Args parse_lock_input(const std::string& cmd) { return {{"block", optional_json_flag(cmd, "block")}}; }

Args parse_media_open(const std::string& cmd) {
    const auto p = split_pieces(cmd);
    Args a;
    a["url"] = p.size() > 1 ? trim(p[1]) : std::string();
    a["pos"] = 0.0;
    a["spd"] = 1.0;
    a["vol"] = nullptr;
    for (size_t i = 2; i < p.size(); ++i) {
        const std::string t = trim(p[i]);
        for (const char* key : {"pos", "spd", "vol"}) {
            const std::string tag = std::string(key) + "=";
            if (starts_with(t, tag)) {
                if (auto v = try_number(t.substr(tag.size()))) a[key] = *v;
            }
        }
    }
    return a;
}

Args parse_seconds(const std::string& cmd) { return {{"value", parse_number(after_first_bar(cmd))}}; }

// ---------------------------------------------------------------- handlers

UiBus& bus() {
    UiBus* b = UiBus::instance();
    if (!b) throw std::runtime_error("UI bus is not ready");
    return *b;
}

// Runs `fn` with the main window on the GUI thread; the control thread does not wait.
template <typename Fn>
void on_main_window(Fn fn) {
    QObject* ctx = UiBus::instance();
    if (!ctx) ctx = QCoreApplication::instance();
    if (!ctx) throw std::runtime_error("no application object");
    QMetaObject::invokeMethod(
        ctx,
        [fn]() {
            if (ClientWindow* w = ClientWindow::instance()) fn(*w);
        },
        Qt::QueuedConnection);
}


#define NOT_IN_BUILD(fn, feature)                                             \
    void fn(const std::string& cmd, const Args&, const CommandContext&) {     \
        not_in_build(feature, cmd);                                           \
    }

NOT_IN_BUILD(na_power_off, "tắt máy")
NOT_IN_BUILD(na_restart, "khởi động lại")
NOT_IN_BUILD(na_lock_workstation, "khóa máy")
NOT_IN_BUILD(na_close_apps, "đóng ứng dụng")
NOT_IN_BUILD(na_netfilter, "lọc Internet")
NOT_IN_BUILD(na_appfilter, "lọc ứng dụng")
NOT_IN_BUILD(na_talk, "đàm thoại")
NOT_IN_BUILD(na_listen, "nghe giảng")
NOT_IN_BUILD(na_area, "xem vùng màn hình")
NOT_IN_BUILD(na_webcam, "xem webcam")
NOT_IN_BUILD(na_view_audio, "nghe âm thanh phát")
NOT_IN_BUILD(na_sample, "học sinh mẫu")
NOT_IN_BUILD(na_collect, "thu bài")
NOT_IN_BUILD(na_rename_computer, "đổi tên máy")
NOT_IN_BUILD(na_usb, "chặn USB")
NOT_IN_BUILD(na_media, "phát media")

#undef NOT_IN_BUILD

void h_skip(const std::string&, const Args&, const CommandContext&) {}

void h_open_url(const std::string&, const Args& a, const CommandContext&) {
    const std::string url = a["url"].get<std::string>();
    if (QSysInfo::kernelType() == QLatin1String("linux")) {
        std::string browser = platform::find_in_path("chromium");
        if (browser.empty()) browser = platform::find_in_path("chromium-browser");
        if (browser.empty()) {
            out("Không tìm thấy chromium/chromium-browser trên máy Linux");
            return;
        }
        platform::ProcessOptions o;
        o.args = {browser, url};
        o.in = o.out = o.err = platform::Stdio::null();
        std::string err;
        std::unique_ptr<platform::Process> child = platform::Process::start(o, &err);
        if (!child) throw std::runtime_error(err);
        // The control thread does not wait; a helper thread reaps the browser when it ends.
        std::thread([c = std::move(child)] { c->wait_for(-1); }).detach();
        return;
    }
    std::string err;
    if (!platform::open_with_default_handler(url, &err)) throw std::runtime_error(err);
}

void h_message(const std::string&, const Args& a, const CommandContext&) {
    emit bus().showNotice(QStringLiteral("Thông báo từ giáo viên"),
                          QString::fromStdString(a["text"].get<std::string>()), 0);
}

void h_raise_hand_block(const std::string&, const Args& a, const CommandContext&) {
    const bool blocked = a["blocked"].get<bool>();
    on_main_window([blocked](ClientWindow& w) { w.set_call_teacher_enabled(!blocked); });
    out(std::string("🚫 Block raise-hand = ") + py_bool(blocked));
}

void h_sendfile_block(const std::string&, const Args& a, const CommandContext&) {
    const bool blocked = a["blocked"].get<bool>();
    emit bus().setSendFileEnabled(!blocked);
    out(std::string("🚫 Sendfile blocked = ") + py_bool(blocked));
}

void h_attend(const std::string&, const Args&, const CommandContext& ctx) {
    const QString name = QString::fromStdString(load_display_name().value_or(""));
    emit bus().askAttend(name, ctx.conn);
}

void h_chat_open(const std::string&, const Args&, const CommandContext&) { emit bus().chatOpen(); }

void h_chat_msg(const std::string&, const Args& a, const CommandContext&) {
    emit bus().chatIncoming(QString::fromStdString(a["text"].get<std::string>()));
}

void h_chat_block(const std::string&, const Args& a, const CommandContext&) {
    const bool blocked = a["blocked"].get<bool>();
    on_main_window([blocked](ClientWindow& w) { w.set_chat_enabled(!blocked); });
}

void h_listen_stop(const std::string& cmd, const Args&, const CommandContext&) {
    // No listen session can exist in this build, so there is nothing to stop or hide.
    not_in_build("nghe giảng", cmd);
}

void h_show_stream(const std::string&, const Args&, const CommandContext&) { emit bus().showStream(); }
void h_hide_stream(const std::string&, const Args&, const CommandContext&) { emit bus().hideStream(); }

void h_show_window(const std::string&, const Args&, const CommandContext&) {
    on_main_window([](ClientWindow& w) { w.show_normal(); });
}

void h_hide_window(const std::string&, const Args&, const CommandContext&) {
    on_main_window([](ClientWindow& w) { w.hide(); });
}

void h_group_voice(const std::string& cmd, const Args& a, const CommandContext&) {
    out("RAW __group_voice__ CMD: " + py_quote(cmd));
    if (a.contains("error")) throw std::runtime_error(a["error"].get<std::string>());
    const std::string action = a["action"].get<std::string>();
    if (action == "start" || action == "stop") not_in_build("nhóm thoại", cmd);
    // any other action: nothing, and the toast stays as it is
}

void h_exam_open(const std::string&, const Args& a, const CommandContext& ctx) {
    emit bus().openExam(QString::fromStdString(a["url"].get<std::string>()), ctx.conn,
                        QString::fromStdString(a["class"].get<std::string>()));
}

void h_exam_ack(const std::string&, const Args&, const CommandContext&) {
    out("[exam] server ACK nhận bài.");
}

void h_result_show(const std::string&, const Args& a, const CommandContext&) {
    const std::string b64 = a["b64"].get<std::string>();
    if (b64.empty()) {
        out("[result] thiếu b64 payload");
        return;
    }
    emit bus().showResult(QString::fromStdString(b64));
}

void h_display_name(const std::string&, const Args& a, const CommandContext& ctx) {
    const std::string name = a["name"].get<std::string>();
    if (name.empty()) {
        out("rename: thiếu tên mới");
        return;
    }
    apply_display_name_and_persist(name);
    if (!ctx.conn) throw std::runtime_error("no connection");
    std::string err;
    if (!ctx.conn->write("__set_display_name_ack__|" + name + "\n", &err))
        out("ack rename (CMD) err: " + err);
    if (!ctx.conn->write("[ATTEND]" + name + "\n", &err)) out("resend attend (CMD) err: " + err);
}

void h_lock_screen(const std::string&, const Args& a, const CommandContext&) {
    if (a.contains("parse_error")) out("parse lock_screen err: " + a["parse_error"].get<std::string>());
    emit bus().lockScreen(a["lock"].get<bool>());
}

void h_lock_input(const std::string&, const Args& a, const CommandContext&) {
    const bool block = a["block"].get<bool>();
    const bool ok = set_input_blocked(block, 0);
    out(std::string("[lock_input] set ") + py_bool(block) + ", safety=0, ok=" + py_bool(ok));
}

void h_uninstall(const std::string&, const Args&, const CommandContext&) { emit bus().uninstallClient(); }

void h_media_setpos(const std::string& cmd, const Args& a, const CommandContext&) {
    using clock = std::chrono::steady_clock;
    const double now =
        std::chrono::duration<double>(clock::now().time_since_epoch()).count();
    // The player gives no position, so only the interval applies.
    if (!media_seek_limiter().accept(now, a["value"].get<double>(), std::nullopt)) return;
    not_in_build("phát media", cmd);
}

void h_unknown(const std::string& cmd, const Args&, const CommandContext&) {
    out("⚠️ Không hiểu lệnh: " + py_quote(cmd));
}

using M = MatchKind;
using F = FailurePolicy;

std::vector<CommandRow> build_table() {
    return {
        // Power, lock and the browser.
        {1, M::prefix, {"__file_download__|"}, no_args, h_skip, F::ends, ""},
        {2, M::exact, {"shutdown"}, no_args, na_power_off, F::ends, ""},
        {3, M::exact, {"restart"}, no_args, na_restart, F::ends, ""},
        {4, M::prefix, {"open "}, parse_open_url, h_open_url, F::ends, ""},
        {5, M::prefix, {"message "}, parse_message, h_message, F::ends, ""},
        {6, M::exact, {"lock"}, no_args, na_lock_workstation, F::ends, ""},
        {7, M::prefix, {"__raise_hand_block__|"}, parse_raise_hand_block, h_raise_hand_block,
         F::caught, "raise_hand_block err:"},
        {8, M::prefix, {"__sendfile_block__|"}, parse_lowered_block, h_sendfile_block, F::ends, ""},
        {9, M::exact, {"__shutdown__", "__poweroff__", "__power_off__", "shutdown"}, no_args,
         na_power_off, F::caught, ""},
        {10, M::exact, {"__restart__", "__reboot__", "restart"}, no_args, na_restart, F::caught, ""},
        // Classroom restrictions.
        {11, M::exact, {"__close_all_apps__", "__close_apps__", "close_apps"}, no_args,
         na_close_apps, F::ends, ""},
        {12, M::prefix, {"__netfilter_apply__|"}, parse_netfilter, na_netfilter, F::caught,
         "netfilter_apply err:"},
        {13, M::prefix, {"__appfilter_apply__|"}, parse_appfilter, na_appfilter, F::caught,
         "appfilter_apply err:"},
        // Messages and attendance.
        {14, M::exact, {"diem_danh"}, no_args, h_attend, F::ends, ""},
        {15, M::exact, {"__chat_open__"}, no_args, h_chat_open, F::ends, ""},
        {16, M::prefix, {"__chat_msg__|"}, parse_chat_text, h_chat_msg, F::ends, ""},
        {17, M::prefix, {"__chat_block__|"}, parse_lowered_block, h_chat_block, F::caught, ""},
        // Voice.
        {18, M::exact, {"__start_talk__"}, no_args, na_talk, F::ends, ""},
        {19, M::exact, {"__stop_talk__"}, no_args, na_talk, F::ends, ""},
        {20, M::exact, {"__start_listen__"}, no_args, na_listen, F::ends, ""},
        {21, M::exact, {"__stop_listen__"}, no_args, h_listen_stop, F::ends, ""},
        // Viewing.
        {22, M::exact, {"start_view_stream", "start_stream", "view_stream"}, no_args, h_show_stream,
         F::ends, ""},
        {23, M::exact, {"stop_stream", "hide_stream", "stop_view_stream"}, no_args, h_hide_stream,
         F::ends, ""},
        {24, M::prefix, {"start_view_area", "start_area", "view_area"}, parse_area_port, na_area,
         F::ends, ""},
        {25, M::exact, {"stop_area", "hide_area", "stop_view_area"}, no_args, na_area, F::ends, ""},
        {26, M::prefix, {"start_view_webcam", "start_webcam", "view_webcam"}, parse_webcam_port,
         na_webcam, F::caught, "❌ Lỗi mở webcam viewer: "},
        {27, M::exact, {"stop_webcam", "hide_webcam", "stop_view_webcam"}, no_args, na_webcam,
         F::caught, ""},
        {28, M::prefix, {"start_view_audio"}, parse_view_audio_port, na_view_audio, F::ends, ""},
        {29, M::exact, {"stop_audio"}, no_args, na_view_audio, F::ends, ""},
        {30, M::exact, {"__start_sample_student__"}, no_args, na_sample, F::ends, ""},
        {31, M::exact, {"__stop_sample_student__"}, no_args, na_sample, F::ends, ""},
        {32, M::exact, {"__start_view_sample__"}, no_args, na_sample, F::ends, ""},
        {33, M::exact, {"__stop_view_sample__"}, no_args, na_sample, F::ends, ""},
        {34, M::exact, {"__show_remote_window__"}, no_args, h_show_window, F::ends, ""},
        {35, M::exact, {"__hide_remote_window__"}, no_args, h_hide_window, F::ends, ""},
        // File collection.
        {36, M::prefix, {"__collect_list__"}, parse_collect_list, na_collect, F::caught, ""},
        {37, M::prefix, {"__collect_send__"}, parse_collect_send, na_collect, F::caught, ""},
        // Group voice.
        {38, M::prefix, {"__group_voice__|"}, parse_group_voice, h_group_voice, F::ends, ""},
        // Exams.
        {39, M::prefix, {"__exam_open__|"}, parse_exam_open, h_exam_open, F::ends, ""},
        {40, M::prefix, {"__exam_submit_ack__"}, no_args, h_exam_ack, F::ends, ""},
        {41, M::prefix, {"__exam_result_show__|"}, parse_result_show, h_result_show, F::ends, ""},
        // Identity, computer name and restrictions on input.
        {42, M::prefix, {"__set_display_name__|", "_set_display_name_|"}, parse_display_name,
         h_display_name, F::caught, ""},
        {43, M::prefix, {"__rename_computer__|"}, parse_rename_computer, na_rename_computer,
         F::caught, "[rename] handler err:"},
        {44, M::prefix, {"lock_screen", "unlock_screen"}, parse_lock_screen, h_lock_screen,
         F::caught, "parse lock_screen err:"},
        {45, M::prefix, {"lock_input"}, parse_lock_input, h_lock_input, F::caught,
         "lock_input handler err:"},
        {46, M::prefix, {"usb_block"}, parse_lock_input, na_usb, F::caught, "usb_block handler err:"},
        {47, M::exact, {"UNINSTALL_CLIENT"}, no_args, h_uninstall, F::ends, ""},
        // Media.
        {48, M::prefix, {"__media_open__|"}, parse_media_open, na_media, F::caught,
         "❌ Lỗi mở media: "},
        {49, M::exact, {"__media_stop__"}, no_args, na_media, F::caught, "❌ Lỗi dừng media: "},
        {50, M::exact, {"__media_pause__"}, no_args, na_media, F::ends, ""},
        {51, M::exact, {"__media_resume__"}, no_args, na_media, F::ends, ""},
        {52, M::exact, {"__media_toggle__"}, no_args, na_media, F::ends, ""},
        {53, M::prefix, {"__media_seek__|"}, parse_seconds, na_media, F::caught, "seek err:"},
        {54, M::prefix, {"__media_setpos__|"}, parse_seconds, h_media_setpos, F::caught,
         "setpos err:"},
        {55, M::prefix, {"__media_volume__|"}, parse_seconds, na_media, F::caught, "vol err:"},
        {56, M::prefix, {"__media_speed__|"}, parse_seconds, na_media, F::caught, "speed err:"},
        {57, M::any, {}, no_args, h_unknown, F::ends, ""},
    };
}

bool row_matches(const CommandRow& row, const std::string& cmd) {
    switch (row.match) {
    case MatchKind::any:
        return true;
    case MatchKind::exact:
        for (const auto& t : row.texts)
            if (cmd == t) return true;
        return false;
    case MatchKind::prefix:
        for (const auto& t : row.texts)
            if (starts_with(cmd, t)) return true;
        return false;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- public helpers

std::string py_quote(const std::string& s) {
    const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = dq ? '"' : '\'';
    std::string r(1, q);
    for (unsigned char c : s) {
        if (c == '\\') r += "\\\\";
        else if (c == static_cast<unsigned char>(q)) r += std::string("\\") + q;
        else if (c == '\n') r += "\\n";
        else if (c == '\r') r += "\\r";
        else if (c == '\t') r += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            r += "\\x";
            r += hex[c >> 4];
            r += hex[c & 15];
        } else r += static_cast<char>(c);
    }
    r += q;
    return r;
}

const char* py_bool(bool b) { return b ? "True" : "False"; }

void not_in_build(const std::string& feature, const std::string& request) {
    out("⏭️ Chức năng chưa có trong bản này (" + feature + "), bỏ qua: " + py_quote(request));
}

std::string after_first_bar(const std::string& cmd) {
    const auto bar = cmd.find('|');
    return bar == std::string::npos ? std::string() : cmd.substr(bar + 1);
}

std::vector<std::string> split_pieces(const std::string& cmd, char sep) { return split(cmd, sep); }

std::optional<int> find_port_option(const std::string& cmd, bool loose) {
    static const std::regex loose_re(R"(PORT[ \t]*[:=|][ \t]*([0-9]+))", std::regex::icase);
    static const std::regex strict_re(R"(PORT[ \t]*=[ \t]*([0-9]+))");
    std::smatch m;
    if (!std::regex_search(cmd, m, loose ? loose_re : strict_re)) return std::nullopt;
    const std::string digits = m[1].str();
    if (digits.size() > 9) return std::nullopt;  // no port; keeps the number in range
    return std::atoi(digits.c_str());
}

LockFlag lock_screen_flag(const std::string& cmd) {
    LockFlag f;
    if (starts_with(cmd, "unlock_screen")) {
        f.lock = false;
        return f;
    }
    if (cmd.find('|') != std::string::npos) {
        const std::string payload = after_first_bar(cmd);
        if (trim(payload).empty()) return f;
        try {
            const auto j = nlohmann::json::parse(payload);
            if (!j.is_object()) throw std::runtime_error("JSON payload is not an object");
            auto it = j.find("lock");
            f.lock = it == j.end() ? true : json_truth(*it);
        } catch (const std::exception& e) {
            f.lock = true;  // an unreadable request errs on the side of locking
            f.parse_error = e.what();
        }
        return f;
    }
    const auto blank = cmd.find(' ');
    if (blank != std::string::npos) {
        const auto words = trim(cmd.substr(blank + 1));
        const auto end = words.find_first_of(" \t");
        f.lock = is_truthy(lower_ascii(words.substr(0, end)));
    }
    return f;
}

std::optional<std::string> percent_decode_utf8(const std::string& s) {
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            r += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            r += s[i];  // a malformed escape stays as it is
        }
    }
    if (!utf8_valid(r)) return std::nullopt;
    return r;
}

bool SeekLimiter::accept(double now_sec, double target_sec, std::optional<double> player_pos_sec) {
    if (last_accepted_ && now_sec - *last_accepted_ < MIN_SEEK_INTERVAL_SEC) return false;
    if (player_pos_sec && std::fabs(target_sec - *player_pos_sec) < SYNC_LEEWAY_SEC) return false;
    last_accepted_ = now_sec;
    return true;
}

SeekLimiter& media_seek_limiter() {
    static SeekLimiter limiter;
    return limiter;
}

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> rows = build_table();
    return rows;
}

const CommandRow& match_row(const std::string& cmd) {
    for (const auto& row : command_table())
        if (row_matches(row, cmd)) return row;
    return command_table().back();
}

ParsedCommand parse_command(const std::string& cmd) {
    const CommandRow& row = match_row(cmd);
    return {&row, row.parse(cmd)};
}

void dispatch(const std::string& cmd, const ConnectionPtr& conn) {
    const CommandRow& row = match_row(cmd);
    try {
        const Args args = row.parse(cmd);
        row.handle(cmd, args, CommandContext{conn});
    } catch (const std::exception& e) {
        if (row.failure == FailurePolicy::ends) throw;
        if (!row.failure_message.empty()) {
            const std::string& m = row.failure_message;
            out(m + (m.back() == ' ' ? "" : " ") + e.what());
        }
    }
}

}  // namespace noru::app
