// The profile store, the deployment settings and the folders they live in.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "core/paths.h"
#include "core/profile.h"
#include "core/settings.h"
#include "core_fixtures.h"
#include "platform/system_info.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A path written with "/" in the system's own form.
std::string os_path(std::string p) {
    if (platform::is_windows) std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

class ProfileStore : public test::ProfileHome {
  protected:
    // Windows: %LOCALAPPDATA%\NORU; elsewhere ~/.config/NORU.
    std::string dir() const {
        return os_path(home_.path() + (platform::is_windows ? "/NORU" : "/.config/NORU"));
    }
    void put_profile(const std::string& text) {
        fs::create_directories(dir());
        write_file(os_path(dir() + "/client_profile.json"), text);
    }
    std::vector<std::string> files_in_dir() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ProfileStore, LivesUnderHomeConfigEvenWithXdgConfigHomeSet) {
    test::TempDir other;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", other.path());
    EXPECT_EQ(get_profile_dir(), dir());
    EXPECT_EQ(profile_file(), os_path(dir() + "/client_profile.json"));
    EXPECT_EQ(client_id_file(), os_path(dir() + "/client_id.json"));
    // The configuration folder, unlike the profile, follows XDG_CONFIG_HOME; on Windows both
    // are %LOCALAPPDATA%\NORU.
    EXPECT_EQ(config_dir(), platform::is_windows ? dir() : os_path(other.path() + "/NORU"));
}

TEST_F(ProfileStore, UnreadableContentLoadsAsEmptyObject) {
    // missing file first
    EXPECT_TRUE(load_profile().is_object());
    EXPECT_TRUE(load_profile().empty());
    for (const char* bad : {"", "{", "not json", "[1, 2]", "\"text\"", "42", "null"}) {
        SCOPED_TRACE(bad);
        put_profile(bad);
        ordered_json p = load_profile();
        EXPECT_TRUE(p.is_object());
        EXPECT_TRUE(p.empty());
        EXPECT_FALSE(load_display_name());
        EXPECT_FALSE(get_preferred_server());
    }
}

// A profile nested past the limit loads as empty instead of overflowing the stack; one at
// the limit keeps its name.
TEST_F(ProfileStore, ProfileNestedPastTheLimitLoadsAsEmpty) {
    const auto profile = [](size_t levels) {
        return "{\"display_name\":\"Lan\",\"x\":" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    put_profile(profile(512));
    EXPECT_EQ(load_display_name(), "Lan");
    put_profile(profile(100000));
    EXPECT_TRUE(load_profile().empty());
    EXPECT_FALSE(load_display_name());
}

TEST_F(ProfileStore, DisplayNameBlankOrWrongTypeCountsAsAbsent) {
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"display_name": ""})", std::nullopt},
        {R"({"display_name": "   \t "})", std::nullopt},
        {R"({"display_name": 12})", std::nullopt},
        {R"({"display_name": "  Lan  "})", std::string("Lan")},
        {R"({"display_name": "Nguyễn Văn An"})", std::string("Nguyễn Văn An")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        put_profile(c.json);
        EXPECT_EQ(load_display_name(), c.expected);
    }
}

TEST_F(ProfileStore, RewriteKeepsUnknownKeysTheirOrderAndTheFileForm) {
    put_profile(R"({"zeta": {"nested": [1, 2]}, "admin_pass_hash": "h", "alpha": true})");
    ASSERT_TRUE(save_display_name("Trần Thị Bình"));
    ASSERT_TRUE(set_preferred_server("10.1.2.3", 5000, "", "Phòng 1"));

    const std::string text = read_file(profile_file());
    // Two-space indentation, non-ASCII as it is, keys in their first-seen order.
    EXPECT_EQ(text,
              "{\n"
              "  \"zeta\": {\n"
              "    \"nested\": [\n"
              "      1,\n"
              "      2\n"
              "    ]\n"
              "  },\n"
              "  \"admin_pass_hash\": \"h\",\n"
              "  \"alpha\": true,\n"
              "  \"display_name\": \"Trần Thị Bình\",\n"
              "  \"preferred_server\": {\n"
              "    \"ip\": \"10.1.2.3\",\n"
              "    \"port\": 5000,\n"
              "    \"name\": \"Phòng 1\"\n"
              "  }\n"
              "}");
    // No temporary file is left behind after the replace.
    EXPECT_EQ(files_in_dir(), std::vector<std::string>{"client_profile.json"});
}

TEST_F(ProfileStore, PreferredServerRoundTripAndClear) {
    EXPECT_FALSE(get_preferred_server());
    ASSERT_TRUE(set_preferred_server("192.168.1.10", 5000, "u-1", "Lab"));
    auto s = get_preferred_server();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ip, "192.168.1.10");
    EXPECT_EQ(s->port, 5000);
    EXPECT_EQ(s->uuid, "u-1");
    EXPECT_EQ(s->name, "Lab");
    // The port is stored as a number, not as text.
    EXPECT_TRUE(load_profile()["preferred_server"]["port"].is_number_integer());
    ASSERT_TRUE(clear_preferred_server());
    EXPECT_FALSE(get_preferred_server());
    EXPECT_FALSE(load_profile().contains("preferred_server"));
}

TEST_F(ProfileStore, SaveFailsWhenTheFolderCannotBeMade) {
    // A file where the NORU folder should be.
    fs::create_directories(fs::path(dir()).parent_path());
    write_file(dir(), "blocker");
    ordered_json p = ordered_json::object();
    p["display_name"] = "x";
    EXPECT_FALSE(save_profile(p));
    EXPECT_FALSE(save_client_id("abc"));
    EXPECT_FALSE(apply_display_name_and_persist("An"));
}

