// The recorder on a MariaDB server shared with others: two recorders at
// once, the server gone and back, tables made by other tools, the program's
// answers when the database cannot be reached. One private mariadbd serves
// the whole program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/RecorderClient.h"
#include "tools/recorder/RecorderApi.h"
#include "tools/recorder/RecorderCopy.h"
#include "tools/recorder/RecorderDbAddress.h"
#include "tools/recorder/RecorderServer.h"
#include "tools/recorder/RecorderStore.h"

namespace pom::recorder {
namespace {

using test::HasSuccessWord;
using test::MariaDbServer;
using test::Reply;

std::string Stamp(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2023-01-%02d %02d:%02d:00", 1 + i / 1440, i / 60 % 24, i % 60);
    return buf;
}

// A recorder in this process on a MariaDB database.
struct Recorder {
    explicit Recorder(const std::string& db)
        : store(OpenStore(db)), server(*store, ServerConfig{"127.0.0.1", 0, "", 8}) {
        std::string error;
        port = server.Start(&error);
    }
    Reply Post(const std::string& table, int i) const {
        return test::PostMultipart(
            port, "/Zapisz2Pomiary.php",
            {{"Miasto", table}, {"Data", Stamp(i)}, {"Sonda0", std::to_string(i)}});
    }
    std::unique_ptr<Store> store;
    Server server;
    int port = -1;
};

class RecorderMariaTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = MariaDbServer::Shared(&why);
        if (!server) GTEST_SKIP() << why;
        db = server->NewDatabase();
        database = db.substr(db.rfind('/') + 1);
    }
    std::string Count(const std::string& sql) {
        const auto rows = server->Query(database, sql);
        return rows.empty() ? "?" : rows[0][0];
    }

    MariaDbServer* server = nullptr;
    std::string db, database;
};

TEST_F(RecorderMariaTest, TwoRecordersPostingTheSameRecordsStoreEachOnce) {
    Recorder a(db), b(db);
    ASSERT_GT(a.port, 0);
    ASSERT_GT(b.port, 0);
    constexpr int kRows = 120, kClientsEach = 3;
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    // Every client sends every record, in its own order, to its recorder:
    // the same rows meet in the same table at the same moment.
    for (int c = 0; c < 2 * kClientsEach; ++c)
        clients.emplace_back([&, c] {
            const Recorder& r = c % 2 ? a : b;
            for (int k = 0; k < kRows; ++k) {
                const int i = (k * (c + 1) * 7) % kRows;
                const Reply reply = r.Post(c % 3 ? "wspolna" : "Wspolna", i);
                if (reply.status != 200 || !HasSuccessWord(reply.body)) ++refused;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(refused.load(), 0);
    // One table, under the name the first post gave it.
    const auto table = a.store->FindTable("wspolna");
    ASSERT_TRUE(table);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + *table), std::to_string(kRows));
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT Data) FROM " + *table), std::to_string(kRows));
    // The dashboard's cells count each row once at every level.
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT SUM_N) FROM (SELECT level, SUM(n) AS SUM_N FROM "
                    "`pomiarnik:zbiorcze` WHERE tabela = '" +
                    *table + "' GROUP BY level) x"),
              "1");
    EXPECT_EQ(Count("SELECT SUM(n) FROM `pomiarnik:zbiorcze` WHERE tabela = '" + *table +
                    "' AND level = 86400"),
              std::to_string(kRows));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                    "DATABASE() AND LOWER(TABLE_NAME) = 'wspolna'"),
              "1");
}

