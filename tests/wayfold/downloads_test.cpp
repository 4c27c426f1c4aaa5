// Wayfold's downloads against a loopback HTTP server of the test's own: the orbit batch
// (listing query of the day before, first matching link, every kind of reply) and the
// SRTM batch (tiles, sea tiles, stitching, `dempath` in the project open now).
#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QThread>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "apps/wayfold/download_rules.h"
#include "apps/wayfold/holdmere.h"
#include "apps/wayfold/params_dialog.h"
#include "desktop/app_settings.h"
#include "desktop/scripted_prompter.h"
#include "foundation/external_ui.h"
#include "foundation/gdal_image.h"
#include "foundation/param_store.h"
#include "generated_stack.h"
#include "s1/precise_orbit.h"
#include "s1/safe_reader.h"
#include "testing/sim_internal.h"
#include "tests/rename_faults.h"
#include "tests/wayfold/wait_until.h"
#include "tests/zip_writer.h"

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// An HTTP/1.1 server on 127.0.0.1 answering each request from `handler`, the connection
// closed after the answer. A reply may be cut short: its header announces the whole
// body, but the server sends a tenth of it and closes. A reply without a length comes as
// one chunk and its end (HTTP takes it as whole whatever the file it holds): a body that
// ends where the connection closes is not used, as the client may take that close for an
// error before it has read the body, or after, by the timing of the two.
class LoopbackServer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray headers;             // extra header lines, each ending with "\r\n"
        bool cutMidBody = false;
        std::function<void()> before;   // runs just before the answer is sent
        bool hold = false;              // never answer
        bool sendLength = true;         // a Content-Length header (else chunked)
    };
    std::function<Reply(const QString& path)> handler;
    std::vector<QString> requests;
    int disconnects = 0;  // connections closed (by either side)

    LoopbackServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) serve(s);
        });
    }
    QString address() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }
    int count(const QString& path) const { return static_cast<int>(std::count(requests.begin(), requests.end(), path)); }

private:
    void serve(QTcpSocket* s)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, [this, s] {
            ++disconnects;
            s->deleteLater();
        });
        connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
            buffer->append(s->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
            buffer->clear();
            requests.push_back(path);
            Reply r = handler ? handler(path) : Reply{404, {}, {}, false, {}};
            if (r.hold) return;
            if (r.before) r.before();
            const QByteArray reason = r.status == 200 ? "OK" : r.status == 404 ? "Not Found" : r.status == 302 ? "Found" : "Error";
            const QByteArray length = r.sendLength ? "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n"
                                                   : "Transfer-Encoding: chunked\r\n";
            s->write("HTTP/1.1 " + QByteArray::number(r.status) + " " + reason + "\r\n" + length +
                     "Connection: close\r\n" + r.headers + "\r\n");
            if (!r.sendLength)
                s->write(QByteArray::number(r.body.size(), 16) + "\r\n" + r.body + "\r\n0\r\n\r\n");
            else
                s->write(r.cutMidBody ? r.body.left(r.body.size() / 10) : r.body);
            // The whole answer is sent before the connection is closed (the client reads on a
            // thread of its own): only a reply cut on purpose ends early.
            while (s->bytesToWrite() > 0 && s->waitForBytesWritten(5000)) {
            }
            // A whole answer's connection is closed by the client once it has read it (as
            // "Connection: close" asks); a close from here could reach the client before it
            // has taken the answer as complete, which it then reports as a closed connection.
            if (r.cutMidBody)
                s->disconnectFromHost();
            else
                QTimer::singleShot(10000, s, [s] { s->disconnectFromHost(); });
        });
    }
    QTcpServer server_;
};

// Product names of given satellite, date and time (the rest as in real names).
std::string product(const std::string& sat, const std::string& date, const std::string& time = "101010")
{
    return sat + "_IW_SLC__1SDV_" + date + "T" + time + "_" + date + "T" + time + "_032518_03C421_7768.zip";
}

std::string orbit_file(const std::string& sat, const std::string& day)
{
    return sat + "_OPER_AUX_RESORB_OPOD_" + day + "T120000_V" + day + "T090000_" + day + "T123000.EOF";
}

