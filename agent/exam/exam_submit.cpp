#include "exam/exam_submit.h"

#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include "core/connection_registry.h"
#include "core/gui_thread.h"
#include "core/log.h"
#include "platform/desktop.h"
#include "platform/net.h"
#include "platform/system_info.h"
#include "platform/os_names.h"

namespace noru::exam {

std::string serialise_record(const ordered_json& record) {
    return json_compact(record, false);
}

std::string exam_submit_line(const ordered_json& record) {
    const std::string payload = serialise_record(record);
    const QByteArray b64 =
        QByteArray::fromRawData(payload.data(), static_cast<int>(payload.size())).toBase64();
    std::string line = "[CMD]__exam_submit__|b64=";
    line.reserve(line.size() + static_cast<size_t>(b64.size()) + 1);
    line.append(b64.constData(), static_cast<size_t>(b64.size()));
    line += '\n';
    return line;
}

std::string exam_upload_header(const std::string& filename, uint64_t size,
                               const std::string& computer) {
    ordered_json h;
    h["filename"] = filename;
    h["size"] = size;
    h["student"] = {{"computer", computer}};
    return json_compact(h, false) + "\n\n";
}

namespace {

void tell(const SubmitSettings& s, const std::string& text, bool ok) {
    if (s.notify) {
        s.notify("Bài thi", text, ok);
        return;
    }
    // The box exists on Windows only: elsewhere (xmessage) it held the exam dialog until it
    // was clicked, and showed the Vietnamese text garbled.
    if (!platform::native_message_boxes()) {
        out("[exam] Bài thi: " + text);
        return;
    }
    platform::message_box("Bài thi", text,
                          ok ? platform::MessageKind::info : platform::MessageKind::error);
}

}  // namespace

SubmitOutcome submit_exam_to_teacher(const ordered_json& record,
                                     const std::string& suggested_filename,
                                     const SubmitSettings& settings) {
    std::string err;
    auto fail = [&](const std::string& why) {
        SubmitOutcome o{false, kSubmitFailed + why};
        tell(settings, o.message, false);
        return o;
    };
    std::string payload;
    try {
        payload = serialise_record(record);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const std::string computer =
        settings.computer.empty() ? platform::computer_name() : settings.computer;
    const std::string header = exam_upload_header(suggested_filename, payload.size(), computer);
    std::string ip = settings.server_ip;
    if (ip.empty() && settings.connections) ip = settings.connections->server_ip();
    if (ip.empty()) return fail("Chưa kết nối máy chủ");
    auto sock = platform::TcpSocket::connect(ip, settings.port, settings.timeout_ms, &err);
    if (!sock.valid()) return fail(err);
    sock.set_send_timeout(settings.timeout_ms);
    sock.set_recv_timeout(settings.timeout_ms);
    if (!sock.send_all(header, &err) || !sock.send_all(payload, &err)) return fail(err);
    // The reply's content does not matter, nor whether one comes in time.
    char reply[16];
    sock.recv_some(reply, sizeof reply);
    sock.close();
    SubmitOutcome o{true, kSubmitOk};
    tell(settings, o.message, true);
    return o;
}

SubmitOutcome submit_exam_record(ordered_json record, const std::string& class_name,
                                 const ConnectionPtr& sock, const SubmitSettings& settings) {
    std::string err;
    try {
        if (!class_name.empty()) {
            if (!record.is_object()) record = ordered_json::object();
            auto& meta = record["meta"];
            if (!meta.is_object()) meta = ordered_json::object();
            auto it = meta.find("class_name");
            if (it == meta.end() || it->is_null() ||
                (it->is_string() && it->get<std::string>().empty()))
                meta["class_name"] = class_name;
        }
        const std::string line = exam_submit_line(record);
        if (!sock) {
            err = "Chưa kết nối máy chủ";
        } else if (sock->write(line, &err)) {
            return {true, {}};
        }
    } catch (const std::exception& e) {
        err = e.what();
    }
    out("[exam] submit via socket err, trying TCP submit: " + err);
    try {
        return submit_exam_to_teacher(record, "exam_submission.json", settings);
    } catch (const std::exception& e) {
        out(std::string("[exam] fallback TCP submit err: ") + e.what());
        return {false, e.what()};
    }
}

SubmitOutcome submit_off_the_gui_thread(ordered_json record, const std::string& class_name,
                                        const ConnectionPtr& sock, const SubmitSettings& settings) {
    if (!on_gui_thread()) return submit_exam_record(std::move(record), class_name, sock, settings);
    // The line, the fallback upload (up to its 10 s waits) and its message box run on a thread
    // of their own; the GUI thread goes on with its events (the exam timer, the windows) until
    // the outcome is there.
    struct Shared {
        std::mutex m;
        SubmitOutcome outcome;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, record = std::move(record), class_name, sock, settings]() mutable {
        SubmitOutcome o;
        try {
            o = submit_exam_record(std::move(record), class_name, sock, settings);
        } catch (const std::exception& e) {
            o = {false, e.what()};
        }
        std::lock_guard<std::mutex> lk(shared->m);
        shared->outcome = std::move(o);
        shared->done = true;
    });
    // The loop looks for the outcome every 10 ms: nothing of the worker crosses into Qt.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        std::lock_guard<std::mutex> lk(shared->m);
        if (shared->done) loop.quit();
    });
    poll.start(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(shared->m);
            if (shared->done) break;
        }
        loop.exec();
    }
    poll.stop();
    // Every wait of the submission is limited, so the join is near.
    worker.join();
    std::lock_guard<std::mutex> lk(shared->m);
    return shared->outcome;
}

SubmitCallback bind_submit_callback(ConnectionPtr sock, std::string class_name,
                                    SubmitSettings settings) {
    return [sock = std::move(sock), class_name = std::move(class_name),
            settings = std::move(settings)](const ordered_json& record) {
        return submit_off_the_gui_thread(record, class_name, sock, settings).ok;
    };
}

}  // namespace noru::exam
