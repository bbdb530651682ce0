#include "tools/recorder/RecorderOptions.h"

#include "tools/recorder/RecorderDbAddress.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pom::recorder {
namespace {

bool Number(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && !text.empty();
}

// HOST:PORT; the host may be a bracketed IPv6 address.
bool HostPort(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    int p = 0;
    if (h.empty() || !Number(text.substr(colon + 1), p) || p < 0 || p > 65535) return false;
    host = h;
    port = p;
    return true;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/tmp";
}

constexpr std::size_t kMaxKeyBytes = 4096;

}  // namespace

std::optional<std::string> ReadKeyFile(const std::string& path, std::string& error) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!f) {
        error = "--key-file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string key(kMaxKeyBytes + 1, '\0');
    key.resize(std::fread(key.data(), 1, key.size(), f.get()));
    if (std::ferror(f.get())) {
        error = "--key-file " + path + ": cannot be read";
        return std::nullopt;
    }
    // An editor's or echo's line end is not part of the key.
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    if (key.empty()) {
        error = "--key-file " + path + ": the file holds no key";
        return std::nullopt;
    }
    if (key.size() > kMaxKeyBytes) {
        error = "--key-file " + path + ": longer than " + std::to_string(kMaxKeyBytes) + " bytes";
        return std::nullopt;
    }
    return key;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options o;
    bool keyGiven = false, keyFile = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        const auto value = [&] {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--listen") {
            if (!value()) return std::nullopt;
            ok = HostPort(v, o.host, o.port);
        } else if (a == "--db") {
            if (!value()) return std::nullopt;
            o.dbPath = v;
            ok = !v.empty();
            if (ok && IsAddress(v)) {
                // A mistyped address must not quietly become a file named after it.
                if (!ParseDbAddress(v, error)) {
                    error = "bad value for --db: " + error;
                    return std::nullopt;
                }
            }
        } else if (a == "--db-password-file") {
            if (!value()) return std::nullopt;
            ok = !v.empty();
            o.dbPasswordFile = v;
        } else if (a == "--key") {
            if (!value()) return std::nullopt;
            if (keyFile) {
                error = "give either --key or --key-file";
                return std::nullopt;
            }
            ok = !v.empty();
            o.key = v;
            keyGiven = true;
            v = "(hidden)";  // a refusal message must not echo the secret
        } else if (a == "--key-file") {
            if (!value()) return std::nullopt;
            if (keyGiven) {
                error = "give either --key or --key-file";
                return std::nullopt;
            }
            const auto key = ReadKeyFile(v, error);
            if (!key) return std::nullopt;
            o.key = *key;
            keyFile = true;
        } else if (a == "--copy") {
            if (i + 2 >= args.size()) {
                error = "--copy needs two stores: FROM TO";
                return std::nullopt;
            }
            o.copyFrom = args[++i];
            o.copyTo = args[++i];
            if (o.copyFrom.empty() || o.copyTo.empty() || o.copyFrom == o.copyTo) {
                error = "--copy needs two different stores: FROM TO";
                return std::nullopt;
            }
        } else if (a == "--threads") {
            if (!value()) return std::nullopt;
            ok = Number(v, o.threads) && o.threads >= 1 && o.threads <= 256;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value for " + a + ": " + v;
            return std::nullopt;
        }
    }
    return o;
}

std::string DefaultDbPath() {
    std::string base;
    // The XDG rules ignore a relative value.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/')
        base = x;
    else
        base = HomeFolder() + "/.local/share";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/pomiarnik/pomiary.sqlite";
}

std::string UsageText() {
    return "usage: pomiarnik-recorder [options]\n"
           "Recording web service: stores the readings and legends the monitor posts\n"
           "(…/Zapisz2Pomiary.php, …opisy.php) in an SQLite file and shows them as\n"
           "web pages. Prints its address as the first line of standard output, then\n"
           "the database path. Stops on SIGTERM or SIGINT.\n"
           "\n"
           "  --listen HOST:PORT   where to listen (127.0.0.1:8080); port 0 picks a free one\n"
           "  --db PATH            database file ($XDG_DATA_HOME/pomiarnik/pomiary.sqlite,\n"
           "                       default ~/.local/share/pomiarnik/pomiary.sqlite)\n"
           "  --db mariadb://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?socket=/PATH]\n"
           "                       a MariaDB or MySQL database instead (also mysql://);\n"
           "                       the password may come from $POMIARNIK_DB_PASSWORD\n"
           "  --db-password-file FILE  the database password, the file's first line\n"
           "  --key SECRET         refuse posts without the form field key=SECRET\n"
           "  --key-file PATH      the same, the key read from a file (its trailing line\n"
           "                       end left out), so that it does not show in ps\n"
           "  --threads N          page workers, 1 to 256 (16); posts have 4 of their own\n"
           "  --copy FROM TO       copy every table and legend of the store FROM into\n"
           "                       the store TO (two --db values: files or database\n"
           "                       addresses), keeping the rows TO\n"
           "                       already has, then exit; a second run adds nothing\n"
           "  --version            the program's version\n"
           "  --help               this text\n";
}

}  // namespace pom::recorder
