/*
 * Checks the functions that turn aria2's configuration text, links, statuses, notification names
 * and gids into the program's own values, with no aria2 or socket involved. Most tests are pairs:
 * a _data method fills a table, and Qt Test runs the method of the same name once per row. Columns
 * are fetched by name, so a renamed or retyped column must change in both halves. The last two
 * tests walk their cases inside one function, where the first failure ends the run.
 */
#include "Aria2Protocol.h"

#include <QJsonDocument>
#include <QTest>

using State = DownloadOutcome::State;

// Lets a column hold "no port" as something distinct from a number.
Q_DECLARE_METATYPE(std::optional<quint16>)

// What the program reads of aria2's configuration and makes of its answers.
class TestAria2Protocol : public QObject
{
    Q_OBJECT

private slots:
    void conf_data();
    void conf();
    void uri_data();
    void uri();
    void outcomeOfStatus_data();
    void outcomeOfStatus();
    void notifications();
    void gids();
};

void TestAria2Protocol::conf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<quint16>>("port");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QList<quint16>>("ports"); // where to look, likeliest first

    // The list compares by order as well as by content; these three remain candidates whatever
    // port the file names.
    const QList<quint16> usual{6800, 6801, 16800};
    QTest::addRow("none") << QByteArray() << std::optional<quint16>() << "" << usual;
    // Only the first = splits a line, and # inside a value starts no comment, so the secret stays
    // s3=cr#t. The port named goes ahead of the usual three.
    QTest::addRow("port and secret, among others")
        << QByteArray("dir=/tmp\nrpc-listen-port=6900\nrpc-secret=s3=cr#t\nenable-rpc=true\n")
        << std::optional<quint16>(6900) << "s3=cr#t" << QList<quint16>{6900, 6800, 6801, 16800};
    // The commented-out port 1 is ignored. Blanks and the CR around keys and values go, the space
    // within "a b" stays. 16800 is already a usual port, so it moves to the front instead of being
    // listed twice.
    QTest::addRow("spaces, CR LF and comments")
        << QByteArray("# rpc-listen-port=1\r\n  rpc-listen-port = 16800 \r\n rpc-secret= a b \r\n")
        << std::optional<quint16>(16800) << "a b" << QList<quint16>{16800, 6800, 6801};
    // The overridden 7000 is not even tried.
    QTest::addRow("the last word wins")
        << QByteArray("rpc-listen-port=7000\nrpc-listen-port=7001\n")
        << std::optional<quint16>(7001) << "" << QList<quint16>{7001, 6800, 6801, 16800};
    // A bad value leaves the port unset: 65536 is one past what quint16 holds, and "68oo" must not
    // be read as 68.
    for (const char *port : {"0", "65536", "68oo", "-1", ""})
        QTest::addRow("port %s is none", port)
            << QByteArray("rpc-listen-port=") + port << std::optional<quint16>() << "" << usual;
    QTest::addRow("a line without =")
        << QByteArray("rpc-secret\nrpc-listen-port\n") << std::optional<quint16>() << "" << usual;
    // The text has no newline at its end, so an unterminated last line must count too.
    QTest::addRow("UTF-8 secret") << QByteArray("rpc-secret=пароль") << std::optional<quint16>()
                                  << "пароль" << usual;
}

void TestAria2Protocol::conf()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<quint16>, port);
    QFETCH(QString, secret);
    QFETCH(QList<quint16>, ports);

    // The ports are worked out from the parsed result, so a parsing mistake shows up at the port
    // or secret first.
    const Aria2Conf conf = parseAria2Conf(text);
    QCOMPARE(conf.port, port);
    QCOMPARE(conf.secret, secret);
    QCOMPARE(aria2Ports(conf), ports);
}

void TestAria2Protocol::uri_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("uri");

    QTest::addRow("plain") << "http://example.com/files/part007.rar"
                           << "http://example.com/files/part007.rar";
    // Each Cyrillic letter becomes its two UTF-8 bytes (м is %D0%BC) and a space %20, while the
    // slashes stay.
    QTest::addRow("space and Cyrillic path")
        << "http://example.com/мои файлы/part 7.rar"
        << "http://example.com/%D0%BC%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB%D1%8B/part%207.rar";
    // A host takes the ASCII form of international domain names, not percent-encoding.
    QTest::addRow("Cyrillic host") << "http://пример.рф/a.rar"
                                   << "http://xn--e1afmkfd.xn--p1ai/a.rar";
    // The % of %20 must not be encoded again into %2520, which would name another file.
    QTest::addRow("percent-encoding kept as typed") << "http://h/a%20b.rar?x=1&y=2"
                                                    << "http://h/a%20b.rar?x=1&y=2";
    // A JSON request holds any text; a link cannot add a parameter to it.
    QTest::addRow("quotes and brackets") << "http://h/a\"],[\"b.rar"
                                         << "http://h/a%22],[%22b.rar";
    // An empty result means that the link gives no URI.
    QTest::addRow("no scheme: no URI") << "example.com/a.rar"
                                       << "";
    // The bracket opening the IPv6 host is never closed.
    QTest::addRow("invalid") << "http://[::1/a.rar"
                             << "";
}

