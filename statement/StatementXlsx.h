#pragma once

#include "HeatStatement.h"

#include <QString>

// The heat statement as a workbook of one sheet, "Ведомость": the header block, the table
// with real dates and numbers, the totals as formulas over the table, the integrator
// readings, the abnormal time and the signature lines, set up for printing on A4.

// A real workbook through libxlsxwriter; false with the reason (Russian) when the file
// cannot be written. The file is written under a temporary name and put in place whole,
// so a failed write leaves a file of that name as it was.
bool WriteStatementXlsx(const HeatStatement& statement, const QString& path, QString& error);
