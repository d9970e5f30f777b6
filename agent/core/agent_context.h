#pragma once
// What the command handlers share, built once in main: the connection registry (the only
// holder of the current connection and the console's address), the UI bus and the main
// window. Handlers reach it through their CommandContext.

#include <stdexcept>

#include "core/connection_registry.h"
#include "core/ui_bus.h"

namespace noru {

class ClientWindow;

struct AgentContext {
    ConnectionRegistry& connections = ConnectionRegistry::instance();
    UiBus* bus = nullptr;                 // from start-up step 21 on
    ClientWindow* main_window = nullptr;  // GUI thread only; reach it with a queued call

    // The bus, or an error when a command arrives before it exists.
    UiBus& ui() const {
        if (!bus) throw std::runtime_error("UI bus is not ready");
        return *bus;
    }
};

}  // namespace noru