TEST_F(ProfileStore, ClientIdIsAStableV4UuidRegeneratedAfterDeletion) {
    const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::string first = get_client_id();
    EXPECT_TRUE(std::regex_match(first, v4)) << first;
    EXPECT_EQ(get_client_id(), first);
    EXPECT_EQ(load_client_id(), first);
    EXPECT_EQ(read_file(client_id_file()), "{\n  \"client_id\": \"" + first + "\"\n}");

    fs::remove(client_id_file());
    std::string second = get_client_id();
    EXPECT_TRUE(std::regex_match(second, v4)) << second;
    EXPECT_NE(second, first);
    EXPECT_EQ(get_client_id(), second);
}

TEST_F(ProfileStore, ClientIdFileVariants) {
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"client_id": "  abc  "})", "abc"},
        {R"({"client_id": ""})", ""},
        {R"({"client_id": 5})", ""},
        {R"({"other": "abc"})", ""},
        {"garbage", ""},
    };
    fs::create_directories(dir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        write_file(client_id_file(), c.json);
        EXPECT_EQ(load_client_id(), c.expected);
    }
}

TEST_F(ProfileStore, UuidsAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(make_uuid_v4());
    EXPECT_EQ(seen.size(), 200u);
}

// The window learns the name from the bus (tests/agent/app); the store only trims and keeps it.
TEST_F(ProfileStore, ApplyDisplayNameTrimsAndStores) {
    EXPECT_FALSE(apply_display_name_and_persist("   "));
    EXPECT_FALSE(load_display_name());
    EXPECT_TRUE(apply_display_name_and_persist("  Minh  "));
    EXPECT_EQ(load_display_name(), std::optional<std::string>("Minh"));
}

TEST_F(ProfileStore, WritesFromTwoThreadsLoseNoKey) {
    // One thread renames, the other rewrites the remembered server: each read-modify-write
    // must see the other's last result.
    std::thread a([] {
        for (int i = 0; i < 40; ++i) save_display_name("name" + std::to_string(i));
    });
    std::thread b([] {
        for (int i = 0; i < 40; ++i)
            set_preferred_server("10.0.0.1", static_cast<uint16_t>(1000 + i));
    });
    a.join();
    b.join();
    EXPECT_EQ(load_display_name(), std::optional<std::string>("name39"));
    auto s = get_preferred_server();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->port, 1039);
}

class DeploymentSettings : public ::testing::Test {
  protected:
    test::TempDir dir_;
    std::string file_ = dir_.file("settings.json");
    test::ScopedEnv env_{"NORU_SETTINGS_FILE", file_};
};

TEST_F(DeploymentSettings, ValuesByKind) {
    write_file(file_, R"({"admin_password": "s3cret", "input_unlock_letter": "L",
                          "n": 5, "flag": true, "nothing": null, "list": [1]})");
    EXPECT_EQ(settings_file_path(), file_);
    EXPECT_EQ(deployment_setting("admin_password"), std::optional<std::string>("s3cret"));
    EXPECT_EQ(deployment_setting("input_unlock_letter"), std::optional<std::string>("L"));
    EXPECT_EQ(deployment_setting("n"), std::optional<std::string>("5"));
    EXPECT_EQ(deployment_setting("flag"), std::optional<std::string>("true"));
    EXPECT_FALSE(deployment_setting("nothing"));
    EXPECT_FALSE(deployment_setting("list"));
    EXPECT_FALSE(deployment_setting("absent"));
}

TEST_F(DeploymentSettings, MissingOrMalformedFileSetsNothing) {
    EXPECT_FALSE(deployment_setting("input_unlock_letter"));
    write_file(file_, "{ broken");
    EXPECT_FALSE(deployment_setting("input_unlock_letter"));
}

TEST(DeploymentSettingsShipped, FileBesideTheBinaryHasTheLetterAndNoPassword) {
    test::ScopedEnv env("NORU_SETTINGS_FILE", std::nullopt);
    // The test binary sits in the same folder as the agent, where the file is copied.
    EXPECT_EQ(deployment_setting("input_unlock_letter"), std::optional<std::string>("L"));
    EXPECT_EQ(deployment_setting("report_background_url"), std::optional<std::string>(""));
    EXPECT_FALSE(deployment_setting("admin_password"));
}

TEST(CoreFolders, TempBasedFoldersFollowTmpdir) {
    test::TempDir tmp;
    // GetTempPathW reads TMP first.
    test::ScopedEnv env(platform::is_windows ? "TMP" : "TMPDIR", tmp.path());
    EXPECT_EQ(log_dir(), os_path(tmp.path() + "/NORU/logs"));
    EXPECT_EQ(client_log_path(),
              os_path(tmp.path() + "/NORU/logs/client_S" + std::to_string(session_id()) + ".log"));
    EXPECT_EQ(transfer_dir(), os_path(tmp.path() + "/NORU/transfer_files"));
    EXPECT_TRUE(ensure_transfer_dir());
    EXPECT_TRUE(fs::is_directory(transfer_dir()));
}

TEST(CoreFolders, RecordFolderFollowsXdgDataHome) {
    test::TempDir d;
    // On Windows the data folder is %LOCALAPPDATA%.
    test::ScopedEnv env(platform::is_windows ? "LOCALAPPDATA" : "XDG_DATA_HOME", d.path());
    EXPECT_EQ(record_dir(), os_path(d.path() + "/NORU/recording_files"));
}

}  // namespace
}  // namespace noru
