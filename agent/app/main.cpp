// Norudesk: the start-up sequence. The steps run in this order on the main thread, which
// becomes the GUI thread: the window is on screen before the console is chosen, and the
// remote-control server, the UI bus and the control thread exist only after the choice.
//
// Environment for unattended runs (tests, demos): NORU_NO_MODAL_BOXES=1 skips showing the
// start-up's modal message boxes (their outcome, such as exit code 2, is unchanged).

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "app/app_wiring.h"
#include "app/cleanup.h"
#include "app/command_table.h"
#include "app/ui_wiring.h"
#include "core/agent_context.h"
#include "core/connection.h"
#include "core/control_loop.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/ports.h"
#include "core/profile.h"
#include "core/settings.h"
#include "core/stop.h"
#include "media/area_viewers.h"
#include "messages/transfers.h"
#include "platform/os_names.h"
#include "platform/process.h"
#include "restrictions/internet_filter.h"
#include "screen/remote_server.h"
#include "platform/session.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "system/choose_server_dialog.h"
#include "system/reselect.h"
#include "system/uninstall.h"
#include "voice/receive_audio.h"
#include "window/client_window.h"

namespace {

// Held for the life of the process: the single-instance guard.
std::unique_ptr<noru::platform::SingleInstance> g_instance_guard;

// Lets the control thread end when the event loop has ended.
noru::StopSignal g_control_stop;

bool modal_boxes_enabled() {
    auto v = noru::platform::env_get("NORU_NO_MODAL_BOXES");
    return !(v && *v == "1");
}

// Step 1: audio settings for the players on Linux. The 200 ms buffer is for the players the
// agent starts (ffplay, mpv: they inherit it) and the streams that play what comes as it
// comes ([AUDIO], talk, listen); group voice and the sample student's sender and listener
// ask for their own (voice/pa_stream.h).
void set_linux_audio_env() {
    // Only where the sound server reads its latency from the environment (PulseAudio).
    const std::string latency = noru::platform::sound_latency_variable();
    if (latency.empty()) return;
    noru::platform::env_set(latency, "200", /*overwrite=*/false);
    // The audio library looks for a JACK server when it starts; none is started for it.
    noru::platform::env_set("JACK_NO_START_SERVER", "1", /*overwrite=*/false);
    if (!noru::platform::find_in_path("pactl").empty())
        noru::platform::env_set("SDL_AUDIODRIVER", "pulse", /*overwrite=*/false);
}

// Step 5: one agent per desktop session.
bool acquire_single_instance(unsigned sid) {
    const std::string id = std::to_string(sid);
    g_instance_guard = noru::platform::SingleInstance::acquire(
        "Local\\NORU_CLIENT_SINGLE_INSTANCE_S" + id,
        noru::platform::path_join(noru::platform::temp_dir(), "noru_client.S" + id + ".lock"));
    return !g_instance_guard ||
           g_instance_guard->state() != noru::platform::SingleInstance::State::already_running;
}

// Step 9: the main window (ClientWindow), shown, raised and activated.
noru::ClientWindow* create_main_window() {
    auto* w = new noru::ClientWindow();
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

// Step 12: the main window's buttons reach the features through the UI bus, which exists
// from step 21 on (before then the buttons do nothing).
void wire_main_window_buttons(noru::ClientWindow* w, const noru::AgentContext& agent) {
    using noru::UiBus;
    w->on_call_teacher([&agent] {
        if (UiBus* bus = agent.bus) emit bus->callTeacher();
    });
    w->on_send_file([&agent](const QString& path) {
        if (UiBus* bus = agent.bus) emit bus->sendFile(path);
    });
    w->on_chat([&agent] {
        if (UiBus* bus = agent.bus) emit bus->chatOpen();
    });
}

// Step 19: the two buttons that change the installation itself. Their balloons go through the
// window's tray icon.
void wire_admin_buttons(noru::ClientWindow* w, noru::AgentContext& agent) {
    noru::Balloon balloon = [w](const QString& title, const QString& text, int ms) {
        if (w->tray_icon) w->tray_icon->showMessage(title, text, QSystemTrayIcon::Information, ms);
    };
    w->on_reselect_server([balloon, &agent] {
        noru::ReselectParams params;
        params.connections = &agent.connections;
        params.balloon = balloon;
        noru::guarded_reselect_server(params);
    });
    w->on_uninstall([balloon] { noru::guarded_uninstall_local(balloon); });
}

// Step 11, on the first turn of the event loop.
void show_profile_display_name(noru::ClientWindow* window) {
    auto name = noru::load_display_name();
    if (!name) {
        noru::out("[init] Không thấy display_name trong " + noru::profile_file());
        return;
    }
    window->set_display_name(QString::fromStdString(*name));
}

void run_shutdown_cleanup() {
    noru::app::shutdown_cleanup();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything goes to the temporary folder: a folder of this user's own there.
    noru::use_private_temp_dir();

    // 1. Audio environment (Linux).
    set_linux_audio_env();

    // 2. UTF-8 diagnostics.
    noru::platform::console_utf8();

    // 3. The agent's modules are linked in; the [AUDIO] player creates its audio library
    //    instance with its output (step 10).

    // 4. Session, log folder, CLIENT_LOG.
    const unsigned sid = noru::session_id();
    noru::init_client_log();
    // A Windows program without a console: diagnostics the watchdog does not capture go to
    // the parent's console (started from cmd) or else to CLIENT_LOG.
    noru::platform::route_gui_output(noru::client_log());
    noru::view_audio::make_log_dir();

    // 5. Single-instance guard: a second agent in this session ends here, before any window.
    if (!acquire_single_instance(sid)) return 0;
    // No filter of this agent runs yet: a proxy setting pointing at it is a dead end.
    noru::restrictions::clear_dangling_proxy();

    // 6. Probe the remote-control port pair (bound in step 20).
    noru::set_picked_ports(noru::pick_ports_for_session(sid));

    // 7. The socket lock lives in core; no connection yet.
    noru::set_current_sock(nullptr);

    // 8. The Qt application; the agent lives on in the tray when its window closes.
    // No window draws with OpenGL: without this, Qt's xcb GLX integration loads Mesa (~50 MB).
    noru::platform::env_set("QT_XCB_GL_INTEGRATION", "none", /*overwrite=*/false);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    // 9. Main window. The agent's context is the one route to it, the bus (step 21) and the
    //    connections.
    std::unique_ptr<noru::ClientWindow> window(create_main_window());
    // Static: the clean-up's steps use it up to the exit handlers, which run after main.
    static noru::AgentContext agent;
    agent.main_window = window.get();

    // 10. [AUDIO] output.
    try {
        noru::voice::receive_audio::init_audio();
    } catch (const std::exception& e) {
        noru::out(std::string("init_audio err: ") + e.what());
    }

    // 11. Display name, queued for the first turn of the event loop (which may come inside
    //     the server-choice dialog of step 17).
    QTimer::singleShot(0, window.get(), [w = window.get()] { show_profile_display_name(w); });

    // 12. Main window buttons -> UI bus signals.
    wire_main_window_buttons(window.get(), agent);

    // 13. Shutdown clean-up on about-to-quit and at process exit: each feature's stop, the
    //     screen's unlock through the context's bus.
    noru::app::register_cleanup_steps(agent);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &run_shutdown_cleanup);
    std::atexit(&run_shutdown_cleanup);

    // 14. SIGINT / SIGTERM (SIGBREAK and console events on Windows): clean up, exit code 0.
    noru::platform::on_termination_request(&run_shutdown_cleanup);

    // 15. Deployment settings (the default admin password among them): fix the settings file
    //     in use; the admin gate reads the password from it when it asks.
    noru::settings_file_path();

    // 16. PROFILE_DIR, PROFILE_FILE, CLIENT_ID_FILE are derived from the environment by core.

    // 17. Choose the console: the remembered one, else discovery and the dialog.
    noru::StartupPick pick = noru::pick_server_startup_with_dialog();

    // 18. Nothing chosen or found.
    if (!pick.ip || !pick.port) {
        if (modal_boxes_enabled()) {
            QMessageBox::critical(nullptr, QStringLiteral("Kết nối"),
                                  QStringLiteral("Không tìm thấy máy chủ nào trong mạng."));
        }
        return 2;
    }

    // 19. Change-server and uninstall buttons -> the guarded workflows (the admin gate first).
    wire_admin_buttons(window.get(), agent);

    // 20. Remote-control server with the probed pair as hints; the pair it really bound is
    //     the one the port report carries.
    {
        noru::PortPair hint = noru::picked_ports();
        noru::set_bound_ports(noru::remote_server::ensure_running(
            hint.first, hint.second, [&c = agent.connections] { return c.server_ip(); }));
    }

    // 21. Transfer folder, the UI bus on the GUI thread and the feature objects it reaches,
    //     fixed ports (constants in core).
    noru::ensure_transfer_dir();
    agent.bus = new noru::UiBus(&app);
    noru::app::FeatureWindows features(agent);
    noru::app::connect_bus(agent, features);

    // 22. The control thread. It does not keep the process alive: when the event loop ends it
    //     is asked to stop and given a moment, and the process ends either way.
    noru::ControlHooks hooks;
    // The command table with the agent's context, the thumbnail sender on each new
    // connection, and the clean-up after each loss (agent/app/app_wiring.cpp).
    noru::app::wire_control_hooks(hooks, agent);
    noru::ControlLoopParams params;
    params.stop = &g_control_stop;
    // Joined after the event loop; the promise tells whether it ended in time.
    auto control_done = std::make_shared<std::promise<void>>();
    std::future<void> control_finished = control_done->get_future();
    std::thread control_thread([hooks, params, control_done] {
        noru::control_loop(hooks, params);
        control_done->set_value();
    });

    // 23. The event loop; its result is the exit code.
    int code = app.exec();

    g_control_stop.request();
    if (auto c = agent.connections.current()) c->close();
    // The remote-control listeners and their connection threads end with the agent.
    noru::remote_server::shutdown();
    // So do the file transfers: cancelled and joined, unless one is stuck in a connect.
    const bool transfers_ended = noru::transfers::stop();
    // A row still waiting on its program (a rename's script) must not hold up the exit.
    const bool workers_ended = noru::app::stop_command_workers(2000);
    if (!transfers_ended || !workers_ended ||
        control_finished.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        // A thread is stuck in a blocking call: leave without tearing down what it still
        // uses, after the clean-up that the exit handlers would have run.
        run_shutdown_cleanup();
        std::fflush(stdout);
        std::_Exit(code);
    }
    control_thread.join();
    // The bus and the window go with the application; the exit handlers' clean-up runs after.
    agent.bus = nullptr;
    agent.main_window = nullptr;
    return code;
}