void TestAria2Protocol::uri()
{
    QFETCH(QString, link);
    QFETCH(QString, uri);

    QCOMPARE(aria2Uri(link), uri);
}

void TestAria2Protocol::outcomeOfStatus_data()
{
    QTest::addColumn<QByteArray>("status"); // as aria2.tellStatus answers, every value a string
    QTest::addColumn<DownloadOutcome>("outcome");

    QTest::addRow("complete") << QByteArray(R"({"status":"complete","errorCode":"0"})")
                              << DownloadOutcome{State::Downloaded, {}};
    QTest::addRow("active") << QByteArray(R"({"status":"active"})")
                            << DownloadOutcome{State::Downloading, {}};
    QTest::addRow("waiting") << QByteArray(R"({"status":"waiting"})")
                             << DownloadOutcome{State::Queued, {}};
    QTest::addRow("paused") << QByteArray(R"({"status":"paused"})")
                            << DownloadOutcome{State::Paused, {}};
    // An error code alone does not make a failure: the status decides, and no reason is given.
    QTest::addRow("removed") << QByteArray(R"({"status":"removed","errorCode":"31"})")
                             << DownloadOutcome{State::Removed, {}};
    QTest::addRow("404")
        << QByteArray(R"({"status":"error","errorCode":"3","errorMessage":"Resource not found"})")
        << DownloadOutcome{State::Failed, u"Resource not found"_qs};
    // The raw string passes \n on to the JSON parser, which makes it a real line break; the reason
    // shown has a space there.
    QTest::addRow("message on lines of its own")
        << QByteArray(
               R"({"status":"error","errorCode":"29","errorMessage":"The response status is not successful.\nstatus=503"})")
        << DownloadOutcome{State::Failed, u"The response status is not successful. status=503"_qs};
    // The code is used only when there is no message; with neither, as in the next row, a fixed
    // phrase stands in.
    QTest::addRow("code only") << QByteArray(R"({"status":"error","errorCode":"22"})")
                               << DownloadOutcome{State::Failed, u"код ошибки 22"_qs};
    QTest::addRow("nothing told") << QByteArray(R"({"status":"error"})")
                                  << DownloadOutcome{State::Failed, u"причина не сообщена"_qs};
}

void TestAria2Protocol::outcomeOfStatus()
{
    QFETCH(QByteArray, status);
    QFETCH(DownloadOutcome, outcome);

    // The :: is needed: inside the class the plain name finds this test method, which takes no
    // arguments.
    QCOMPARE(::outcomeOfStatus(QJsonDocument::fromJson(status).object()), outcome);
}

void TestAria2Protocol::notifications()
{
    // A name that is not known, even an empty one, must give no state instead of a default one.
    const QList<std::pair<const char *, std::optional<State>>> cases{
        {"aria2.onDownloadStart", State::Downloading},
        {"aria2.onDownloadPause", State::Paused},
        {"aria2.onDownloadComplete", State::Downloaded},
        {"aria2.onBtDownloadComplete", State::Downloaded},
        {"aria2.onDownloadError", State::Failed},
        {"aria2.onDownloadStop", State::Removed},
        {"aria2.onSomethingNew", std::nullopt},
        {"", std::nullopt}};
    for (const auto &[method, state] : cases)
        QVERIFY2(stateOfNotification(QString::fromLatin1(method)) == state, method);
}

void TestAria2Protocol::gids()
{
    QCOMPARE(parseGid(u"2089b05ecca3d829"_qs), std::optional<quint64>(0x2089b05ecca3d829));
    // Leading zeros are kept: 0xff is written as fourteen zeros and ff, sixteen digits in all.
    QCOMPARE(gidText(0x00000000000000ff), u"00000000000000ff"_qs);
    // The largest gid needs all 64 bits, so a signed conversion on the way would show here.
    QCOMPARE(gidText(*parseGid(u"ffffffffffffffff"_qs)), u"ffffffffffffffff"_qs);
    // Empty, one digit short, one digit long, and the right length with a g that is no hex digit.
    for (const char *wrong : {"", "2089b05ecca3d82", "2089b05ecca3d8290", "2089b05ecca3d82g"})
        QVERIFY2(!parseGid(QString::fromLatin1(wrong)), wrong);
}

QTEST_GUILESS_MAIN(TestAria2Protocol)
#include "tst_aria2protocol.moc"
