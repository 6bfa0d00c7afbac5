#pragma once

#include <QtGlobal>

namespace alarmtest {

// A TCP port on 127.0.0.1 that nothing listens on now (the real servers the
// tests start take it a moment later; other test runs pick their own).
quint16 freeTcpPort();

// Whether something listens on 127.0.0.1:port, from the kernel's table (a
// probing connection would be a client of the server's).
bool listening(quint16 port);

} // namespace alarmtest
