// The whole agent against the console simulator: the teacher's result page sent on the
// control line is written and handed to the desktop (a stand-in xdg-open on the search path
// records the call instead of opening a browser).
#include <chrono>
#include <string>

#include <QByteArray>

#include <gtest/gtest.h>

#include "console_sim/line_process.h"
#include "console_sim/sim_console.h"
#include "core/py_json.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "support/standin.h"
#include "support/test_util.h"

namespace noru {
namespace {

using namespace std::chrono_literals;

TEST(ExamAgent, TeachersPageWithSpacesForPlusOpensThroughTheDesktop) {
    test::StandIns standins({"xdg-open"});
    REQUIRE_STANDINS(standins);
    test::SimConsole sim;
    ASSERT_TRUE(sim.ok()) << sim.proc.dump();
    test::TempDir home;
    const std::string tmp = home.file("tmp");
    platform::make_dirs(tmp);
    platform::make_dirs(home.file(".config/NORU"));
    const ordered_json profile = {
        {"preferred_server", {{"ip", "127.0.0.1"}, {"port", sim.control}}},
        {"display_name", "Nguyễn An"}};
    test::write_file(home.file(".config/NORU/client_profile.json"), json_indented(profile));
    test::LineProcess agent({test::bin_dir() + "/Norudesk"},
                            {{"HOME", home.path()},
                             {"XDG_CONFIG_HOME", home.file(".config")},
                             {"XDG_DATA_HOME", home.file(".local/share")},
                             {"TMPDIR", tmp},
                             {"USERNAME", "hs_test"},
                             {"NORU_NO_MODAL_BOXES", "1"},
                             {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(agent.started()) << agent.start_error();
    ASSERT_TRUE(sim.wait("PORTS 1 ", 30s)) << sim.proc.dump() << agent.dump();

    const std::string html =
        "<html><body><h2>Điểm 8/10</h2>" + std::string(30, '?') + "</body></html>";
    const std::string payload = json_compact({{"title", "Kết quả 10A1"}, {"html", html}}, false);
    std::string b64 = QByteArray::fromStdString(payload).toBase64().toStdString();
    ASSERT_NE(b64.find('+'), std::string::npos);
    ASSERT_NE(b64[0], '+');
    for (auto& c : b64)
        if (c == '+') c = ' ';
    sim.directive("cmd __exam_result_show__|b64=" + b64);

    const std::string prefix = "[result] opened: ";
    auto opened = agent.wait_prefix(prefix, 20s);
    ASSERT_TRUE(opened) << agent.dump();
    const std::string tail = " (Kết quả 10A1)";
    ASSERT_EQ(opened->substr(opened->size() - tail.size()), tail) << *opened;
    const std::string path =
        opened->substr(prefix.size(), opened->size() - prefix.size() - tail.size());
    EXPECT_EQ(path.rfind(tmp + "/exam_result_", 0), 0u) << path;
    EXPECT_EQ(test::read_file(path), html);
    EXPECT_TRUE(standins.ran_once("xdg-open", {path}));
}

}  // namespace
}  // namespace noru
