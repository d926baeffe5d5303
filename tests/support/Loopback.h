#pragma once
// Listening sockets for the tests' own servers and relays: on 127.0.0.1 only, at a port the
// system picks. POSIX only.
#ifndef _WIN32
// A listening socket; port receives the port. With receiveBuffer, the sockets it accepts take
// that receive buffer (set before listening, so they inherit it).
int LoopbackListener(int* port, int receiveBuffer = 0);
// Waits up to waitMs for a connection on the listener: the accepted socket, or -1 when none
// came, so that a serving loop can look at its stop flag between waits.
int LoopbackAccept(int listener, int waitMs);
#endif
