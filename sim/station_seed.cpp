// What the station holds when the simulator starts: a few heard messages,
// a short QSO log and two inbox messages, so that every list has content.
#include "station.h"

#include "traffic.h"

void Station::seedLogs(std::uint64_t seed, const QDateTime &now)
{
    Traffic earlier(seed + 1);
    for (int i = 5; i > 0; --i)
        hear(earlier.next(now.addSecs(-60 * i), QString()));

    qsos = {
        {now.addDays(-3).addSecs(-3600), "W4ABC", "EM73", -12, 14078.0, 0, "first contact"},
        {now.addDays(-2).addSecs(-7200), "K1XYZ", "FN42", 3, 7078.0, 1, ""},
        {now.addDays(-2), "DL2ABC", "JO62", -18, 14078.0, 0, "long path"},
        {now.addDays(-1).addSecs(-600), "VK3DEF", "QF22", -21, 21078.0, 3, "weak but solid"},
        {now.addSecs(-5400), "JA1GHI", "PM95", -9, 14078.0, 2, ""},
        {now.addSecs(-1800), "G4JKL", "IO91", 7, 3578.0, 0, "73"},
    };

    inbox.append(InboxEntry{nextInboxId++, now.addSecs(-7200), "W4ABC", callsign(),
                            "HELLO, ARE YOU QRV TONIGHT?", false});
    inbox.append(InboxEntry{nextInboxId++, now.addSecs(-3600), "K1XYZ", callsign(),
                            "TNX FOR THE QSO 73", true});
}