// A page polling one recorder with If-None-Match sees the readings another
// recorder of the same database stores, and is told "unchanged" while
// nothing is stored.
TEST_F(RecorderMariaTest, APagePollingOneRecorderSeesAnothersReadings) {
    Recorder a(db), b(db);
    ASSERT_GT(a.port, 0);
    ASSERT_GT(b.port, 0);
    struct Poll {
        int status = -1;
        std::string tag, body;
    };
    const auto poll = [&](const std::string& tag) {
        httplib::Client c("127.0.0.1", a.port);
        const auto r = tag.empty() ? c.Get("/api/table/dzielona")
                                   : c.Get("/api/table/dzielona", {{"If-None-Match", tag}});
        return r ? Poll{r->status, r->get_header_value("ETag"), r->body} : Poll{};
    };
    // Unchanged through more than one look at the counter.
    const auto unchanged = [&](const std::string& tag) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        while (std::chrono::steady_clock::now() < until) {
            if (poll(tag).status != 304) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    ASSERT_TRUE(HasSuccessWord(a.Post("dzielona", 0).body));
    std::string tag = poll("").tag;
    ASSERT_FALSE(tag.empty());
    struct Step {
        const Recorder* to;
        int rows;  // after it
    };
    for (const Step& step : {Step{&b, 2}, Step{&b, 3}, Step{&a, 4}}) {
        SCOPED_TRACE(step.rows);
        ASSERT_TRUE(HasSuccessWord(step.to->Post("dzielona", step.rows).body));
        Poll p;
        EXPECT_TRUE(test::WaitFor(
            [&] {
                p = poll(tag);
                return p.status != 304;
            },
            std::chrono::seconds(10)));
        EXPECT_EQ(p.status, 200);
        EXPECT_NE(p.body.find("\"count\":" + std::to_string(step.rows)), std::string::npos)
            << p.body;
        tag = p.tag;
        // This recorder's own write changes the tag once, not again when
        // the counter it moved is read.
        if (step.to == &a) {
            EXPECT_TRUE(unchanged(tag));
        }
    }
    // A counter some tool dropped costs the pages their news, not a reading.
    ASSERT_TRUE(server->Exec(database, "DROP TABLE `pomiarnik:zmiany`"));
    ::testing::internal::CaptureStderr();
    for (int i = 10; i < 13; ++i) EXPECT_TRUE(HasSuccessWord(b.Post("dzielona", i).body)) << i;
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM dzielona"), "7");
}

TEST_F(RecorderMariaTest, EveryRowRepliedOkSurvivesTheDatabaseKilledAndRestarted) {
    Recorder rec(db);
    ASSERT_GT(rec.port, 0);
    constexpr int kRows = 300;
    std::vector<bool> ok(kRows, false);
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    // The uploader: sends in order, keeps a refused record and sends it again.
    std::thread client([&] {
        for (int i = 0; i < kRows && !stop;) {
            const Reply r = rec.Post("przerwy", i);
            if (r.status == 200 && HasSuccessWord(r.body)) {
                ok[static_cast<std::size_t>(i)] = true;
                done = ++i;
            } else {
                EXPECT_FALSE(HasSuccessWord(r.body)) << r.body;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    ASSERT_TRUE(test::WaitFor([&] { return done.load() >= 50; }, std::chrono::seconds(30)));
    ::testing::internal::CaptureStderr();
    server->Kill();
    const int beforeKill = done.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the uploader meets the outage
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
    // Back within seconds of the database's return, with no restart of ours.
    EXPECT_TRUE(
        test::WaitFor([&] { return done.load() > beforeKill + 5; }, std::chrono::seconds(10)));
    EXPECT_TRUE(test::WaitFor([&] { return done.load() == kRows; }, std::chrono::seconds(60)));
    stop = true;
    client.join();
    // The outage told once, not once a refused post, and its end with the count.
    std::vector<std::string> told;
    std::istringstream err(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(err, line);)
        if (line.rfind("pomiarnik-recorder: ", 0) == 0) told.push_back(line);
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("database unreachable"), std::string::npos) << told[0];
    std::string error2;
    const auto address = ParseDbAddress(db, error2);
    ASSERT_TRUE(address && !address->password.empty());
    EXPECT_EQ(told[0].find(address->password), std::string::npos) << "the password shown";
    EXPECT_NE(told[1].find("writes succeed again; "), std::string::npos) << told[1];
    // Each record the uploader saw accepted is there, once.
    const auto rows = server->Query(database, "SELECT Data, Sonda0 FROM przerwy ORDER BY Data");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (int i = 0; i < kRows; ++i) {
        EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], Stamp(i));
        EXPECT_EQ(rows[static_cast<std::size_t>(i)][1], std::to_string(i));
    }
    const auto facts = rec.store->Facts("przerwy");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->rows, kRows);
}

TEST_F(RecorderMariaTest, TablesMadeByOtherToolsAreUsedOrRefused) {
    struct Case {
        const char* table;
        const char* schema;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"gotowa",
         "CREATE TABLE gotowa (Data DATETIME NOT NULL, Sonda0 DOUBLE, Sonda1 DOUBLE, Sonda2 DOUBLE,"
         " Sonda3 DOUBLE, Sonda4 DOUBLE, Sonda5 DOUBLE, Sonda6 DOUBLE, Sonda7 DOUBLE, Sonda8"
         " DOUBLE, Sonda9 DOUBLE, Sonda10 DOUBLE, UNIQUE KEY (Data))",
         true},
        // Without a unique key a record sent twice would be stored twice.
        {"bezklucza",
         "CREATE TABLE bezklucza (Data DATETIME NOT NULL, Sonda0 DOUBLE, Sonda1 DOUBLE, Sonda2"
         " DOUBLE, Sonda3 DOUBLE, Sonda4 DOUBLE, Sonda5 DOUBLE, Sonda6 DOUBLE, Sonda7 DOUBLE,"
         " Sonda8 DOUBLE, Sonda9 DOUBLE, Sonda10 DOUBLE, KEY (Data))",
         false},
        {"obca", "CREATE TABLE obca (x INTEGER)", false},
    };
    for (const Case& c : cases) ASSERT_TRUE(server->Exec(database, c.schema)) << c.table;
    Recorder rec(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const Reply first = rec.Post(c.table, 1);
        const Reply again = rec.Post(c.table, 1);
        if (c.taken) {
            EXPECT_EQ(first.body, "Result=Ok\n");
            EXPECT_EQ(again.body, "istnieje=Ok\n");
            EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + c.table), "1");
        } else {
            EXPECT_EQ(first.status, 503);
            EXPECT_FALSE(HasSuccessWord(first.body + again.body)) << first.body << again.body;
        }
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM bezklucza"), "0");
    // The writer goes on with the next post.
    EXPECT_EQ(rec.Post("nowa", 1).body, "UtworzonoBrakujacaTabele ok\nResult=Ok\n");
}

