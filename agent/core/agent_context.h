#pragma once
// What the command handlers share, built once in main: the connection registry (the only
// holder of the current connection and the console's address), the UI bus and the main
// window. Handlers reach it through their CommandContext.

#include <atomic>
#include <stdexcept>

#include "core/connection_registry.h"
#include "core/ui_bus.h"

namespace noru {

class ClientWindow;

struct AgentContext {
    ConnectionRegistry& connections = ConnectionRegistry::instance();
    // From start-up step 21 on; atomic because the clean-up reads it from any thread, the
    // signal watcher's among them.
    std::atomic<UiBus*> bus{nullptr};
    ClientWindow* main_window = nullptr;  // GUI thread only; reach it with a queued call

    // The bus, or an error when a command arrives before it exists.
    UiBus& ui() const {
        UiBus* b = bus.load();
        if (!b) throw std::runtime_error("UI bus is not ready");
        return *b;
    }
};

}  // namespace noru
