/*
 * Simulates an ОРВЕК-306/307/308 heat meter that answers register reads (function 3) and a
 * start-date write (function 16). MakeOrvek307Meter parses a JSON meter-file entry into Settings
 * through the Read* helpers. The constructor turns those settings into fixed register blocks, five
 * value archives and two text logs, all built once up front. Handle serves reads from this data,
 * and each archive keeps its own cursor, which the start date written at register 96 positions.
 * Expected renders the same data as the export a reading program should produce from a start date.
 * Every random value comes from a NumberStream seeded with key*16 plus a small offset, so a given
 * key always repeats the same meter.
 */
#include "Orvek307Meter.h"

#include "AnsiCodec.h"
#include "SimCommon.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// The start date register is only written, and it has no block, so a read of it gives exception 2.
// The clock block is built anew on each read, and the other registers map to fixed blocks in
// m_blocks.
constexpr quint16 StartDateRegister = 96;
constexpr quint16 ClockRegister = 98;
constexpr quint16 SerialRegister = 257;
constexpr quint16 LayoutRegister = 262;
constexpr quint16 SystemsRegister = 1538;
constexpr quint16 ModelRegister = 1800;

// The layout block is a count byte followed by 55 codes. Any code at or above LayoutEnd ends the
// slots that carry values, and LayoutEnd itself pads the unused codes.
constexpr int SlotLimit = 55;
constexpr quint8 LayoutEnd = 0xF0;
constexpr int NameWidth = 10;
constexpr int SystemLimit = 25; // 25 entries of 10 bytes fill one reply
constexpr int SerialLength = 8;
constexpr int ChannelsPerGroup = 16;
// A channel descriptor block: byte 0 is the channel number 1..16, byte 1 the group code, and the
// 10-byte name sits at the group's nameOffset.
constexpr int DescriptorSize = 40;

// A record block holds the archive number at byte 0, the index at bytes 2..3, minute, second,
// hour, day, month and year-2000 at bytes 12..17, and the body at 18..237; the last two bytes stay
// zero.
constexpr int BlockSize = 240;
constexpr int BodyOffset = 18;
constexpr int BodySize = 220; // 55 slot values of 4 bytes, or one event text
// Record indexes are signed 16-bit and -1 ends an archive.
constexpr int DepthLimit = 32767;

// A channel descriptor of groups 0x10 to 0x50: its first register and where its name sits.
struct Descriptor
{
    // Sixteen consecutive registers from this one, one per channel.
    quint16 first;
    // Byte offset of the 10-byte name within the 40-byte block.
    int nameOffset;
};
// Entry g serves group code (g+1)<<4, so 0x10 maps to volume and 0x50 to heat energy. Expected
// maps a group back with group/0x10-1, so this order must stay.
constexpr std::array<Descriptor, 5> Descriptors = {{
    {0x201, 19}, // volume
    {0x221, 11}, // mass
    {0x301, 15}, // temperature
    {0x401, 23}, // pressure
    {0x501, 2},  // heat energy
}};

// The archives and the two logs share one way of reading.
enum Archive { Hourly, Daily, Monthly, Integral, Emergency, Events, Protected, ArchiveCount };

// A row of this table is looked up by Archive value, so the table rows and the enum must keep the
// same order.
struct ArchiveInfo
{
    const char* name; // key in "depth"
    quint16 first;    // first-record register
    quint16 next;     // next-record register
    int depth;        // default number of records
};
// The depth given here is used for any archive that "depth" omits.
constexpr std::array<ArchiveInfo, ArchiveCount> Archives = {{
    {"hourly", 0x00, 0x05, 720},
    {"daily", 0x10, 0x15, 60},
    {"monthly", 0x20, 0x25, 24},
    {"integral", 0x30, 0x35, 24},
    {"emergency", 0x40, 0x45, 10},
    {"events", 0x50, 0x55, 40},
    {"protected", 0x70, 0x75, 12},
}};

// Bits of the flag word that the meter knows; the others never come up.
constexpr std::array<int, 24> FlagBits = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 26, 30};

// A generated event log draws its texts at random from this list.
const char* const EventTexts[] = {
    "Вкл;Сеть",        "Откл. питания",  "Вкл. питания",    "Авария T1: T < Tmin",
    "НС V1: V > Vmax", "Снятие НС V1",   "Коррекция часов", "Открыт корпус",
    "Закрыт корпус",   "Разряд батареи", "Сброс ошибок",    "Связь;RS-485",
};

// A generated protected log draws its texts from this list in the same way.
const char* const ProtectedTexts[] = {
    "Изменение схемы ТС1", "Изменение веса импульса V1",
    "Изменение Tmin T2",   "Изменение даты;времени",
    "Смена пароля",        "Изменение Pmax P1",
    "Ввод в эксплуатацию", "Обнуление архивов",
};

