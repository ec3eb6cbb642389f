#pragma once

#include "HeatStatement.h"

#include <QPageLayout>
#include <QString>

class QPagedPaintDevice;

// The heat statement on paper: the header block, the table with its totals, the
// integrator readings, the abnormal time, a chart and the signature lines, page by page,
// for the print preview and for a PDF file.

// The page orientation the statement's columns need on A4: landscape when the table does
// not fit a portrait page at a readable size.
QPageLayout::Orientation StatementOrientation(const HeatStatement& statement);

// A4 in that orientation with the statement's margins; what a printer is set to before
// PaintStatement.
QPageLayout StatementPageLayout(const HeatStatement& statement);

// Paints the whole statement on a paged device (a QPrinter from the print preview, or a
// QPdfWriter) whose page layout is already set; false when the painter cannot begin.
bool PaintStatement(const HeatStatement& statement, QPagedPaintDevice& device);

// The statement as a PDF file on StatementPageLayout with its fonts embedded; false with
// the reason, in Russian, in error (the file cannot be written, say). The file is
// replaced only once the whole document is written.
bool WriteStatementPdf(const HeatStatement& statement, const QString& path, QString& error);
