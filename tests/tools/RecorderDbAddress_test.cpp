// What a --db value means: a file, a MariaDB address, or a refusal that
// never shows the password.
#include "tools/recorder/RecorderDbAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/recorder/RecorderOptions.h"

namespace pom::recorder {
namespace {

// "user[:password]@host:port/database [socket]", ":" where a password is given.
std::string Parts(const DbAddress& a) {
    return a.user + (a.hasPassword ? ":" + a.password : "") + "@" + a.host + ":" +
           std::to_string(a.port) + "/" + a.database + (a.socket.empty() ? "" : " " + a.socket);
}

// A --db value as the command line takes it: a path stays a file ("file"),
// an address is taken apart or refused (empty parts), and neither the refusal
// nor the address shown holds the password.
TEST(RecorderDbAddress, PathsStayFilesAddressesAreTakenApartOrRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pomiary.sqlite", "file"},
        {"/var/lib/pomiarnik/pomiary.sqlite", "file"},
        {"./a:b/c", "file"},
        {"mariadb://jan:Sekret9@db.example:3307/pomiary", "jan:Sekret9@db.example:3307/pomiary"},
        {"mysql://jan@10.0.0.2/pomiary", "jan@10.0.0.2:3306/pomiary"},
        {"MariaDB://jan:@host/p", "jan:@host:3306/p"},
        {"mariadb://j%40n:p%3Aa%2Fs%40@[::1]:3310/baza", "j@n:p:a/s@@::1:3310/baza"},
        {"mariadb://jan:Sekret9@b@host/p", "jan:Sekret9@b@host:3306/p"},
        {"mariadb://jan@/pomiary?socket=/run/mysqld/mysqld.sock",
         "jan@localhost:3306/pomiary /run/mysqld/mysqld.sock"},
        {"postgres://jan:Sekret9@host/p", ""},       // another server
        {"sqlite://jan:Sekret9@host/p", ""},         // not a scheme of ours
        {"mariadb://jan:Sekret9@host", ""},          // no database
        {"mariadb://jan:Sekret9@host/", ""},         // empty database
        {"mariadb://jan:Sekret9@host:0/p", ""},      // port out of range
        {"mariadb://jan:Sekret9@host:x/p", ""},      // not a port
        {"mariadb://jan:Sekret9%4@host/p", ""},      // broken escape
        {"mariadb://jan:Sekret9@host/p?ssl=1", ""},  // an option not known
    };
    for (const auto& [text, parts] : cases) {
        SCOPED_TRACE(text);
        std::string error;
        const auto o = ParseOptions({"--db", text, "--db-password-file", "/tmp/p"}, error);
        EXPECT_EQ(o ? o->dbPath + " " + o->dbPasswordFile : "",
                  parts.empty() ? "" : text + " /tmp/p");
        EXPECT_EQ(error.find("Sekret9"), std::string::npos) << error;
        EXPECT_EQ(IsAddress(text), parts != "file");
        if (parts == "file") continue;
        error.clear();
        const auto a = ParseDbAddress(text, error);
        EXPECT_EQ(a ? Parts(*a) : "", parts) << error;
        EXPECT_EQ(error.empty(), a.has_value());
        const std::string shown = a ? ShownAddress(*a) : error;
        EXPECT_EQ(shown.find("Sekret9"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("p:a/s"), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace pom::recorder
