#pragma once

#include <optional>
#include <string>

namespace pom::recorder {

// mariadb://user:password@host:port/database[?socket=/path] (or mysql://),
// its parts percent-decoded.
struct DbAddress {
    std::string user;
    std::string password;
    bool hasPassword = false;  // "user:@host" is an empty password given
    std::string host = "localhost";
    int port = 3306;
    std::string database;
    std::string socket;  // set: the host and port are not used
};

// Whether a --db value names a server ("scheme://...") rather than a file.
bool IsAddress(const std::string& db);

// nullopt and the reason in `error` for an address that is not a MariaDB or
// MySQL one, or is malformed. The reason never holds the password.
std::optional<DbAddress> ParseDbAddress(const std::string& text, std::string& error);

// The address as shown in messages: the password left out.
std::string ShownAddress(const DbAddress& a);

}  // namespace pom::recorder
