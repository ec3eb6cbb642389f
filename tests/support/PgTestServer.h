#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

#include "TestFiles.h"

// The PostgreSQL server that tests/support/pgserver.sh started for the history's tests,
// named by the folder in ORVEK_TEST_PG (its port and the password of its role "orvek");
// inactive when the variable is not set, and the tests use SQLite then. Sets PGPASSWORD,
// as a user of the server would, for this process and the programs it starts.
class PgTestServer
{
public:
    PgTestServer()
    {
        const QString folder = qEnvironmentVariable("ORVEK_TEST_PG");
        if (folder.isEmpty())
            return;
        m_port = QString::fromLatin1(ReadBytes(folder + QStringLiteral("/port"))).trimmed().toInt();
        m_password = QString::fromLatin1(ReadBytes(folder + QStringLiteral("/password"))).trimmed();
        qputenv("PGPASSWORD", m_password.toLatin1());
    }

    bool Active() const { return m_port > 0; }
    // Restarts the server with tests/support/pgserver.sh (script: its path), cutting every
    // connection; true when it serves again.
    bool Restart(const QString& script) const
    {
        QProcess process;
        process.start(QStringLiteral("bash"),
                      {script, QStringLiteral("restart"), qEnvironmentVariable("ORVEK_TEST_PG")});
        return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    int Port() const { return m_port; }
    QString User() const { return QStringLiteral("orvek"); }
    QString Password() const { return m_password; }

    // A new empty database of its own for a test, named after it; empty on failure.
    QString FreshDatabase(const QString& hint)
    {
        QString name = QStringLiteral("t_");
        for (const QChar c : hint.toLower())
            name += c.isLetterOrNumber() && c.unicode() < 128 ? c : u'_';
        name = name.left(40) + u'_' + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString connection = QStringLiteral("pg-admin");
        bool made = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(m_port);
            db.setDatabaseName(QStringLiteral("orvekdata"));
            db.setUserName(User());
            made = db.open() && QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE ") + name);
            if (!made)
                qWarning("cannot make a database on the test server: %s",
                         qPrintable(db.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return made ? name : QString();
    }

private:
    int m_port = 0;
    QString m_password;
};
