// SPDX-License-Identifier: MIT
#include "server/rules/HostPolicy.h"

#include <QTest>

// Which upgrades come from the server's own page, and which names are its own.
class TestHostPolicy : public QObject
{
    Q_OBJECT

private slots:
    void sameOrigin_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("same");
        QTest::newRow("no Origin: a program") << QByteArray() << QByteArray("h:2580") << true;
        QTest::newRow("the page itself")
            << QByteArray("http://h:2580") << QByteArray("h:2580") << true;
        QTest::newRow("case of the host")
            << QByteArray("http://H.Example:2580") << QByteArray("h.example:2580") << true;
        QTest::newRow("default port named") << QByteArray("http://h") << QByteArray("h:80") << true;
        QTest::newRow("https default port")
            << QByteArray("https://h") << QByteArray("h:443") << true;
        QTest::newRow("IPv6") << QByteArray("http://[::1]:2580") << QByteArray("[::1]:2580")
                              << true;
        QTest::newRow("another port")
            << QByteArray("http://h:2581") << QByteArray("h:2580") << false;
        QTest::newRow("another host")
            << QByteArray("http://evil:2580") << QByteArray("h:2580") << false;
        QTest::newRow("a suffix") << QByteArray("http://h.evil:2580") << QByteArray("h:2580")
                                  << false;
        QTest::newRow("no port, not 80") << QByteArray("http://h") << QByteArray("h:2580") << false;
        QTest::newRow("opaque null") << QByteArray("null") << QByteArray("h:2580") << false;
        QTest::newRow("file page") << QByteArray("file://") << QByteArray("h:2580") << false;
        QTest::newRow("another scheme")
            << QByteArray("ftp://h:2580") << QByteArray("h:2580") << false;
        QTest::newRow("user info")
            << QByteArray("http://h:2580@evil:2580") << QByteArray("h:2580") << false;
        QTest::newRow("no Host") << QByteArray("http://h:2580") << QByteArray() << false;
    }
    void sameOrigin()
    {
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, host);
        QFETCH(bool, same);
        QCOMPARE(HostPolicy::sameOrigin(origin, host), same);
    }

    void ownHostNames_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("own");
        QTest::newRow("the address") << QByteArray("127.0.0.1:2580") << true;
        QTest::newRow("no port") << QByteArray("127.0.0.1") << true;
        QTest::newRow("localhost") << QByteArray("localhost:2580") << true;
        QTest::newRow("case and the root") << QByteArray("LocalHost.:2580") << true;
        QTest::newRow("IPv6") << QByteArray("[::1]:2580") << true;
        QTest::newRow("a name given") << QByteArray("stage.example.net") << true;
        QTest::newRow("another name") << QByteArray("evil.example:2580") << false;
        QTest::newRow("an address as a prefix") << QByteArray("127.0.0.1.evil.example") << false;
        QTest::newRow("a suffix") << QByteArray("evil.stage.example.net") << false;
        QTest::newRow("user info") << QByteArray("x@127.0.0.1:2580") << false;
        QTest::newRow("a path") << QByteArray("127.0.0.1/x") << false;
        QTest::newRow("no Host") << QByteArray() << false;
        QTest::newRow("a port alone") << QByteArray(":2580") << false;
        QTest::newRow("not a port") << QByteArray("127.0.0.1:http") << false;
    }
    void ownHostNames()
    {
        QFETCH(QByteArray, host);
        QFETCH(bool, own);
        HostPolicy front;
        QVERIFY(front.isOwnHost(host)); // any name until names are given
        front.setHostNames({"127.0.0.1", "::1", "localhost", "Stage.Example.Net"});
        QCOMPARE(front.isOwnHost(host), own);
    }
};

QTEST_GUILESS_MAIN(TestHostPolicy)
#include "tst_hostpolicy.moc"