// The text of a whole orbit file as the generator writes one (26 h, a state vector every
// 10 s: 9361 of them), made once.
const QByteArray& whole_orbit_text()
{
    static const QByteArray text = [] {
        const s1sim::SimConfig c;
        const s1sim::Scene scene = s1sim::build_scene(c);
        const testsupport::TempDir dir;
        const std::string path = dir / "orbit.EOF";
        s1sim::write_orbit_file(c, scene.dates[0], path);
        return QByteArray::fromStdString(testsupport::file_bytes(path));
    }();
    return text;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, q(work.path()));
        for (const std::string& f : {"zips", "p", "s", "orbits", "dem", "tmp"}) fs::create_directory(work / f);
        open_application_settings()->setValue(kOrbitArchiveAddressKey, server.address() + "/archive");
        open_application_settings()->setValue(kSrtmServerAddressKey, server.address() + "/srtm/");
        setFolders();
    }
    void TearDown() override
    {
        for (const char* k : {"zippath", "preciseOrbitDir", "DEMDir", "masterdata_dir", "processing_dir"})
            set_param(k, "");
    }
    void setFolders()
    {
        set_param("zippath", work / "zips");
        set_param("preciseOrbitDir", work / "orbits");
        set_param("DEMDir", work / "dem");
        set_param("masterdata_dir", work / "p");
        set_param("processing_dir", work / "s");
    }
    HoldmereOptions options()
    {
        HoldmereOptions o;
        o.prompter = &prompter;
        o.loadMap = false;
        o.tempDir = q(work / "tmp");
        o.updateAddress = "http://127.0.0.1:9/update";
        o.openUrl = [this](const QUrl& url) { opened.push_back(url.toString()); };
        o.srtmTileSamples = 4;
        return o;
    }
    // A primary product whose footprint, widened, covers columns 39 and 40 of row 5.
    void writePrimaryFootprint()
    {
        const std::string zipName = product("S1A", "20200511");
        const std::string safe = "p/" + zipName.substr(0, zipName.size() - 4) + ".SAFE";
        fs::create_directories(work / (safe + "/preview"));
        testsupport::write_bytes(work / (safe + "/preview/map-overlay.kml"),
                                 s1sim::map_overlay_kml({37.4, 14.6, 37.6, 15.2, 38.2, 15.0, 38.0, 14.7}));
    }
    // True when the file holds exactly `bytes` (orbit files are too large for a printed
    // comparison).
    static bool holds(const std::string& path, const QByteArray& bytes)
    {
        return testsupport::file_bytes(path) == bytes.toStdString();
    }
    // A product in the zip folder whose orbit file `name` the archive lists, and serves as
    // `bytes`.
    void serveOneOrbitFile(const std::string& name, const QByteArray& bytes)
    {
        server.handler = [name, bytes](const QString& path) -> LoopbackServer::Reply {
            if (path.startsWith("/archive/RESORB/"))
                return {200, "<tr><td><a href=\"/files/" + QByteArray::fromStdString(name) + "\">y</a></td></tr>", {}, false, {}};
            if (path == "/files/" + q(name)) return {200, bytes, {}, false, {}};
            return {500, "unexpected", {}, false, {}};
        };
        testsupport::write_bytes(work / ("zips/" + product("S1A", "20200512")), "zip");
    }
    static QString logOf(Holdmere& w) { return w.findChild<QPlainTextEdit*>("plainTextEdit_show")->toPlainText(); }
    // The bytes of a GeoTIFF tile of 4 x 4 samples, base + step (10 row + col) at (row, col).
    std::string tileTiff(int base, int step)
    {
        matrix<int16> samples(4, 4);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) samples[r][c] = static_cast<int16>(base + step * (10 * r + c));
        GeoGrid grid;
        grid.lonStep = grid.latStep = 1.25;
        const std::string path = work / "tile.tif";
        write_int16_geotiff(path, samples, grid);
        const std::string bytes = testsupport::file_bytes(path);
        fs::remove(path);
        return bytes;
    }
    // The SRTM server answers the request of a tile archive named in servedArchives with
    // its bytes there (looked up when the request comes), anything else with a server error.
    void serveTileArchives()
    {
        server.handler = [this](const QString& path) -> LoopbackServer::Reply {
            for (const auto& [name, bytes] : servedArchives)
                if (path == "/srtm/wp-content/uploads/files/srtm_5x5/TIFF/" + q(name)) return {200, bytes, {}, false, {}};
            return {500, "unexpected", {}, false, {}};
        };
    }
    // An empty DEM folder with its archive folder, no archive on the server and no
    // message shown yet.
    void freshDemFolder()
    {
        fs::remove_all(work / "dem");
        fs::create_directories(work / "dem/zip");
        servedArchives.clear();
        prompter.messages.clear();
    }
    // Runs the DEM action and waits until its batch has ended.
    static void runDem(Holdmere& w)
    {
        w.action(3)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
        QCoreApplication::processEvents();
    }
    // The stitched DEM of the footprint of writePrimaryFootprint: tile 39_05 on the left
    // holds base39 + 10 row + col, tile 40_05 on the right base40 + 10 row + col.
    void expectStitchedHeights(int base39, int base40)
    {
        ASSERT_TRUE(fs::exists(work / "dem/StitchedDEM.tif"));
        DemRaster dem;
        dem.open(work / "dem/StitchedDEM.tif");
        ASSERT_EQ(dem.width, 8);
        ASSERT_EQ(dem.height, 4);
        const matrix<int16> v = dem.readBlock(0, 0, 8, 4);
        std::vector<int> heights, expected;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) {
                heights.push_back(v[r][c]);
                expected.push_back((c < 4 ? base39 : base40 - 4) + 10 * r + c);
            }
        EXPECT_EQ(heights, expected);
    }
    // The names in a folder, sorted.
    static std::vector<std::string> namesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The number of times the batch gave "Orbit" (2) and "DEM" (4) back.
    static int enabledAgain(const QSignalSpy& spy)
    {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            if (args[0].toInt() == 2 && args[1].toBool()) ++n;
        return n;
    }

    testsupport::TempDir work;
    LoopbackServer server;
    ScriptedPrompter prompter;
    std::vector<QString> opened;
    std::map<std::string, QByteArray> servedArchives;  // by archive name
};

} // namespace

