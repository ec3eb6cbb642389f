/*
 * Builds a session's objects in member order, using a channel over the session's log when no line
 * is handed in, and runs one read-out followed by its report. Run clears the report fields, starts
 * the export files' read-out, runs the read-out to its end, then writes the report into the
 * program folder and, when asked, a copy through a temporary name.
 */
#include "ReadoutSession.h"

#include "Channel.h"
#include "ExchangeLog.h"

std::unique_ptr<Line> MakeChannel(LogSink& log)
{
    return std::make_unique<Channel>(log);
}

ReadoutSession::ReadoutSession(const QString& programDir, ExchangeLog& log, SessionEvents& events,
                               const LineConfig& lineConfig, const PlanSource& plan,
                               ExportFiles::Clock clock, ExportFiles::TickSource tick,
                               std::unique_ptr<Line> ownLine)
    : lineOwned(ownLine ? std::move(ownLine) : MakeChannel(log)), line(*lineOwned),
      master(line, log), modem(line, log), context(master, log), drivers(context),
      files(log, programDir, clock, std::move(tick)),
      readout(Readout::Parts{log, line, master, modem, context, drivers, files, events, cancel,
                             history},
              lineConfig, plan, clock),
      m_programDir(programDir)
{
    // Set once construction is done, so RequestAbort can end a wait on the line in progress.
    line.SetCancelToken(&cancel);
}

int ReadoutSession::Run(const QString& reportCopy)
{
    ReportPath.clear();
    ReportError = 0;
    files.BeginReadout();
    readout.DoDevice();
    const ReadoutReport& report = readout.LastReport();
    // No device rows means the address list was refused: ReportPath stays empty and ReportError 0.
    if (report.devices.isEmpty())
        return 0;
    ReportError = WriteReport(m_programDir, report, ClockDriftLimit, ReportPath);
    if (reportCopy.isEmpty())
        return 0;
    // The copy too is whole or absent.
    return SystemFile::WriteAllVia(ExportFiles::TemporaryName(reportCopy), reportCopy,
                                   ReportCsv(report, ClockDriftLimit));
}
