/*
 * Turns the [Store] section of the settings into a StoreConfig, filling each blank key with its
 * default, and names the chosen store for messages.
 */
#include "StoreConfig.h"

#include "IniFile.h"

#include <QDir>

StoreConfig StoreConfigFrom(const IniSnapshot& settings, const QString& programDir)
{
    const IniSection keys = settings.Section(QStringLiteral("Store"));
    StoreConfig config;

    const QString driver = keys.ReadString(QStringLiteral("Driver")).trimmed();
    // Driver matching ignores case. A blank value or QSQLITE leaves the default Sqlite; any other
    // value is kept in unknownDriver while driver stays Sqlite.
    if (driver.compare(QStringLiteral("QPSQL"), Qt::CaseInsensitive) == 0)
        config.driver = StoreConfig::Driver::Postgres;
    else if (driver.compare(QStringLiteral("NONE"), Qt::CaseInsensitive) == 0)
        config.driver = StoreConfig::Driver::None;
    else if (!driver.isEmpty() && driver.compare(QStringLiteral("QSQLITE"), Qt::CaseInsensitive))
        config.unknownDriver = driver;

    const QString path = keys.ReadString(QStringLiteral("Path")).trimmed();
    // A relative Path is resolved against programDir and cleaned, so "data/x.db" becomes
    // {programDir}data/x.db. An absolute path is kept as it is.
    if (path.isEmpty())
        config.path = programDir + QStringLiteral("OrvekData.db");
    else
        config.path =
            QDir::cleanPath(QDir(programDir).absoluteFilePath(QDir::fromNativeSeparators(path)));

    config.host = keys.ReadString(QStringLiteral("Host")).trimmed();
    if (config.host.isEmpty())
        config.host = QStringLiteral("localhost");
    config.port = keys.ReadInteger(QStringLiteral("Port"), config.port);
    config.database = keys.ReadString(QStringLiteral("Database")).trimmed();
    if (config.database.isEmpty())
        config.database = QStringLiteral("orvekdata");
    config.user = keys.ReadString(QStringLiteral("User")).trimmed();
    const int timeout = keys.ReadInteger(QStringLiteral("Timeout"), config.busyTimeoutMs);
    // A negative Timeout keeps the 10000 ms default, while 0 is accepted.
    if (timeout >= 0)
        config.busyTimeoutMs = timeout;
    return config;
}

QString StoreConfig::Name() const
{
    switch (driver) {
    case Driver::Sqlite:
        return QDir::toNativeSeparators(path);
    case Driver::Postgres:
        // The user part is dropped when no user is set, for example "PostgreSQL
        // localhost:5432/orvekdata".
        return QStringLiteral("PostgreSQL ") + (user.isEmpty() ? QString() : user + u'@') + host +
               u':' + QString::number(port) + u'/' + database;
    case Driver::None:
        break;
    }
    return QStringLiteral("NONE");
}