TEST(DownloadRules, ListingLinksAndFileNames)
{
    const QString base = "http://127.0.0.1:1/archive";
    EXPECT_EQ(orbit_query_date(q(product("S1A", "20200101"))), "2019-12-31");
    EXPECT_EQ(orbit_query_date(q(product("S1B", "20200301"))), "2020-02-29");
    EXPECT_EQ(orbit_query_date("S1A_short"), "");
    EXPECT_EQ(orbit_listing_url(base, "2019-12-31").toString(),
              "http://127.0.0.1:1/archive/RESORB/?&validity_start=2019-12-31");

    const QString a = q(orbit_file("S1A", "20191231")), b = q(orbit_file("S1B", "20191231"));
    const QString listing = "<table><tr><td><a href=\"" + b + "\">B</a></td></tr>" +
                            "<tr><td><a href=\"javascript:alert('" + a + "')\">x</a></td></tr>" +
                            "<tr><td><a href=\"ftp://127.0.0.1/" + a + "\">x</a></td></tr>" +
                            "<tr><td><a href=\"files/..%2F..%2F" + a + ".sh\">x</a></td></tr>" +
                            "<tr><td><a href=\"/files/" + a + "\">A</a></td></tr>" +
                            "<tr><td><a href=\"/later/" + a + "\">A</a></td></tr></table>";
    // The first link of the satellite that is http(s) and names an orbit file, resolved
    // against the base address.
    EXPECT_EQ(first_orbit_link(listing, "S1A", base).toString(), "http://127.0.0.1:1/files/" + a);
    EXPECT_EQ(first_orbit_link(listing, "S1B", base).toString(), "http://127.0.0.1:1/archive/" + b);
    EXPECT_FALSE(first_orbit_link(listing, "S1C", base).isValid());
    EXPECT_FALSE(first_orbit_link("no table", "S1A", base).isValid());

    EXPECT_EQ(download_file_name(QUrl("http://h/x/" + a)), a);
    EXPECT_EQ(download_file_name(QUrl("http://h/x/")), "download");
    EXPECT_EQ(download_file_name(QUrl("http://h/x/a%2Fb")), "b");
    const std::pair<const char*, bool> names[] = {{"srtm_39_05.zip", true}, {"", false},     {"..", false},
                                                  {".hidden", false},       {"a\\b", false}, {"a/b", false}};
    for (const auto& [name, safe] : names) EXPECT_EQ(is_safe_file_name(name), safe) << name;
    EXPECT_TRUE(looks_like_orbit_file(a));
    EXPECT_FALSE(looks_like_orbit_file("download"));
    EXPECT_FALSE(looks_like_orbit_file(a + ".sh"));
}

// What a download must be to be kept: the length the server announced, when it announced
// one, and for an orbit file the text of a whole one (the generator's 9361 state vectors).
TEST(DownloadRules, OnlyWholeDownloadsAreAccepted)
{
    const QByteArray whole = whole_orbit_text();
    // Pieces of it: without the first state vector, without the count, without the list.
    const int firstVector = whole.indexOf("<OSV>"), secondVector = whole.indexOf("<OSV>", firstVector + 1);
    ASSERT_GT(firstVector, 0);
    const QByteArray oneShort = whole.left(firstVector) + whole.mid(secondVector);
    QByteArray noCount = whole, countNoNumber = whole, unbalanced = whole;
    noCount.replace(" count=\"9361\"", "");
    ASSERT_NE(noCount, whole);
    countNoNumber.replace(" count=\"9361\"", " count=\"many\"");
    unbalanced.replace(unbalanced.indexOf("</OSV>"), 6, "");
    const QByteArray noVectors = noCount.left(noCount.indexOf("<OSV>")) + noCount.mid(noCount.indexOf("</List_of_OSVs>"));
    const QByteArray noList = whole.left(whole.indexOf("<List_of_OSVs")) +
                              whole.mid(whole.indexOf("</List_of_OSVs>") + int(strlen("</List_of_OSVs>")));
    struct Case {
        const char* what;
        QByteArray bytes;
        QVariant announced;  // Content-Length; none when invalid
        bool orbit;
        QString fault;       // a piece of the reason; empty when the download is whole
    };
    const Case cases[] = {
        {"whole", whole, {}, true, ""},
        {"whole, its length announced", whole, whole.size(), true, ""},
        {"whole, trailing blanks", whole + "\n\n ", {}, true, ""},
        {"whole, no count declared", noCount, {}, true, ""},
        {"whole, more announced", whole, whole.size() + 1, true, "arrived of the"},
        {"empty", "", {}, true, "it is empty"},
        {"a tenth", whole.left(whole.size() / 10), {}, true, "cut short"},
        {"all but the closing element", whole.left(whole.lastIndexOf("</Earth_Explorer_File>")), {}, true, "cut short"},
        {"one state vector short", oneShort, {}, true, "9360 state vectors, its list declares 9361"},
        {"no state vectors, no count", noVectors, {}, true, "no state vectors"},
        {"no list of state vectors", noList, {}, true, "no state vectors"},
        {"a count that is no number", countNoNumber, {}, true, "\"many\" is no number"},
        {"an element left open", unbalanced, {}, true, "no readable XML"},
        {"another document", "<html>not found</html>", {}, true, "no orbit file"},
        {"a tile archive", "PK archive", 10, false, ""},
        {"a tile archive cut short", "PK arc", 10, false, "6 bytes arrived of the 10 announced"},
    };
    for (const Case& c : cases) {
        const QString fault = download_fault(c.bytes, c.announced, c.orbit);
        if (c.fault.isEmpty())
            EXPECT_TRUE(fault.isEmpty()) << c.what << ": " << fault.toStdString();
        else
            EXPECT_TRUE(fault.contains(c.fault)) << c.what << ": " << fault.toStdString();
    }
}

