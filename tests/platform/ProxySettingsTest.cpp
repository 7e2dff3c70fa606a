#include "platform/ProxySettings.h"

#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#undef signals
#include <gio/gio.h>

namespace {

// GIO picks its proxy resolver and settings backend once per process: GNOME's resolver over
// settings held in memory, so that no test reads the machine's own.
[[maybe_unused]] const bool GnomeInMemory = [] {
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("GSETTINGS_BACKEND", "memory");
    return true;
}();

using Type = ProxyEntry::Type;
using Variables = std::initializer_list<std::pair<const char*, const char*>>;

ProxyEntry entry(const char* host, int port, Type type)
{
    return ProxyEntry{QString::fromLatin1(host), port, type};
}

QProcessEnvironment environment(Variables values)
{
    QProcessEnvironment env;
    for (const auto& [name, value] : values) {
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return env;
}

// "host:port type, ..."
std::string describe(const ProxyEntryList& list)
{
    const char* const types[] = {"http", "https", "socks", "other"};
    std::string text;
    for (const ProxyEntry& e : list) {
        text += (text.empty() ? "" : ", ") + e.host.toStdString() + ":" + std::to_string(e.port) +
                " " + types[static_cast<int>(e.type)];
    }
    return text;
}

TEST(ProxySettings, ParsesProxyAddresses)
{
    struct Row {
        const char* text;
        bool https;
        std::optional<ProxyEntry> expected;
    };
    const Row rows[] = {
        {"http://proxy.example.net:3128/", true, entry("proxy.example.net", 3128, Type::HTTPS)},
        {"https://tls.example.net:8443", false, entry("tls.example.net", 8443, Type::HTTP)},
        {"https://tls.example.net", true, entry("tls.example.net", 443, Type::HTTPS)},
        {"proxy.example.net", false, entry("proxy.example.net", 80, Type::HTTP)},
        {"  HTTP://Proxy.Example.NET:81  ", false, entry("proxy.example.net", 81, Type::HTTP)},
        {"http://user:secret@proxy.example.net:3128", false,
         entry("proxy.example.net", 3128, Type::HTTP)},
        {"socks5h://127.0.0.1", true, entry("127.0.0.1", 1080, Type::SOCKS)},
        {"ftp://ftp.example.net:21", false, entry("ftp.example.net", 21, Type::Other)},
        {"http://[::1]:3128", false, entry("::1", 3128, Type::HTTP)},
        {"http://kde.example.net 8080", false, entry("kde.example.net", 8080, Type::HTTP)},
        {"   ", false, std::nullopt},
        {"direct://", false, std::nullopt},
        {"http://:8080", false, std::nullopt},
        {"ftp://nowhere.example.net", false, std::nullopt},
        {"http://proxy.example.net:99999", false, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto parsed = ProxySettings::parseProxy(QString::fromLatin1(row.text), row.https);
        EXPECT_EQ(parsed, row.expected) << row.text;
    }
}

TEST(ProxySettings, NoProxyListsExemptHostsAndTheirSubdomains)
{
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"www.example.com", "", false},
        {"www.example.com", "*", true},
        {"www.example.com", "localhost, .example.com", true},
        {"www.example.com", "*.example.com", true},
        {"www.example.com", "localhost example.com", true},
        {"www.example.com", "WWW.EXAMPLE.COM:443", true},
        {"www.example.com", "ample.com,www.example.co,mail.example.com", false},
        {"notexample.com", "example.com", false},
        {"::1", "[::1]:80", true},
        {"www.example.com", ", ,.", false},
    };
    for (const auto& [host, list, exempt] : rows) {
        EXPECT_EQ(ProxySettings::isExempt(QString::fromLatin1(host), QString::fromLatin1(list)),
                  exempt)
            << host << " / " << list;
    }
}

// The http and https probes' proxies for each configuration: the environment, then KDE's file,
// then GIO's resolver (over GNOME's settings in memory).
TEST(ProxySettings, EnvironmentThenKdeThenGnome)
{
    TestHome home;
    const QString kioslaverc = QDir(home.path()).filePath("config/kioslaverc");
    auto settings = [&](const char* kde, Variables variables) {
        QFile::remove(kioslaverc);
        if (*kde) {
            home.writeFile("config/kioslaverc", kde);
        }
        QProcessEnvironment env = environment(variables);
        env.insert("XDG_CONFIG_HOME", QFileInfo(kioslaverc).path());
        return ProxySettings(env);
    };
    GSettings* gnome = g_settings_new("org.gnome.system.proxy");
    GSettings* gnomeHttp = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(gnomeHttp, "host", "gnome.example.net");
    g_settings_set_int(gnomeHttp, "port", 8080);
    g_settings_set_string(gnome, "mode", "manual");

    const char* const kde = "[General]\nhttpProxy=http://wrong.example.net 1\n"
                            "[Proxy Settings]\nProxyType=1\n"
                            "httpProxy=http://kde.example.net 8080\n"
                            "httpsProxy[$e]=http://secure.example.net:8443\n"
                            "socksProxy=socks://127.0.0.1 1080\n";
    const char* const kdeOff =
        "[Proxy Settings]\nProxyType=0\nhttpProxy=http://kde.example.net 1\n";
    struct Row {
        const char* kioslaverc;
        Variables variables;
        const char* expected; // "http probe's proxies | https probe's proxies"
    };
    const Row rows[] = {
        {kde,
         {{"http_proxy", "http://web.example.net:3128"},
          {"https_proxy", "http://secure.example.net:3129"},
          {"all_proxy", "socks5://socks.example.net"}},
         "web.example.net:3128 http, socks.example.net:1080 socks | "
         "secure.example.net:3129 https, socks.example.net:1080 socks"},
        {"",
         {{"http_proxy", "http://lower.example.net:1"},
          {"HTTP_PROXY", "http://upper.example.net:2"},
          {"HTTPS_PROXY", "http://upper.example.net:3"}},
         "lower.example.net:1 http | upper.example.net:3 https"},
        {"",
         {{"ALL_PROXY", "http://all.example.net:4"}},
         "all.example.net:4 http | all.example.net:4 https"},
        {"",
         {{"http_proxy", "http://web.example.net:3128"}, {"NO_PROXY", "localhost,example.com"}},
         " | "},
        {kde, {{"https_proxy", "http://env.example.net:3128"}}, " | env.example.net:3128 https"},
        {kde,
         {},
         "kde.example.net:8080 http, 127.0.0.1:1080 socks | "
         "secure.example.net:8443 https, 127.0.0.1:1080 socks"},
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.net 8080\n"
         "NoProxyFor=localhost,.example.com\n",
         {},
         " | "},
        {"[Proxy Settings]\nProxyType=1\nReversedException=true\n"
         "httpProxy=http://kde.example.net 8080\nNoProxyFor=.intranet.example.org\n",
         {},
         " | "},
        {"[Proxy Settings]\nProxyType=4\nhttpProxy=MY_HTTP,OTHER_HTTP\nhttpsProxy=MY_HTTPS\n",
         {{"OTHER_HTTP", "http://named.example.net:3128"}},
         "named.example.net:3128 http | "},
        {kdeOff, {}, "gnome.example.net:8080 http | gnome.example.net:8080 https"},
    };
    for (const Row& row : rows) {
        const ProxySettings proxies = settings(row.kioslaverc, row.variables);
        EXPECT_EQ(describe(proxies.httpProbeProxies()) + " | " +
                      describe(proxies.httpsProbeProxies()),
                  row.expected);
    }

    // Without an absolute XDG_CONFIG_HOME, KDE's file is in HOME's .config.
    home.writeFile("home/.config/kioslaverc", kde);
    const QByteArray homePath = QDir(home.path()).filePath("home").toUtf8();
    EXPECT_EQ(describe(ProxySettings(environment({{"HOME", homePath.constData()},
                                                  {"XDG_CONFIG_HOME", "relative"}}))
                           .httpProbeProxies()),
              "kde.example.net:8080 http, 127.0.0.1:1080 socks");

    // GNOME's own exceptions and its "none" mode.
    const char* const ignored[] = {"localhost", ".intranet.example.org", nullptr};
    g_settings_set_strv(gnome, "ignore-hosts", ignored);
    EXPECT_TRUE(
        settings("", {}).proxiesForUrl(QUrl("http://wiki.intranet.example.org/")).isEmpty());
    g_settings_reset(gnome, "mode");
    EXPECT_TRUE(settings("", {}).httpProbeProxies().isEmpty());
    g_object_unref(gnomeHttp);
    g_object_unref(gnome);
}

} // namespace
