// The names a transfer takes from the console: a download offer of any bytes (cut as the
// control loop cuts it) always yields a plain, numberable name, and a collect request's file
// name always stays directly inside the transfer folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/stream_cut.h"
#include "core/text.h"
#include "messages/file_upload.h"
#include "messages/receive_files.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace {

const std::string kFolder = "/t/NORU/transfer_files";

void check_offer_name(const noru::receive_files::DownloadRequest& o) {
    using namespace noru::receive_files;
    const std::string name = clean_file_name(requested_name(o.suggested_name, o.url));
    if (name.empty() || noru::trim(name) != name) std::abort();
    if (name.find_first_of("\\/:*?\"<>|") != std::string::npos) std::abort();
    const std::string fitted = noru::platform::fit_file_name(name);
    if (fitted.empty()) std::abort();
    // The unique-name step always finds a usable name at the first number.
    if (!noru::platform::plain_file_name_ok(numbered_name(fitted, 1))) std::abort();
    if (!noru::platform::plain_file_name_ok(numbered_name(fitted, 1) + ".part")) std::abort();
    // A report is one line whatever the offer held.
    const std::string line = report_line({false, o.xfer, name, "", o.url});
    if (line.empty() || line.find('\n') != line.size() - 1) std::abort();
}

void check_collect_name(const std::string& file) {
    const std::string src = noru::file_upload::collect_source(kFolder, file);
    if (src.empty()) return;
    if (src.compare(0, kFolder.size() + 1, kFolder + "/") != 0) std::abort();
    const std::string base = src.substr(kFolder.size() + 1);
    if (base.empty() || base == "." || base == ".." ||
        base.find_first_of("/\\") != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The offers as the control loop finds them: the download row's own scan and parse.
    noru::CutRules rules;
    rules.anywhere.push_back(
        {"file_download", noru::receive_files::kOfferMarker, noru::receive_files::is_offer});
    for (const noru::FoundCommand& f : noru::cut_read(bytes, rules).found)
        check_offer_name(noru::receive_files::parse_offer(f.text));
    check_collect_name(bytes);
    // Any error text keeps the collect report on one line (the id comes from one command line).
    const std::string line = noru::file_upload::collect_done_line("7", bytes);
    if (line.find('\n') != line.size() - 1) std::abort();
    return 0;
}
