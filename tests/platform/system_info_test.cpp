#include "platform/system_info.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform_test_util.h"
#include "support/test_util.h"

namespace fs = std::filesystem;
namespace pf = noru::platform;

TEST(SystemInfo, NamesAndFolders) {
    EXPECT_FALSE(pf::computer_name().empty());
    const std::string login = pf::login_name();
    EXPECT_FALSE(login.empty());
    EXPECT_EQ(login.find_first_of(" \t\r\n"), std::string::npos);

    for (const auto& [what, dir] :
         {std::pair<const char*, std::string>{"temp", pf::temp_dir()}, {"home", pf::home_dir()}}) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(dir.empty());
        EXPECT_TRUE(fs::is_directory(fs::u8path(dir)));
        const char last = dir.back();
        EXPECT_TRUE((last != '/' && last != '\\') || dir.size() <= 3) << dir;
    }
    EXPECT_FALSE(pf::local_appdata_dir().empty());
    EXPECT_FALSE(pf::config_home().empty());
    EXPECT_FALSE(pf::data_home().empty());

    const std::string exe = pf::executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(exe)));
    EXPECT_EQ(fs::u8path(exe).filename().u8string().rfind("platform_test", 0), 0u) << exe;
    EXPECT_TRUE(fs::equivalent(fs::u8path(pf::executable_dir()), fs::u8path(exe).parent_path()));
    EXPECT_EQ((fs::u8path("a") / fs::u8path("b")).u8string(), pf::path_join("a", "b"));
    EXPECT_EQ("b", pf::path_join("", "b"));
}

TEST(SystemInfo, EnvironmentWithNonAsciiValues) {
    const std::string name = noru::test::unique_name("NORU_T_ENV_");
    EXPECT_FALSE(pf::env_get(name).has_value());
    const std::string value = "Nguyễn Văn Ánh ✓ 日本";
    ASSERT_TRUE(pf::env_set(name, value));
    EXPECT_EQ(value, pf::env_get(name).value_or("<unset>"));
    // Not overwritten when asked not to.
    EXPECT_TRUE(pf::env_set(name, "other", false));
    EXPECT_EQ(value, pf::env_get(name).value_or("<unset>"));
    EXPECT_FALSE(pf::env_set("", "x"));
    EXPECT_FALSE(pf::env_set("A=B", "x"));

    // A child started afterwards inherits the value as it was set.
    std::string out;
    int code = -1;
    ASSERT_TRUE(pf::run_capture({noru::test::child_path(), "env", name}, &out, &code));
    EXPECT_EQ(value + "\n", noru::test::no_cr(out));
    EXPECT_TRUE(pf::env_set(name, ""));

    // Removed, it is gone for this process and for a child; removing it again is no error.
    ASSERT_TRUE(pf::env_set(name, value));
    EXPECT_TRUE(pf::env_unset(name));
    EXPECT_FALSE(pf::env_get(name).has_value());
    ASSERT_TRUE(pf::run_capture({noru::test::child_path(), "env", name}, &out, &code));
    EXPECT_EQ("<unset>\n", noru::test::no_cr(out));
    EXPECT_TRUE(pf::env_unset(name));
    EXPECT_FALSE(pf::env_unset(""));
    EXPECT_FALSE(pf::env_unset("A=B"));
}

TEST(SystemInfo, AtomicReplace) {
    noru::test::TempDir dir;
    const std::string src = dir.file("profile.json.tmp");
    const std::string dst = dir.file("profile.json");
    noru::test::write_file(src, "first");
    ASSERT_TRUE(pf::atomic_replace(src, dst));  // no target yet
    EXPECT_EQ("first", noru::test::read_file(dst));
    EXPECT_FALSE(fs::exists(fs::u8path(src)));

    noru::test::write_file(src, "second, longer");
    std::string err;
    ASSERT_TRUE(pf::atomic_replace(src, dst, &err)) << err;
    EXPECT_EQ("second, longer", noru::test::read_file(dst));
    EXPECT_FALSE(fs::exists(fs::u8path(src)));

    // A missing source fails and leaves the target alone.
    EXPECT_FALSE(pf::atomic_replace(src, dst, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ("second, longer", noru::test::read_file(dst));

    // Names with non-ASCII letters.
    const std::string u_src = dir.file("hồ sơ.tmp");
    const std::string u_dst = dir.file("hồ sơ.json");
    noru::test::write_file(u_src, "ü");
    ASSERT_TRUE(pf::atomic_replace(u_src, u_dst, &err)) << err;
    EXPECT_EQ("ü", noru::test::read_file(u_dst));
}

TEST(SystemInfo, MakeDirs) {
    noru::test::TempDir dir;
    const std::string deep = pf::path_join(pf::path_join(dir.path(), "NORU"), "logs/thư mục");
    EXPECT_TRUE(pf::make_dirs(deep));
    EXPECT_TRUE(fs::is_directory(fs::u8path(deep)));
    EXPECT_TRUE(pf::make_dirs(deep));  // existing is fine
    noru::test::write_file(dir.file("plain"), "x");
    EXPECT_FALSE(pf::make_dirs(pf::path_join(dir.file("plain"), "sub")));
    EXPECT_FALSE(pf::make_dirs(dir.file("plain")));
    EXPECT_FALSE(pf::make_dirs(""));
}