// What the program calls the bits of the flag word; the unnamed ones stay empty.
const char* const FlagNames[32] = {
    "Авария Vmin", // bit 0
    "Авария Vmax", // bit 1
    "Авария V",    // bit 2
    "Авария Gvtp", // bit 3
    "НС Vmin",     // bit 4
    "НС Vmax",     // bit 5
    "НС V",        // bit 6
    "НС G",        // bit 7
    "Авария Tmin", // bit 8
    "Авария Tmax", // bit 9
    "Авария T",    // bit 10
    "Авария Тdt",  // bit 11
    "НС Tmin",     // bit 12
    "НС Tmax",     // bit 13
    "НС T",        // bit 14
    "НС Тdt",      // bit 15
    "Авария Pmin", // bit 16
    "Авария Pmax", // bit 17
    "Авария P",    // bit 18
    "",            // bit 19
    "НС Pmin",     // bit 20
    "НС Pmax",     // bit 21
    "НС P",        // bit 22
    "",            // bit 23
    "",            // bit 24
    "",            // bit 25
    "Авария Qgtp", // bit 26
    "",            // bit 27
    "",            // bit 28
    "",            // bit 29
    "НС Q",        // bit 30
    "",            // bit 31
};

// One log entry, before it is stored as a time plus a 220-byte text.
struct LogEntry
{
    QDateTime time;
    QString text;
};

// Built from the meter-file entry, with defaults for absent keys. depth stays all zero until
// ReadDepth fills in its defaults.
struct Settings
{
    int model = 307;
    QString serial = QStringLiteral("00000001");
    // ReadSettings sets this to the current time with the seconds dropped, unless "clock" gives a
    // time.
    QDateTime clock;
    int advanceHours = 0; // the meter as it is this long after the clock above
    // When false, the clock block always shows the settings clock moved on by the advance hours.
    bool clockRuns = false;
    // Volumes 0x10 and 0x11, temperatures 0x30 and 0x31, pressure 0x40, heat 0x50, operating time
    // 0xB0, error flags 0xC0 and error time 0xD1.
    QByteArray layout = QByteArray::fromHex("101130314050b0c0d1");
    // Keyed by register number; for example "0x301" is stored under 769.
    QHash<int, QString> names; // descriptor register -> stored name
    // When unset, no block exists at register 1538, so a read of it gives exception 2.
    std::optional<QStringList> systems;
    // A negative key from the file wraps around to a large unsigned value.
    quint64 key = 1;
    std::array<int, ArchiveCount> depth{};
    // An unset log is generated in BuildLogs.
    std::optional<QList<LogEntry>> logs[2]; // events, protected
    // Times are matched by exact equality, so only an on-the-hour time that equals an hourly
    // record's stamp removes that record.
    QList<QDateTime> hourlyHoles;           // hours the hourly archive has no record for
};

// ---- meter-file reading ----

// Text of at most width Windows-1251 bytes.
bool ReadText(const QJsonValue& field, const QString& what, int width, QString& value,
              QString& error)
{
    // The width counts Windows-1251 bytes after encoding, not QString characters.
    if (!field.isString()) {
        error = QStringLiteral("%1 must be a text").arg(what);
        return false;
    }
    if (EncodeAnsi(field.toString()).size() > width) {
        error = QStringLiteral("%1 is longer than %2 characters").arg(what).arg(width);
        return false;
    }
    value = field.toString();
    return true;
}

bool ReadLayout(const QJsonObject& object, Settings& settings, QString& error)
{
    // An absent key keeps the default layout. A given array replaces it completely, and an empty
    // array leaves every code as LayoutEnd.
    const QJsonValue field = object.value(QStringLiteral("layout"));
    if (field.isUndefined())
        return true;
    const QString wrong = QStringLiteral("\"layout\" must be an array of up to 55 codes 0 to 255");
    if (!field.isArray() || field.toArray().size() > SlotLimit) {
        error = wrong;
        return false;
    }
    settings.layout.clear();
    for (const QJsonValue& item : field.toArray()) {
        // The -1 default sends a non-number into the range check, which then fails.
        const double code = item.toDouble(-1);
        if (!item.isDouble() || code != std::floor(code) || code < 0 || code > 255) {
            error = wrong;
            return false;
        }
        settings.layout.append(char(quint8(code)));
    }
    return true;
}

// A register counts when it falls in one of the five 16-register runs; for example 0x30F (783)
// counts, while 0x211 lies between runs and does not.
bool IsDescriptor(int reg)
{
    return std::any_of(Descriptors.begin(), Descriptors.end(), [reg](const Descriptor& d) {
        return reg >= d.first && reg < d.first + ChannelsPerGroup;
    });
}

bool ReadNames(const QJsonObject& object, Settings& settings, QString& error)
{
    const QJsonValue field = object.value(QStringLiteral("names"));
    if (field.isUndefined())
        return true;
    if (!field.isObject()) {
        error = QStringLiteral("\"names\" must be an object like {\"0x301\": \"Подача\"}");
        return false;
    }
    const QJsonObject names = field.toObject();
    for (auto it = names.begin(); it != names.end(); ++it) {
        const QString key = it.key().trimmed();
        bool ok = false;
        // "0x301" is parsed in base 16 and "769" in base 10, and both give register 769.
        const int reg = key.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                            ? key.mid(2).toInt(&ok, 16)
                            : key.toInt(&ok, 10);
        if (!ok || !IsDescriptor(reg)) {
            error = QStringLiteral("\"names\": \"%1\" is no channel descriptor (0x201-0x210, "
                                   "0x221-0x230, 0x301-0x310, 0x401-0x410, 0x501-0x510)")
                        .arg(it.key());
            return false;
        }
        QString name;
        if (!ReadText(it.value(), QStringLiteral("\"names\": \"%1\"").arg(it.key()), NameWidth,
                      name, error))
            return false;
        // insert replaces an existing name, so when two keys name one register, the one later in
        // the object's key order wins.
        settings.names.insert(reg, name);
    }
    return true;
}

