#include "platform/process.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process_table.h"
#include "platform/system_info.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;
using noru::test::child_options;
using noru::test::no_cr;

namespace {

struct Captured {
    std::string out, err;
    int code = -1000;
};

// Runs to its end with both streams piped (small outputs: read one after the other).
Captured run(pf::ProcessOptions o) {
    Captured c;
    o.out = pf::Stdio::pipe();
    if (!o.err_to_out) o.err = pf::Stdio::pipe();
    std::string err;
    auto p = pf::Process::start(o, &err);
    if (!p) {
        ADD_FAILURE() << "start failed: " << err;
        return c;
    }
    c.out = no_cr(p->read_all_stdout());
    if (!o.err_to_out) c.err = no_cr(p->read_all_stderr());
    if (!p->wait_for(20000, &c.code)) ADD_FAILURE() << "child did not end";
    return c;
}

}  // namespace

TEST(Process, CapturesOutputErrorAndExitCode) {
    struct Case {
        const char* what;
        std::vector<std::string> ops;
        bool err_to_out;
        std::string out, err;
        int code;
    };
    const Case cases[] = {
        {"stdout", {"out", "hello", "exit", "0"}, false, "hello", "", 0},
        {"stderr and a code", {"err", "oops", "exit", "3"}, false, "", "oops", 3},
        {"both, kept apart", {"out", "a", "err", "b", "out", "c"}, false, "ac", "b", 0},
        {"stderr into stdout",
         {"out", "a", "err", "b", "out", "c", "exit", "7"},
         true,
         "abc",
         "",
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = child_options(c.ops);
        o.err_to_out = c.err_to_out;
        Captured got = run(o);
        EXPECT_EQ(c.out, got.out);
        EXPECT_EQ(c.err, got.err);
        EXPECT_EQ(c.code, got.code);
    }
}

// Arguments reach the child one for one: no shell splits or expands them.
TEST(Process, ArgumentsArriveUnchanged) {
    const std::vector<std::string> args = {
        "two words", "", "quote\"inside", "trailing\\", "back\\\\\"slash", "$HOME;|&*", "-x"};
    std::vector<std::string> ops = {"argv"};
    ops.insert(ops.end(), args.begin(), args.end());
    Captured got = run(child_options(ops));
    std::string want;
    for (const auto& a : args) want += a + "\n";
    EXPECT_EQ(want, got.out);
    EXPECT_EQ(0, got.code);
}

TEST(Process, ExtraEnvironmentAndWorkingFolder) {
    noru::test::TempDir dir;
    const std::string name = noru::test::unique_name("NORU_T_ENV_");
    const std::string value = "Tiếng Việt ✓ = x";
    ASSERT_TRUE(pf::env_set(name + "_PARENT", "from parent"));

    auto o = child_options({"env", name, "env", name + "_PARENT", "cwd"});
    o.extra_env = {{name, value}};
    o.working_dir = dir.path();
    Captured got = run(o);
    const auto nl1 = got.out.find('\n');
    const auto nl2 = got.out.find('\n', nl1 + 1);
    ASSERT_NE(std::string::npos, nl2) << got.out;
    EXPECT_EQ(value, got.out.substr(0, nl1));
    EXPECT_EQ("from parent", got.out.substr(nl1 + 1, nl2 - nl1 - 1));
    const std::string cwd = got.out.substr(nl2 + 1, got.out.size() - nl2 - 2);
    EXPECT_TRUE(fs::equivalent(fs::u8path(cwd), fs::u8path(dir.path()))) << cwd;

    // An extra entry replaces the inherited one of the same name.
    auto o2 = child_options({"env", name + "_PARENT"});
    o2.extra_env = {{name + "_PARENT", "replaced"}};
    EXPECT_EQ("replaced\n", run(o2).out);
}

TEST(Process, StartFailuresAreReported) {
    noru::test::TempDir dir;
    struct Case {
        const char* what;
        pf::ProcessOptions opts;
    };
    pf::ProcessOptions missing;
    missing.args = {"noru_no_such_program_here"};
    pf::ProcessOptions missing_path;
    missing_path.args = {dir.file("nothing_here")};
    pf::ProcessOptions empty;
    auto bad_dir = child_options({"exit", "0"});
    bad_dir.working_dir = dir.file("no_such_folder");
    auto bad_input = child_options({"cat"});
    bad_input.in = pf::Stdio::file(dir.file("no_such_input"));
    auto bad_output = child_options({"out", "x"});
    bad_output.out = pf::Stdio::file(dir.file("no_such_folder/out.txt"));
    const Case cases[] = {{"program not on the search path", missing},
                          {"no such file", missing_path},
                          {"no arguments", empty},
                          {"working folder missing", bad_dir},
                          {"input file missing", bad_input},
                          {"output folder missing", bad_output}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(nullptr, pf::Process::start(c.opts, &err));
        EXPECT_FALSE(err.empty());
    }
}

TEST(Process, StdinPipeEchoes) {
    auto o = child_options({"cat"});
    o.in = pf::Stdio::pipe();
    o.out = pf::Stdio::pipe();
    auto p = pf::Process::start(o);
    ASSERT_TRUE(p);
    const std::string big(200000, 'z');  // more than a pipe buffer holds
    std::thread writer([&] {
        EXPECT_TRUE(p->write_stdin("ping\n"));
        EXPECT_TRUE(p->write_stdin(big));
        p->close_stdin();
    });
    std::string out = no_cr(p->read_all_stdout());
    writer.join();
    EXPECT_EQ("ping\n" + big, out);
    int code = -1;
    ASSERT_TRUE(p->wait_for(10000, &code));
    EXPECT_EQ(0, code);
}

// Writing to a child that has gone must fail, not end the writer.
TEST(Process, WriteToAnEndedChildFails) {
    auto o = child_options({"exit", "0"});
    o.in = pf::Stdio::pipe();
    auto p = pf::Process::start(o);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->wait_for(10000));
    const std::string block(1 << 20, 'q');
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) ok = p->write_stdin(block);
    EXPECT_FALSE(ok);
}

