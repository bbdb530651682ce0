// The recorder on a MariaDB server shared with others: two recorders at
// once, the server gone and back, tables made by other tools, the program's
// answers when the database cannot be reached. One private mariadbd serves
// the whole program. What both stores share runs in RecorderServer_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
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

// The i-th minute of 2023.
std::string Stamp(int i) {
    return StampText(*StampSeconds("2023-01-01 00:00:00") + 60 * i);
}

// A recorder in this process on a MariaDB database.
struct Recorder {
    explicit Recorder(const std::string& db)
        : store(OpenStore(db)), server(*store, ServerConfig{"127.0.0.1", 0, "", 8}) {
        std::string error;
        port = server.Start(&error);
        EXPECT_GT(port, 0) << error;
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
        address = *ParseDbAddress(db, why);
    }
    std::string Count(const std::string& sql) {
        const auto rows = server->Query(database, sql);
        return rows.empty() ? "?" : rows[0][0];
    }
    // False for an address without a password: no check passes by having none.
    bool Hidden(const std::string& text) const {
        return text.find(address.password) == std::string::npos;
    }

    MariaDbServer* server = nullptr;
    std::string db, database;
    DbAddress address;
};

TEST_F(RecorderMariaTest, TwoRecordersPostingTheSameRecordsStoreEachOnce) {
    Recorder a(db), b(db);
    constexpr int kRows = 120;
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    // Every client sends every record, in its own order, to its recorder:
    // the same rows meet in the same table at the same moment.
    for (int c = 0; c < 6; ++c)
        clients.emplace_back([&, c] {
            for (int k = 0; k < kRows; ++k) {
                const Reply r =
                    (c % 2 ? a : b).Post(c % 3 ? "wspolna" : "Wspolna", (k * (c + 1) * 7) % kRows);
                if (r.status != 200 || !HasSuccessWord(r.body)) ++refused;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(refused.load(), 0);
    // One table, under the name the first post gave it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                    "DATABASE() AND LOWER(TABLE_NAME) = 'wspolna'"),
              "1");
    const auto table = a.store->FindTable("wspolna");
    ASSERT_TRUE(table);
    const std::string n = std::to_string(kRows);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + *table), n);
    // The dashboard's cells count each row once at every level.
    const auto sums = server->Query(database,
                                    "SELECT MIN(s), MAX(s) FROM (SELECT SUM(n) AS s FROM "
                                    "`pomiarnik:zbiorcze` WHERE tabela = '" +
                                        *table + "' GROUP BY level) x");
    EXPECT_EQ(sums, (std::vector<std::vector<std::string>>{{n, n}}));
}

