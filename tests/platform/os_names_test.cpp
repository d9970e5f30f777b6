// The system's names, shown by using them: the IPC endpoint of a name carries a message and
// leaves nothing behind once removed; the PATH separator splits the search path into folders.
#include "platform/os_names.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/local_ipc.h"
#include "platform/process_table.h"
#include "platform/system_info.h"

namespace noru::platform {
namespace {

TEST(OsNames, TheIpcEndpointOfANameCarriesAMessageAndIsRemoved) {
    const std::string ep = local_ipc_endpoint("noru_os_names_" + std::to_string(current_pid()));
    std::string err;
    auto server = LocalIpcServer::listen(ep, &err);
    ASSERT_TRUE(server) << ep << ": " << err;
    // The client on a thread of its own: a pipe's server takes it while it waits.
    bool sent = false;
    std::string send_err;
    std::thread client(
        [&] { sent = local_ipc_send(ep, "{\"command\": [\"ping\"]}\n", &send_err); });
    std::string got;
    const bool received = server->next_message(&got, 5000);
    client.join();
    ASSERT_TRUE(sent) << send_err;
    ASSERT_TRUE(received);
    EXPECT_EQ(got, "{\"command\": [\"ping\"]}\n");
    server.reset();
    remove_local_ipc_endpoint(ep);
    // Nothing listens there any more, and no socket file is left to refuse the next server.
    EXPECT_FALSE(local_ipc_ready(ep)) << ep;
    EXPECT_TRUE(LocalIpcServer::listen(ep, &err)) << err;
    remove_local_ipc_endpoint(ep);
}

TEST(OsNames, ThePathSeparatorSplitsThePathIntoFolders) {
    const std::string path = env_get("PATH").value_or("");
    ASSERT_FALSE(path.empty());
    size_t folders = 0, entries = 0, from = 0;
    for (;;) {
        const size_t cut = path.find(path_list_separator(), from);
        const std::string entry = path.substr(from, cut == std::string::npos ? cut : cut - from);
        if (!entry.empty()) {
            ++entries;
            if (file_info(entry).type == EntryType::directory) ++folders;
        }
        if (cut == std::string::npos) break;
        from = cut + 1;
    }
    // The wrong separator leaves one entry that is no folder, or cuts "C:\..." at its colon.
    EXPECT_GT(folders, 0u) << path;
    EXPECT_GE(folders * 2, entries) << path;
}

}  // namespace
}  // namespace noru::platform