TEST_F(RecorderMariaTest, TheSocketAddressReachesTheSameDatabase) {
    Recorder rec(server->SocketAddress(database));
    ASSERT_GT(rec.port, 0);
    EXPECT_EQ(rec.Post("gniazdo", 1).body, "UtworzonoBrakujacaTabele ok\nResult=Ok\n");
    EXPECT_EQ(Count("SELECT Sonda0 FROM gniazdo"), "1");
    EXPECT_EQ(rec.store->Where().find("tajne"), std::string::npos) << rec.store->Where();
}

// Three days at 60 s with holes, values with ties (the earlier time wins) and
// a channel never sent (-888), in a shuffled order.
std::vector<Reading> Seed(const std::string& table) {
    const std::int64_t start = *StampSeconds("2026-03-01 00:03:00");
    std::vector<Reading> out;
    unsigned x = 12345;
    for (std::int64_t t = start; t < start + 3 * 86400; t += 60) {
        const std::int64_t s = (t - start) % 86400;
        if ((s >= 36000 && s < 37800) || (t - start) / 86400 * 7 + s / 60 % 97 == 0) continue;
        x = x * 1103515245 + 12345;
        Reading r{table, StampText(t), {}};
        r.values[0] = static_cast<int>(x >> 16 & 0x3ff) / 10.0 - 40;
        r.values[1] = 1000 + (t / 60) % 7;
        r.values[2] = -888;
        if (x % 5 == 0) r.values[3] = 0.25;
        out.push_back(std::move(r));
    }
    for (std::size_t i = out.size() - 1; i > 0; --i)
        std::swap(out[i], out[(i * 7919 + 13) % (i + 1)]);
    return out;
}

