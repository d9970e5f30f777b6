#pragma once
// Delivery of the result record: one line on the control connection the exam was opened on,
// else the direct upload to the console's port 19090.

#include <cstdint>
#include <functional>
#include <string>

#include "core/connection.h"
#include "core/paths.h"
#include "core/py_json.h"

namespace noru {
class ConnectionRegistry;
}

namespace noru::exam {

struct SubmitSettings {
    uint16_t port = EXAM_SUBMIT_PORT;
    // Connecting, every write and the reply wait of the direct upload.
    int timeout_ms = 10000;
    // Empty: SERVER_IP, read from `connections` when the upload starts (the console may have
    // changed since the exam opened); with neither, there is no console to upload to.
    std::string server_ip;
    const ConnectionRegistry* connections = nullptr;
    // Empty: the computer's network name.
    std::string computer;
    // How the student learns the direct upload's outcome; empty: the platform's message box.
    std::function<void(const std::string& title, const std::string& text, bool ok)> notify;
};

struct SubmitOutcome {
    bool ok = false;
    // The text the student was shown (direct upload), or the error of a failed line.
    std::string message;
};

inline constexpr const char* kSubmitOk = "Đã nộp bài thành công!";
inline constexpr const char* kSubmitFailed = "Lỗi nộp bài: ";

// The record as the console reads it: UTF-8, non-ASCII as it is, ", " and ": ".
std::string serialise_record(const ordered_json& record);
// "[CMD]__exam_submit__|b64=" + standard Base64 of the serialised record + LF.
std::string exam_submit_line(const ordered_json& record);
// {"filename": .., "size": .., "student": {"computer": ..}} then two LF.
std::string exam_upload_header(const std::string& filename, uint64_t size,
                               const std::string& computer);

// submit_exam_to_teacher: the direct upload, telling the student the outcome.
SubmitOutcome submit_exam_to_teacher(const ordered_json& record,
                                     const std::string& suggested_filename,
                                     const SubmitSettings& settings = {});

// The submission callback: fills in the class name, writes the line whole on `sock` (under
// its write lock, so thumbnails never cut into it) and falls back to the direct upload when
// that fails. Blocks its caller for the upload's waits.
SubmitOutcome submit_exam_record(ordered_json record, const std::string& class_name,
                                 const ConnectionPtr& sock, const SubmitSettings& settings = {});

// submit_exam_record, run on a thread of its own when called on the GUI thread, which keeps
// handling its events meanwhile (a nested event loop until the outcome is there).
SubmitOutcome submit_off_the_gui_thread(ordered_json record, const std::string& class_name,
                                        const ConnectionPtr& sock,
                                        const SubmitSettings& settings = {});

// The dialog's submission callback bound to the connection and class name the exam opened
// with (submit_off_the_gui_thread): true when the record left the agent.
using SubmitCallback = std::function<bool(const ordered_json& record)>;
SubmitCallback bind_submit_callback(ConnectionPtr sock, std::string class_name,
                                    SubmitSettings settings = {});

}  // namespace noru::exam
