/*
 * Scans bus addresses for meters. Open sets the line and master to scan settings (one attempt of
 * one short wait, no retry pause), and DetectEcho can switch on echo skipping. Each address is
 * then identified by trying the family drivers in turn. Identification also reads the serial
 * number, the meter's clock and its drift from the computer's clock, and AddressListText shows the
 * found addresses with runs shortened.
 */
#include "BusScan.h"

#include "DeviceDriver.h"
#include "ModbusMaster.h"
#include "ReadoutPlan.h"
#include "ReadoutSession.h"

#include <algorithm>
#include <array>

// True when the reply begins with every byte of the request just sent, as on a line that returns
// what it was sent; an empty request never counts.
bool ReplyEchoesRequest(const ModbusMaster& master)
{
    const int length = master.RequestLength;
    return length > 0 && master.ReplyLength >= length &&
           std::equal(master.RequestFrame.begin(), master.RequestFrame.begin() + length,
                      master.ReplyFrame.begin());
}

// Returns false only when no meter answers at the address; true otherwise, also when no family
// claims the meter, and then found.device holds the first answer's result text.
bool IdentifyAddress(DriverSet& drivers, DriverContext& context, int address,
                     const std::function<QDateTime()>& now, FoundMeter& found)
{
    found = FoundMeter();
    found.address = address;
    context.DeviceAddress = BusAddress(address);
    DeviceDriver& orvek = drivers.For(FamilyOrvek307);
    DeviceDriver& orvek213 = drivers.For(FamilyOrvek213);
    DeviceDriver& ilm = drivers.For(FamilyIlm);
    using Outcome = Identity::Outcome;

    const Identity first = orvek.Identify();
    if (first.code == Rc::NoReply || first.code == Rc::Aborted)
        return false; // one short wait for a silent address
    // Another meter's late answer heard in this address's wait: no meter here.
    if (first.code == Rc::UnknownReply && context.Master.OtherAddressOnly)
        return false;
    Identity named = first;
    if (first.outcome == Outcome::Known) {
        found.family = FamilyOrvek307;
    } else if (first.outcome == Outcome::UnknownModel) {
        // Another model number: an ОРВЕК-213/223 names itself through its own driver.
        const Identity other = orvek213.Identify();
        if (other.outcome == Outcome::Known) {
            found.family = FamilyOrvek213;
            named = other;
        }
    }
    // Reached also when the first answer was Unnamed or Failed, or the ОРВЕК-213 driver did not
    // know the model.
    if (found.family < 0) {
        const Identity own = ilm.Identify();
        if (own.outcome == Outcome::Known) {
            found.family = FamilyIlm;
            named = own;
        }
    }
    if (found.family < 0 && first.outcome == Outcome::Unnamed) {
        // The model register is unknown to the meter: an early meter of either ОРВЕК
        // family. Their serial numbers sit in different registers.
        QString serial;
        if (orvek.ReadSerialNumber(serial) == Rc::Ok) {
            found.family = FamilyOrvek307;
        } else if (orvek213.Identify().code == Rc::Ok &&
                   orvek213.ReadSerialNumber(serial) == Rc::Ok) {
            found.family = FamilyOrvek213;
        }
        named = first;
    }
    if (found.family < 0) {
        found.device = ResultCodeText(first.code);
        if (first.code == Rc::UnknownDevice)
            found.device += QStringLiteral(": ") + first.name;
        return true;
    }
    DeviceDriver& driver = drivers.For(DeviceFamily(found.family));
    found.device = named.name;
    // The result is not checked, so a failed serial read does not end the scan of this address.
    driver.ReadSerialNumber(found.serial);
    QDateTime clock;
    if (driver.ReadDeviceClock(clock) == Rc::Ok) {
        const QDateTime computer = now();
        found.clockRead = true;
        found.clock = clock;
        // Both times are taken as UTC, so no zone conversion enters; the drift is positive when
        // the meter is ahead, e.g. computer 12:00:00, meter 12:00:30 gives 30.
        found.drift = QDateTime(computer.date(), computer.time(), Qt::UTC)
                          .secsTo(QDateTime(clock.date(), clock.time(), Qt::UTC));
    }
    return true;
}

BusScan::BusScan(ReadoutSession& session, const LineConfig& line, int waitMs, int sendPauseMs)
    : m_session(session), m_line(ScanLine(line, waitMs, sendPauseMs))
{}

// Closes the channel whatever Open returned.
BusScan::~BusScan()
{
    m_session.line.CloseChannel();
}

// One attempt without a retry pause: a silent address costs one waitMs wait.
LineConfig BusScan::ScanLine(const LineConfig& line, int waitMs, int sendPauseMs)
{
    LineConfig scan = line;
    scan.globalTimeOut = waitMs;
    scan.globalTry = 1;
    scan.sendPause = sendPauseMs;
    scan.retryPause = 0;
    return scan;
}

ResultCode BusScan::Open()
{
    // Unusable settings are refused before the line or master is touched.
    if (!LineConfigUsable(m_line))
        return Rc::InvalidParameter;
    m_session.line.Configure(m_line);
    m_session.master.Configure(m_line);
    return m_session.line.OpenChannel();
}

// Register 1800 is read once into an 8-byte buffer; the result is ignored, and only whether the
// reply repeats the request counts. Echo is then kept on for the rest of the scan.
bool BusScan::DetectEcho(int firstAddress)
{
    ModbusMaster& master = m_session.master;
    // A Modbus TCP gateway frames its replies itself: nothing of ours comes back.
    if (m_line.echo || m_line.modbusTcp)
        return false;
    std::array<quint8, 8> probe{};
    quint16 count = 1;
    master.ReadHoldingRegisters(quint8(firstAddress), 1800, count, probe);
    if (!ReplyEchoesRequest(master))
        return false;
    m_line.echo = true;
    master.Configure(m_line);
    return true;
}

bool BusScan::Identify(int address, FoundMeter& found, const std::function<QDateTime()>& now)
{
    return IdentifyAddress(m_session.drivers, m_session.context, address, now, found);
}

// Runs of three or more consecutive addresses become "first-last", shorter runs are listed one by
// one: 1 2 3 5 6 gives "1-3 5 6".
QString AddressListText(const QList<int>& addresses)
{
    QStringList parts;
    for (qsizetype i = 0; i < addresses.size();) {
        qsizetype j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        if (j - i >= 2) {
            parts.append(QStringLiteral("%1-%2").arg(addresses[i]).arg(addresses[j]));
        } else {
            for (qsizetype k = i; k <= j; ++k)
                parts.append(QString::number(addresses[k]));
        }
        i = j + 1;
    }
    return parts.join(u' ');
}