bool ReadSystems(const QJsonObject& object, Settings& settings, QString& error)
{
    const QJsonValue field = object.value(QStringLiteral("systems"));
    if (field.isUndefined())
        return true;
    // An empty array is accepted; BuildBlocks then writes one blank 10-byte entry.
    if (!field.isArray() || field.toArray().size() > SystemLimit) {
        error = QStringLiteral("\"systems\" must be an array of up to %1 names").arg(SystemLimit);
        return false;
    }
    QStringList systems;
    for (const QJsonValue& item : field.toArray()) {
        QString name;
        if (!ReadText(item, QStringLiteral("a name in \"systems\""), NameWidth, name, error))
            return false;
        systems.append(name);
    }
    settings.systems = systems;
    return true;
}

bool ReadDepth(const QJsonObject& object, Settings& settings, QString& error)
{
    // Defaults are filled in before the key is checked, so ReadSettings must reach this call even
    // when "depth" is absent.
    for (int a = 0; a < ArchiveCount; ++a)
        settings.depth[a] = Archives[a].depth;
    const QJsonValue field = object.value(QStringLiteral("depth"));
    if (field.isUndefined())
        return true;
    if (!field.isObject()) {
        error = QStringLiteral("\"depth\" must be an object like {\"hourly\": 720}");
        return false;
    }
    const QJsonObject depth = field.toObject();
    for (const QString& key : depth.keys()) {
        const auto known = std::find_if(Archives.begin(), Archives.end(), [&](const auto& a) {
            return key == QLatin1String(a.name);
        });
        if (known == Archives.end()) {
            error = QStringLiteral("unknown archive \"%1\" in \"depth\"").arg(key);
            return false;
        }
        qint64 value = 0;
        // Each depth lies in 0..32767, so any record index fits a signed 16-bit value.
        if (!ReadWholeNumber(depth, key, 0, DepthLimit, value, error))
            return false;
        // The iterator's distance from begin is the Archive value of the matched row.
        settings.depth[known - Archives.begin()] = int(value);
    }
    return true;
}

bool ReadLog(const QJsonObject& object, const QString& key, std::optional<QList<LogEntry>>& log,
             QString& error)
{
    const QJsonValue field = object.value(key);
    if (field.isUndefined())
        return true;
    if (!field.isArray() || field.toArray().size() > DepthLimit) {
        error =
            QStringLiteral("\"%1\" must be an array of {\"time\": ..., \"text\": ...}").arg(key);
        return false;
    }
    QList<LogEntry> entries;
    const QJsonArray items = field.toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral("\"%1\" entry %2").arg(key).arg(i + 1);
        // A non-object item converts to an empty object, so the key check passes and the item
        // fails as missing "time".
        const QJsonObject item = items.at(i).toObject();
        for (const QString& itemKey : item.keys()) {
            if (itemKey != QLatin1String("time") && itemKey != QLatin1String("text")) {
                error = QStringLiteral("%1: unknown key \"%2\"").arg(where, itemKey);
                return false;
            }
        }
        if (!items.at(i).isObject() || !item.contains(QLatin1String("time"))) {
            error = QStringLiteral("%1 needs a \"time\"").arg(where);
            return false;
        }
        LogEntry entry;
        QString timeError;
        if (!ReadDateTime(item, QStringLiteral("time"), entry.time, timeError)) {
            error = QStringLiteral("%1: %2").arg(where, timeError);
            return false;
        }
        const QJsonValue text = item.value(QLatin1String("text"));
        // The text is optional and stays empty when absent; it may fill the whole 220-byte body.
        if (!text.isUndefined() &&
            !ReadText(text, QStringLiteral("%1: \"text\"").arg(where), BodySize, entry.text, error))
            return false;
        entries.append(entry);
    }
    // The meter keeps its logs in time order, whatever order the file lists them in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.time < b.time; });
    // The log is set only when every entry is valid.
    log = entries;
    return true;
}