// One batch over products of every kind of answer. The orbit file arrives whole, is read
// by the project's own orbit reader, and the batch ends once, giving the actions back.
TEST_F(DownloadTest, OrbitBatchHandlesEveryKindOfReply)
{
    s1sim::SimConfig c;
    c.dates = 1;
    c.write_slc = false;
    c.write_truth_rasters = false;
    c.write_zip = true;
    const testsupport::GeneratedStack stack(c);
    const s1sim::DateTruth& d = stack.truth.dates[0];
    const std::string real = fs::path(d.zip_path).filename().string();
    const QString realOrbit = q(fs::path(d.orbit_path).filename().string());
    const QByteArray realOrbitBytes = QByteArray::fromStdString(testsupport::file_bytes(d.orbit_path));
    fs::copy_file(d.zip_path, work / ("zips/" + real));
    // Products: the generated one and a second product of its date; two S1B products the
    // archive has nothing for; products whose files the archive answers with 404, a
    // redirect, a whole file that appears meanwhile, a connection closed mid-body (a
    // tenth of the length announced), a reply without a length holding a tenth of the
    // file, and an empty file that appears meanwhile.
    const std::map<std::string, std::string> answerOfDay = {{"2020-06-03", "404"},       {"2020-06-04", "302"},
                                                            {"2020-06-05", "meanwhile"}, {"2020-06-06", "cut"},
                                                            {"2020-06-07", "no length"}, {"2020-06-08", "empty meanwhile"}};
    for (const std::string& p :
         {product("S1A", "20200511", "235959"), product("S1B", "20200601"), product("S1B", "20200602"),
          product("S1A", "20200604"), product("S1A", "20200605"), product("S1A", "20200606"), product("S1A", "20200607"),
          product("S1A", "20200608"), product("S1A", "20200609")})
        testsupport::write_bytes(work / ("zips/" + p), "zip");
    const std::string mine = work / ("orbits/" + orbit_file("S1A", "20200606"));
    const std::string emptied = work / ("orbits/" + orbit_file("S1A", "20200609"));
    QByteArray mineBytes = whole_orbit_text();
    mineBytes.replace("<Notes></Notes>", "<Notes>mine</Notes>");

    server.handler = [&](const QString& path) -> LoopbackServer::Reply {
        const QString listing = "/archive/RESORB/?&validity_start=";
        if (path.startsWith(listing)) {
            const QString day = path.mid(listing.size());
            if (day == "2020-05-10")
                return {200, ("<tr><td><a href=\"/files/S1B_x.EOF\">x</a></td></tr><tr><td><a href=\"/files/" + realOrbit +
                              "\">y</a></td></tr>").toUtf8(), {}, false, {}};
            const QString name = q(orbit_file("S1A", QDate::fromString(day, "yyyy-MM-dd").addDays(1).toString("yyyyMMdd").toStdString()));
            return {200, ("<tr><td><a href=\"/files/" + name + "\">y</a></td></tr>").toUtf8(), {}, false, {}};
        }
        if (path == "/files/" + realOrbit) return {200, realOrbitBytes, {}, false, {}};
        for (const auto& [day, kind] : answerOfDay) {
            const QString name = q(orbit_file("S1A", QDate::fromString(q(day), "yyyy-MM-dd").addDays(1).toString("yyyyMMdd").toStdString()));
            if (path != "/files/" + name) continue;
            if (kind == "404") return {404, "no such file", {}, false, {}};
            if (kind == "302") return {302, {}, "Location: " + server.address().toUtf8() + "/files/redirected.EOF\r\n", false, {}};
            if (kind == "meanwhile")
                return {200, realOrbitBytes, {}, false, [&] { testsupport::write_bytes(mine, mineBytes.toStdString()); }};
            if (kind == "empty meanwhile")
                return {200, realOrbitBytes, {}, false, [&] { testsupport::write_bytes(emptied, ""); }};
            if (kind == "no length") return {200, realOrbitBytes.left(realOrbitBytes.size() / 10), {}, false, {}, false, false};
            return {200, realOrbitBytes, {}, true, {}};
        }
        return {500, "unexpected", {}, false, {}};
    };

    Holdmere w(options());
    QSignalSpy enabled(w.hub(), qOverload<int, bool>(&ExternalUI::setButtonEnable));
    w.action(2)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(enabledAgain(enabled), 1);
    EXPECT_TRUE(w.action(2)->isEnabled());
    EXPECT_TRUE(w.action(3)->isEnabled());

    // The listing is asked for the day before each acquisition; the orbit file once.
    EXPECT_EQ(server.count("/archive/RESORB/?&validity_start=2020-05-10"), 2);
    EXPECT_EQ(server.count("/archive/RESORB/?&validity_start=2020-05-31"), 1);
    EXPECT_EQ(server.count("/files/" + realOrbit), 1);
    EXPECT_EQ(server.count("/files/S1B_x.EOF"), 0);
    EXPECT_EQ(server.count("/files/redirected.EOF"), 0);

    // The orbit folder: the file that arrived whole, the whole one put there meanwhile and
    // the one emptied meanwhile, replaced by the whole reply; nothing of the replies cut
    // short, nor of any temporary.
    std::vector<std::string> expectedFiles{orbit_file("S1A", "20200606"), orbit_file("S1A", "20200609"),
                                           realOrbit.toStdString()};
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(namesIn(work / "orbits"), expectedFiles);
    EXPECT_TRUE(holds(work / ("orbits/" + realOrbit.toStdString()), realOrbitBytes));
    EXPECT_TRUE(holds(mine, mineBytes));
    EXPECT_TRUE(holds(emptied, realOrbitBytes));

    const QString log = logOf(w);
    const QString orbits = q(work / "orbits");
    const auto failed = [&](const std::string& day) {
        return "Download of " + server.address() + "/files/" + q(orbit_file("S1A", day)) + " failed: ";
    };
    for (const QString& line :
         {"EOF downloading: " + q(real), "EOF not found: " + q(product("S1B", "20200601")),
          "EOF not found: " + q(product("S1B", "20200602")), "Succeeded: " + orbits + "/" + realOrbit,
          QString("Request was redirected."), "already exists: " + q(mine), failed("20200604"), failed("20200607"),
          failed("20200608") + "it is cut short", "already exists but incomplete: " + q(emptied) + " (it is empty)",
          "Succeeded: " + q(emptied)})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    // Succeeded only for the two files now whole in the folder.
    EXPECT_EQ(log.count("Succeeded: "), 2) << log.toStdString();
    // The second product of the date: its link was requested (or has arrived) already.
    EXPECT_TRUE(log.contains("EOF downloaded url: " + q(product("S1A", "20200511", "235959"))) ||
                log.contains("EOF already exists: " + orbits + "/" + realOrbit));
    // The manual page opened once for the two products not found.
    EXPECT_EQ(opened, std::vector<QString>{server.address() + "/archive/PREORB/"});

    // The project's orbit reader takes the downloaded file for the acquisition.
    SceneRecord scene;
    read_safe_product(scene, d.safe_path, "vv");
    std::string notice;
    const OrbitStateVectors sv =
        read_precise_orbit(scene.subswaths[0], "S1A", work / "orbits", [&](const std::string& n) { notice = n; });
    EXPECT_TRUE(notice.empty()) << notice;
    EXPECT_GE(sv.count, 24);  // (duration / 10) + 24 vectors around the acquisition

    // Again: every file present or failing as before; the batch ends once more.
    enabled.clear();
    w.action(2)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(enabledAgain(enabled), 1);
    EXPECT_EQ(server.count("/files/" + realOrbit), 1);
    EXPECT_TRUE(logOf(w).contains("EOF already exists: " + orbits + "/" + realOrbit));
}

