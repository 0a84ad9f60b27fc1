// The options of a broker's connection that mqtt and record --mqtt share:
// --broker-cacert FILE, --broker-insecure and --broker-password-file FILE
// (MqttArgs), read from the command line, checked against the brokers it
// names, and made into each broker's BrokerOptions when the run starts.
#pragma once

#include "args.h"
#include "commands/family.h"
#include "link/mqtt.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One of them at argv[i], into `m`; a file may not be empty ("COMMAND:
// --broker-cacert needs a file").
OptionRead takeBrokerOption(const ArgList &argv, int &i, const char *command, MqttArgs &m,
                            QByteArray *err);

// Whether the options fit the brokers (`urls`, given with `urlOption`): one
// at least is needed, a CA or --broker-insecure needs an mqtts:// one, a
// password file a user in one. False after writing one line to *err.
bool checkBrokerOptions(const MqttArgs &m, const QList<BrokerUrl> &urls, const char *command,
                        const char *urlOption, QByteArray *err);

// What the run's brokers share, read when it starts.
struct BrokerAccess {
    QString caCertFile;
    bool insecure = false;
    QByteArray password;   // --broker-password-file's, else the profile's; empty: none

    // Into one broker's options (the password if its URL has a user), with
    // --broker-insecure's warning for an mqtts:// one.
    void applyTo(BrokerOptions &o) const;
};

// The CA file checked and the password read. False after writing why.
bool readBrokerAccess(const Args &args, const char *command, BrokerAccess *access);
