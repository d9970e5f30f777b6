// The handshake block: each optional line present or absent, and the name fallbacks.
#include <regex>

#include "core/handshake.h"
#include "core/profile.h"
#include "core_fixtures.h"

namespace noru {
namespace {

HandshakeInputs full() {
    HandshakeInputs in;
    in.username_env = "hs01";
    in.login = "login01";
    in.clientname_env = "THINCLIENT";
    in.computer_name = "LAB-PC-07";
    in.cid = "0b6f2c1e-3f7a-4d2b-9c1d-2e3f4a5b6c7d";
    in.display_name = "Nguyễn An";
    return in;
}

TEST(Handshake, LinesPresentAndAbsent) {
    struct Case {
        const char* what;
        std::function<void(HandshakeInputs&)> change;
        std::string expected;
    };
    const std::string cid = "[CID]0b6f2c1e-3f7a-4d2b-9c1d-2e3f4a5b6c7d\n";
    const Case cases[] = {
        {"everything", [](HandshakeInputs&) {},
         "hs01\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]hs01\n[ATTEND]Nguyễn An\n"},
        {"no client id", [](HandshakeInputs& i) { i.cid.clear(); },
         "hs01\n[HOST]LAB-PC-07\n[LOGIN]hs01\n[ATTEND]Nguyễn An\n"},
        {"no display name", [](HandshakeInputs& i) { i.display_name.reset(); },
         "hs01\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]hs01\n"},
        {"blank display name", [](HandshakeInputs& i) { i.display_name = "  "; },
         "hs01\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]hs01\n"},
        {"no computer name", [](HandshakeInputs& i) { i.computer_name.clear(); },
         "hs01\n" + cid + "[LOGIN]hs01\n[ATTEND]Nguyễn An\n"},
        {"USERNAME unset: the login, trimmed",
         [](HandshakeInputs& i) {
             i.username_env.reset();
             i.login = " login01 ";
         },
         "login01\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]login01\n[ATTEND]Nguyễn An\n"},
        {"USERNAME empty: the login", [](HandshakeInputs& i) { i.username_env = ""; },
         "login01\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]login01\n[ATTEND]Nguyễn An\n"},
        {"no user name: CLIENTNAME",
         [](HandshakeInputs& i) {
             i.username_env.reset();
             i.login.clear();
         },
         "THINCLIENT\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]THINCLIENT\n[ATTEND]Nguyễn An\n"},
        {"no CLIENTNAME either: the computer name",
         [](HandshakeInputs& i) {
             i.username_env.reset();
             i.login.clear();
             i.clientname_env.reset();
         },
         "LAB-PC-07\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]LAB-PC-07\n[ATTEND]Nguyễn An\n"},
        {"nothing at all: Client", [](HandshakeInputs& i) { i = HandshakeInputs{}; },
         "Client\n[LOGIN]Client\n"},
        {"invalid UTF-8 dropped from the inputs",
         [](HandshakeInputs& i) {
             i.username_env = "h\xffs";
             i.display_name = "A\xc3";
         },
         "hs\n" + cid + "[HOST]LAB-PC-07\n[LOGIN]hs\n[ATTEND]A\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandshakeInputs in = full();
        c.change(in);
        EXPECT_EQ(build_handshake_block(in), c.expected);
    }
}

TEST(Handshake, CidErrorIsPrintedAndTheLineLeftOut) {
    HandshakeInputs in = full();
    in.cid.clear();
    in.cid_error = "disk full";
    test::CaptureStdout cap;
    std::string block = build_handshake_block(in);
    EXPECT_EQ(cap.text(), "CID error: disk full\n");
    EXPECT_EQ(block.find("[CID]"), std::string::npos);
}

class HandshakeGather : public test::ProfileHome {};

TEST_F(HandshakeGather, TakesTheStoredIdAndDisplayNameAndTheEnvironment) {
    test::ScopedEnv user("USERNAME", std::string("envuser"));
    test::ScopedEnv client("CLIENTNAME", std::nullopt);
    ASSERT_TRUE(save_display_name("Bảo"));
    HandshakeInputs in = gather_handshake_inputs();
    EXPECT_EQ(in.username_env, std::optional<std::string>("envuser"));
    EXPECT_FALSE(in.clientname_env);
    EXPECT_EQ(in.cid, load_client_id());
    EXPECT_FALSE(in.cid.empty());
    EXPECT_EQ(in.display_name, std::optional<std::string>("Bảo"));
    std::string block = build_handshake_block(in);
    EXPECT_EQ(block.substr(0, 8), "envuser\n");
    EXPECT_NE(block.find("[CID]" + in.cid + "\n"), std::string::npos);
    EXPECT_NE(block.find("[ATTEND]Bảo\n"), std::string::npos);
}

}  // namespace
}  // namespace noru
