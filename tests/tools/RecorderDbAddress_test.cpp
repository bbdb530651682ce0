// What a --db value means: a file, a MariaDB address, or a refusal that
// never shows the password.
#include "tools/recorder/RecorderDbAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/recorder/RecorderOptions.h"

namespace pom::recorder {
namespace {

TEST(RecorderDbAddress, AddressesAreTakenApart) {
    struct Case {
        std::string text;
        std::string user, password, host;
        int port;
        std::string database, socket;
        bool hasPassword;
    };
    const std::vector<Case> cases = {
        {"mariadb://jan:tajne@db.example:3307/pomiary", "jan", "tajne", "db.example", 3307,
         "pomiary", "", true},
        {"mysql://jan@10.0.0.2/pomiary", "jan", "", "10.0.0.2", 3306, "pomiary", "", false},
        {"MariaDB://jan:@host/p", "jan", "", "host", 3306, "p", "", true},
        {"mariadb://j%40n:p%3Aa%2Fs%40@[::1]:3310/baza", "j@n", "p:a/s@", "::1", 3310, "baza", "",
         true},
        {"mariadb://jan:a@b@host/p", "jan", "a@b", "host", 3306, "p", "", true},
        {"mariadb://jan@/pomiary?socket=/run/mysqld/mysqld.sock", "jan", "", "localhost", 3306,
         "pomiary", "/run/mysqld/mysqld.sock", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto a = ParseDbAddress(c.text, error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->user, c.user);
        EXPECT_EQ(a->password, c.password);
        EXPECT_EQ(a->hasPassword, c.hasPassword);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->database, c.database);
        EXPECT_EQ(a->socket, c.socket);
        EXPECT_EQ(ShownAddress(*a).find(c.password.empty() ? "\x01" : c.password),
                  std::string::npos);
    }
}

TEST(RecorderDbAddress, BadValuesAreRefusedWithoutEchoingThePassword) {
    const std::vector<std::string> bad = {
        "postgres://jan:Sekret9@host/p",       // another server
        "sqlite://jan:Sekret9@host/p",         // not a scheme of ours
        "mariadb://jan:Sekret9@host",          // no database
        "mariadb://jan:Sekret9@host/",         // empty database
        "mariadb://jan:Sekret9@host:0/p",      // port out of range
        "mariadb://jan:Sekret9@host:x/p",      // not a port
        "mariadb://jan:Sekret9%4@host/p",      // broken escape
        "mariadb://jan:Sekret9@host/p?ssl=1",  // an option not known
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseDbAddress(text, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("Sekret9"), std::string::npos) << error;
        // The command line refuses it before anything is made.
        std::string optionError;
        EXPECT_FALSE(ParseOptions({"--db", text}, optionError));
        EXPECT_EQ(optionError.find("Sekret9"), std::string::npos) << optionError;
    }
}

TEST(RecorderDbAddress, PathsStayFiles) {
    for (const std::string path :
         {"pomiary.sqlite", "/var/lib/pomiarnik/pomiary.sqlite", "./a:b/c", "dane://"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IsAddress(path), path == "dane://");
    }
    std::string error;
    const auto o = ParseOptions({"--db", "/tmp/x.sqlite", "--db-password-file", "/tmp/p"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->dbPath, "/tmp/x.sqlite");
    EXPECT_EQ(o->dbPasswordFile, "/tmp/p");
}

}  // namespace
}  // namespace pom::recorder
