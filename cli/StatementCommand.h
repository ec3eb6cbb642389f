#pragma once

#include <QDate>
#include <QString>

#include <cstdio>
#include <optional>

extern const char StatementUsage[];

// `orvekdata statement SERIAL (--month YYYY-MM | --from D --to D) ...`: the heat statement
// of a period from the history, as PDF, workbook and CSV.
struct StatementOptions
{
    QString home;
    QString serial;
    std::optional<QString> device;
    bool hourly = false;
    QDate from;
    QDate to;
    std::optional<QString> configuration; // the saved configuration naming the subscriber
    std::optional<QString> subscriber;
    std::optional<QString> address;
    std::optional<QString> contract;
    QString pdf;
    QString xlsx;
    QString csv; // "-": standard output
    bool help = false;
};
bool ParseStatementOptions(const QStringList& args, StatementOptions& options, QString& error);
// 0 written; 1 no record of the period, the history failed or a file could not be
// written.
int RunStatementCommand(const StatementOptions& options, FILE* out, FILE* err);