// An orbit file present that is not whole - emptied or cut short by a power cut, one
// state vector short of its list - is no reason to skip it: the batch says so, fetches it
// again and replaces it. The whole file is on the disk under its name - written,
// synced, renamed over the broken one, its folder synced - before "Succeeded:" is said.
TEST_F(DownloadTest, OrbitFileNotWholeIsFetchedAgain)
{
    const QByteArray whole = whole_orbit_text();
    const int secondVector = whole.indexOf("<OSV>", whole.indexOf("<OSV>") + 1);
    const std::pair<const char*, QByteArray> broken[] = {
        {"it is empty", ""},
        {"it is cut short", whole.left(whole.size() / 10)},
        {"9360 state vectors, its list declares 9361", whole.left(whole.indexOf("<OSV>")) + whole.mid(secondVector)},
    };
    const std::string name = orbit_file("S1A", "20200511");
    serveOneOrbitFile(name, whole);
    const std::string folder = fs::canonical(work / "orbits");
    const std::string file = folder + "/" + name;
    std::vector<std::string> callsBeforeSucceeded;
    Holdmere w(options());
    QObject::connect(w.hub(), &ExternalUI::appendShowText, [&](const QString& text) {
        if (text.startsWith("Succeeded: ")) callsBeforeSucceeded = testsupport::stop_recording_file_calls();
    });
    for (const auto& [why, bytes] : broken) {
        SCOPED_TRACE(why);
        testsupport::write_bytes(file, bytes.toStdString());
        w.findChild<QPlainTextEdit*>("plainTextEdit_show")->clear();
        const int requestsBefore = server.count("/files/" + q(name));
        callsBeforeSucceeded.clear();
        testsupport::start_recording_file_calls();
        w.action(2)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
        QCoreApplication::processEvents();
        testsupport::stop_recording_file_calls();

        EXPECT_EQ(server.count("/files/" + q(name)), requestsBefore + 1);
        EXPECT_TRUE(holds(file, whole));
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
        const QString log = logOf(w);
        EXPECT_TRUE(log.contains("EOF incomplete, downloading again: " + q(file) + " (")) << log.toStdString();
        EXPECT_TRUE(log.contains(why)) << log.toStdString();
        EXPECT_FALSE(log.contains("EOF already exists")) << log.toStdString();
        EXPECT_TRUE(log.contains("Succeeded: " + q(file))) << log.toStdString();

        // Before "Succeeded:": the temporary synced, renamed over the file, the folder
        // synced; the broken file never deleted first.
        const auto at = [&](const std::string& call, long from = 0) {
            return std::find(callsBeforeSucceeded.begin() + from, callsBeforeSucceeded.end(), call) -
                   callsBeforeSucceeded.begin();
        };
        const long synced = at("sync " + file + ".part"), renamed = at("rename " + file + ".part " + file),
                   folderSynced = at("sync " + folder, renamed), end = static_cast<long>(callsBeforeSucceeded.size());
        EXPECT_LT(synced, renamed);
        EXPECT_LT(renamed, folderSynced);
        EXPECT_LT(folderSynced, end);
        EXPECT_EQ(at("delete " + file), end);
    }
}

// An orbit file present but cut short, fetched again with each sync of its replacement
// failing in turn (an I/O error, as a USB disk, a network share or thin storage give):
// the file is still there under its name - the one of before, or the whole new one -
// beside nothing else, "Succeeded:" is not said and the log names the file. The next
// batch replaces it whole.
TEST_F(DownloadTest, OrbitFileReplacementWithASyncFailingKeepsAFile)
{
    const QByteArray whole = whole_orbit_text();
    const QByteArray cut = whole.left(whole.size() / 10);
    const std::string name = orbit_file("S1A", "20200511");
    serveOneOrbitFile(name, whole);
    const std::string folder = fs::canonical(work / "orbits");
    const std::string file = folder + "/" + name;
    Holdmere w(options());
    auto fetch = [&] {
        w.findChild<QPlainTextEdit*>("plainTextEdit_show")->clear();
        w.action(2)->trigger();
        EXPECT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
        QCoreApplication::processEvents();
        return logOf(w);
    };
    // The syncs of a replacement without a failure.
    testsupport::write_bytes(file, cut.toStdString());
    testsupport::arm_file_fault(testsupport::kSyncCall, 100000, testsupport::RenameFault::Fail, folder);
    EXPECT_TRUE(fetch().contains("Succeeded: " + q(file)));
    const int syncs = testsupport::disarm_file_fault();
    ASSERT_TRUE(holds(file, whole));
    ASSERT_GE(syncs, 2);  // the new file, then its folder

    for (int k = 1; k <= syncs; ++k) {
        SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(syncs) + " failing");
        testsupport::write_bytes(file, cut.toStdString());
        testsupport::arm_file_fault(testsupport::kSyncCall, k, testsupport::RenameFault::Fail, folder);
        const QString log = fetch();
        EXPECT_GE(testsupport::disarm_file_fault(), k);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
        EXPECT_TRUE(holds(file, cut) || holds(file, whole));
        EXPECT_FALSE(log.contains("Succeeded: ")) << log.toStdString();
        EXPECT_TRUE(log.contains("Could not open " + q(file) + " for writing: can not write file " + q(file)))
            << log.toStdString();

        const QString again = fetch();
        EXPECT_TRUE(again.contains("Succeeded: " + q(file))) << again.toStdString();
        EXPECT_TRUE(holds(file, whole));
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{name});
    }
}

