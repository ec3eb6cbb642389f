#pragma once

#include <QString>

class IniSnapshot;

// Where the history is kept: the SQLite file OrvekData.db in the program folder, or the
// PostgreSQL server that the [Store] section of the settings names. The password is never
// part of it: the server's client library takes it from PGPASSWORD or ~/.pgpass.
struct StoreConfig
{
    // None: [Store] Driver=NONE, no history at all (read-outs write their files only).
    enum class Driver { Sqlite, Postgres, None };

    Driver driver = Driver::Sqlite;
    // A Driver value none of the above: the store refuses to open rather than keep the
    // history somewhere the settings did not name.
    QString unknownDriver;
    QString path; // SQLite: the database file
    QString host; // PostgreSQL
    int port = 5432;
    QString database;
    QString user;
    // How long a write waits for another process's write to the SQLite file, ms
    // ([Store] Timeout).
    int busyTimeoutMs = 10000;
    // How long a connection to the server may take, s.
    int connectTimeoutS = 10;

    // How messages name the store: the file with the system's separators, or
    // "PostgreSQL user@host:port/database".
    QString Name() const;
};

// [Store] Driver=QSQLITE (the default), QPSQL or NONE, Host, Port, Database, User,
// Timeout, and for SQLite Path (default: {programDir}OrvekData.db). programDir ends with a
// separator.
StoreConfig StoreConfigFrom(const IniSnapshot& settings, const QString& programDir);
