#pragma once

#include <QtGlobal>

namespace alarmtest {

// A TCP port on 127.0.0.1 that nothing listens on now (the real servers the
// tests start take it a moment later; other test runs pick their own).
quint16 freeTcpPort();

// Whether something listens on 127.0.0.1:port, from the kernel's table (a
// probing connection would be a client of the server's).
bool listening(quint16 port);

// A socket that listens on 127.0.0.1:port (SO_REUSEADDR, close-on-exec), for a
// server of the test's own; throws when it cannot.
int listenOnLoopback(quint16 port, int backlog);

} // namespace alarmtest
