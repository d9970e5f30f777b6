#pragma once
// Files from the student to the teacher: the student's own send to the console's port 19091
// (STUDENT_SEND_FILE_PORT), and the files of the transfer folder that the teacher lists and
// collects.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/paths.h"

namespace noru::transfers {
class Cancel;
}

namespace noru::file_upload {

// How the send tells the student what happens (the bus's info, showProgress and
// closeProgress in the agent).
struct UploadUi {
    std::function<void(const std::string& title, const std::string& text)> info;
    std::function<void(const std::string& key, const std::string& title, const std::string& text)>
        show_progress;
    std::function<void(const std::string& key)> close_progress;
};

struct SendSettings {
    uint16_t port = STUDENT_SEND_FILE_PORT;
    // Applies to connecting, to every send and to the wait for the reply.
    int timeout_ms = 20000;
};

// {"filename": .., "size": .., "student": {"name": .., "computer": ..}} with ", " and ": ",
// non-ASCII as UTF-8, then two LF.
std::string send_header(const std::string& filename, uint64_t size, const std::string& student,
                        const std::string& computer);
// {"name": .., "size": ..} with ", " and ": ", ASCII only (\u escapes), then two LF.
std::string collect_header(const std::string& name, uint64_t size);

// The name the send header carries for the student: the stored display name, else the OS
// user name.
std::string student_name();

// _upload_file_to_teacher: sends the file to teacher_ip and tells the student the outcome
// through `ui`. Runs on the calling thread (a transfer thread in the agent).
void upload_file_to_teacher(const std::string& path, const std::string& teacher_ip,
                            const UploadUi& ui, const SendSettings& settings = {},
                            transfers::Cancel* cancel = nullptr);

// _list_transfer_files: the regular files directly in `folder` (created when missing), in
// the order of the listing; any error gives an empty list.
std::vector<std::string> list_transfer_files(const std::string& folder);
// "__collect_list_resp__|xfer=" + xfer + "|files=" + the ASCII-only JSON array + LF.
std::string collect_list_line(const std::string& xfer, const std::vector<std::string>& files);

struct CollectRequest {
    std::string xfer;
    std::string host = "127.0.0.1";
    long long port = 0;
    std::string file;
};

struct CollectSettings {
    std::string folder;  // empty: TRANSFER_DIR
    int connect_timeout_ms = 20000;
    // Longest wait for the console to take more of the file.
    int send_timeout_ms = 20000;
};

// The file a collect request names: the base name of `file` inside `folder`; a name with
// folder parts or a parent reference never leads out of it. Empty when nothing is left of
// the name ("", ".", "..").
std::string collect_source(const std::string& folder, const std::string& file);
// _upload_collect: pushes the file to host:port; the error text, empty on success.
std::string upload_collect(const CollectRequest& request, const CollectSettings& settings = {},
                           transfers::Cancel* cancel = nullptr);
// "__collect_done__|xfer=" + xfer + "|ok=" + 1/0 + "|err=" + the error with "|" as "/", cut
// to 300 characters, + LF.
std::string collect_done_line(const std::string& xfer, const std::string& error);
// Runs the collect upload on a transfer thread and reports on `conn` (the connection that
// carried the request).
void start_collect(const CollectRequest& request, ConnectionPtr conn,
                   const CollectSettings& settings = {});

}  // namespace noru::file_upload
