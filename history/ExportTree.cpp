#include "ExportTree.h"

#include "AnsiCodec.h"
#include "ColumnTypes.h"
#include "DatFile.h"
#include "ExportFiles.h"
#include "SystemFile.h"
#include "TextFormat.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {

const QString DeviceLead = QStringLiteral("Прибор: ");
const QString SerialLead = QStringLiteral("Серийный номер: ");
const QString LogHeader = QStringLiteral("Дата;События;");
const QString ConfigurationTitle = QStringLiteral("Конфигурация");

// The title lines of a file fit in this much; the listing reads no more of a .csv.
constexpr qint64 TitleBytes = 4096;

bool HasEnding(const QString& path, QLatin1String ending)
{
    return path.endsWith(ending, Qt::CaseInsensitive);
}

std::optional<HistoryKind> TitleKind(const QStringList& lines)
{
    return lines.size() >= 3 ? KindFromTitle(lines.at(2)) : std::nullopt;
}

// Bytes that are UTF-8 with letters beyond ASCII: a file some editor saved again, which
// reads as garbage in the export files' code page.
bool IsUtf8Text(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return false;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return true;
    }
    return false;
}

// Whether the file's start names an archive or a log. A copy an editor saved in UTF-8
// counts too, so that reading it tells why it cannot be taken instead of leaving it out
// without a word.
bool CsvNamesRecords(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(TitleBytes);
    if (TitleKind(SplitTextLines(DecodeAnsi(start))))
        return true;
    QStringDecoder utf8(QStringDecoder::Utf8);
    return TitleKind(SplitTextLines(utf8(start))).has_value();
}

// A .dat stands in for its export file only while that is gone.
bool CsvBesideMissing(const QString& datPath)
{
    const QString base = datPath.chopped(3);
    return !QFileInfo::exists(base + QStringLiteral("csv")) &&
           !QFileInfo::exists(base + QStringLiteral("CSV"));
}

// The time as ExportTimeText writes it. The time separator follows the regional settings
// of the machine that wrote the file, so any one non-digit is taken.
QDateTime ParseExportTime(HistoryKind kind, const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{2})\\.(\\d{2})\\.(\\d{4})(?: (\\d{2})\\D(\\d{2})(?:\\D(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QDateTime();
    const bool minutes = match.hasCaptured(4);
    const bool seconds = match.hasCaptured(6);
    const bool wanted = kind == HistoryKind::Hour       ? minutes && !seconds
                        : kind == HistoryKind::EventLog ? seconds
                                                        : !minutes;
    if (!wanted)
        return QDateTime();
    const QDate date(match.captured(3).toInt(), match.captured(2).toInt(),
                     match.captured(1).toInt());
    const QTime time = minutes ? QTime(match.captured(4).toInt(), match.captured(5).toInt(),
                                       seconds ? match.captured(6).toInt() : 0)
                               : QTime(0, 0);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return CalendarDateTime(date, time);
}

QStringList ReadTextLines(const QString& path)
{
    QByteArray bytes;
    if (SystemFile::ReadAll(path, bytes, DatFileSizeLimit) != 0)
        return {};
    return SplitTextLines(DecodeAnsi(bytes));
}

// The types of the archive columns from a read-out's configuration file: one line per
// column under "Индекс;Тип;Наименование". Empty when it is no configuration file.
QStringList ConfigurationTypes(const QString& path)
{
    const QStringList lines = ReadTextLines(path);
    if (lines.size() < 4 || lines.at(2) != ConfigurationTitle)
        return {};
    QStringList types;
    for (qsizetype i = 4; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        types.append(lines.at(i).section(u';', 1, 1));
    }
    return types;
}

// The configuration file a read-out wrote beside this one: the same name with "CFG" in
// place of the kind's suffix, else the folder's only one.
QString ConfigurationFileFor(const QString& path, HistoryKind kind)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QStringList names =
        folder.entryList({QStringLiteral("*CFG.csv")}, QDir::Files, QDir::Name);
    const QString base = info.completeBaseName();
    const QString suffix = KindSuffix(kind);
    if (base.endsWith(suffix, Qt::CaseInsensitive)) {
        const QString prefix = base.chopped(suffix.size());
        for (const QString& name : names) {
            if (name.compare(prefix + QStringLiteral("CFG.csv"), Qt::CaseInsensitive) == 0)
                return folder.filePath(name);
        }
    }
    return names.size() == 1 ? folder.filePath(names.first()) : QString();
}

QString ColumnTypesFor(const QString& path, HistoryKind kind, const QString& header)
{
    const qsizetype columns = SplitTableLine(header).size() - 1;
    QString numbers(qMax<qsizetype>(columns, 0), QChar(ColumnType::Unknown));
    const QString configuration = ConfigurationFileFor(path, kind);
    if (configuration.isEmpty())
        return numbers;
    // A configuration of another layout (a later read-out's of the same day) says nothing
    // about this file's columns.
    const QStringList types = ConfigurationTypes(configuration);
    if (types.size() != columns)
        return numbers;
    for (qsizetype i = 0; i < columns; ++i)
        numbers[i] = ColumnTypeOfWord(types.at(i));
    return numbers;
}

QString LineReason(qsizetype index, const QString& what)
{
    return QStringLiteral("строка ") + QString::number(index + 1) + QStringLiteral(": ") + what;
}

bool ParseLines(const QStringList& lines, ExportFileContent& content, QString& reason)
{
    const std::optional<HistoryKind> kind = TitleKind(lines);
    if (!kind || !lines.at(0).startsWith(DeviceLead) || !lines.at(1).startsWith(SerialLead)) {
        reason = QStringLiteral("не файл архива или журнала");
        return false;
    }
    content.device = lines.at(0).mid(DeviceLead.size());
    content.serial = lines.at(1).mid(SerialLead.size());
    content.kind = *kind;
    const bool log = IsLog(*kind);
    if (lines.size() < 4) {
        reason = QStringLiteral("нет строки заголовка");
        return false;
    }
    const QString& header = lines.at(3);
    if (log ? header != LogHeader : !header.startsWith(QStringLiteral("Дата;"))) {
        reason = LineReason(3, QStringLiteral("неверный заголовок"));
        return false;
    }
    if (!log)
        content.header = header;

    // A blank line or two at the end is what an editor may leave; one among the
    // records is damage.
    qsizetype end = lines.size();
    while (end > 4 && lines.at(end - 1).isEmpty())
        --end;
    for (qsizetype i = 4; i < end; ++i) {
        const QString& line = lines.at(i);
        const qsizetype split = line.indexOf(u';');
        if (split < 0) {
            reason = LineReason(i, line.isEmpty() ? QStringLiteral("пустая строка")
                                                  : QStringLiteral("нет разделителя \";\""));
            return false;
        }
        const QDateTime time = ParseExportTime(*kind, line.left(split));
        if (!time.isValid()) {
            reason = LineReason(i, QStringLiteral("неверная дата"));
            return false;
        }
        QString rest = line.mid(split + 1);
        if (log) {
            // The entry's own ';' ends it; a text never holds one, the read-out made it ','.
            if (rest.endsWith(u';'))
                rest.chop(1);
            content.log.append({time, rest});
        } else {
            content.archive.append({time, rest});
        }
    }
    return true;
}

} // namespace

