// Ending processes by image name. The processes are copies of the helper program under names
// of this run's own, so that no other test's (or anybody's) processes are touched.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace pf = noru::platform;
using noru::test::child_path;
using noru::test::helper_copy;

namespace {

// A name no other process has. `fits` keeps it within the 15 bytes that Linux keeps of a
// command name; the other kind is longer, so that there only its start is in the table.
std::string sweep_name(bool fits) {
    static int n = 0;
    if (fits) return "sw" + std::to_string(pf::current_pid()) + "_" + std::to_string(n++);
    return noru::test::unique_name("noru_sweep_");
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::unique_ptr<pf::Process> start_sleeping(const std::string& path) {
    pf::ProcessOptions o;
    o.args = {path, "sleep", "60000"};
    o.in = o.out = o.err = pf::Stdio::null();
    std::string err;
    auto p = pf::Process::start(o, &err);
    EXPECT_TRUE(p) << path << ": " << err;
    return p;
}

// Stops what a test started, whatever happened to it.
struct Reaper {
    std::vector<std::unique_ptr<pf::Process>> procs;
    pf::Process* add(std::unique_ptr<pf::Process> p) {
        procs.push_back(std::move(p));
        return procs.back().get();
    }
    ~Reaper() {
        for (auto& p : procs)
            if (p) p->terminate_then_kill(2000);
    }
};

}  // namespace

TEST(ImageName, MatchesWithoutCaseAndWithOrWithoutExe) {
    struct Case {
        const char* image;
        const char* wanted;
        bool match;
    };
    const Case cases[] = {
        {"ffplay", "ffplay", true},
        {"ffplay.exe", "ffplay", true},
        {"ffplay", "ffplay.exe", true},
        {"FFplay.EXE", "ffplay", true},
        {"ffmpeg.exe", "FFMPEG.Exe", true},
        // One ".exe" is dropped from each side, no more.
        {"ffplay.exe.exe", "ffplay.EXE.exe", true},
        {"ffplay.exe.exe", "ffplay.exe", false},
        {"ffplay.exe.exe", "ffplay", false},
        {"ffplay", "ffpla", false},
        {"ffplayer", "ffplay", false},
        {"ffplayexe", "ffplay", false},
        {"ffplay.ex", "ffplay", false},
        {"ffplay.com", "ffplay", false},
        {"Tệp.exe", "tệp", true},
        {"TỆP", "tệp", false},  // case is folded for ASCII letters only
        {"ffplay", "", false},
        {"", "", false},
        {".exe", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " / " + c.wanted);
        EXPECT_EQ(c.match, pf::image_name_matches(c.image, c.wanted));
    }
}

// Every copy under one of the names ends; a program whose name only starts the same stays.
TEST(ProcessSweep, EndsEveryProcessOfTheNamesAndNoOther) {
    struct Case {
        const char* what;
        bool fits;
        std::vector<std::string> (*names)(const std::string& name);
    };
    const Case cases[] = {
        {"as named", true, [](const std::string& n) { return std::vector<std::string>{n}; }},
        {"long name", false, [](const std::string& n) { return std::vector<std::string>{n}; }},
        {"upper case with .EXE", false,
         [](const std::string& n) { return std::vector<std::string>{upper(n) + ".EXE"}; }},
        {"among other names", true,
         [](const std::string& n) {
             return std::vector<std::string>{"no_such_" + n, n + ".exe", "no_such_either"};
         }},
        {"named twice", false,
         [](const std::string& n) {
             return std::vector<std::string>{n, upper(n)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        noru::test::TempDir dir;
        const std::string name = sweep_name(c.fits);
        const std::string target = helper_copy(child_path(), dir.path(), name);
        const std::string other = helper_copy(child_path(), dir.path(), name + "x");
        Reaper r;
        pf::Process* a = r.add(start_sleeping(target));
        pf::Process* b = r.add(start_sleeping(target));
        pf::Process* keep = r.add(start_sleeping(other));
        ASSERT_TRUE(a && b && keep);

        EXPECT_EQ(2, pf::end_processes_by_image_name(c.names(name), 5000));
        EXPECT_TRUE(a->wait_for(10000));
        EXPECT_TRUE(b->wait_for(10000));
        EXPECT_TRUE(keep->running());
        EXPECT_TRUE(pf::process_alive(keep->pid()));
    }
}

TEST(ProcessSweep, NamesThatMatchNothingEndNothing) {
    noru::test::TempDir dir;
    const std::string name = sweep_name(false);
    Reaper r;
    pf::Process* p = r.add(start_sleeping(helper_copy(child_path(), dir.path(), name)));
    ASSERT_TRUE(p);
    const std::vector<std::vector<std::string>> lists = {
        {}, {""}, {".exe"}, {name.substr(0, name.size() - 1)}, {name + "_"}};
    for (const auto& names : lists) {
        SCOPED_TRACE(names.empty() ? "<none>" : names[0]);
        EXPECT_EQ(0, pf::end_processes_by_image_name(names, 100));
    }
    EXPECT_TRUE(p->running());
}

// A program that sweeps its own name ends the other copy and lives on to report it.
TEST(ProcessSweep, NeverEndsTheCallingProcess) {
    noru::test::TempDir dir;
    const std::string name = sweep_name(false);
    const std::string path = helper_copy(child_path(), dir.path(), name);
    Reaper r;
    pf::Process* sleeper = r.add(start_sleeping(path));
    ASSERT_TRUE(sleeper);

    pf::ProcessOptions o;
    o.args = {path, "sweep", "3000", name};
    o.in = pf::Stdio::null();
    o.out = pf::Stdio::pipe();
    auto sweeper = pf::Process::start(o);
    ASSERT_TRUE(sweeper);
    EXPECT_EQ("1\n", noru::test::no_cr(sweeper->read_all_stdout()));
    int code = -1;
    ASSERT_TRUE(sweeper->wait_for(10000, &code));
    EXPECT_EQ(0, code);
    EXPECT_TRUE(sleeper->wait_for(10000));
}