bool ReadSettings(const QJsonObject& object, Settings& settings, QString& error)
{
    static const QStringList known = {
        QStringLiteral("family"),    QStringLiteral("address"),     QStringLiteral("faults"),
        QStringLiteral("model"),     QStringLiteral("serial"),      QStringLiteral("clock"),
        QStringLiteral("layout"),    QStringLiteral("names"),       QStringLiteral("systems"),
        QStringLiteral("key"),       QStringLiteral("depth"),       QStringLiteral("events"),
        QStringLiteral("protected"), QStringLiteral("hourlyHoles"), QStringLiteral("advanceHours"),
        QStringLiteral("clockRuns"),
    };
    for (const QString& key : object.keys()) {
        if (!known.contains(key)) {
            error = QStringLiteral("unknown key \"%1\" for an ОРВЕК-306/307/308 meter").arg(key);
            return false;
        }
    }

    // The value starts at the default model, 307.
    qint64 model = settings.model;
    if (!ReadWholeNumber(object, QStringLiteral("model"), 0, 0xFFFF, model, error))
        return false;
    settings.model = int(model);

    const QJsonValue serial = object.value(QStringLiteral("serial"));
    if (!serial.isUndefined()) {
        // The serial must encode to exactly 8 bytes, since the serial block has fixed width.
        if (!serial.isString() || EncodeAnsi(serial.toString()).size() != SerialLength) {
            error = QStringLiteral("\"serial\" must be a text of exactly 8 characters");
            return false;
        }
        settings.serial = serial.toString();
    }

    const QDateTime now = QDateTime::currentDateTime();
    // This default is replaced whenever "clock" is given.
    settings.clock = CalendarTime(now.date(), QTime(now.time().hour(), now.time().minute()));
    if (!ReadDateTime(object, QStringLiteral("clock"), settings.clock, error))
        return false;
    const QJsonValue clockRuns = object.value(QStringLiteral("clockRuns"));
    if (!clockRuns.isUndefined() && !clockRuns.isBool()) {
        error = QStringLiteral("\"clockRuns\" must be true or false");
        return false;
    }
    // An absent key gives false.
    settings.clockRuns = clockRuns.toBool(false);

    // JSON numbers are doubles: keys stay exact up to 2^53.
    constexpr qint64 keyLimit = qint64(1) << 53;
    qint64 key = 1;
    if (!ReadWholeNumber(object, QStringLiteral("key"), -keyLimit, keyLimit, key, error))
        return false;
    // The conversion wraps, so a key of -1 becomes 2^64-1.
    settings.key = quint64(key);

    const QJsonValue holes = object.value(QStringLiteral("hourlyHoles"));
    if (!holes.isUndefined() && !holes.isArray()) {
        error = QStringLiteral("\"hourlyHoles\" must be a list of times");
        return false;
    }
    for (const QJsonValue& hole : holes.toArray()) {
        QDateTime time;
        // Each list item is wrapped in an object so that ReadDateTime can parse it like a keyed
        // field.
        if (!ReadDateTime(QJsonObject{{QStringLiteral("hourlyHoles"), hole}},
                          QStringLiteral("hourlyHoles"), time, error))
            return false;
        settings.hourlyHoles.append(time);
    }

    // The && chain stops at the first failing helper, so its error message stands. ReadDepth sits
    // in the chain and so supplies the depth defaults.
    return ReadLayout(object, settings, error) && ReadNames(object, settings, error) &&
           ReadSystems(object, settings, error) && ReadDepth(object, settings, error) &&
           ReadLog(object, QStringLiteral("events"), settings.logs[0], error) &&
           ReadLog(object, QStringLiteral("protected"), settings.logs[1], error);
}

// ---- archive values ----

// Fills the value slots of records. Per interval quantities (volume, mass, energy,
// operating time) are amounts of the interval, or running totals in the integral archive.
class ValueMaker
{
public:
    // The profile stream is seeded with key*16 alone, so every archive built with one key sees the
    // same channel flows and powers.
    ValueMaker(quint64 key, QByteArray codes, bool integral)
        : m_codes(std::move(codes)), m_integral(integral)
    {
        // The meter's own scale, the same for all its archives.
        NumberStream profile(key * 16);
        for (int n = 0; n < ChannelsPerGroup; ++n) {
            m_flow[n] = profile.Uniform(0.8, 4.0);  // m³/h
            m_power[n] = profile.Uniform(0.2, 2.0); // kW
        }
    }

    // The draw order per slot fixes every later value in the stream. Reordering, adding or
    // removing a draw changes all records that follow, including those of a meter moved on.
    QByteArray Body(NumberStream& rng, double hours, bool emergency)
    {
        QByteArray body;
        body.reserve(BodySize);
        // Drawn once per record, so all temperature slots of a record share one supply temperature
        // and one drop.
        const double supply = rng.Uniform(42.0, 88.0);
        const double drop = rng.Uniform(12.0, 25.0);
        // One hour gives 3600 seconds, a day 86400, and a 31-day month 2678400.
        const int seconds = int(hours * 3600);
        for (int slot = 0; slot < m_codes.size(); ++slot) {
            const int code = quint8(m_codes.at(slot));
            const int group = code & 0xF0;
            const int channel = code & 0x0F;
            // The low nibble counts channels from 0, so nibble 0 is channel 1.
            const bool supplyLine = channel % 2 == 0; // channels 1, 3, 5...: supply pipes
            double amount = 0;
            switch (group) {
            case 0x10:
                amount = m_flow[channel] * hours * rng.Uniform(0.85, 1.15);
                break;
            case 0x20:
                // Mass has its own draw, so it tracks volume times 0.975 only approximately.
                amount = m_flow[channel] * 0.975 * hours * rng.Uniform(0.85, 1.15);
                break;
            case 0x30:
                PutFloatLE(body,
                           float((supplyLine ? supply : supply - drop) + rng.Uniform(-0.3, 0.3)));
                continue;
            case 0x40:
                PutFloatLE(body,
                           float(supplyLine ? rng.Uniform(0.55, 0.65) : rng.Uniform(0.35, 0.45)));
                continue;
            case 0x50:
                // Example: a flow of 2 m³/h, a drop of 20 and 24 hours give 0.96, times 0.9..1.1.
                amount = m_flow[channel] * drop * hours / 1000 * rng.Uniform(0.9, 1.1);
                break;
            case 0x60:
            case 0x70:
            case 0x80:
            case 0x90:
                amount = m_power[channel] * hours * rng.Uniform(0.5, 1.5);
                break;
            case 0xB0: // seconds of operation, less when the power was off
                amount = seconds;
                // With a 5% chance, or 30% in an emergency record, up to half the period is taken
                // off.
                if (rng.Below(100) < (emergency ? 30 : 5))
                    amount -= rng.Below(seconds / 2);
                break;
            case 0xD0: // seconds spent in a fault state
                // With a 5% chance, or 50% in an emergency record, 1 to a quarter of the period is
                // set; otherwise the slot stays 0.
                if (rng.Below(100) < (emergency ? 50 : 5))
                    amount = 1 + rng.Below(seconds / 4);
                break;
            case 0xC0:
                PutU32LE(body, Flags(rng, emergency));
                continue;
            default:
                // An unknown code still takes a word, without a draw, so the slots after it keep
                // their positions.
                PutU32LE(body, 0);
                continue;
            }
            if (m_integral) {
                // Years of history before the first record held.
                if (!m_hasTotal[slot]) {
                    // The first total is seeded at 12..60 times the first period's amount, then
                    // runs on.
                    m_total[slot] = amount * rng.Uniform(12.0, 60.0);
                    m_hasTotal[slot] = true;
                }
                m_total[slot] += amount;
                amount = m_total[slot];
            }
            if (group == 0xB0 || group == 0xD0)
                PutU32LE(body, quint32(quint64(std::llround(amount)))); // counters wrap
            else
                PutFloatLE(body, float(amount));
        }
        // A layout of at most 55 slots fills at most 220 bytes, so this padding is never negative.
        body.append(QByteArray(BodySize - body.size(), '\0'));
        return body;
    }

private:
    static quint32 Flags(NumberStream& rng, bool emergency)
    {
        quint32 flags = 0;
        // In an emergency record, or with a 5% chance otherwise, 1 or 2 bits are set; the same bit
        // may be drawn twice.
        if (emergency || rng.Below(100) < 5) {
            for (int i = 1 + rng.Below(2); i > 0; --i)
                flags |= 1u << FlagBits[rng.Below(int(FlagBits.size()))];
        }
        return flags;
    }

