// Which WebSocket handshakes come from a web page. A browser sends the
// page's origin with every handshake, and a page from anywhere may open a
// connection to a loopback address; programs such as darv-tool send no
// Origin header at all.
#pragma once

#include <QString>

// True for an empty origin (no Origin header) and for a page served from
// this machine: http or https (ws and wss too, which some non-browser
// clients send) to localhost, 127.0.0.0/8 or ::1, on any port, with no
// user, path, query or fragment. "null" (sandboxed pages, files, some
// redirects) and every other origin are false.
bool originAllowed(const QString &origin);