// Another action re-reads the folders while the batch waits for a listing: the batch goes
// on with the products it started with.
TEST_F(DownloadTest, OrbitBatchKeepsItsProductList)
{
    const std::vector<std::string> products = {product("S1A", "20200701"), product("S1A", "20200713"),
                                               product("S1A", "20200725")};
    for (const std::string& p : products) testsupport::write_bytes(work / ("zips/" + p), "zip");
    Holdmere w(options());
    server.handler = [&](const QString&) {
        if (server.requests.size() == 1) {
            for (size_t k = 1; k < products.size(); ++k) fs::remove(work / ("zips/" + products[k]));
            w.action(4)->trigger();  // "Decompress" lists the folders again
        }
        return LoopbackServer::Reply{200, "<table></table>", {}, false, {}};
    };
    QSignalSpy enabled(w.hub(), qOverload<int, bool>(&ExternalUI::setButtonEnable));
    w.action(2)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.products().productNames, std::vector<std::string>{products[0]});
    EXPECT_EQ(server.requests, (std::vector<QString>{"/archive/RESORB/?&validity_start=2020-06-30",
                                                     "/archive/RESORB/?&validity_start=2020-07-12",
                                                     "/archive/RESORB/?&validity_start=2020-07-24"}));
    for (const std::string& p : products) EXPECT_TRUE(logOf(w).contains("EOF not found: " + q(p))) << p;
    EXPECT_EQ(enabledAgain(enabled), 1);
}

TEST_F(DownloadTest, OrbitBatchWithoutProductsOrFolders)
{
    Holdmere w(options());
    w.action(2)->trigger();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, "Prompt");
    EXPECT_EQ(prompter.messages[0].text, "Files not found! ");
    EXPECT_TRUE(w.action(2)->isEnabled());
    set_param("preciseOrbitDir", "");
    w.action(2)->trigger();
    EXPECT_EQ(prompter.messages.back().text, "Select the orbit download pathd!");
    EXPECT_TRUE(server.requests.empty());
}

// The DEM around a primary product over two tiles: the first batch gets one tile and an
// error for the other (no stitching); the second finds the first archive, learns that the
// other tile is sea, stitches and stores `dempath` in the project open in the dialog now.
TEST_F(DownloadTest, SrtmBatchStitchesTheTilesAndStoresTheDemPath)
{
    writePrimaryFootprint();
    // The tile archive: srtm_39_05.tif (4 x 4 samples, 7 + 10 row + col) and a read-me.
    const std::string tileDir = work / "tile";
    fs::create_directory(tileDir);
    matrix<int16> samples(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) samples[r][c] = static_cast<int16>(7 + 10 * r + c);
    GeoGrid grid;
    grid.west = 10;
    grid.north = 40;
    grid.lonStep = grid.latStep = 1.25;
    write_int16_geotiff(tileDir + "/srtm_39_05.tif", samples, grid);
    testsupport::write_bytes(tileDir + "/readme.txt", "SRTM");
    s1sim::write_zip_of_folder(tileDir, work / "srtm_39_05.zip", false);
    const QByteArray archive = QByteArray::fromStdString(testsupport::file_bytes(work / "srtm_39_05.zip"));

    const QString tiles = "/srtm/wp-content/uploads/files/srtm_5x5/TIFF/";
    int secondTile = 500;
    server.handler = [&](const QString& path) -> LoopbackServer::Reply {
        if (path == tiles + "srtm_39_05.zip") return {200, archive, {}, false, {}};
        if (path == tiles + "srtm_40_05.zip") return {secondTile, "no", {}, false, {}};
        return {500, "unexpected", {}, false, {}};
    };

    // The project open at start-up, then another one created in the dialog.
    const std::string first = work / "first.path";
    testsupport::write_bytes(first, "[General]\r\ndempath=\r\n");
    open_application_settings()->setValue(kProjectPathKey, q(first));
    Holdmere w(options());
    fs::create_directory(work / "second");
    prompter.paths = {q(work / "second")};
    w.paramsDialog().findChild<QPushButton*>("btn_New")->click();
    setFolders();

    QSignalSpy enabled(w.hub(), qOverload<int, bool>(&ExternalUI::setButtonEnable));
    w.action(3)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(enabledAgain(enabled), 1);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "The download is unfinished and can't be stitched!");
    EXPECT_TRUE(logOf(w).contains("The DEM download is unfinished and can't be stitched!"));
    EXPECT_FALSE(fs::exists(work / "dem/StitchedDEM.tif"));
    EXPECT_TRUE(fs::exists(work / "dem/unzip/srtm_39_05.tif"));
    EXPECT_TRUE(fs::exists(work / "dem/zip/srtm_39_05.zip"));
    EXPECT_FALSE(fs::exists(work / "dem/zip/srtm_40_05.zip"));

    // Again, the second tile now answered "Not Found" (sea).
    secondTile = 404;
    enabled.clear();
    w.action(3)->trigger();
    ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(enabledAgain(enabled), 1);
    EXPECT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(server.count(tiles + "srtm_39_05.zip"), 1);
    const QString log = logOf(w);
    EXPECT_TRUE(log.contains("DEM already exists: " + q(work / "dem/zip/srtm_39_05.zip")));
    EXPECT_TRUE(log.contains("Stitching DEM over!"));

    // Tile 39 on the left, the sea tile 0 on the right; the pixel of a 4-sample tile.
    const std::string stitched = work / "dem/StitchedDEM.tif";
    DemRaster dem;
    dem.open(stitched);
    EXPECT_EQ(dem.width, 8);
    EXPECT_EQ(dem.height, 4);
    EXPECT_DOUBLE_EQ(dem.west, 10 - 0.625);
    EXPECT_DOUBLE_EQ(dem.north, 40 + 0.625);
    const matrix<int16> v = dem.readBlock(0, 0, 8, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(v[r][c], 7 + 10 * r + c);
            EXPECT_EQ(v[r][c + 4], 0);
        }
    // `dempath` went to the project open now, not to the one open at start-up.
    const std::string second = work / "second/second.path";
    EXPECT_EQ(QSettings(q(second), QSettings::IniFormat).value("dempath").toString(), q(stitched));
    EXPECT_EQ(QSettings(q(first), QSettings::IniFormat).value("dempath").toString(), "");
}