    QByteArray m_codes;
    bool m_integral;
    std::array<double, ChannelsPerGroup> m_flow{};
    std::array<double, ChannelsPerGroup> m_power{};
    // Running totals per slot, used only by the integral archive; m_hasTotal marks a slot seeded.
    std::array<double, SlotLimit> m_total{};
    std::array<bool, SlotLimit> m_hasTotal{};
};

struct ArchiveData
{
    // The times must stay sorted, because Read and Expected search them with binary searches.
    QList<QDateTime> times; // oldest first
    QByteArray bodies;      // BodySize bytes per record
    RecordCursor cursor;

    // The oldest records give way, as in the meter's ring buffer.
    void DropOldest(qsizetype count)
    {
        // A negative count, which means fewer records than the depth, drops nothing.
        count = qBound<qsizetype>(0, count, times.size());
        times.remove(0, count);
        bodies.remove(0, count * BodySize);
    }
};

// All archive and log data is fixed at construction. Afterwards only the cursors and the start
// date change.
class Orvek307Meter : public Meter
{
public:
    // m_clock is the settings clock moved on by the advance hours. BuildArchives and BuildLogs
    // need both that clock and the settings clock.
    Orvek307Meter(quint8 address, const FaultSettings& faults, const Settings& settings)
        : Meter(0, address, faults),
          m_clock(settings.clock.addSecs(3600ll * settings.advanceHours)),
          m_clockRuns(settings.clockRuns)
    {
        BuildBlocks(settings);
        BuildArchives(settings);
        BuildLogs(settings);
    }

    bool IsStartDateWrite(const MeterRequest& request) const override
    {
        // Only the function and the register are checked; Write validates the count and the data.
        return request.function == 16 && request.firstRegister == StartDateRegister;
    }

    MeterAnswer Handle(const MeterRequest& request) override
    {
        // A read ignores the requested count: Read answers with the register's whole block.
        switch (request.function) {
        case 3:
            return Read(request.firstRegister);
        case 16:
            return Write(request);
        default:
            return MeterAnswer::Exception(1);
        }
    }

    MeterExport Expected(const QDate& startDate) const override;

private:
    // Builds the blocks read as they stand: model, serial, layout, the optional systems list and
    // 80 channel descriptors.
    void BuildBlocks(const Settings& settings)
    {
        QByteArray model;
        PutU16LE(model, quint16(settings.model));
        m_blocks.insert(ModelRegister, model);

        // A zero byte, then the 8 serial bytes.
        m_blocks.insert(SerialRegister, QByteArray(1, '\0') + EncodeAnsi(settings.serial));

        // The count byte is the number of codes given, including any end code among them.
        QByteArray layout(1, char(settings.layout.size()));
        layout.append(settings.layout);
        layout.append(QByteArray(SlotLimit - settings.layout.size(), char(LayoutEnd)));
        m_blocks.insert(LayoutRegister, layout);

        if (settings.systems) {
            QByteArray systems;
            for (const QString& name : *settings.systems)
                systems.append(AnsiField(name, NameWidth));
            if (systems.isEmpty())
                systems = QByteArray(NameWidth, '\0');
            m_blocks.insert(SystemsRegister, systems);
        }

        // 5 groups × 16 channels make 80 descriptors, and every one exists even without a stored
        // name.
        for (int g = 0; g < int(Descriptors.size()); ++g) {
            for (int n = 0; n < ChannelsPerGroup; ++n) {
                const int reg = Descriptors[g].first + n;
                QByteArray block(DescriptorSize, '\0');
                block[0] = char(n + 1);
                block[1] = char((g + 1) << 4);
                const QString name = settings.names.value(reg);
                // An empty name leaves the name bytes zero. A stored name is padded with spaces,
                // which Expected trims again.
                if (!name.isEmpty())
                    block.replace(Descriptors[g].nameOffset, NameWidth,
                                  AnsiField(name, NameWidth, ' '));
                m_blocks.insert(quint16(reg), block);
            }
        }
    }

