// A secret in memory (a proxy's password, the Authorization header made
// from it): while the process holds one it writes no core dump and no
// process of the same user may attach to it, and a buffer that held one
// is overwritten once it is no longer needed.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>

#include <sys/prctl.h>

// From now on, to the end of the run: freed copies inside the libraries
// may outlive the buffers overwritten.
inline void holdSecret()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// Overwrites the bytes of `b`, in every copy that shares them, and
// empties it. (Static text, which is read-only and never a secret, is left.)
inline void wipe(QByteArray &b)
{
    if (!b.isEmpty() && b.data_ptr().d_ptr())
        explicit_bzero(const_cast<char *>(b.constData()), size_t(b.size()));
    b = QByteArray();
}

inline void wipe(QString &s)
{
    if (!s.isEmpty() && s.data_ptr().d_ptr())
        explicit_bzero(const_cast<QChar *>(s.constData()), size_t(s.size()) * sizeof(QChar));
    s = QString();
}
