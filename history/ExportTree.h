#pragma once

#include "HistoryKind.h"
#include "HistoryStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The export trees that read-outs of this and earlier versions left
// (Data/yyyy-mm-dd/{device}/{serial}/mmdd{suffix}.csv with their .dat copies), read back
// for the history, and the history written out again in the export file's own form.

// One archive or log file as read back.
struct ExportFileContent
{
    QString path;
    QString device;                       // from "Прибор: ..."
    QString serial;                       // from "Серийный номер: ..."
    HistoryKind kind = HistoryKind::Hour; // from the title line
    QString header;                       // archives: the fourth line, as it stands
    // Archives: what each cell holds (ColumnTypes.h), from the type words of the
    // configuration file of the same folder; without one, every cell is a number of a
    // quantity not known.
    QString columnTypes;
    QList<HistoryStore::ArchiveRow> archive;
    QList<HistoryStore::LogRow> log;
};

// The archive and log files under the given files or folders, each once, in name order:
// every *.csv whose title line names an archive or a log, and every *.dat whose .csv is
// missing. Configuration files are not listed.
QStringList FindExportFiles(const QStringList& roots);

// Reads one file (a .csv in Windows-1251, or a .dat copy unscrambled and checked). False
// with a reason in Russian when it is no export file of an archive or log, is damaged,
// or a record line cannot be read.
bool ReadExportFile(const QString& path, ExportFileContent& content, QString& reason);

// The records as a read-out would have written them into an export file: the device and
// serial-number lines, the title, the header (archives) or "Дата;События;" (logs), one
// line per record, Windows-1251 with CR LF.
QByteArray ExportFileBytes(const QString& device, const QString& serial, HistoryKind kind,
                           const HistoryStore::StoredRecords& records);

// The record time as the export file writes it: hourly archive "dd.mm.yyyy hh:nn", event
// log "dd.mm.yyyy hh:nn:ss", everything else "dd.mm.yyyy".
QString ExportTimeText(HistoryKind kind, const QDateTime& time);