    QByteArray ClockBlock() const
    {
        // When the clock runs, RunningMs() is added on every read.
        const QDateTime clock = m_clockRuns ? m_clock.addMSecs(RunningMs()) : m_clock;
        QByteArray time;
        time.append(char(clock.time().second()));
        time.append(char(clock.time().minute()));
        time.append(char(clock.time().hour()));
        time.append(char(clock.date().day()));
        // Qt numbers the weekdays 1 for Monday through 7 for Sunday.
        time.append(char(clock.date().dayOfWeek()));
        time.append(char(clock.date().month()));
        PutU16LE(time, quint16(clock.date().year()));
        return time;
    }

    // Every archive is built from its oldest record held at the file's clock on, so
    // that a meter moved on keeps those records as they were and its new ones follow
    // from the same stream, integral totals running on.
    void BuildArchives(const Settings& settings)
    {
        // Records carry values for the slots before the end of the layout.
        QByteArray codes = settings.layout;
        // Codes from the first end code on carry no value and take no slot in the body.
        const auto end =
            std::find_if(codes.begin(), codes.end(), [](char c) { return quint8(c) >= LayoutEnd; });
        codes.truncate(end - codes.begin());

        // Only Hourly..Emergency are built here; BuildLogs builds Events and Protected.
        for (int a = Hourly; a <= Emergency; ++a) {
            // The seeds key*16+1 to +5 differ from the profile seed key*16 and from the log seeds.
            NumberStream rng(settings.key * 16 + quint64(a) + 1);
            const int depth = settings.depth[a];
            ArchiveData& data = m_archives[a];
            const TimeStep step = a == Hourly  ? TimeStep::Hour
                                  : a == Daily ? TimeStep::Day
                                               : TimeStep::Month;
            // The first record the archive keeps now; invalid: it keeps none.
            const QDateTime kept = ArchiveTimes(step, m_clock, depth).value(0);
            // The number of steps the advance adds, such as 24 hours for an hourly archive after
            // 24 advance hours.
            const int added = StepsBetween(step, settings.clock, m_clock);
            switch (a) {
            case Hourly:
                // Example: a depth of 720 and an advance of 24 give 744 times ending at m_clock.
                // The first 720 of them are the records held at the settings clock, and the first
                // 24 are later dropped.
                data.times = ArchiveTimes(TimeStep::Hour, m_clock, depth + added);
                data.times.removeIf(
                    [&](const QDateTime& t) { return settings.hourlyHoles.contains(t); });
                break;
            case Daily:
            case Monthly:
            case Integral:
                data.times = ArchiveTimes(step, m_clock, depth + added);
                break;
            case Emergency: {
                // Only days with trouble are kept, so the days lie scattered.
                data.times.resize(depth);
                QDate day = settings.clock.date();
                for (int i = depth - 1; i >= 0; --i) {
                    data.times[i] = CalendarTime(day, QTime(0, 0));
                    // Gaps between emergency days are 1 to 14 days.
                    day = day.addDays(-1 - rng.Below(14));
                }
                break;
            }
            }
            ValueMaker values(settings.key, codes, a == Integral);
            data.bodies.reserve(qsizetype(depth) * BodySize);
            for (const QDateTime& time : std::as_const(data.times)) {
                // Monthly and integral periods use the days of the stamp's month: 744 hours for a
                // 31-day month, 672 for a 28-day February.
                const double hours = a == Hourly ? 1
                                     : a == Monthly || a == Integral
                                         ? 24.0 * time.date().daysInMonth()
                                         : 24;
                data.bodies.append(values.Body(rng, hours, a == Emergency));
            }
            if (a == Emergency) {
                // A day of trouble about once a week, as the days held show.
                for (QDate day = settings.clock.date().addDays(1); day <= m_clock.date();
                     day = day.addDays(1)) {
                    if (rng.Below(7) != 0)
                        continue;
                    data.times.append(CalendarTime(day, QTime(0, 0)));
                    data.bodies.append(values.Body(rng, 24, true));
                }
                // Keeps only the newest depth records.
                data.DropOldest(data.times.size() - depth);
            } else {
                // Drops the records older than the oldest one due at m_clock, or all of them when
                // the depth is 0.
                data.DropOldest(kept.isValid() ? FirstAtOrAfter(data.times, kept)
                                               : data.times.size());
            }
        }
    }