// A page polling one recorder with If-None-Match sees the readings another
// recorder of the same database stores, and is told "unchanged" while
// nothing is stored.
TEST_F(RecorderMariaTest, APagePollingOneRecorderSeesAnothersReadings) {
    Recorder a(db), b(db);
    const auto poll = [&](const std::string& tag) {
        const auto r = httplib::Client("127.0.0.1", a.port)
                           .Get("/api/table/dzielona", {{"If-None-Match", tag}});
        return r ? *r : httplib::Response{};
    };
    ASSERT_TRUE(HasSuccessWord(a.Post("dzielona", 0).body));
    std::string tag = poll("").get_header_value("ETag");
    ASSERT_FALSE(tag.empty());
    for (const auto& [to, rows] : {std::pair{&b, 2}, std::pair{&b, 3}, std::pair{&a, 4}}) {
        SCOPED_TRACE(rows);
        ASSERT_TRUE(HasSuccessWord(to->Post("dzielona", rows).body));
        httplib::Response p;
        EXPECT_TRUE(
            test::WaitFor([&] { return (p = poll(tag)).status != 304; }, std::chrono::seconds(10)));
        EXPECT_EQ(p.status, 200);
        EXPECT_NE(p.body.find("\"count\":" + std::to_string(rows)), std::string::npos) << p.body;
        tag = p.get_header_value("ETag");
    }
    // The recorder's own write changed the tag once, not again when the
    // counter it moved is read.
    EXPECT_FALSE(
        test::WaitFor([&] { return poll(tag).status != 304; }, std::chrono::milliseconds(1200)));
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
    constexpr int kRows = 300;
    std::atomic<int> done{0};
    // The uploader: sends in order, keeps a refused record and sends it again.
    std::thread client([&] {
        while (done < kRows) {
            const Reply r = rec.Post("przerwy", done);
            if (r.status == 200 && HasSuccessWord(r.body)) {
                ++done;
            } else {
                EXPECT_FALSE(HasSuccessWord(r.body)) << r.body;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    });
    ASSERT_TRUE(test::WaitFor([&] { return done >= 50; }, std::chrono::seconds(30)));
    ::testing::internal::CaptureStderr();
    server->Kill();
    const int beforeKill = done;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the uploader meets the outage
    std::string error;
    const bool restarted = server->Start(&error);
    // Back within seconds of the database's return, with no restart of ours.
    EXPECT_TRUE(test::WaitFor([&] { return done > beforeKill + 5; }, std::chrono::seconds(10)));
    EXPECT_TRUE(test::WaitFor([&] { return done == kRows; }, std::chrono::seconds(60)));
    if (done < kRows) done = kRows;  // stops the uploader
    client.join();
    ASSERT_TRUE(restarted) << error;
    // The outage told once, not once a refused post, and its end with the count.
    std::vector<std::string> told;
    std::istringstream err(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(err, line);)
        if (line.starts_with("pomiarnik-recorder: ")) told.push_back(line);
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("database unreachable"), std::string::npos) << told[0];
    EXPECT_TRUE(Hidden(told[0])) << "the password shown";
    EXPECT_NE(told[1].find("writes succeed again; "), std::string::npos) << told[1];
    // Each record the uploader saw accepted is there, once.
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({Stamp(i), std::to_string(i)});
    EXPECT_EQ(server->Query(database, "SELECT Data, Sonda0 FROM przerwy ORDER BY Data"), rows);
    EXPECT_EQ(rec.store->Facts("przerwy").value_or(TableFacts{}).rows, kRows);
}

// A table of our columns made by another tool is used as it is, unless it
// lacks the unique key: then a record sent twice would be stored twice.
TEST_F(RecorderMariaTest, TablesMadeByOtherToolsAreUsedOrRefused) {
    std::string columns = "Data DATETIME NOT NULL";
    for (int c = 0; c < kChannels; ++c) columns += ", Sonda" + std::to_string(c) + " DOUBLE";
    ASSERT_TRUE(server->Exec(database, "CREATE TABLE gotowa (" + columns + ", UNIQUE KEY (Data))"));
    ASSERT_TRUE(server->Exec(database, "CREATE TABLE bezklucza (" + columns + ", KEY (Data))"));
    Recorder rec(db);
    EXPECT_EQ(rec.Post("gotowa", 1).body, "Result=Ok\n");
    EXPECT_EQ(rec.Post("gotowa", 1).body, "istnieje=Ok\n");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM gotowa"), "1");
    for (int i = 0; i < 2; ++i) {
        const Reply r = rec.Post("bezklucza", 1);
        EXPECT_EQ(r.status, 503);
        EXPECT_FALSE(HasSuccessWord(r.body)) << r.body;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM bezklucza"), "0");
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

constexpr std::array<bool, kChannels> kAll = {true, true, true, true, true, true,
                                              true, true, true, true, true};

// Every level's cells of a table, one line each.
std::vector<std::string> Summaries(Store& store, const std::string& table) {
    std::vector<std::string> out;
    for (std::int64_t level : kLevels) {
        const auto cells = store.Cells(table, level, 0, 4'000'000'000, kAll);
        if (!cells) return {"no summaries"};
        for (const Cell& c : *cells) {
            std::ostringstream line;
            line << std::fixed << level << ' ' << c.start << ' ' << c.rows << ' ' << c.first << ' '
                 << c.last;
            for (const Aggregate& a : c.ch) {
                line << " | " << a.count << ' ' << a.sum;
                if (a.count) line << ' ' << a.min << '@' << a.minT << ' ' << a.max << '@' << a.maxT;
            }
            out.push_back(line.str());
        }
    }
    return out;
}

// An answer without its version and means: sums added in another order
// differ in the last bits (Summaries compares them).
std::string Comparable(const std::string& body) {
    static const std::regex drop("\"(version|mean)\":[^,}]*");
    return std::regex_replace(body, drop, "");
}

// A --copy run: its exit code, its standard output then its errors.
std::pair<int, std::string> RunCopyOf(const std::string& from, const std::string& to) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int exit = RunCopy(from, to);
    std::fflush(stdout);
    std::string said = ::testing::internal::GetCapturedStdout();
    return {exit, said + ::testing::internal::GetCapturedStderr()};
}

// The same readings written into both stores give the same summaries, JSON
// and CSV: the pages cannot tell them apart. A file's history copied into the
// database (what is there already stays once) and out again into a new file
// keeps every row and legend; a second run of each adds nothing.
TEST_F(RecorderMariaTest, BothStoresGiveTheSameAnswersAndCopyIntoEachOther) {
    test::TempDir dir;
    const std::string file = dir.file("pomiary.sqlite"), back = dir.file("z-powrotem.sqlite");
    const std::vector<Reading> both = Seed("Stacja");
    std::vector<Reading> fileOnly;
    for (int i = 0; i < 50; ++i) {
        // Every channel, values no decimal text holds exactly.
        fileOnly.push_back({"beta", StampText(*StampSeconds("2026-02-01 00:00:00") + 600 * i), {}});
        for (int c = 0; c < kChannels; ++c) fileOnly.back().values[c] = (i + 1) / (c + 3.0);
    }
    fileOnly.push_back({"gamma", "2026-01-01 00:00:00", {}});
    const auto maria = OpenStore(db);
    {
        SqliteStore lite(file);
        for (Store* store : {static_cast<Store*>(&lite), maria.get()}) {
            for (Outcome o : store->AddReadings(both)) ASSERT_NE(o, Outcome::Failed);
            ASSERT_TRUE(store->SetLegends({"Stacja",
                                           "pomT0;\xC2\xB0"
                                           "C;Tz;Tz)(pomT1;hPa;p;p"}));
        }
        for (Outcome o : lite.AddReadings(fileOnly)) ASSERT_NE(o, Outcome::Failed);
        ASSERT_TRUE(lite.SetLegends({"beta", "U1 [V]"}));
    }
    const std::string n = std::to_string(both.size()), extra = std::to_string(fileOnly.size()),
                      all = std::to_string(both.size() + fileOnly.size());
    struct Copy {
        std::string from, to, says;
    };
    for (const Copy& c :
         {Copy{file, db, extra + " rows copied, " + n + " rows already there, 1 legends copied"},
          Copy{file, db, "0 rows copied, " + all + " rows already there, 0 legends copied"},
          Copy{db, back, all + " rows copied, 0 rows already there, 2 legends copied"},
          Copy{db, back, "0 rows copied, " + all + " rows already there, 0 legends copied"}}) {
        const auto [exit, said] = RunCopyOf(c.from, c.to);
        EXPECT_EQ(exit, 0);
        EXPECT_TRUE(said.starts_with("copied: 3 tables, " + c.says)) << said;
        EXPECT_TRUE(Hidden(said)) << said;
    }
    SqliteStore lite(file), copy(back);
    const auto kept = Summaries(lite, "Stacja");
    ASSERT_GT(kept.size(), 400u);
    EXPECT_EQ(Summaries(*maria, "Stacja"), kept);
    for (const char* t : {"Stacja", "beta", "gamma"}) {
        SCOPED_TRACE(t);
        const std::string csv = CsvOf(lite, t, "", "9999-12-31 23:59:59", kAll);
        ASSERT_GT(csv.size(), 40u);
        EXPECT_EQ(CsvOf(*maria, t, "", "9999-12-31 23:59:59", kAll), csv);
        EXPECT_EQ(CsvOf(copy, t, "", "9999-12-31 23:59:59", kAll), csv);
        EXPECT_EQ(maria->LegendsText(t), lite.LegendsText(t));
        EXPECT_EQ(copy.LegendsText(t), lite.LegendsText(t));
    }
    // Every row; cells; coarse cells past both ends; rows inside a hole.
    for (const auto& [from, to, points] : {std::tuple{"2026-03-01", "2026-03-03", "0"},
                                           {"2026-03-01", "2026-03-04", "300"},
                                           {"2026-02-01", "2026-04-01", "40"},
                                           {"2026-03-02T10:10:00", "2026-03-02T10:20:00", "5"}}) {
        SCOPED_TRACE(std::string(from) + " " + to + " " + points);
        const Params params = {{"from", from}, {"to", to}, {"points", points}};
        const ApiReply l = TableReply(lite, "stacja", params, "");
        EXPECT_EQ(l.status, 200);
        const ApiReply m = TableReply(*maria, "stacja", params, "");
        EXPECT_EQ(m.status, l.status);
        EXPECT_EQ(Comparable(m.body), Comparable(l.body));
    }
    const std::int64_t now = *StampSeconds("2026-03-04 00:00:00");
    EXPECT_EQ(Comparable(StationsReply(*maria, "", now).body),
              Comparable(StationsReply(lite, "", now).body));

    // Cells lost or never made (a tool writing rows itself) are built again
    // at start.
    ASSERT_TRUE(
        server->Exec(database, "DELETE FROM `pomiarnik:zbiorcze` WHERE `start` % 7200 = 0"));
    EXPECT_NE(Summaries(*maria, "Stacja"), kept);
    EXPECT_EQ(Summaries(*OpenStore(db), "Stacja"), kept);
}

// The program as a user runs it: the password from a file, the environment
// or the address (here one over the socket), and never printed.
TEST_F(RecorderMariaTest, TheProgramTakesThePasswordFromAFileTheEnvironmentOrTheAddress) {
    const std::string plain = ShownAddress(address);  // without the password
    const std::string socket = server->SocketAddress(database);
    std::string error;
    const auto viaSocket = ParseDbAddress(socket, error);
    ASSERT_TRUE(viaSocket) << error;
    test::TempDir dir;
    test::WriteFile(dir.file("haslo"), address.password + "\n");
    struct Way {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string shown;
    };
    int i = 0;
    for (const Way& way :
         {Way{{"--db", plain, "--db-password-file", dir.file("haslo")}, {}, plain},
          Way{{"--db", plain}, {{"POMIARNIK_DB_PASSWORD", address.password}}, plain},
          Way{{"--db", socket}, {}, ShownAddress(*viaSocket)}}) {
        SCOPED_TRACE(i);
        std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
        args.insert(args.end(), way.args.begin(), way.args.end());
        test::ChildProcess rec("pomiarnik-recorder", args, way.env);
        ASSERT_TRUE(rec.started());
        const std::string first = rec.ReadLine();
        ASSERT_TRUE(first.starts_with("http://127.0.0.1:")) << first;
        EXPECT_EQ(rec.ReadLine(), "database: " + way.shown);
        const Reply r =
            test::PostMultipart(std::atoi(first.substr(17).c_str()), "/Zapisz2Pomiary.php",
                                {{"Miasto", "zpliku"}, {"Data", Stamp(i++)}, {"Sonda0", "1"}});
        EXPECT_TRUE(HasSuccessWord(r.body)) << r.body;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM zpliku"), "3");
}

// A source that is not there, or a database that cannot be reached: a clear
// error without the password, and no store made on either side.
TEST(RecorderMariaStart, AStoreThatCannotBeOpenedIsAClearErrorWithoutThePassword) {
    test::ReservedPort nobody;
    const std::string port = std::to_string(nobody.port());
    const std::string db = "mariadb://ktos:Sekret123@127.0.0.1:" + port + "/pomiary";
    test::TempDir dir;
    for (const auto& [from, to, says] :
         {std::tuple{dir.file("brak.sqlite"), db, std::string("brak.sqlite: no such store")},
          std::tuple{db, dir.file("cel.sqlite"), port + "/pomiary: cannot connect"}}) {
        SCOPED_TRACE(says);
        const auto [exit, said] = RunCopyOf(from, to);
        EXPECT_EQ(exit, 1);
        EXPECT_NE(said.find(says), std::string::npos) << said;
        EXPECT_EQ(said.find("Sekret123"), std::string::npos) << said;
        EXPECT_FALSE(test::FileExists(dir.file("cel.sqlite")));
        EXPECT_FALSE(test::FileExists(dir.file("brak.sqlite")));
    }
    test::ChildProcess rec("pomiarnik-recorder", {"--listen", "127.0.0.1:0", "--db", db});
    ASSERT_TRUE(rec.started());
    EXPECT_EQ(rec.WaitExit(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace pom::recorder