// Archives already in the DEM folder: a tile already unpacked (a raster that reads) is
// not unpacked again, and an archive whose tile is not there and cannot be unpacked from
// it (emptied or cut short by a power cut) is downloaded again, replacing it, and
// unpacked: the DEM is stitched from the tile kept and the new archive's tile.
TEST_F(DownloadTest, SrtmBatchKeepsUnpackedTilesAndFetchesBrokenArchivesAgain)
{
    writePrimaryFootprint();
    const std::string unpackedBefore = tileTiff(500, 1);
    testsupport::write_zip(work / "srtm_39_05.zip", {{"srtm_39_05.tif", tileTiff(300, 1)}});
    testsupport::write_zip(work / "srtm_40_05.zip", {{"srtm_40_05.tif", tileTiff(700, 1)}});
    const std::string archive39 = testsupport::file_bytes(work / "srtm_39_05.zip");
    const std::string archive40 = testsupport::file_bytes(work / "srtm_40_05.zip");
    const std::pair<const char*, std::string> damaged[] = {{"empty", ""},
                                                           {"cut short", archive40.substr(0, archive40.size() / 2)}};
    const QString tiles = "/srtm/wp-content/uploads/files/srtm_5x5/TIFF/";
    serveTileArchives();
    Holdmere w(options());
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        freshDemFolder();
        fs::create_directories(work / "dem/unzip");
        testsupport::write_bytes(work / "dem/zip/srtm_39_05.zip", archive39);
        testsupport::write_bytes(work / "dem/unzip/srtm_39_05.tif", unpackedBefore);
        const std::string broken = work / "dem/zip/srtm_40_05.zip";
        testsupport::write_bytes(broken, bytes);
        servedArchives["srtm_40_05.zip"] = QByteArray::fromStdString(archive40);
        w.findChild<QPlainTextEdit*>("plainTextEdit_show")->clear();
        const int requests40 = server.count(tiles + "srtm_40_05.zip");

        runDem(w);
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        EXPECT_EQ(server.count(tiles + "srtm_39_05.zip"), 0);
        EXPECT_EQ(server.count(tiles + "srtm_40_05.zip"), requests40 + 1);
        EXPECT_EQ(testsupport::file_bytes(work / "dem/unzip/srtm_39_05.tif"), unpackedBefore);
        EXPECT_EQ(testsupport::file_bytes(broken), archive40);
        EXPECT_EQ(namesIn(work / "dem/zip"), (std::vector<std::string>{"srtm_39_05.zip", "srtm_40_05.zip"}));
        const QString log = logOf(w);
        for (const QString& line : {"DEM already exists: " + q(work / "dem/zip/srtm_39_05.zip"),
                                    "Decompressed failed! " + q(broken),
                                    "DEM archive cannot be unpacked, downloading again: " + q(broken),
                                    "Succeeded: " + q(broken)})
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
        expectStitchedHeights(500, 700);
    }
}

// Tile archives that unpack without yielding their tile under the name the stitching
// reads: a read-me alone, the tile's name in capitals, the tile inside a folder. Each is
// a failed tile, named in the log, whether it lay in the DEM folder (srtm_39_05) or was
// downloaded (srtm_40_05; the one lying there is asked for again, which the server
// fails); nothing of it is unpacked, its archive stays, the batch ends unfinished and
// the DEM stitched before stays as it was.
TEST_F(DownloadTest, SrtmArchiveWithoutItsTileIsAFailedTile)
{
    writePrimaryFootprint();
    struct Case {
        const char* what;
        std::string (*entry)(const std::string& tile);  // the archive's one entry for the tile's name
    };
    const Case cases[] = {
        {"read-me alone", [](const std::string&) { return std::string("readme.txt"); }},
        {"name in capitals",
         [](const std::string& tile) { return QString::fromStdString(tile).toUpper().toStdString() + ".TIF"; }},
        {"inside a folder", [](const std::string& tile) { return tile + "/" + tile + ".tif"; }},
    };
    serveTileArchives();
    Holdmere w(options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDemFolder();
        testsupport::write_bytes(work / "dem/StitchedDEM.tif", "stitched before");
        const std::string present = work / "dem/zip/srtm_39_05.zip", downloaded = work / "dem/zip/srtm_40_05.zip";
        testsupport::write_zip(present, {{c.entry("srtm_39_05"), "tile 39"}});
        testsupport::write_zip(work / "served.zip", {{c.entry("srtm_40_05"), "tile 40"}});
        servedArchives["srtm_40_05.zip"] = QByteArray::fromStdString(testsupport::file_bytes(work / "served.zip"));
        const std::string presentBytes = testsupport::file_bytes(present);
        w.findChild<QPlainTextEdit*>("plainTextEdit_show")->clear();

        w.action(3)->trigger();
        ASSERT_TRUE(wait_until([&] { return !w.downloadRunning(); }));
        QCoreApplication::processEvents();
        const QString log = logOf(w);
        const std::pair<std::string, std::string> failedTiles[] = {{present, "srtm_39_05.tif"},
                                                                   {downloaded, "srtm_40_05.tif"}};
        for (const auto& [zip, tile] : failedTiles) {
            EXPECT_TRUE(log.contains(q("cannot unpack " + zip + ": it holds no " + tile)))
                << zip << "\n" << log.toStdString();
            EXPECT_TRUE(log.contains(q("Decompressed failed! " + zip))) << zip;
        }
        EXPECT_EQ(testsupport::file_bytes(present), presentBytes);
        EXPECT_EQ(testsupport::file_bytes(downloaded), servedArchives["srtm_40_05.zip"].toStdString());
        EXPECT_TRUE(fs::is_empty(work / "dem/unzip"));
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].text, "The download is unfinished and can't be stitched!");
        EXPECT_EQ(testsupport::file_bytes(work / "dem/StitchedDEM.tif"), "stitched before");
        EXPECT_TRUE(w.action(3)->isEnabled());
    }
}

