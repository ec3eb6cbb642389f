<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>Help</name>
    <message>
        <source>Usage:
</source>
        <translation>Использование:
</translation>
    </message>
    <message>
        <source>  orvekdata [--home DIR]    start the program window
</source>
        <translation>  orvekdata [--home DIR]    открыть окно программы
</translation>
    </message>
    <message>
        <source>  orvekdata view FILE.dat    open the data window on a .dat copy
</source>
        <translation>  orvekdata view FILE.dat    открыть копию .dat в окне «Данные»
</translation>
    </message>
    <message>
        <source>  orvekdata dat2csv FILE.dat
                            write the text of a .dat copy to FILE_1.csv
</source>
        <translation>  orvekdata dat2csv FILE.dat
                            записать текст копии .dat в FILE_1.csv
</translation>
    </message>
    <message>
        <source>  orvekdata -V, --version   print the version
</source>
        <translation>  orvekdata -V, --version   вывести версию программы
</translation>
    </message>
    <message>
        <source>  orvekdata help [COMMAND]  this text, or the command&apos;s own (as COMMAND --help)
</source>
        <translation>  orvekdata help [COMMAND]  эта справка или справка команды (как COMMAND --help)
</translation>
    </message>
    <message>
        <source>
--home DIR  use DIR as the program folder (OrvekData.ini, Data, Protocols)
</source>
        <translation>
--home DIR  считать DIR папкой данных программы (OrvekData.ini, Data, Protocols)
</translation>
    </message>
    <message>
        <source>  orvekdata batch [--home DIR] [--from YYYY-MM-DD] [--jobs N] [--report FILE]
                  [--send-pause MS] [--reply-pause MS] [--new] [--fill-gaps]
                  (--all | NAME...)
                            read saved configurations, lines in parallel

Batch options:
  NAME...             saved configurations of OrvekData.ini, in this order
  --all               every saved configuration, in the order of the list box
  --from YYYY-MM-DD   first day of the archives and logs (default today)
  --jobs N            lines read at the same time (default 4); the
                      configurations of one line are read one after another
  --report FILE       also write the reports of all read-outs to FILE
  --send-pause MS, --reply-pause MS
                      the line&apos;s pauses, as for read
  --new, --fill-gaps  only what the history lacks, as for read

Each configuration is read as &quot;orvekdata read --config NAME&quot; would read it. Its
exchange-log lines go to standard output and Protocols/yyyy-mm-dd.log, its errors
to standard error, each line after &quot;[NAME] &quot;. A read-out that cannot start, and a
name with control characters or of more than 255 characters, fail. A summary ends
the run, then the first failure of each configuration that failed. Ctrl+C aborts
every read-out and starts no more (twice: stop at once, the read-outs killed).
Exit code: 0 all read, 1 a configuration failed or was aborted, 2 bad usage.
</source>
        <translation>  orvekdata batch [--home DIR] [--from YYYY-MM-DD] [--jobs N] [--report FILE]
                  [--send-pause MS] [--reply-pause MS] [--new] [--fill-gaps]
                  (--all | NAME...)
                            читать сохраненные конфигурации, линии параллельно

Параметры batch:
  NAME...             сохраненные конфигурации из OrvekData.ini, в этом порядке
  --all               все сохраненные конфигурации, в порядке списка в окне
  --from YYYY-MM-DD   первый день архивов и журналов (по умолчанию сегодня)
  --jobs N            сколько линий читать одновременно (по умолчанию 4);
                      конфигурации одной линии читаются одна за другой
  --report FILE       записать также отчеты всех чтений в FILE
  --send-pause MS, --reply-pause MS
                      паузы линии, как у read
  --new, --fill-gaps  только то, чего нет в истории, как у read

Каждая конфигурация читается так, как ее прочитала бы команда
&quot;orvekdata read --config NAME&quot;. Строки ее протокола обмена идут в стандартный
вывод и в Protocols/yyyy-mm-dd.log, ошибки — в стандартный поток ошибок, каждая
строка после &quot;[NAME] &quot;. Чтение, которое не удалось начать, и имя с управляющими
символами или длиннее 255 символов считаются сбоем. В конце выводится сводка,
затем первая ошибка каждой конфигурации, прочитать которую не удалось. Ctrl+C
прерывает все чтения и не начинает новых (дважды — остановка сразу, процессы
чтения завершаются принудительно).
Код возврата: 0 — все прочитано, 1 — чтение какой-либо конфигурации не удалось
или прервано, 2 — неверный вызов.
</translation>
    </message>
    <message>
        <source>  orvekdata import [--home DIR] DIR...
                            store the records of export trees in the history

