// darv-sim's spectrum looks like a band: a noise floor, a trace at each
// heard station's offset while its message is on the air, and the
// station's own signal at its TX offset while it transmits.

#include "support/runner.h"
#include "support/sim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <algorithm>

namespace {

QJsonObject dataOf(const QJsonObject &event)
{
    return event.value("data").toObject();
}

struct Band {
    QList<double> bins;
    double hz = 0;

    explicit Band(const QJsonObject &spectrum)
    {
        for (const QJsonValue &v : dataOf(spectrum).value("bins").toArray())
            bins << v.toDouble();
        hz = dataOf(spectrum).value("hz_per_bin").toDouble();
    }
    double floor() const
    {
        QList<double> sorted = bins;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0 : sorted[sorted.size() / 2];
    }
    // The strongest bin within 10 Hz of f.
    double at(double f) const
    {
        double best = -1e9;
        for (qsizetype i = 0; i < bins.size(); ++i)
            if (std::abs(i * hz - f) <= 10)
                best = std::max(best, bins[i]);
        return best;
    }
    // The strongest bin from lo Hz on.
    double maxFrom(double lo) const
    {
        double best = -1e9;
        for (qsizetype i = 0; i < bins.size(); ++i)
            if (i * hz >= lo)
                best = std::max(best, bins[i]);
        return best;
    }
};

// The first spectrum event after event index `from`.
QJsonObject nextSpectrum(SimClient &c, qsizetype from)
{
    return c.waitEvent("spectrum", 6000, int(from));
}

}   // namespace

class SimSpectrumTest : public QObject {
    Q_OBJECT
private slots:
    // Messages heard long ago are off the air again: without traffic the
    // band is the noise floor alone.
    void quietBandIsNoise()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--speed", "10", "--seed", "4"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        const Band band(nextSpectrum(c, 0));
        QCOMPARE(band.bins.size(), 1024);
        QVERIFY2(band.floor() > -110 && band.floor() < -103,
                 qPrintable(QString::number(band.floor())));
        QVERIFY2(band.maxFrom(0) < band.floor() + 6, qPrintable(QString::number(band.maxFrom(0))));
    }

    // Each heard station shows at its offset in the spectrum that follows.
    void heardStationsShowAsTraces()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "30", "--seed", "11"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        int checked = 0;
        for (int round = 0; round < 3; ++round) {
            const QJsonObject heard = c.waitEvent("message.decoded", 10000, int(c.events.size()));
            QVERIFY(!heard.isEmpty());
            const double f = dataOf(heard).value("freq_hz").toDouble();
            const Band band(nextSpectrum(c, c.events.size()));
            QVERIFY2(band.at(f) > band.floor() + 6,
                     qPrintable(QString("%1 Hz: %2 dB over a floor of %3 dB")
                                    .arg(f)
                                    .arg(band.at(f))
                                    .arg(band.floor())));
            ++checked;
        }
        QCOMPARE(checked, 3);
    }

    // The station's own transmission shows at its TX offset while it is
    // on the air, and is gone once it ends.
    void ownTransmissionShows()
    {
        SimProcess sim;
        QVERIFY(sim.start({"--traffic", "0", "--speed", "10", "--seed", "4"}));
        SimClient c;
        QVERIFY(c.open(sim.port));
        QVERIFY(c.call("config.set", QJsonObject{{"tx_freq_hz", 2800}}).value("ok").toBool());
        // Slow frames: 3 s each at ten times the speed, long enough to see one.
        QVERIFY(c.call("tx.send",
                       QJsonObject{{"text", "CQ CQ CQ DE N0CALL DM79 K"}, {"submode", "slow"}})
                    .value("ok")
                    .toBool());
        QVERIFY(!c.waitEvent("tx.started", 5000).isEmpty());
        const Band on(nextSpectrum(c, c.events.size()));
        QVERIFY2(on.at(2800) > on.floor() + 30, qPrintable(QString::number(on.at(2800))));
        QVERIFY(on.maxFrom(0) == on.maxFrom(2700));   // nothing else is on the air
        QVERIFY(c.call("tx.queue.clear").value("ok").toBool());
        const Band off(nextSpectrum(c, c.events.size()));
        QVERIFY2(off.at(2800) < off.floor() + 6, qPrintable(QString::number(off.at(2800))));
    }
};

QTEST_GUILESS_MAIN(SimSpectrumTest)
#include "test_sim_spectrum.moc"
