/*
 * Keeps the table of known meter families and answers lookups on it, by family number or by how a
 * meter's device name begins; each lookup walks the table in family-box order.
 */
#include "DeviceDriver.h"
#include "IlmDriver.h"
#include "Orvek213Driver.h"
#include "Orvek307Driver.h"

namespace {

// One line per family, in the order of the family box.
const FamilyEntry Registry[] = {
    {FamilyOrvek307, u"ОРВЕК-306/307/308", &MakeOrvek307Driver, u"ОРВЕК-306|ОРВЕК-307|ОРВЕК-308"},
    {FamilyIlm, u"ИЛЬМ", &MakeIlmDriver, u"ИЛЬМ-"},
    {FamilyOrvek213, u"ОРВЕК-213/223", &MakeOrvek213Driver, u"ОРВЕК-213|ОРВЕК-223"},
};

} // namespace

std::span<const FamilyEntry> Families()
{
    return Registry;
}

const FamilyEntry* FindFamily(int number)
{
    for (const FamilyEntry& family : Registry) {
        if (family.number == number)
            return &family;
    }
    return nullptr;
}

int FamilyOfDeviceName(const QString& deviceName)
{
    int found = -1;
    for (const FamilyEntry& family : Registry) {
        const QStringList prefixes = QString::fromUtf16(family.deviceNames).split(u'|');
        for (const QString& prefix : prefixes) {
            if (!deviceName.startsWith(prefix))
                continue;
            // A name matching prefixes of two different families is ambiguous, while a second
            // matching prefix of the same family is not.
            if (found >= 0 && found != family.number)
                return -1;
            found = family.number;
        }
    }
    return found;
}
