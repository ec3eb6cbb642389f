#pragma once

#include "HistoryKind.h"
#include "HistoryStore.h"
#include "StoreConfig.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

extern const char ImportUsage[];
extern const char HistoryUsage[];

class QCommandLineParser;

// The history of the program folder (home as --home gives it).
StoreConfig ConfigOf(const QString& home);
// The parser's value of --NAME as a date YYYY-MM-DD; false with a message when it is none.
bool TakeDate(const QCommandLineParser& parser, const QString& name, std::optional<QDate>& date,
              QString& error);
// The one stored meter of that serial number (and device name, when given); nothing, with
// the reason told on err, when the store fails or none or several fit.
std::optional<HistoryStore::Meter> OneMeter(HistoryStore& store, const QString& serial,
                                            const std::optional<QString>& device, FILE* err);

// `orvekdata import DIR...`: export trees into the history.
struct ImportOptions
{
    QString home;
    QStringList roots;
    bool help = false;
};
bool ParseImportOptions(const QStringList& args, ImportOptions& options, QString& error);
// 0 every file stored, 1 a file was bad or the store failed.
int RunImportCommand(const ImportOptions& options, FILE* out, FILE* err);

// `orvekdata history [SERIAL --archive KIND [--from D] [--to D] [--missing]]`.
struct HistoryOptions
{
    QString home;
    std::optional<QString> serial;
    std::optional<QString> device;
    std::optional<HistoryKind> kind;
    std::optional<QDate> from;
    std::optional<QDate> to;
    bool missing = false;
    bool help = false;
};
bool ParseHistoryOptions(const QStringList& args, HistoryOptions& options, QString& error);
// 0, or 1 when the store failed or holds no such meter.
int RunHistoryCommand(const HistoryOptions& options, FILE* out, FILE* err);
