#pragma once
// Blocking TCP and UDP sockets with timeouts. IPv4. Winsock is started on first use.
// Errors come back as text through the optional `err` argument.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace noru::platform {

class TcpSocket {
  public:
    TcpSocket();
    ~TcpSocket();
    TcpSocket(TcpSocket&&) noexcept;
    TcpSocket& operator=(TcpSocket&&) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects with a limit on the connect itself (timeout_ms <= 0: none); afterwards the
    // socket is fully blocking.
    // `local_address` (optional) binds the client side first (e.g. "127.0.0.2" in tests).
    // `fw_mark` (Linux, not 0): the firewall mark of the socket (SO_MARK, needs
    // CAP_NET_ADMIN; without the right the socket goes unmarked). Ignored elsewhere.
    static TcpSocket connect(const std::string& host, uint16_t port, int timeout_ms,
                             std::string* err = nullptr, const std::string& local_address = "",
                             uint32_t fw_mark = 0);

    bool valid() const;
    // > 0 bytes read, 0 peer closed, -1 error, -2 timeout; after shutdown() 0 or -1.
    long recv_some(void* buf, size_t len, std::string* err = nullptr);
    // Reads exactly len bytes; false on close, error or timeout.
    bool recv_exact(void* buf, size_t len, std::string* err = nullptr);
    // Writes all bytes (loops over partial writes; no SIGPIPE).
    bool send_all(const void* data, size_t len, std::string* err = nullptr);
    bool send_all(const std::string& data, std::string* err = nullptr) {
        return send_all(data.data(), data.size(), err);
    }
    // 0 = no limit.
    bool set_recv_timeout(int ms);
    bool set_send_timeout(int ms);
    bool set_nodelay(bool on);
    // Finds a peer that vanished without closing (power loss, pulled cable) while reads stay
    // unlimited: keepalive probes after idle_s of silence, every interval_s, `count` of them;
    // data left unacknowledged for user_timeout_ms ends the connection (TCP_USER_TIMEOUT on
    // Linux, TCP_MAXRT on Windows). A blocked reader then wakes with -1.
    bool set_dead_peer_detection(int idle_s, int interval_s, int count, int user_timeout_ms);
    // True when data (or a close) is ready within timeout_ms.
    bool wait_readable(int timeout_ms);
    // Shuts both directions: a reader blocked in another thread wakes with 0 or -1.
    // Safe to call from any thread while the socket is open.
    void shutdown();
    void close();

    std::string peer_address() const;
    uint16_t peer_port() const;
    std::string local_address() const;
    uint16_t local_port() const;
    intptr_t native() const;

  private:
    friend class TcpListener;
    friend int wait_readable_either(TcpSocket& a, TcpSocket& b, int timeout_ms);
    friend long forward_some(TcpSocket& from, TcpSocket& to, size_t max);
    explicit TcpSocket(intptr_t fd);
    intptr_t fd_;
};

class TcpListener {
  public:
    TcpListener();
    ~TcpListener();
    TcpListener(TcpListener&&) noexcept;
    TcpListener& operator=(TcpListener&&) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // port 0 lets the system choose. `reuse` switches SO_REUSEADDR on (on Windows
    // SO_EXCLUSIVEADDRUSE is left off so that the meaning matches).
    static TcpListener listen(const std::string& address, uint16_t port, int backlog, bool reuse,
                              std::string* err = nullptr);
    bool valid() const;
    uint16_t port() const;
    // timeout_ms < 0 waits for ever; returns an invalid socket on timeout, error or close().
    TcpSocket accept(int timeout_ms = -1, std::string* err = nullptr);
    // Wakes a thread blocked in accept().
    void close();

  private:
    intptr_t fd_;
};

// Waits until either socket has data (or a close) within timeout_ms: bit 1 for a, bit 2 for
// b; 0 on timeout, -1 on error (a closed socket included).
int wait_readable_either(TcpSocket& a, TcpSocket& b, int timeout_ms);

// Moves the bytes ready on `from` (at most `max`, waiting for some) all on to `to`: the count,
// 0 when the peer of `from` has closed, -1 on error or timeout. Linux moves them through a
// pipe with splice(), so that they never pass through this process's memory; elsewhere it
// reads into a buffer and sends it.
long forward_some(TcpSocket& from, TcpSocket& to, size_t max);

// The IPv4 address (dotted) that `host` names: a literal as it stands, else the system's
// resolver's first answer. An empty host names no address (false), unlike connect(), which
// takes it as 0.0.0.0.
bool resolve_ipv4(const std::string& host, std::string* address, std::string* err = nullptr);

// True when a fresh TCP socket with address reuse binds to 0.0.0.0:port (closed at once).
bool tcp_port_bindable(uint16_t port);

// True when `err` (as a socket call above wrote it) says the peer or this side ended the
// connection: reset, aborted, broken pipe, not connected, or the socket already closed here.
// Streaming code ends such a session quietly instead of reporting a failure.
bool is_normal_close(const std::string& err);

class UdpSocket {
  public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(UdpSocket&&) noexcept;
    UdpSocket& operator=(UdpSocket&&) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    static UdpSocket open(std::string* err = nullptr);
    bool valid() const;
    bool set_broadcast(bool on, std::string* err = nullptr);
    bool set_reuse_address(bool on, std::string* err = nullptr);
    // SO_RCVBUF and SO_SNDBUF (the system may round or cap them).
    bool set_buffer_sizes(int bytes, std::string* err = nullptr);
    bool bind(const std::string& address, uint16_t port, std::string* err = nullptr);
    // Multicast: join on the interface with address `iface` ("" = any).
    bool join_group(const std::string& group, const std::string& iface = "",
                    std::string* err = nullptr);
    bool leave_group(const std::string& group, const std::string& iface = "");
    bool set_multicast_ttl(int ttl, std::string* err = nullptr);
    bool set_multicast_loop(bool on, std::string* err = nullptr);
    bool set_multicast_interface(const std::string& iface, std::string* err = nullptr);

    bool send_to(const std::string& address, uint16_t port, const void* data, size_t len,
                 std::string* err = nullptr);
    // > 0 bytes, -1 error, -2 timeout (timeout_ms < 0 waits for ever). A datagram larger
    // than len is cut to len.
    long recv_from(void* buf, size_t len, int timeout_ms, std::string* from_address = nullptr,
                   uint16_t* from_port = nullptr, std::string* err = nullptr);
    uint16_t local_port() const;
    // Wakes a reader blocked in recv_from in another thread (it returns -1) where the system
    // allows it; a reader that must stop everywhere also uses a finite timeout.
    void shutdown();
    void close();

  private:
    intptr_t fd_;
};

}  // namespace noru::platform