// Tile archives that carry another tile's file (and a read-me) besides their own: only
// the tile an archive is named for is unpacked, so each tile of the stitched DEM holds
// its own archive's heights, whichever archive is unpacked first: both lying in the DEM
// folder (the carrier first, or the carried tile's own archive first), or one lying
// there and the other downloaded after it was unpacked. Nothing else of the archives
// lands in the unzip folder.
TEST_F(DownloadTest, SrtmArchiveCarryingAnotherTileYieldsOnlyItsOwn)
{
    writePrimaryFootprint();
    const std::map<std::string, std::string> own = {{"srtm_39_05", tileTiff(300, 1)},
                                                    {"srtm_40_05", tileTiff(700, 1)}};
    const std::string foreign = tileTiff(111, 0);
    struct Case {
        const char* what;
        std::string carrier, carried;
        std::set<std::string> present;  // archives in the DEM folder before the run; the rest are downloaded
    };
    const Case cases[] = {
        {"carrier first, both present", "srtm_39_05", "srtm_40_05", {"srtm_39_05", "srtm_40_05"}},
        {"carrier last, both present", "srtm_40_05", "srtm_39_05", {"srtm_39_05", "srtm_40_05"}},
        {"carrier present, the carried tile's archive downloaded", "srtm_39_05", "srtm_40_05", {"srtm_39_05"}},
        {"carried tile's archive present, the carrier downloaded", "srtm_40_05", "srtm_39_05", {"srtm_39_05"}},
    };
    serveTileArchives();
    Holdmere w(options());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshDemFolder();
        for (const auto& [name, tiff] : own) {
            std::vector<testsupport::ZipEntry> entries = {{name + ".tif", tiff}};
            if (name == c.carrier) entries.insert(entries.end(), {{c.carried + ".tif", foreign}, {"readme.txt", "SRTM"}});
            const std::string zip = work / (name + ".zip");
            testsupport::write_zip(zip, entries);
            if (c.present.count(name))
                fs::rename(zip, work / ("dem/zip/" + name + ".zip"));
            else
                servedArchives[name + ".zip"] = QByteArray::fromStdString(testsupport::file_bytes(zip));
        }
        runDem(w);
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        EXPECT_EQ(namesIn(work / "dem/unzip"), (std::vector<std::string>{"srtm_39_05.tif", "srtm_40_05.tif"}));
        expectStitchedHeights(300, 700);
    }
}

// A tile in the unzip folder that cannot be read as a raster (zero bytes, or cut short)
// is not taken as unpacked: the next DEM run unpacks it again from its archive and
// stitches the archive's heights, without a download.
TEST_F(DownloadTest, SrtmTileThatIsNoRasterIsUnpackedAgain)
{
    writePrimaryFootprint();
    const std::string tile39 = tileTiff(300, 1), tile40 = tileTiff(700, 1);
    const std::pair<const char*, std::string> damaged[] = {{"zero bytes", ""},
                                                           {"cut short", tile39.substr(0, tile39.size() / 2)}};
    Holdmere w(options());
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        freshDemFolder();
        fs::create_directories(work / "dem/unzip");
        testsupport::write_zip(work / "dem/zip/srtm_39_05.zip", {{"srtm_39_05.tif", tile39}});
        testsupport::write_zip(work / "dem/zip/srtm_40_05.zip", {{"srtm_40_05.tif", tile40}});
        testsupport::write_bytes(work / "dem/unzip/srtm_39_05.tif", bytes);
        testsupport::write_bytes(work / "dem/unzip/srtm_40_05.tif", tile40);
        runDem(w);
        EXPECT_TRUE(prompter.messages.empty()) << prompter.messages.front().text.toStdString();
        EXPECT_TRUE(server.requests.empty());
        EXPECT_EQ(testsupport::file_bytes(work / "dem/unzip/srtm_39_05.tif"), tile39);
        EXPECT_TRUE(logOf(w).contains("DEM already exists: " + q(work / "dem/zip/srtm_39_05.zip")));
        expectStitchedHeights(300, 700);
    }
}

// Closing while tiles are on their way: No keeps the window and the transfers, Yes ends
// them without waiting (no reply arrives at the closed window).
TEST_F(DownloadTest, ClosingEndsTheTransfersInFlight)
{
    writePrimaryFootprint();
    server.handler = [](const QString&) { return LoopbackServer::Reply{200, {}, {}, false, {}, true}; };
    Holdmere w(options());
    w.action(3)->trigger();
    ASSERT_TRUE(wait_until([&] { return server.requests.size() == 2; }));
    prompter.answers = {QMessageBox::No};
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.downloadRunning());
    EXPECT_FALSE(w.action(3)->isEnabled());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(server.disconnects, 0);
    prompter.answers = {QMessageBox::Yes};
    EXPECT_TRUE(w.close());
    // Both transfers are broken off by the client.
    EXPECT_TRUE(wait_until([&] { return server.disconnects == 2; }, 5000));
    EXPECT_FALSE(logOf(w).contains("Succeeded"));
    EXPECT_FALSE(logOf(w).contains("failed"));
    EXPECT_FALSE(fs::exists(work / "dem/StitchedDEM.tif"));
}
