#pragma once

#include <QtGlobal>

// The device choice of the main window; its item index.
enum DeviceFamily : int {
    FamilyOrvek307 = 0, // ОРВЕК-306/307/308
    FamilyIlm = 1,      // ИЛЬМ
    FamilyOrvek213 = 2, // ОРВЕК-213/223
    FamilyAuto = 3,     // each address identified first, then read by its family's driver
};

// A bus address on the line (0..255).
using BusAddress = quint8;
