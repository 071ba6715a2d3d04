// The status server on a real socket: who gets in (passwords, the brake on guessing, the
// addresses it refuses to serve without a password), what hostile clients can hold (huge
// requests, a request trickled byte by byte, many connections from one address), what it
// serves (metrics that promtool accepts, the JSON, an escaped page) and the page in a real
// headless browser.

#include "panel_auth.h"
#include "status_render.h"
#include "status_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace miravox;

namespace {

// A blocking TCP client from `source` (a loopback address) to 127.0.0.1:`port`; -1 on failure.
int connect_to(std::uint16_t port, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes or `ms` pass.
std::string read_all(int fd, int ms = 3000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

struct Reply {
    int status = 0;
    std::string head, body;
};

Reply get(std::uint16_t port, const std::string& path, const std::string& extra_headers = {},
          const char* method = "GET") {
    Reply r;
    const int fd = connect_to(port);
    if (fd < 0)
        return r;
    const std::string request = std::string(method) + " " + path +
                                " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra_headers + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string all = read_all(fd);
    ::close(fd);
    if (all.size() > 12)
        r.status = std::atoi(all.c_str() + 9);
    const size_t split = all.find("\r\n\r\n");
    r.head = all.substr(0, split);
    r.body = split == std::string::npos ? std::string() : all.substr(split + 4);
    return r;
}

std::string basic(const std::string& user, const std::string& password) {
    return "Authorization: Basic " +
           QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
}

StationSnapshot busy_snapshot() {
    StationSnapshot s;
    s.taken = QDateTime(QDate(2026, 12, 9), QTime(12, 1, 5));
    s.program_started = QDateTime(QDate(2026, 12, 9), QTime(11, 59, 57));
    s.station = "Rádio \"Alfa\" <Norte>";
    s.version = "1.0";
    s.on_air = OnAir::commercial;
    s.status_line = "Conectado à RADIO ALFA";
    s.window_active = true;
    s.window_start = "12:00";
    s.window_end = "13:00";
    s.window_link = "http://radio.example/alfa?a=1&b=<2>";
    s.link_on_air = s.window_link;
    s.stream_connected = true;
    s.stream_name = "RADIO ALFA";
    s.last_drop = QDateTime(QDate(2026, 12, 9), QTime(12, 0, 40));
    s.last_drop_seconds = 12.5;
    s.output_peak_dbfs = -6.5;
    s.meter_left = 40;
    s.meter_right = 30;
    s.lamp_stream = s.lamp_commercial = true;
    s.drops_total = 1;
    s.reconnects_total = 1;
    s.tick_lag_max_s = 0.021;
    s.commercials_today = {{"11:30", "11:30:02", "11:30:32", 30, "/c/spot.mp3", "completo", ""},
                           {"11:45", "", "", 0, "/c/gone.mp3", "não localizado", ""},
                           {"12:01", "12:01:02", "", 0, "/c/now.mp3", "no ar", ""}};
    s.log_tail = {"|12:00:00|3|*** ACIONAMENTO 12:00  AS 13:00 ***|",
                  "|12:00:01|4|<script>alert(1)</script>|"};
    return s;
}

class Server {
  public:
    explicit Server(StatusServerSettings settings)
        : server(state, settings, [this](const QString& line) {
              std::lock_guard lock(mutex);
              lines << line;
          }) {
        state.publish(busy_snapshot());
        QString error;
        started = server.start(&error);
        EXPECT_TRUE(started) << error.toStdString();
    }
    QStringList log() {
        std::lock_guard lock(mutex);
        return lines;
    }
    StationState state;
    std::mutex mutex;
    QStringList lines;
    StatusServer server;
    bool started = false;
};

StatusServerSettings with_password(const QString& password) {
    StatusServerSettings s;
    s.password = password;
    return s;
}

} // namespace

TEST(PanelAuth, ReadsBasicWithAnyUserAndBearerAndNothingElse) {
    const auto b64 = [](const char* s) { return QByteArray(s).toBase64().toStdString(); };
    EXPECT_EQ(presented_password("Basic " + b64("admin:s3:cret")), "s3:cret");
    EXPECT_EQ(presented_password("basic  " + b64(":s3cret") + " "), "s3cret");
    EXPECT_EQ(presented_password("Bearer s3cret"), "s3cret");
    EXPECT_EQ(presented_password("BEARER\ts3cret"), "s3cret");
    EXPECT_EQ(presented_password("Basic " + b64("no colon")), std::nullopt);
    EXPECT_EQ(presented_password("Basic !!notbase64!!"), std::nullopt);
    EXPECT_EQ(presented_password("Bearer two words"), std::nullopt);
    EXPECT_EQ(presented_password("Digest s3cret"), std::nullopt);
    EXPECT_EQ(presented_password("Bearer"), std::nullopt);
    EXPECT_EQ(presented_password("Bearer " + std::string(2000, 'a')), std::nullopt);
    EXPECT_TRUE(same_secret("s3cret", "s3cret"));
    EXPECT_FALSE(same_secret("s3cre", "s3cret"));
    EXPECT_FALSE(same_secret("", "s3cret"));

    // An address beyond loopback needs a password; a bad address is refused in any case.
    for (const char* a : {"127.0.0.1", "127.9.9.9", "::1", "[::1]", "localhost", "::ffff:127.0.0.1"})
        EXPECT_EQ(status_server_refusal({9300, a, ""}), "") << a;
    for (const char* a : {"0.0.0.0", "::", "192.168.0.10", "10.0.0.1"}) {
        EXPECT_NE(status_server_refusal({9300, a, ""}), "") << a;
        EXPECT_EQ(status_server_refusal({9300, a, "x"}), "") << a;
    }
    EXPECT_TRUE(status_server_refusal({9300, "radio.local", "x"}).startsWith("endereço inválido"));
    EXPECT_NE(status_server_refusal({70000, "127.0.0.1", ""}), "");
}

TEST(StatusServer, EveryRequestNeedsThePasswordAndGuessingIsBrakedAndLogged) {
    Server s(with_password("s3cret"));
    ASSERT_TRUE(s.started);
    const std::uint16_t port = s.server.port();

    const Reply none = get(port, "/metrics");
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.head.find("WWW-Authenticate: Basic realm=\"Miravox\""), std::string::npos);
    EXPECT_EQ(none.body.find("miravox_"), std::string::npos);
    EXPECT_EQ(get(port, "/metrics", basic("prometheus", "s3cret")).status, 200);
    EXPECT_EQ(get(port, "/status.json", basic("", "s3cret")).status, 200);
    EXPECT_EQ(get(port, "/", "Authorization: Bearer s3cret\r\n").status, 200);
    EXPECT_EQ(get(port, "/nada", "Authorization: Bearer s3cret\r\n").status, 404);

    // Five wrong passwords are free; the sixth locks the address out for a second, during
    // which even the right one is refused unread; then it gets in again.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(get(port, "/metrics", basic("x", "s3cre" + std::to_string(i))).status, 401);
    EXPECT_TRUE(s.log().isEmpty());
    EXPECT_EQ(get(port, "/metrics", "Authorization: Bearer guess\r\n").status, 401);
    const Reply locked = get(port, "/metrics", basic("x", "s3cret"));
    EXPECT_EQ(locked.status, 429);
    EXPECT_NE(locked.head.find("Retry-After: 1"), std::string::npos);
    EXPECT_EQ(s.log(), QStringList{"PAINEL: senha errada de 127.0.0.1 (6 vezes) - bloqueado por 1 s"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(get(port, "/metrics", basic("x", "s3cret")).status, 200);

    // Lock-outs double and stop at five minutes; a right password starts the address afresh.
    AuthThrottle throttle;
    std::int64_t lock = 0;
    for (int i = 0; i < 20; ++i)
        lock = throttle.failed("a", 1000 * i);
    EXPECT_EQ(lock, AuthThrottle::kLongestLockMs);
    EXPECT_EQ(throttle.failed("b", 0), 0);
    throttle.succeeded("a");
    EXPECT_EQ(throttle.locked_for("a", 20000), 0);
    EXPECT_EQ(throttle.failed("a", 20000), 0);
}

TEST(StatusServer, HostileClientsHoldNothingForLong) {
    StatusServerSettings settings;
    settings.request_seconds = 1;
    settings.max_connections_per_address = 4;
    Server s(settings);
    ASSERT_TRUE(s.started);
    const std::uint16_t port = s.server.port();

    // A request of more than 16 KB of headers is refused; the server goes on.
    const Reply huge = get(port, "/metrics", "X-Filler: " + std::string(40000, 'a') + "\r\n");
    EXPECT_TRUE(huge.status == 431 || huge.status == 413 || huge.status == 0) << huge.head;
    EXPECT_EQ(get(port, "/metrics", "", "POST").status, 405);

    // A request trickled a byte at a time is cut once its second is up, though bytes keep coming.
    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    const auto from = std::chrono::steady_clock::now();
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'b');
    bool cut = false;
    for (char c : request) {
        if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
            cut = true;
            break;
        }
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLIN | POLLHUP))) {
            char b;
            if (::recv(slow, &b, 1, 0) <= 0) {
                cut = true;
                break;
            }
        }
    }
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    ::close(slow);
    EXPECT_TRUE(cut);
    EXPECT_LT(held, 3.5);

    // An address holds four connections at most; others still get in.
    std::vector<int> idle;
    for (int i = 0; i < 6; ++i)
        idle.push_back(connect_to(port, "127.0.0.7"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int closed = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        char b;
        if (::poll(&p, 1, 0) > 0 && ::recv(fd, &b, 1, MSG_DONTWAIT) == 0)
            ++closed;
    }
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(get(port, "/metrics").status, 200);
    for (int fd : idle)
        ::close(fd);
}

