/*
 * Judges an Origin header by its text alone, without a name lookup.
 */
#include "origin.h"

#include <QHostAddress>
#include <QUrl>

bool originAllowed(const QString &origin)
{
    if (origin.isEmpty())
        return true;
    const QUrl url(origin, QUrl::StrictMode);
    // "null" parses as a relative URL whose path is "null", so it is refused here.
    if (!url.isValid() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")
        && scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    // QUrl gives an IPv6 host without its brackets, so [::1] parses as an address.
    return address.setAddress(host) && address.isLoopback();
}
