/*
 * Runs the uGet download manager against a shell script in place of uget-gtk and a local TCP
 * server in place of a running uGet. handing() passes links in, waits for the idle signal and then
 * checks the outcome told for each line, the input file the script received, its first argument
 * and its environment. clipboardMonitor() checks that find() picks up uGet's own settings.
 * Everything lives in a temporary folder, so the user's real uGet is not involved.
 */
#include "UGet.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using State = DownloadOutcome::State;

// Lets handing() take a DownloadOutcome back out of the QVariant arguments the spy records.
Q_DECLARE_METATYPE(DownloadOutcome)

namespace {

// A stand-in for uget-gtk that writes down what it was given ("args", "links", "display" in
// its folder) and then does what it is told: "exit N" or "hang".
QString fakeUGetGtk(const QString &folder, const QString &behaviour)
{
    const QString path = folder + u"/uget-gtk"_qs;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // With exec the sleep replaces the shell, so killing the process ends the sleep too and leaves
    // no child behind.
    const QString then = behaviour == u"hang" ? u"exec sleep 30"_qs : behaviour;
    // The second argument is taken to be --input-file=PATH; the script strips the prefix and
    // copies the file while it runs. ${DISPLAY-none} gives "none" for an unset variable but not
    // for an empty one. Both values go into a single arg() call, so a "%2" inside the folder name
    // would not be replaced.
    script.write(QStringLiteral("#!/bin/sh\n"
                                "printf '%s\\n' \"$@\" > '%1/args'\n"
                                "cp \"${2#--input-file=}\" '%1/links'\n"
                                "echo \"${DISPLAY-none}${WAYLAND_DISPLAY-none}\" > '%1/display'\n"
                                "%2\n")
                     .arg(folder, then)
                     .toUtf8());
    // Closed before it is run: the text must be on disk, and Linux refuses to execute a file still
    // open for writing.
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

class TestUGet : public QObject
{
    Q_OBJECT

private slots:
    void handing_data();
    void handing();
    void clipboardMonitor();
};

void TestUGet::handing_data()
{
    QTest::addColumn<QString>("behaviour"); // of uget-gtk, "missing" for none installed
    QTest::addColumn<bool>("listening");    // a uGet on the port
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("outcomes"); // each line's, "handed" or the reason not
    QTest::addColumn<QByteArray>("given"); // the file uget-gtk got, "(none)" when it never ran

    const QStringList links{u"http://h/мои файлы/part1.rar"_qs, u"--quit"_qs, u"-i /etc/passwd"_qs};
    QTest::addRow("handed over, in order, options' looks as links")
        << "exit 0" << true << links << "handed|handed|handed"
        << QByteArray("\xEF\xBB\xBFhttp://h/%D0%BC%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB%D1%8B/"
                      "part1.rar\n--quit\n-i /etc/passwd\n");
    QTest::addRow("no uGet running: uget-gtk not run")
        << "exit 0" << false << links.first(1) << "uGet не запущен" << QByteArray("(none)");
    QTest::addRow("uget-gtk fails: it found no uGet")
        << "exit 1" << true << links.first(1) << "uGet не запущен"
        << QByteArray("\xEF\xBB\xBFhttp://h/%D0%BC%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB%D1%8B/"
                      "part1.rar\n");
    // The script copies its input before it sleeps, so the file is there even though the outcome
    // is a failure. The 1 с in the message is the 1000 given as the time-out.
    QTest::addRow("uget-gtk hangs: killed at the time-out")
        << "hang" << true << QStringList{u"http://h/a.rar"_qs} << "uget-gtk не ответил за 1 с"
        << QByteArray("\xEF\xBB\xBFhttp://h/a.rar\n");
    QTest::addRow("uget-gtk not installed")
        << "missing" << true << QStringList{u"http://h/a.rar"_qs} << "uget-gtk не найден"
        << QByteArray("(none)");
    QTest::addRow("a link uGet would cut in two is not handed; the rest are")
        << "exit 0" << true
        << QStringList{u"http://h/a.rar"_qs, u"http://h/"_qs + QString(8200, u'x'),
                       u"http://h/b.rar"_qs}
        << "handed|uGet не берёт ссылки длиннее 8 КБ|handed"
        << QByteArray("\xEF\xBB\xBFhttp://h/a.rar\nhttp://h/b.rar\n");
}

void TestUGet::handing()
{
    QFETCH(QString, behaviour);
    QFETCH(bool, listening);
    QFETCH(QStringList, links);
    QFETCH(QString, outcomes);
    QFETCH(QByteArray, given);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QTcpServer uget;
    QVERIFY(uget.listen(QHostAddress::LocalHost));
    // Read while the server still listens, since serverPort() gives 0 after close(). Closing then
    // leaves a port on which nobody answers.
    const quint16 port = uget.serverPort();
    if (!listening)
        uget.close();
    UGet::Places places{folder.path(),
                        behaviour == u"missing" ? folder.filePath(u"none"_qs)
                                                : fakeUGetGtk(folder.path(), behaviour),
                        port, 1000};
    UGet manager(places, nullptr);
    qRegisterMetaType<DownloadOutcome>();
    QSignalSpy told(&manager, &DownloadManager::outcome);
    // Both spies must exist before hand(), or early signals would be missed.
    QSignalSpy idle(&manager, &DownloadManager::idle);

    QList<DownloadManager::Link> handed;
    for (qsizetype line = 0; line < links.size(); ++line)
        handed.append({int(line), links.at(line)});
    manager.hand(handed);
    QVERIFY(!manager.isIdle());
    // Well above the 1-second time-out and well below the script's 30-second sleep, so a hang that
    // is not cut short fails here.
    QVERIFY(idle.wait(10000));
    QVERIFY(manager.isIdle());

    // One slot per line number, so outcomes may come in any order. A filled slot means a second
    // outcome for the line; a slot left empty shows up in the joined text.
    QStringList said(links.size());
    for (const QList<QVariant> &outcome : std::as_const(told)) {
        const auto what = outcome.at(1).value<DownloadOutcome>();
        QVERIFY2(said[outcome.at(0).toInt()].isEmpty(), "one outcome a line");
        said[outcome.at(0).toInt()] = what.state == State::HandedOver ? u"handed"_qs : what.message;
        QVERIFY(what.state == State::HandedOver || what.state == State::NotSent);
    }
    QCOMPARE(said.join(u'|'), outcomes);
    QCOMPARE(readAll(folder.filePath(u"links"_qs)), given);
    if (given != "(none)") {
        QCOMPARE(readAll(folder.filePath(u"args"_qs)).split('\n').first(), "--quiet");
        // Without a display a uget-gtk that finds no uGet cannot become one.
        QCOMPARE(readAll(folder.filePath(u"display"_qs)), "nonenone\n");
    }
}

// uGet's Setting.json is read where uGet keeps it, when uGet is looked for.
void TestUGet::clipboardMonitor()
{
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(u"uGet"_qs));
    // Built before the settings file exists, so the pattern can come just from the later find().
    // The program path leads nowhere, which gives NotFound at the end without keeping the settings
    // from being read.
    UGet manager({folder.path(), folder.filePath(u"none"_qs)}, nullptr);
    QFile settings(folder.filePath(u"uGet/Setting.json"_qs));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"Clipboard": {"monitor": true, "pattern": "RAR"}})");
    settings.close();
    manager.find();
    QVERIFY(manager.takesFromClipboard(u"http://h/part1.rar"_qs));
    QVERIFY(!manager.takesFromClipboard(u"http://h/part1.zip"_qs));
    QCOMPARE(manager.availability(), DownloadManager::Availability::NotFound);
}

QTEST_GUILESS_MAIN(TestUGet)
#include "tst_uget.moc"
