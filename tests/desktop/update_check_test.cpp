/*
 * Exercises the update check: parsing a fetched page into a version, two links and a change log;
 * comparing that version as text with the program's own; the notice window that offers the links;
 * and the fetch itself over a loopback HTTP server. The fixture collects the hub's appendShowText
 * lines and gives the notice a link opener that records URLs. parseUpdateInfo returns 0 when the
 * page was read and -1 when it was empty or incomplete.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "desktop/update_check.h"
#include "desktop/updatedetect.h"
#include "foundation/external_ui.h"

namespace {

// Builds a page in the shape parseUpdateInfo accepts: a version after "Version>", two href links
// (download first, then exe), and sections split by "<br split>", with the log after the second
// marker.
QString document(const QString& version, const QString& download = "https://example.org/full.zip",
                 const QString& exe = "https://example.org/exe.zip")
{
    return "<html><p>Version>" + version + "</p> <a href=\"" + download + "\">full</a> <a href=\"" + exe +
           "\">exe</a><br split>ignored<br split><ul><li>log</li></ul>";
}

// The hub's log lines and the notice, recorded.
struct UpdateFixture : ::testing::Test {
    ExternalUI hub;
    std::vector<QUrl> opened;
    // The opener returns true as if the URL had opened, and records it, so tests can check which
    // links reached it and in what order.
    updatedetect notice{nullptr, [this](const QUrl& u) {
                            opened.push_back(u);
                            return true;
                        }};
    QStringList lines;
    UpdateCheck check{&hub, &notice, "http://updates.test/info"};
    UpdateFixture()
    {
        // Registering QNetworkReply* lets QSignalSpy record the manager's finished signal, whose
        // argument is of that type.
        qRegisterMetaType<QNetworkReply*>();
        QObject::connect(&hub, &ExternalUI::appendShowText, [this](const QString& s) { lines << s; });
    }
    QString noticeHtml() const { return notice.findChild<QTextEdit*>("textEditLog")->toPlainText(); }
};

} // namespace

TEST_F(UpdateFixture, PublishedVersionComparedAsText)
{
    const struct {
        const char* latest;
        bool newer;
    } cases[] = {
        {"20211021.1", true},    // a higher digit
        {"20211020.1", false},   // the own version
        {"20211020.12", true},   // the own text is a prefix of it
        {"20211020.", false},    // a prefix of the own text
        {"9", true},             // the first character decides
        {"20201231.9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latest);
        // Each case hides the notice and clears the lines first, so the visibility and log lines
        // come from this parse alone.
        lines.clear();
        notice.hide();
        EXPECT_EQ(check.parseUpdateInfo(document(c.latest)), 0);
        EXPECT_EQ(notice.isVisible(), c.newer);
        // A newer version gives only the manual-check line; an equal or older one adds the
        // latest-version line before it.
        const QStringList expected =
            c.newer ? QStringList{"You can check the update status manually:\nhttp://updates.test/info\n\n"}
                    : QStringList{"Currently the latest version!\n\n",
                                  "You can check the update status manually:\nhttp://updates.test/info\n\n"};
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(UpdateFixture, NoticeCarriesVersionsLinksAndLog)
{
    // A leading "<br split>" gives an empty first section, which is dropped.
    EXPECT_EQ(check.parseUpdateInfo("<br split>" + document("20220101.1")), 0);
    EXPECT_EQ(notice.downloadLink, "https://example.org/full.zip");
    EXPECT_EQ(notice.exeLink, "https://example.org/exe.zip");
    // update_notice names each version twice in the page it builds and appends the log after a
    // blank line.
    const QString html = update_notice(kOwnVersion, "20220101.1", "<b>log</b>");
    EXPECT_EQ(html.count("20211020.1"), 2);
    EXPECT_EQ(html.count("20220101.1"), 2);
    EXPECT_TRUE(html.endsWith("\n\n<b>log</b>"));
    EXPECT_TRUE(noticeHtml().contains("currently: 20211020.1"));
    EXPECT_TRUE(noticeHtml().contains("log"));

    // Exe is clicked first, so the recorded order checks that each button opens its own link and
    // not the same one twice.
    notice.findChild<QPushButton*>("btn_Exe")->click();
    notice.findChild<QPushButton*>("btn_Download")->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/exe.zip"));
    EXPECT_EQ(opened[1], QUrl("https://example.org/full.zip"));
    notice.findChild<QPushButton*>("btn_Ignore")->click();
    EXPECT_FALSE(notice.isVisible());
}

TEST_F(UpdateFixture, OnlyWebLinksAreOpened)
{
    // A version far above the program's own makes the notice show, so the buttons are live, yet
    // neither non-web link reaches the opener.
    check.parseUpdateInfo(document("99999999.9", "file:///etc/passwd", "javascript:alert(1)"));
    ASSERT_TRUE(notice.isVisible());
    notice.findChild<QPushButton*>("btn_Exe")->click();
    notice.findChild<QPushButton*>("btn_Download")->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(updatedetect::isWebLink("http:///nohost"));
    EXPECT_TRUE(updatedetect::isWebLink("http://example.org/a b"));
}

TEST_F(UpdateFixture, EmptyOrIncompleteBodiesAreReportedNotParsed)
{
    EXPECT_EQ(check.parseUpdateInfo(""), -1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "No network or server is unreachable, Unable to check for updates!\n\nYou can visit this "
                        "link to check for updates manually:\nhttp://updates.test/info\n\n");
    // Every body here must fail with exactly one read-failure line and leave the notice hidden,
    // even the last, which has a version and both links.
    for (const char* body : {"<html>404 Not Found</html>",                             // no sections
                             "Version>2099<br split>a<br split>log",                   // no links
                             "<a href=\"https://x.org/a\"><br split>a<br split>log",  // no version
                             "Version>2099 <a href=\"https://x.org/a\"> <a href=\"https://x.org/b\"><br split>a"}) {
        SCOPED_TRACE(body);
        lines.clear();
        EXPECT_EQ(check.parseUpdateInfo(body), -1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("The update information could not be read")) << lines[0].toStdString();
        EXPECT_FALSE(notice.isVisible());
    }
}

// A loopback HTTP server: the first request is redirected, the second gets the
// document. Every request must carry the user agent.
class LoopbackServer : public QTcpServer {
public:
    // paths and userAgents collect one entry per complete request header, in arrival order; body
    // is what every path other than /start receives.
    QStringList userAgents, paths;
    QByteArray body;
    LoopbackServer()
    {
        connect(this, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    void answer(QTcpSocket* s)
    {
        // A request may arrive in pieces: answer once its header is complete.
        QByteArray request = s->property("received").toByteArray() + s->readAll();
        s->setProperty("received", request);
        if (!request.contains("\r\n\r\n")) return;
        s->setProperty("received", QByteArray());
        const QList<QByteArray> headerLines = request.split('\n');
        // The path is the second space-separated field of the request line; for example, "GET
        // /start HTTP/1.1" gives "/start".
        paths << QString::fromLatin1(headerLines.value(0).split(' ').value(1));
        for (const QByteArray& line : headerLines)
            if (line.toLower().startsWith("user-agent:")) userAgents << QString::fromLatin1(line.mid(11).trimmed());
        QByteArray reply;
        // The redirect has no body and keeps the connection open; the document closes the
        // connection after its Content-Length bytes.
        if (paths.last() == "/start")
            reply = "HTTP/1.1 302 Found\r\nLocation: /doc\r\nContent-Length: 0\r\n\r\n";
        else
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
        s->write(reply);
        s->flush();
    }
};

TEST_F(UpdateFixture, LoopbackServerRedirectThenDocument)
{
    LoopbackServer server;
    server.body = document("20300101.1").toUtf8();
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    UpdateCheck loopCheck(&hub, &notice, QString("http://127.0.0.1:%1/start").arg(server.serverPort()));
    QNetworkAccessManager manager;
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loopCheck, &UpdateCheck::replyFinishedUpdate);
    QSignalSpy finished(&manager, &QNetworkAccessManager::finished);
    loopCheck.send(manager);
    ASSERT_TRUE(finished.wait(10000));
    // The client may repeat a request on a new connection; the redirect is followed
    // and every request carries the user agent.
    ASSERT_GE(server.paths.size(), 2);
    EXPECT_EQ(server.paths.first(), "/start");
    EXPECT_EQ(server.paths.last(), "/doc");
    EXPECT_EQ(server.userAgents.size(), server.paths.size());
    for (const QString& agent : server.userAgents) EXPECT_EQ(agent, "RT-Thread ART");
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.exeLink, "https://example.org/exe.zip");
}

TEST_F(UpdateFixture, ClosedPortGivesTheNoNetworkText)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    UpdateCheck loopCheck(&hub, &notice, QString("http://127.0.0.1:%1/").arg(port));
    QNetworkAccessManager manager;
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loopCheck, &UpdateCheck::replyFinishedUpdate);
    QSignalSpy finished(&manager, &QNetworkAccessManager::finished);
    loopCheck.send(manager);
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("No network or server is unreachable")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QString("http://127.0.0.1:%1/").arg(port)));
}
