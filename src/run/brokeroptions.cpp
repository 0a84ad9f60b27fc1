/*
 * Takes the broker's TLS and password options from a command line, checks them against the broker
 * URLs, and carries them into each connection's settings. takeBrokerOption fills an MqttArgs;
 * checkBrokerOptions needs the full list of URLs, so it belongs after parsing. readBrokerAccess
 * then turns the arguments into a BrokerAccess, and applyTo puts that into the options of one
 * broker. The parsing half appends its messages to err, while the other half writes to standard
 * error itself.
 */
#include "run/brokeroptions.h"

#include "cli/stations.h"
#include "cmdline.h"
#include "link/tls.h"
#include "output.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QSslCertificate>

OptionRead takeBrokerOption(const ArgList &argv, int &i, const char *command, MqttArgs &m,
                            QByteArray *err)
{
    if (takeFlag(argv, i, "--broker-insecure")) {
        m.insecure = true;
        return OptionRead::Taken;
    }
    for (const auto &[name, field] : {std::pair{"--broker-cacert", &m.caCert},
                                      std::pair{"--broker-password-file", &m.passwordFile}}) {
        QByteArray value;
        if (!takeOption(argv, i, name, &value))
            continue;
        // An empty field later means that the option was not given, so an empty value is refused
        // here instead of being silently ignored.
        if (value.isEmpty()) {
            *err += QByteArray(command) + ": " + name + " needs a file\n";
            return OptionRead::Bad;
        }
        *field = word(value);
        return OptionRead::Taken;
    }
    return OptionRead::NotOne;
}

bool checkBrokerOptions(const MqttArgs &m, const QList<BrokerUrl> &urls, const char *command,
                        const char *urlOption, QByteArray *err)
{
    const bool tlsOptions = !m.caCert.isEmpty() || m.insecure;
    // With none of the three options given, an empty URL list is fine too.
    if (!tlsOptions && m.passwordFile.isEmpty())
        return true;
    const QByteArray where = QByteArray(command) + ": ";
    if (urls.isEmpty()) {
        *err += where + "--broker-cacert, --broker-insecure and --broker-password-file are for "
              + urlOption + '\n';
        return false;
    }
    bool tls = false, user = false;
    for (const BrokerUrl &u : urls) {
        tls = tls || u.tls;
        user = user || !u.user.isEmpty();
    }
    if (tlsOptions && !tls) {
        *err += where + "--broker-cacert and --broker-insecure are for an mqtts:// broker\n";
        return false;
    }
    if (!m.passwordFile.isEmpty() && !user) {
        *err += where + "--broker-password-file needs a user in "
              + (urls.size() == 1 ? "the " : "an ") + urlOption + " URL (mqtt://USER@HOST)\n";
        return false;
    }
    return true;
}

void BrokerAccess::applyTo(BrokerOptions &o) const
{
    o.caCertFile = caCertFile;
    o.insecure = insecure;
    // A broker whose URL names no user is not handed the password meant for another.
    if (!o.url.user.isEmpty())
        o.password = password;
    if (o.url.tls && o.insecure)
        writeAll(stderr, "darv-tool: warning: the certificate of " + o.url.shown
                             + " is not checked (insecure)\n");
}

bool readBrokerAccess(const Args &args, const char *command, BrokerAccess *access)
{
    const MqttArgs &m = args.mqtt;
    if (!m.caCert.isEmpty()) {
        // Read once here, so that a file that trusts nothing is refused at
        // the start instead of failing every TLS handshake. Reading PEM
        // takes the TLS backend, one of Qt's plugins.
        QCoreApplication::addLibraryPath(QLibraryInfo::path(QLibraryInfo::PluginsPath));
        // The parsed list serves only this check; access keeps the path.
        QList<QSslCertificate> certificates;
        QByteArray why;
        const QByteArray shown = QFile::encodeName(m.caCert);
        if (!readCertificateFile(m.caCert, &certificates, &why)) {
            writeAll(stderr, QByteArray(command) + ": --broker-cacert: cannot read " + shown + ": "
                                 + why + '\n');
            return false;
        }
        if (certificates.isEmpty()) {
            writeAll(stderr, QByteArray(command) + ": --broker-cacert: no PEM certificate in "
                                 + shown + '\n');
            return false;
        }
    }
    // If reading the password file fails below, these two fields are already set, so access counts
    // only after true.
    access->caCertFile = m.caCert;
    access->insecure = m.insecure;
    if (!m.passwordFile.isEmpty()) {
        QByteArray err;
        if (!readSecretFile(m.passwordFile, &access->password, &err)) {
            writeAll(stderr, err);
            return false;
        }
    } else if (args.endpoint.hasBrokerPassword) {
        // A password file wins over the endpoint's password; with neither, access->password is
        // left as it was.
        access->password = args.endpoint.brokerPassword;
    }
    return true;
}