QStringList FindExportFiles(const QStringList& roots)
{
    QStringList found;
    QSet<QString> seen; // canonical paths: a tree named twice, or through a link, counts once
    const auto consider = [&](const QFileInfo& info) {
        const QString path = info.absoluteFilePath();
        const bool csv = HasEnding(path, QLatin1String(".csv"));
        const bool dat = HasEnding(path, QLatin1String(".dat"));
        if (!csv && !dat)
            return;
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty() || seen.contains(canonical))
            return;
        if (csv ? !CsvNamesRecords(path) : !CsvBesideMissing(path))
            return;
        seen.insert(canonical);
        found.append(QDir::cleanPath(path));
    };
    for (const QString& root : roots) {
        const QFileInfo info(root);
        if (!info.isDir()) {
            if (info.isFile())
                consider(info);
            continue;
        }
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            consider(it.fileInfo());
        }
    }
    found.sort();
    return found;
}

bool ReadExportFile(const QString& path, ExportFileContent& content, QString& reason)
{
    content = ExportFileContent();
    content.path = path;
    QString text;
    if (HasEnding(path, QLatin1String(".dat"))) {
        const DatContent dat = ReadDatFile(path);
        switch (dat.status) {
        case DatStatus::Ok:
            break;
        case DatStatus::ReadFailed:
        case DatStatus::WriteFailed:
            reason = ExportFiles::IoErrorText(dat.systemError, QString());
            return false;
        case DatStatus::Damaged:
            reason = QStringLiteral("Файл поврежден");
            return false;
        }
        text = dat.text;
    } else {
        QByteArray bytes;
        const int error = SystemFile::ReadAll(path, bytes, DatFileSizeLimit);
        if (error != 0) {
            reason = ExportFiles::IoErrorText(error, QString());
            return false;
        }
        if (bytes.isEmpty()) {
            reason = QStringLiteral("файл пуст");
            return false;
        }
        if (IsUtf8Text(bytes)) {
            reason = QStringLiteral("файл не в кодировке Windows-1251");
            return false;
        }
        text = DecodeAnsi(bytes);
    }
    if (!ParseLines(SplitTextLines(text), content, reason))
        return false;
    if (!IsLog(content.kind))
        content.columnTypes = ColumnTypesFor(path, content.kind, content.header);
    return true;
}

QByteArray ExportFileBytes(const QString& device, const QString& serial, HistoryKind kind,
                           const HistoryStore::StoredRecords& records)
{
    const bool log = IsLog(kind);
    QByteArray bytes = AnsiLine(QString(DeviceLead + device));
    bytes += AnsiLine(QString(SerialLead + serial));
    bytes += AnsiLine(KindTitle(kind));
    bytes += AnsiLine(log ? LogHeader : records.header);
    if (log) {
        for (const HistoryStore::LogRow& row : records.log)
            bytes += AnsiLine(QString(ExportTimeText(kind, row.time) + u';' + row.text + u';'));
    } else {
        for (const HistoryStore::ArchiveRow& row : records.archive)
            bytes += AnsiLine(QString(ExportTimeText(kind, row.time) + u';' + row.cells));
    }
    return bytes;
}

QString ExportTimeText(HistoryKind kind, const QDateTime& time)
{
    switch (kind) {
    case HistoryKind::Hour:
        return FormatDateTimeMinutes(time);
    case HistoryKind::EventLog:
        return FormatDateTimeSeconds(time);
    default:
        return FormatDate(time.date());
    }
}