    void BuildLogs(const Settings& settings)
    {
        for (int log = 0; log < 2; ++log) {
            ArchiveData& data = m_archives[Events + log];
            // The seeds key*16+6 and +7 keep the logs apart from the archives.
            NumberStream rng(settings.key * 16 + quint64(Events + log) + 1);
            QStringList texts;
            if (log == 0) {
                for (const char* text : EventTexts)
                    texts.append(QString::fromUtf8(text));
            } else {
                for (const char* text : ProtectedTexts)
                    texts.append(QString::fromUtf8(text));
            }
            QList<LogEntry> entries;
            // An explicit log is used as given, already sorted by ReadLog.
            if (settings.logs[log]) {
                entries = *settings.logs[log];
            } else {
                // A generated log has depth entries, counted back from up to 2 hours before the
                // clock with gaps of 10 minutes to about 3 days.
                entries.resize(settings.depth[Events + log]);
                QDateTime time = settings.clock.addSecs(-rng.Below(2 * 3600));
                for (qsizetype i = entries.size() - 1; i >= 0; --i) {
                    entries[i] = {time, texts.at(rng.Below(int(texts.size())))};
                    time = time.addSecs(-600 - rng.Below(3 * 24 * 3600));
                }
            }
            // The entries of the time the meter was moved on: a meter that runs a day has
            // logged something, while its settings change now and then.
            const qsizetype held = qMax<qsizetype>(entries.size(), settings.depth[Events + log]);
            QDateTime time = settings.clock;
            if (!entries.isEmpty())
                time = qMax(time, entries.constLast().time);
            const int gap = log == 0 ? 12 * 3600 : 4 * 24 * 3600;
            while (true) {
                // Without an advance, the first step already passes m_clock, so nothing is
                // appended.
                time = time.addSecs(600 + rng.Below(gap));
                if (time > m_clock)
                    break;
                entries.append({time, texts.at(rng.Below(int(texts.size())))});
            }
            // Drops the oldest entries beyond the held count.
            entries.remove(0, qMax<qsizetype>(0, entries.size() - held));
            for (const LogEntry& entry : std::as_const(entries)) {
                data.times.append(entry.time);
                // The text is stored as a 220-byte Windows-1251 field.
                data.bodies.append(AnsiField(entry.text, BodySize));
            }
        }
    }

    MeterAnswer Read(quint16 reg)
    {
        for (int a = 0; a < ArchiveCount; ++a) {
            ArchiveData& data = m_archives[a];
            if (reg == Archives[a].first) {
                // Finds the first record at or after the start date, or the oldest when none is
                // set; an archive without such a record yields the no-record marker.
                const qsizetype at =
                    m_start.isValid()
                        ? std::lower_bound(data.times.cbegin(), data.times.cend(), m_start) -
                              data.times.cbegin()
                        : 0;
                data.cursor.started = true;
                // The cursor stops at the end, so repeated next reads keep returning the no-record
                // marker.
                data.cursor.next = qMin(at + 1, data.times.size());
                return {RecordBlock(a, at)};
            }
            if (reg == Archives[a].next) {
                // Without a first-record read there is nothing to follow.
                if (!data.cursor.started)
                    return {RecordBlock(a, data.times.size())};
                const qsizetype at = data.cursor.next;
                data.cursor.next = qMin(at + 1, data.times.size());
                return {RecordBlock(a, at), 0, true};
            }
        }
        // Archive registers are matched first; none of them equals the clock register or a block
        // register.
        if (reg == ClockRegister)
            return {ClockBlock()};
        const auto block = m_blocks.constFind(reg);
        if (block == m_blocks.cend())
            return MeterAnswer::Exception(2);
        return {*block};
    }

    MeterAnswer Write(const MeterRequest& request)
    {
        if (request.firstRegister != StartDateRegister)
            return MeterAnswer::Exception(2);
        if (request.count != 2 || request.data.size() != 4)
            return MeterAnswer::Exception(3);
        // The data bytes are the hour, day, month and year-2000, so the years reach 2000..2255.
        const int hour = quint8(request.data.at(0));
        const QDate date(2000 + quint8(request.data.at(3)), quint8(request.data.at(2)),
                         quint8(request.data.at(1)));
        if (hour > 23 || !date.isValid())
            return MeterAnswer::Exception(3);
        // Cursors stay where they are; the new date takes effect at the next first-record read.
        m_start = CalendarTime(date, QTime(hour, 0));
        return {};
    }

    // The record at index of an archive or log; past the end, the no-record marker.
    QByteArray RecordBlock(int archive, qsizetype index) const
    {
        const ArchiveData& data = m_archives[archive];
        QByteArray block(BlockSize, '\0');
        block[0] = char(archive);
        // 0xFF 0xFF reads as index -1, which ends an archive.
        if (index >= data.times.size()) {
            block[2] = char(0xFF);
            block[3] = char(0xFF);
            return block;
        }
        // Low byte first.
        block[2] = char(index & 0xFF);
        block[3] = char(index >> 8);
        const QDateTime& time = data.times.at(index);
        int day = time.date().day();
        int month = time.date().month();
        // With this fault, even indexes carry February 31 and odd ones month 13.
        if (Faults().badRecordDates) {
            if (index % 2 == 0) {
                day = 31;
                month = 2;
            } else {
                month = 13;
            }
        }
        block[12] = char(time.time().minute());
        block[13] = char(time.time().second());
        block[14] = char(time.time().hour());
        block[15] = char(day);
        block[16] = char(month);
        block[17] = char((time.date().year() - 2000) & 0xFF);
        // Record index i takes body bytes i*220 to i*220+219.
        block.replace(BodyOffset, BodySize, data.bodies.mid(index * BodySize, BodySize));
        return block;
    }

    QDateTime m_clock; // moved on by the advance hours
    bool m_clockRuns;
    QHash<quint16, QByteArray> m_blocks;
    std::array<ArchiveData, ArchiveCount> m_archives;
    // Read compares against this value only while it is valid.
    QDateTime m_start; // invalid until a start date is written
};