TEST(StatusServer, ServesMetricsPromtoolAcceptsTheJsonAndAnEscapedPage) {
    Server s({});
    ASSERT_TRUE(s.started);
    const Reply metrics = get(s.server.port(), "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.head.find("text/plain; version=0.0.4"), std::string::npos);
    for (const char* line :
         {"miravox_up 1", "miravox_on_air{source=\"commercial\"} 1", "miravox_on_air{source=\"stream\"} 0",
          "miravox_window_active 1", "miravox_stream_connected 1", "miravox_stream_drops_total 1",
          "miravox_commercials_total{outcome=\"complete\"} 1",
          "miravox_commercials_total{outcome=\"missing\"} 1",
          "miravox_commercials_total{outcome=\"error\"} 0", "miravox_output_peak_dbfs -6.5",
          "miravox_tick_lag_seconds 0.021", "station=\"Rádio \\\"Alfa\\\" <Norte>\""})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line;
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (!promtool.isEmpty()) {
        QProcess check;
        check.start(promtool, {"check", "metrics"});
        check.write(QByteArray::fromStdString(metrics.body));
        check.closeWriteChannel();
        ASSERT_TRUE(check.waitForFinished(20000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
    }

    const Reply json = get(s.server.port(), "/status.json");
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json.body)).object();
    EXPECT_EQ(o["on_air"].toString(), "commercial");
    EXPECT_EQ(o["window"].toObject()["end"].toString(), "13:00");
    EXPECT_EQ(o["stream"].toObject()["last_drop"].toObject()["seconds"].toDouble(), 12.5);
    EXPECT_TRUE(o["stream"].toObject()["reconnect_in_s"].isNull());
    EXPECT_EQ(o["commercials_today"].toArray().size(), 3);
    EXPECT_EQ(o["commercials_today"].toArray()[1].toObject()["outcome_label"].toString(), "missing");
    EXPECT_EQ(o["log"].toArray().size(), 2);

    const Reply page = get(s.server.port(), "/");
    EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.body.find("Rádio &quot;Alfa&quot; &lt;Norte&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("http://"), page.body.find("http://radio.example")); // no outside asset
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
}

// The page in Chromium: it shows the station and keeps asking the server for the state.
TEST(StatusServer, ThePageShowsTheStationAndRefreshesItselfInABrowser) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed";
    Server s(with_password("s3cret"));
    ASSERT_TRUE(s.started);
    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu",
                             "--user-data-dir=" + profile.path(), "--virtual-time-budget=5000", "--dump-dom",
                             QString("http://x:s3cret@127.0.0.1:%1/").arg(s.server.port())});
    ASSERT_TRUE(browser.waitForFinished(60000));
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    EXPECT_TRUE(dom.contains("Comercial")) << dom.left(2000).toStdString();
    EXPECT_TRUE(dom.contains("12:00 às 13:00"));
    EXPECT_TRUE(dom.contains("spot.mp3"));
    EXPECT_FALSE(dom.contains("Sem contato com a estação desde <span id=\"since\">1"));
    EXPECT_GE(s.server.answered("/"), 2u) << "the page never refreshed itself";
}
