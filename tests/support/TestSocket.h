/*
 * Gives the tests' sockets one set of names over Winsock and POSIX: the socket type and its
 * invalid value, closing, the last error code, whether a non-blocking connect is still in
 * progress, switching between blocking and non-blocking, and start-up, which only Winsock needs.
 * On POSIX, kSendFlags is MSG_NOSIGNAL, so a send to a closed peer returns an error instead of
 * raising SIGPIPE.
 */
#pragma once
// The few socket calls that differ between Winsock and POSIX, for the tests' own listeners and
// relay clients.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsocket {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kSendFlags = 0;
inline void CloseSocket(Socket s) {
    ::closesocket(s);
}
inline int LastError() {
    return ::WSAGetLastError();
}
inline bool ConnectPending(int error) {
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
inline void SetBlocking(Socket s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
}
// Winsock wants starting once per process.
inline void StartSockets() {
    // The static is initialised once per process. If WSAStartup fails, later socket calls fail on
    // their own.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline void CloseSocket(Socket s) {
    ::close(s);
}
inline int LastError() {
    return errno;
}
inline bool ConnectPending(int error) {
    return error == EINPROGRESS;
}
inline void SetBlocking(Socket s, bool blocking) {
    // The current flags are read first, so that only O_NONBLOCK changes and every other flag is
    // kept.
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}
inline void StartSockets() {}
#endif

} // namespace testsocket