// Builds the export a reading program should produce for the same meter from startDate, using the
// blocks and records the meter holds.
MeterExport Orvek307Meter::Expected(const QDate& startDate) const
{
    MeterExport out;
    const QByteArray model = m_blocks.value(ModelRegister);
    // The model is stored low byte first.
    const int number = quint8(model.at(0)) | quint8(model.at(1)) << 8;
    out.deviceName = number >= 306 && number <= 308 ? QStringLiteral("ОРВЕК-%1").arg(number)
                                                    : QStringLiteral("ID = %1").arg(number);
    out.serialNumber = ProgramText(DecodeAnsi(m_blocks.value(SerialRegister).mid(1, SerialLength)));

    const QByteArray codes = m_blocks.value(LayoutRegister).mid(1, SlotLimit);
    // OrvekSlots fills the default kinds and names and returns how many slots carry values.
    const int slotCount = OrvekSlots(codes, out.kinds, out.names);

    // Stored names replace the defaults: a channel's from its descriptor, a system's
    // (operating time, errors) from the systems block, which a meter without it lacks.
    const QByteArray systems = m_blocks.value(SystemsRegister);
    // Descriptor names are space-padded, so trailing spaces are trimmed away.
    auto storedName = [](const QByteArray& block, qsizetype offset) {
        QString name = ProgramText(AnsiFieldText(block, offset, NameWidth));
        while (name.endsWith(u' '))
            name.chop(1);
        return name;
    };
    // Only 0xB0 codes move to the next systems entry. In the default layout, 0xB0 takes entry 0
    // and the 0xC0 after it takes entry 1.
    int entry = 0;
    for (int slot = 0; slot < slotCount; ++slot) {
        const int code = quint8(codes.at(slot));
        const int group = code & 0xF0;
        QString name;
        if (group >= 0x10 && group <= 0x50) {
            // Group 0x30 with code 0x31 reads descriptor 0x301 + 1 = 0x302.
            const Descriptor& d = Descriptors[size_t(group / 0x10 - 1)];
            name = storedName(m_blocks.value(quint16(d.first + (code & 0x0F))), d.nameOffset);
        } else if (group == 0xB0 || group == 0xC0) {
            name = storedName(systems, qsizetype(entry) * NameWidth);
            if (!name.isEmpty())
                name = (group == 0xB0 ? QStringLiteral("Наработка ") : QStringLiteral("Ошибки ")) +
                       name;
            if (group == 0xB0)
                ++entry;
        }
        if (!name.isEmpty())
            out.names[size_t(slot)] = name;
    }

    for (const char* flag : FlagNames)
        out.flagNames.append(QString::fromUtf8(flag));

    // Records and log entries from midnight of the start day on are included.
    const QDateTime start = CalendarTime(startDate, QTime(0, 0));
    static const std::pair<Archive, ExportArchive> archives[] = {
        {Hourly, ExportArchive::Hourly},       {Daily, ExportArchive::Daily},
        {Monthly, ExportArchive::Monthly},     {Integral, ExportArchive::IntegralMonthly},
        {Emergency, ExportArchive::Emergency},
    };
    for (const auto& [archive, kind] : archives) {
        const ArchiveData& data = m_archives[archive];
        QList<ExpectedRecord> records;
        ExpectedRecord record;
        for (qsizetype at = FirstAtOrAfter(data.times, start); at < data.times.size(); ++at) {
            const QDateTime& time = data.times.at(at);
            // Hourly records keep their hour; all others are cut to midnight.
            record.time =
                CalendarTime(time.date(), QTime(archive == Hourly ? time.time().hour() : 0, 0));
            const QByteArray body = data.bodies.mid(at * BodySize, BodySize);
            for (int slot = 0; slot < slotCount; ++slot) {
                const quint32 word = U32LE(body, qsizetype(slot) * 4);
                const int group = quint8(codes.at(slot)) & 0xF0;
                if (group >= 0x10 && group <= 0x90)
                    record.values[size_t(slot)] = double(FloatFromBits(word));
                else if (group == 0xB0 || group == 0xD0)
                    record.values[size_t(slot)] = double(word) / 60; // seconds to minutes
                else if (group == 0xC0)
                    record.values[size_t(slot)] = double(word);
            }
            records.append(record);
        }
        out.archives.append({kind, records});
    }

    // Log times are read to the hour.
    for (int log = 0; log < 2; ++log) {
        const ArchiveData& data = m_archives[Events + log];
        QList<ExpectedLogRecord> records;
        for (qsizetype at = FirstAtOrAfter(data.times, start); at < data.times.size(); ++at) {
            const QDateTime& time = data.times.at(at);
            const QString text = ProgramText(AnsiFieldText(data.bodies, at * BodySize, BodySize));
            // Texts are decoded from their 220-byte fields.
            records.append({CalendarTime(time.date(), QTime(time.time().hour(), 0)), text});
        }
        (log == 0 ? out.eventLog : out.protectedLog) = records;
    }
    return out;
}

} // namespace

// Returns null and sets error when the entry is invalid.
std::unique_ptr<Meter> MakeOrvek307Meter(quint8 address, const FaultSettings& faults,
                                         int advanceHours, const QJsonObject& object,
                                         QString& error)
{
    Settings settings;
    if (!ReadSettings(object, settings, error))
        return nullptr;
    // The advance comes from the argument, not from the entry.
    settings.advanceHours = advanceHours;
    return std::make_unique<Orvek307Meter>(address, faults, settings);
}