Import reads every archive and log file below the folders given (Data/yyyy-mm-dd/
device/serial number/*.csv, and the .dat copy where the .csv is missing), takes
device, serial number and archive or log from the files&apos; own header lines, and
stores each record once. A file that cannot be read is named with the reason and
skipped. The history is OrvekData.db in the program folder, or the PostgreSQL
server of [Store] in OrvekData.ini.
Exit code: 0 every file stored, 1 a file was bad or the history failed, 2 bad usage.
</source>
        <translation>  orvekdata import [--home DIR] DIR...
                            занести в историю записи из деревьев выгрузки

Команда import читает все файлы архивов и журналов в указанных папках и
вложенных в них (Data/yyyy-mm-dd/прибор/заводской номер/*.csv, а где нет .csv —
копию .dat), берет прибор, заводской номер и архив или журнал из строк заголовка
самих файлов и сохраняет каждую запись один раз. Файл, который не удалось
прочитать, пропускается, а его имя выводится с причиной. История — это
OrvekData.db в папке данных программы или сервер PostgreSQL из [Store] в
OrvekData.ini.
Код возврата: 0 — все файлы сохранены, 1 — плохой файл или сбой истории,
2 — неверный вызов.
</translation>
    </message>
    <message>
        <source>  orvekdata history [--home DIR]
                            list the meters of the history
  orvekdata history [--home DIR] SERIAL --archive KIND [--device NAME]
                    [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--missing]
                            print stored records as their export file has them

History options:
  --archive KIND      hour, day, month, integral, integral-month, emergency, event
                      or protected
  --device NAME       the meter&apos;s device name, when several share the serial number
  --from, --to        the first and the last day to print
  --missing           print the missing periods instead of the records
Records go to standard output in Windows-1251, as the export file has them.
Exit code: 0, 1 the history failed or holds no such meter, 2 bad usage.
</source>
        <translation>  orvekdata history [--home DIR]
                            вывести список приборов в истории
  orvekdata history [--home DIR] SERIAL --archive KIND [--device NAME]
                    [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--missing]
                            вывести сохраненные записи так, как в файле выгрузки

Параметры history:
  --archive KIND      hour, day, month, integral, integral-month, emergency,
                      event или protected
  --device NAME       название прибора, если один заводской номер у нескольких
  --from, --to        первый и последний день вывода
  --missing           вывести пропуски вместо записей
Записи идут в стандартный вывод в кодировке Windows-1251, как в файле выгрузки.
Код возврата: 0 — успех, 1 — сбой истории или такого прибора в ней нет,
2 — неверный вызов.
</translation>
    </message>
    <message>
        <source>  orvekdata read [--home DIR] [--config NAME]
                 [--tcp HOST:PORT | --modbus-tcp HOST:PORT | --port NAME --speed BAUD]
                 [--family 0|1|2|auto] [--addresses TEXT] [--from YYYY-MM-DD]
                 [--archives hour,day,month,integral,emergency]
                 [--logs event,protected] [--modem DIALSTRING] [--mbus] [--show-log]
                 [--send-pause MS] [--reply-pause MS] [--report FILE]
                 [--plan FILE] [--result FILE] [--new] [--fill-gaps]
                            read the meters without the window

Read options:
  --config NAME       start from the saved configuration NAME of OrvekData.ini;
                      the options below override it
  --tcp HOST:PORT     through a serial-to-Ethernet gateway (dotted IPv4 address
                      or host name, port 1 to 65535)
  --modbus-tcp HOST:PORT
                      through a gateway that takes Modbus TCP (MBAP frames)
  --port NAME         through a serial port (COM3, ttyUSB0, /dev/ttyUSB0)
  --speed BAUD        serial port speed (default from [General] ComSpeed, 19200)
  --family N          0 ОРВЕК-306/307/308 (default), 1 ИЛЬМ, 2 ОРВЕК-213/223,
                      auto (or 3): each address identified first, for a mixed bus
  --addresses TEXT    bus addresses: &quot;1 3 6-11 18&quot; (default 1)
  --from YYYY-MM-DD   first day of the archives and logs (default today), in the
                      years 2000 to 2254 the meters hold
  --archives LIST     archives to read, comma-separated: hour, day, month,
                      integral, emergency; &quot;none&quot; reads none
  --logs LIST         logs to read: event, protected; &quot;none&quot; reads none
                      (what a family lacks is left out, as in the window)
  --modem DIAL        dial the modem on the port first, e.g. ATD5551234
  --mbus              the line echoes the program&apos;s own requests (M-Bus)
  --show-log          dump every frame in hex into the exchange log
  --send-pause MS     quiet time before every request (default from [General]
                      SendPause, 100)
  --reply-pause MS    quiet time after every good reply (default from [General]
                      ReplyPause; 50, or 250 with --mbus)
  --report FILE       also write the read-out report to FILE (- for standard
                      output; the log then goes to standard error)
  --plan FILE         take --config, --from, the pauses and --report from the JSON
                      read-out plan FILE; the options given come over it
  --result FILE       write how the read-out ended to FILE as JSON
  --new               read each archive and log from after its newest record in
                      the history (a meter or archive with none: from --from)
  --fill-gaps         also read the missing periods inside the stored history

The exchange log goes to standard output and to Protocols/yyyy-mm-dd.log, errors
to standard error; the files go to Data/yyyy-mm-dd/device/serial number in the
program folder, the read-out report (one row per device: result, clock drift,
records and missing periods of every archive, files) to
Reports/yyyy-mm-dd/hhmmss.csv. Ctrl+C aborts the read-out as the Abort button does (press it
twice to stop at once). Time-outs and retries come from [General] of
OrvekData.ini (GlobalTimeOut, LocalTimeOut, GlobalTry).
Exit code: 0 all read, 1 a failure was reported or the read-out was aborted,
2 bad usage.
</source>
        <translation>  orvekdata read [--home DIR] [--config NAME]
                 [--tcp HOST:PORT | --modbus-tcp HOST:PORT | --port NAME --speed BAUD]
                 [--family 0|1|2|auto] [--addresses TEXT] [--from YYYY-MM-DD]
                 [--archives hour,day,month,integral,emergency]
                 [--logs event,protected] [--modem DIALSTRING] [--mbus] [--show-log]
                 [--send-pause MS] [--reply-pause MS] [--report FILE]
                 [--plan FILE] [--result FILE] [--new] [--fill-gaps]
                            читать приборы без окна программы

Параметры read:
  --config NAME       начать с сохраненной конфигурации NAME из OrvekData.ini;
                      параметры ниже ее переопределяют
  --tcp HOST:PORT     через шлюз последовательной линии в Ethernet (IPv4-адрес
                      вида 192.168.1.20 или имя узла, порт от 1 до 65535)
  --modbus-tcp HOST:PORT
                      через шлюз, принимающий Modbus TCP (кадры MBAP)
  --port NAME         через последовательный порт (COM3, ttyUSB0, /dev/ttyUSB0)
  --speed BAUD        скорость последовательного порта (по умолчанию из
                      [General] ComSpeed, 19200)
  --family N          семейство: 0 ОРВЕК-306/307/308 (по умолчанию), 1 ИЛЬМ,
                      2 ОРВЕК-213/223, auto (или 3): сначала опознается каждый
                      адрес, для шины со смешанными семействами
  --addresses TEXT    адреса приборов: &quot;1 3 6-11 18&quot; (по умолчанию 1)
  --from YYYY-MM-DD   первый день архивов и журналов (по умолчанию сегодня),
                      в годах с 2000 по 2254, которые хранят приборы
  --archives LIST     какие архивы читать, через запятую: hour, day, month,
                      integral, emergency; &quot;none&quot; — ни одного
  --logs LIST         какие журналы читать: event, protected; &quot;none&quot; — ни одного
                      (то, чего нет у семейства, пропускается, как в окне)
  --modem DIAL        сначала набрать номер модемом на этом порту, например
                      ATD5551234
  --mbus              линия возвращает запросы программы (M-Bus)
  --show-log          записывать каждый кадр в шестнадцатеричном виде в протокол
                      обмена
  --send-pause MS     пауза перед каждым запросом (по умолчанию из [General]
                      SendPause, 100)
  --reply-pause MS    пауза после каждого верного ответа (по умолчанию из
                      [General] ReplyPause; 50, или 250 с --mbus)
  --report FILE       записать также отчет о чтении в FILE (&quot;-&quot; — в стандартный
                      вывод; протокол обмена тогда идет в стандартный поток
                      ошибок)
  --plan FILE         взять --config, --from, паузы и --report из плана чтения
                      FILE в формате JSON; заданные параметры важнее плана
  --result FILE       записать итог чтения в FILE в формате JSON
  --new               читать каждый архив и журнал после его последней записи в
                      истории (прибор или архив без записей — с --from)
  --fill-gaps         дочитать также пропуски внутри сохраненной истории

Протокол обмена идет в стандартный вывод и в Protocols/yyyy-mm-dd.log, ошибки —
в стандартный поток ошибок. Файлы записываются в папке данных программы в
Data/yyyy-mm-dd/прибор/заводской номер, отчет о чтении (строка на прибор:
результат, уход часов, записи и пропуски каждого архива, файлы) — в
Reports/yyyy-mm-dd/hhmmss.csv. Ctrl+C прерывает чтение, как кнопка «Прервать»
(нажатая дважды, она останавливает его сразу). Тайм-ауты и число попыток берутся
из [General] в OrvekData.ini (GlobalTimeOut, LocalTimeOut, GlobalTry).
Код возврата: 0 — все прочитано, 1 — было сообщение об ошибке или чтение
прервано, 2 — неверный вызов.
</translation>
    </message>
    <message>
        <source>  orvekdata scan [--home DIR] [--config NAME] [--tcp HOST:PORT | --port NAME --speed BAUD]
                 [--addresses TEXT] [--mbus] [--send-pause MS] [--wait MS]
                            find the meters on a line: address;family;device;serial;
                            clock;drift (s, meter minus computer)

Scan options: the line as for read; --addresses default 1-247; --send-pause default
10; --wait MS how long a silent address is waited for (default 100). Exit code: 0 a
meter was found, 1 none, 2 bad usage.
</source>
        <translation>  orvekdata scan [--home DIR] [--config NAME] [--tcp HOST:PORT | --port NAME --speed BAUD]
                 [--addresses TEXT] [--mbus] [--send-pause MS] [--wait MS]
                            найти приборы на линии:
                            address;family;device;serial;clock;drift
                            (drift в секундах: прибор минус компьютер)

Параметры scan: линия — как у read; --addresses по умолчанию 1-247; --send-pause
по умолчанию 10; --wait MS — сколько ждать молчащий адрес (по умолчанию 100).
Код возврата: 0 — прибор найден, 1 — ни одного, 2 — неверный вызов.
</translation>
    </message>
    <message>
        <source>  orvekdata statement [--home DIR] SERIAL [--hourly] (--month YYYY-MM |
                      --from YYYY-MM-DD --to YYYY-MM-DD) [--device NAME]
                      [--config NAME] [--subscriber TEXT] [--address TEXT]
                      [--contract TEXT] [--pdf FILE] [--xlsx FILE] [--csv FILE]
                            the heat statement of a period from the history

Statement options:
  --hourly            a row per hour from the hourly archive (else a row per day)
  --month YYYY-MM     the period: that calendar month; or --from and --to, the
                      first and the last day
  --config NAME       take the subscriber, address and contract from that saved
                      configuration (its keys Subscriber, Address, Contract); the
                      options below replace them
  --pdf, --xlsx, --csv  where to write the statement (at least one; --csv - writes
                      to standard output), Windows-1251 CSV as the export files
Totals, units and the tolerance of the integrator check follow [Statement] of
OrvekData.ini (WeightedTemperatures, Tolerance, HeatUnit, MassUnit, ...).
Exit code: 0, 1 no record of the period or the history failed, 2 bad usage.
</source>
        <translation>  orvekdata statement [--home DIR] SERIAL [--hourly] (--month YYYY-MM |
                      --from YYYY-MM-DD --to YYYY-MM-DD) [--device NAME]
                      [--config NAME] [--subscriber TEXT] [--address TEXT]
                      [--contract TEXT] [--pdf FILE] [--xlsx FILE] [--csv FILE]
                            ведомость теплопотребления за период из истории

Параметры statement:
  --hourly            по строке на час из почасового архива (иначе — на сутки)
  --month YYYY-MM     период: этот календарный месяц; или --from и --to — первый
                      и последний день
  --config NAME       взять абонента, адрес и договор из этой сохраненной
                      конфигурации (ее ключи Subscriber, Address, Contract);
                      параметры ниже их заменяют
  --pdf, --xlsx, --csv  куда записать ведомость (хотя бы один; --csv - пишет
                      в стандартный вывод), CSV в Windows-1251, как в выгрузке
Итоги, единицы измерения и допуск сверки с интеграторами задаются в [Statement]
файла OrvekData.ini (WeightedTemperatures, Tolerance, HeatUnit, MassUnit, ...).
Код возврата: 0 — успех, 1 — за период нет ни одной записи или сбой истории,
2 — неверный вызов.
</translation>
    </message>
</context>
</TS>