// Every level's cells of a table, one line each.
std::vector<std::string> Summaries(Store& store, const std::string& table) {
    std::vector<std::string> out;
    std::array<bool, kChannels> all;
    all.fill(true);
    for (std::int64_t level : kLevels) {
        const auto cells = store.Cells(table, level, 0, 4'000'000'000, all);
        if (!cells) return {"no summaries"};
        for (const Cell& c : *cells) {
            std::string line = std::to_string(level) + " " + StampText(c.start) + " " +
                               std::to_string(c.rows) + " " + StampText(c.first) + " " +
                               StampText(c.last);
            for (const Aggregate& a : c.ch)
                line += " | " + std::to_string(a.count) + " " + std::to_string(a.sum) + " " +
                        (a.count ? std::to_string(a.min) + "@" + StampText(a.minT) + " " +
                                       std::to_string(a.max) + "@" + StampText(a.maxT)
                                 : "");
            out.push_back(line);
        }
    }
    return out;
}

// An answer without its version, means to 10 digits: sums added in another
// order differ in the last bits.
std::string Comparable(const std::string& body) {
    static const std::regex number("\"(version|mean)\":(-?[0-9.e+-]+)");
    std::string out;
    auto last = body.cbegin();
    for (std::sregex_iterator it(body.begin(), body.end(), number), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        char buf[64] = "";
        if ((*it)[1] == "mean")
            std::snprintf(buf, sizeof buf, "\"mean\":%.10g", std::stod((*it)[2]));
        out += buf;
        last = (*it)[0].second;
    }
    out.append(last, body.cend());
    return out;
}

// The same readings in both stores give the same summaries and the same
// JSON and CSV answers: the pages cannot tell them apart.
TEST_F(RecorderMariaTest, BothStoresGiveTheSameAnswers) {
    test::TempDir dir;
    SqliteStore lite(dir.file("pomiary.sqlite"));
    const auto maria = OpenStore(db);
    for (Store* store : {static_cast<Store*>(&lite), maria.get()}) {
        for (Outcome o : store->AddReadings(Seed("Stacja"))) ASSERT_NE(o, Outcome::Failed);
        ASSERT_TRUE(store->SetLegends({"Stacja",
                                       "pomT0;\xC2\xB0"
                                       "C;Tz;Tz)(pomT1;hPa;p;p"}));
    }
    const auto kept = Summaries(lite, "Stacja");
    ASSERT_GT(kept.size(), 400u);
    EXPECT_EQ(Summaries(*maria, "Stacja"), kept);

    struct Ask {
        const char* from;
        const char* to;
        const char* points;
    };
    for (const Ask& a : std::vector<Ask>{{"2026-03-01", "2026-03-03", "0"},
                                         {"2026-03-01T05:00:00", "2026-03-02T07:00:00", "1600"},
                                         {"2026-03-01", "2026-03-04", "300"},
                                         {"2026-02-01", "2026-04-01", "40"},
                                         {"2026-03-02T10:10:00", "2026-03-02T10:20:00", "5"}}) {
        SCOPED_TRACE(std::string(a.from) + " " + a.to + " " + a.points);
        const Params params = {{"from", a.from}, {"to", a.to}, {"points", a.points}};
        const ApiReply l = TableReply(lite, "stacja", params, "");
        const ApiReply m = TableReply(*maria, "stacja", params, "");
        EXPECT_EQ(l.status, 200);
        EXPECT_EQ(m.status, l.status);
        EXPECT_EQ(Comparable(m.body), Comparable(l.body));
    }
    const std::int64_t now = *StampSeconds("2026-03-04 00:00:00");
    EXPECT_EQ(Comparable(StationsReply(*maria, "", now).body),
              Comparable(StationsReply(lite, "", now).body));
    std::array<bool, kChannels> some{};
    some[0] = some[3] = true;
    EXPECT_EQ(CsvOf(*maria, "Stacja", "2026-03-01 00:00:00", "2026-03-02 12:00:00", some),
              CsvOf(lite, "Stacja", "2026-03-01 00:00:00", "2026-03-02 12:00:00", some));
    EXPECT_EQ(maria->Around("Stacja", "2026-03-01 10:05:00", "2026-03-01 10:20:00"),
              lite.Around("Stacja", "2026-03-01 10:05:00", "2026-03-01 10:20:00"));
    ASSERT_EQ(maria->Tables().size(), 1u);
    EXPECT_EQ(maria->Tables()[0].rows, lite.Tables()[0].rows);
    EXPECT_EQ(maria->Tables()[0].last, lite.Tables()[0].last);

    // Cells lost or never made (a tool writing rows itself) are built again
    // at start.
    ASSERT_TRUE(
        server->Exec(database, "DELETE FROM `pomiarnik:zbiorcze` WHERE `start` % 7200 = 0"));
    EXPECT_NE(Summaries(*maria, "Stacja"), kept);
    const auto again = OpenStore(db);
    EXPECT_EQ(Summaries(*again, "Stacja"), kept);
}

// The program as a user runs it: the password out of the command line, from
// a file or the environment, and never printed.
TEST_F(RecorderMariaTest, TheProgramTakesThePasswordFromAFileOrTheEnvironment) {
    std::string error;
    auto address = ParseDbAddress(db, error);
    ASSERT_TRUE(address) << error;
    const std::string password = address->password;
    address->password.clear();
    address->hasPassword = false;
    const std::string bare = "mariadb://" + address->user +
                             "@127.0.0.1:" + std::to_string(address->port) + "/" +
                             address->database;
    test::TempDir dir;
    test::WriteFile(dir.file("haslo"), password + "\n");
    struct Way {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const std::vector<Way> ways = {
        {"file", {"--db-password-file", dir.file("haslo")}, {}},
        {"environment", {}, {{"POMIARNIK_DB_PASSWORD", password}}},
    };
    int i = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--db", bare};
        args.insert(args.end(), way.args.begin(), way.args.end());
        test::ChildProcess rec("pomiarnik-recorder", args, way.env);
        ASSERT_TRUE(rec.started());
        const std::string first = rec.ReadLine();
        ASSERT_TRUE(first.starts_with("http://127.0.0.1:")) << first;
        EXPECT_EQ(rec.ReadLine(), "database: " + ShownAddress(*address));
        const int port = std::atoi(first.substr(17).c_str());
        const Reply r =
            test::PostMultipart(port, "/Zapisz2Pomiary.php",
                                {{"Miasto", "zpliku"}, {"Data", Stamp(i++)}, {"Sonda0", "1"}});
        EXPECT_TRUE(HasSuccessWord(r.body)) << r.body;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM zpliku"), "2");
}

struct CopyRun {
    int exit;
    std::string out, err;
};

CopyRun RunCopyOf(const std::string& from, const std::string& to) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int exit = RunCopy(from, to);
    std::fflush(stdout);
    CopyRun run{exit, ::testing::internal::GetCapturedStdout(), ""};
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}

// A file's history moved into the database and out again into a new file:
// the same CSV at every step, the legends along, and a second run of each
// adds nothing.
TEST_F(RecorderMariaTest, CopyFromAFileIntoTheDatabaseAndBackGivesTheSameCsv) {
    test::TempDir dir;
    const std::string first = dir.file("pierwszy.sqlite"), back = dir.file("z-powrotem.sqlite");
    std::int64_t rows = 0;
    {
        SqliteStore lite(first);
        std::vector<Reading> seed = Seed("Stacja");
        for (int i = 0; i < 50; ++i) {
            // Every channel, values no decimal text holds exactly.
            seed.push_back({"beta", StampText(*StampSeconds("2026-02-01 00:00:00") + 600 * i), {}});
            for (int c = 0; c < kChannels; ++c) seed.back().values[c] = (i + 1) / (c + 3.0);
        }
        seed.push_back({"gamma", "2026-01-01 00:00:00", {}});
        for (Outcome o : lite.AddReadings(seed)) ASSERT_NE(o, Outcome::Failed);
        rows = static_cast<std::int64_t>(seed.size());
        ASSERT_TRUE(lite.SetLegends({"Stacja",
                                     "pomT0;\xC2\xB0"
                                     "C;Tz;Tz"}));
        ASSERT_TRUE(lite.SetLegends({"beta", "U1 [V]"}));
    }
    std::string error;
    const std::string password = ParseDbAddress(db, error)->password;
    const std::string copied = "copied: 3 tables, " + std::to_string(rows) +
                               " rows copied, 0 rows already there, 2 legends copied";
    const std::string again = "copied: 3 tables, 0 rows copied, " + std::to_string(rows) +
                              " rows already there, 0 legends copied";
    for (const auto& [from, to] : {std::pair{first, db}, std::pair{db, back}}) {
        const CopyRun run = RunCopyOf(from, to);
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.out.rfind(copied, 0), 0u) << run.out;
        const CopyRun second = RunCopyOf(from, to);
        ASSERT_EQ(second.exit, 0) << second.err;
        EXPECT_EQ(second.out.rfind(again, 0), 0u) << second.out;
        for (const std::string& text : {run.out, run.err, second.out, second.err})
            EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
    SqliteStore a(first), b(back);
    const auto maria = OpenStore(db);
    std::array<bool, kChannels> all{};
    all.fill(true);
    for (const char* t : {"Stacja", "beta", "gamma"}) {
        SCOPED_TRACE(t);
        const std::string csv = CsvOf(a, t, "", "9999-12-31 23:59:59", all);
        ASSERT_GT(csv.size(), 40u);
        EXPECT_EQ(CsvOf(*maria, t, "", "9999-12-31 23:59:59", all), csv);
        EXPECT_EQ(CsvOf(b, t, "", "9999-12-31 23:59:59", all), csv);
        EXPECT_EQ(b.LegendsText(t), a.LegendsText(t));
        EXPECT_EQ(maria->LegendsText(t), a.LegendsText(t));
    }
    EXPECT_EQ(Summaries(b, "Stacja"), Summaries(a, "Stacja"));
}

// A source that is not there stops the copy before a target is made; the
// password shows nowhere.
TEST_F(RecorderMariaTest, CopyFromAMissingStoreMakesNoTarget) {
    test::TempDir dir;
    std::string wrong = db;
    wrong.replace(wrong.rfind('/') + 1, std::string::npos, "niema");
    const std::string password = [&] {
        std::string error;
        return ParseDbAddress(db, error)->password;
    }();
    struct Case {
        std::string from, to, says;
    };
    for (const Case& c :
         std::vector<Case>{{dir.file("brak.sqlite"), db, "brak.sqlite: no such store"},
                           {wrong, dir.file("cel.sqlite"), "cannot connect"}}) {
        SCOPED_TRACE(c.says);
        const CopyRun run = RunCopyOf(c.from, c.to);
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
        EXPECT_FALSE(test::FileExists(dir.file("cel.sqlite")));
        EXPECT_FALSE(test::FileExists(dir.file("brak.sqlite")));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA ="
                    " DATABASE() AND TABLE_NAME NOT LIKE 'pomiarnik:%'"),
              "0");
}

TEST(RecorderMariaStart, AnUnreachableDatabaseIsAClearErrorWithoutThePassword) {
    test::ReservedPort nobody;
    const std::string db =
        "mariadb://ktos:Sekret123@127.0.0.1:" + std::to_string(nobody.port()) + "/pomiary";
    try {
        OpenStore(db);
        FAIL() << "opened";
    } catch (const StoreError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("cannot connect"), std::string::npos) << what;
        EXPECT_NE(what.find(std::to_string(nobody.port())), std::string::npos) << what;
        EXPECT_EQ(what.find("Sekret123"), std::string::npos) << what;
    }

    test::ChildProcess rec("pomiarnik-recorder", {"--listen", "127.0.0.1:0", "--db", db});
    ASSERT_TRUE(rec.started());
    EXPECT_EQ(rec.WaitExit(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace pom::recorder