TEST(Process, FileAndAppendRedirection) {
    noru::test::TempDir dir;
    const std::string path = dir.file("out.txt");
    auto to = [&](pf::Stdio s, const std::string& text) {
        auto o = child_options({"out", text, "err", "+" + text});
        o.out = s;
        o.err = pf::Stdio::append_file(dir.file("err.txt"));
        auto p = pf::Process::start(o);
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->wait_for(10000));
    };
    to(pf::Stdio::file(path), "first");
    to(pf::Stdio::file(path), "second");  // truncates
    EXPECT_EQ("second", noru::test::read_file(path));
    to(pf::Stdio::append_file(path), "third");
    EXPECT_EQ("secondthird", noru::test::read_file(path));
    EXPECT_EQ("+first+second+third", noru::test::read_file(dir.file("err.txt")));

    // A file as standard input.
    auto o = child_options({"cat"});
    o.in = pf::Stdio::file(path);
    EXPECT_EQ("secondthird", run(o).out);
    // The null device: nothing comes in, and what goes out disappears.
    auto n = child_options({"cat", "out", "gone"});
    n.out = pf::Stdio::null();
    auto p = pf::Process::start(n);
    ASSERT_TRUE(p);
    int code = -1;
    ASSERT_TRUE(p->wait_for(10000, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(-1, p->read_stdout(&code, 1));  // not a pipe
}

TEST(Process, ChainsOneChildsOutputIntoAnother) {
    auto first = child_options({"out", "chained data\n", "out", "more"});
    first.out = pf::Stdio::pipe();
    auto a = pf::Process::start(first);
    ASSERT_TRUE(a);
    auto second = child_options({"cat"});
    second.in = pf::Stdio::from_stdout(*a);
    second.out = pf::Stdio::pipe();
    auto b = pf::Process::start(second);
    ASSERT_TRUE(b);
    EXPECT_EQ("chained data\nmore", no_cr(b->read_all_stdout()));
    EXPECT_TRUE(a->wait_for(10000));
    EXPECT_TRUE(b->wait_for(10000));
    // The pipe went to the second child: the first object no longer reads it.
    char c;
    EXPECT_EQ(-1, a->read_stdout(&c, 1));

    // A source without a pipe cannot be chained.
    auto plain = pf::Process::start(child_options({"exit", "0"}));
    ASSERT_TRUE(plain);
    auto third = child_options({"cat"});
    third.in = pf::Stdio::from_stdout(*plain);
    std::string err;
    EXPECT_EQ(nullptr, pf::Process::start(third, &err));
    EXPECT_FALSE(err.empty());
    plain->wait_for(10000);
}

TEST(Process, TerminateAndKillEndASleepingChild) {
    using Stop = void (*)(pf::Process&);
    const std::pair<const char*, Stop> cases[] = {
        {"terminate", [](pf::Process& p) { p.terminate(); }},
        {"kill", [](pf::Process& p) { p.kill(); }},
        {"terminate_then_kill", [](pf::Process& p) { p.terminate_then_kill(2000); }},
    };
    for (const auto& [what, stop] : cases) {
        SCOPED_TRACE(what);
        auto p = pf::Process::start(child_options({"sleep", "60000"}));
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->running());
        EXPECT_FALSE(p->wait_for(50));
        stop(*p);
        int code = 0;
        ASSERT_TRUE(p->wait_for(10000, &code));
        EXPECT_NE(0, code);
        EXPECT_FALSE(p->running());
        // After the end, both are harmless.
        p->terminate();
        p->kill();
    }
}

TEST(Process, RunCapture) {
    std::string out, err;
    int code = -1;
    ASSERT_TRUE(pf::run_capture({noru::test::child_path(), "out", "captured", "exit", "4"}, &out,
                                &code, 20000, &err))
        << err;
    EXPECT_EQ("captured", no_cr(out));
    EXPECT_EQ(4, code);

    // A child that outlives the limit is ended and reported.
    err.clear();
    EXPECT_FALSE(
        pf::run_capture({noru::test::child_path(), "sleep", "60000"}, &out, &code, 300, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(pf::run_capture({"noru_no_such_program_here"}, &out, &code, 1000, &err));
}

TEST(Process, FindInPath) {
    EXPECT_EQ("", pf::find_in_path("noru_no_such_program_here"));
    const auto saved = pf::env_get("PATH");
    ASSERT_TRUE(pf::env_set("PATH", pf::executable_dir()));
    const std::string found = pf::find_in_path("noru_pchild");
    auto o = child_options({"out", "by name"});
    o.args[0] = "noru_pchild";
    o.out = pf::Stdio::pipe();
    auto p = pf::Process::start(o);
    pf::env_set("PATH", saved.value_or(""));
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(fs::equivalent(fs::u8path(found), fs::u8path(noru::test::child_path()))) << found;
    ASSERT_TRUE(p);
    EXPECT_EQ("by name", no_cr(p->read_all_stdout()));
    EXPECT_TRUE(p->wait_for(10000));
}
