#include "platform/ProxySettings.h"

#include "tests/support/TestHome.h"

#include <QDir>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using Type = ProxyEntry::Type;

ProxyEntry entry(const char* host, int port, Type type)
{
    return ProxyEntry{QString::fromLatin1(host), port, type};
}

QProcessEnvironment environment(std::initializer_list<std::pair<const char*, const char*>> values)
{
    QProcessEnvironment env;
    for (const auto& [name, value] : values) {
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return env;
}

std::string describe(const ProxyEntryList& list)
{
    std::string text;
    for (const ProxyEntry& e : list) {
        text += e.host.toStdString() + ":" + std::to_string(e.port) + "/" +
                std::to_string(static_cast<int>(e.type)) + " ";
    }
    return text;
}

TEST(ProxySettings, ProbeUrlsAreOneSiteOverBothSchemes)
{
    EXPECT_EQ(ProxySettings::httpProbeUrl().scheme(), QStringLiteral("http"));
    EXPECT_EQ(ProxySettings::httpsProbeUrl().scheme(), QStringLiteral("https"));
    EXPECT_FALSE(ProxySettings::httpProbeUrl().host().isEmpty());
    EXPECT_EQ(ProxySettings::httpProbeUrl().host(), ProxySettings::httpsProbeUrl().host());
}

TEST(ProxySettings, ParsesProxyAddresses)
{
    struct Row {
        const char* text;
        bool https;
        std::optional<ProxyEntry> expected;
    };
    const Row rows[] = {
        {"http://proxy.example.net:3128", false, entry("proxy.example.net", 3128, Type::HTTP)},
        {"http://proxy.example.net:3128/", true, entry("proxy.example.net", 3128, Type::HTTPS)},
        {"https://tls.example.net:8443", false, entry("tls.example.net", 8443, Type::HTTP)},
        {"https://tls.example.net", true, entry("tls.example.net", 443, Type::HTTPS)},
        {"http://proxy.example.net", false, entry("proxy.example.net", 80, Type::HTTP)},
        {"proxy.example.net:8080", false, entry("proxy.example.net", 8080, Type::HTTP)},
        {"  HTTP://Proxy.Example.NET:81  ", false, entry("proxy.example.net", 81, Type::HTTP)},
        {"http://user:secret@proxy.example.net:3128", false,
         entry("proxy.example.net", 3128, Type::HTTP)},
        {"socks5h://127.0.0.1", true, entry("127.0.0.1", 1080, Type::SOCKS)},
        {"socks4://socks.example.net:1081", false, entry("socks.example.net", 1081, Type::SOCKS)},
        {"ftp://ftp.example.net:21", false, entry("ftp.example.net", 21, Type::Other)},
        {"http://[::1]:3128", false, entry("::1", 3128, Type::HTTP)},
        {"http://kde.example.net 8080", false, entry("kde.example.net", 8080, Type::HTTP)},
        {"", false, std::nullopt},
        {"   ", false, std::nullopt},
        {"http://:8080", false, std::nullopt},
        {"ftp://nowhere.example.net", false, std::nullopt},
        {"http://proxy.example.net:99999", false, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto parsed = ProxySettings::parseProxy(QString::fromLatin1(row.text), row.https);
        EXPECT_EQ(parsed, row.expected) << row.text;
    }
    EXPECT_EQ(ProxySettings::parseProxy(QStringLiteral("socks.example.net 1080"), false,
                                        QStringLiteral("socks")),
              entry("socks.example.net", 1080, Type::SOCKS));
}

TEST(ProxySettings, NoProxyListsExemptHostsAndTheirSubdomains)
{
    const QString host = QStringLiteral("www.example.com");
    EXPECT_FALSE(ProxySettings::isExempt(host, QString()));
    EXPECT_TRUE(ProxySettings::isExempt(host, QStringLiteral("*")));
    EXPECT_TRUE(ProxySettings::isExempt(host, QStringLiteral("localhost,example.com")));
    EXPECT_TRUE(ProxySettings::isExempt(host, QStringLiteral("localhost, .example.com")));
    EXPECT_TRUE(ProxySettings::isExempt(host, QStringLiteral("*.example.com")));
    EXPECT_TRUE(ProxySettings::isExempt(host, QStringLiteral("WWW.EXAMPLE.COM:443")));
    EXPECT_TRUE(ProxySettings::isExempt(host, QStringLiteral("localhost example.com")));
    EXPECT_FALSE(ProxySettings::isExempt(host, QStringLiteral("ample.com,www.example.co")));
    EXPECT_FALSE(ProxySettings::isExempt(host, QStringLiteral("mail.example.com")));
    EXPECT_FALSE(
        ProxySettings::isExempt(QStringLiteral("notexample.com"), QStringLiteral("example.com")));
    EXPECT_TRUE(ProxySettings::isExempt(QStringLiteral("::1"), QStringLiteral("[::1]:80")));
    EXPECT_FALSE(ProxySettings::isExempt(host, QStringLiteral(", ,.")));
}

TEST(ProxySettings, EnvironmentGivesOneListPerProbe)
{
    const ProxySettings settings(environment({{"http_proxy", "http://web.example.net:3128"},
                                              {"https_proxy", "http://secure.example.net:3129"},
                                              {"all_proxy", "socks5://socks.example.net"}}));
    EXPECT_EQ(settings.httpProbeProxies(),
              (ProxyEntryList{entry("web.example.net", 3128, Type::HTTP),
                              entry("socks.example.net", 1080, Type::SOCKS)}))
        << describe(settings.httpProbeProxies());
    EXPECT_EQ(settings.httpsProbeProxies(),
              (ProxyEntryList{entry("secure.example.net", 3129, Type::HTTPS),
                              entry("socks.example.net", 1080, Type::SOCKS)}))
        << describe(settings.httpsProbeProxies());
}

TEST(ProxySettings, LowerCaseVariablesWinOverUpperCase)
{
    ProxySettings settings(environment({{"http_proxy", "http://lower.example.net:1"},
                                        {"HTTP_PROXY", "http://upper.example.net:2"},
                                        {"HTTPS_PROXY", "http://upper.example.net:3"}}));
    EXPECT_EQ(settings.httpProbeProxies(),
              (ProxyEntryList{entry("lower.example.net", 1, Type::HTTP)}));
    EXPECT_EQ(settings.httpsProbeProxies(),
              (ProxyEntryList{entry("upper.example.net", 3, Type::HTTPS)}));

    settings = ProxySettings(environment({{"ALL_PROXY", "http://all.example.net:4"}}));
    EXPECT_EQ(settings.httpsProbeProxies(),
              (ProxyEntryList{entry("all.example.net", 4, Type::HTTPS)}));
}

TEST(ProxySettings, NoProxyExemptsTheProbeHost)
{
    const QByteArray probe = ProxySettings::httpProbeUrl().host().toLatin1();
    ProxySettings settings(environment({{"http_proxy", "http://web.example.net:3128"},
                                        {"https_proxy", "http://web.example.net:3128"},
                                        {"no_proxy", probe.constData()}}));
    EXPECT_TRUE(settings.httpProbeProxies().isEmpty());
    EXPECT_TRUE(settings.httpsProbeProxies().isEmpty());

    settings = ProxySettings(environment({{"http_proxy", "http://web.example.net:3128"},
                                          {"NO_PROXY", "localhost,intranet.example.org"}}));
    EXPECT_EQ(settings.httpProbeProxies().size(), 1);
    EXPECT_TRUE(settings.proxiesForUrl(QUrl(QStringLiteral("http://wiki.intranet.example.org/")))
                    .isEmpty());
}

class KdeProxySettings : public testing::Test {
protected:
    void writeKioslaverc(const QByteArray& contents)
    {
        m_home.writeFile(QStringLiteral("config/kioslaverc"), contents);
    }
    QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> extra = {})
    {
        QProcessEnvironment result = environment(extra);
        result.insert(QStringLiteral("XDG_CONFIG_HOME"),
                      QDir(m_home.path()).filePath(QStringLiteral("config")));
        return result;
    }

    TestHome m_home;
};

TEST_F(KdeProxySettings, ManualProxiesAreRead)
{
    writeKioslaverc("[General]\nhttpProxy=http://wrong.example.net 1\n\n"
                    "[Proxy Settings]\n"
                    "ProxyType=1\n"
                    "httpProxy=http://web.example.net 8080\n"
                    "httpsProxy[$e]=http://secure.example.net:8443\n"
                    "socksProxy=socks://127.0.0.1 1080\n"
                    "NoProxyFor=localhost,.intranet.example.org\n");
    const ProxySettings settings(env());
    EXPECT_EQ(settings.httpProbeProxies(),
              (ProxyEntryList{entry("web.example.net", 8080, Type::HTTP),
                              entry("127.0.0.1", 1080, Type::SOCKS)}))
        << describe(settings.httpProbeProxies());
    EXPECT_EQ(settings.httpsProbeProxies(),
              (ProxyEntryList{entry("secure.example.net", 8443, Type::HTTPS),
                              entry("127.0.0.1", 1080, Type::SOCKS)}))
        << describe(settings.httpsProbeProxies());
    EXPECT_TRUE(
        settings.proxiesForUrl(QUrl(QStringLiteral("https://a.intranet.example.org/"))).isEmpty());
}

TEST_F(KdeProxySettings, TheEnvironmentComesFirst)
{
    writeKioslaverc("[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.net 8080\n");
    const ProxySettings settings(env({{"https_proxy", "http://env.example.net:3128"}}));
    // The environment names a proxy, so its (empty) answer for http stands.
    EXPECT_TRUE(settings.httpProbeProxies().isEmpty());
    EXPECT_EQ(settings.httpsProbeProxies(),
              (ProxyEntryList{entry("env.example.net", 3128, Type::HTTPS)}));
}

TEST_F(KdeProxySettings, OtherModesAndMissingFilesGiveNothing)
{
    const ProxySettings settings(env());
    EXPECT_TRUE(settings.httpProbeProxies().isEmpty());
    for (const char* type : {"0", "2", "3"}) {
        writeKioslaverc(QByteArray("[Proxy Settings]\nProxyType=") + type +
                        "\nhttpProxy=http://kde.example.net 8080\n");
        EXPECT_TRUE(ProxySettings(env()).httpProbeProxies().isEmpty()) << type;
    }
}

TEST_F(KdeProxySettings, ReversedExceptionsNameTheProxiedHosts)
{
    writeKioslaverc("[Proxy Settings]\nProxyType=1\nReversedException=true\n"
                    "httpProxy=http://kde.example.net 8080\nNoProxyFor=.intranet.example.org\n");
    const ProxySettings settings(env());
    EXPECT_TRUE(settings.httpProbeProxies().isEmpty());
    EXPECT_EQ(settings.proxiesForUrl(QUrl(QStringLiteral("http://wiki.intranet.example.org/"))),
              (ProxyEntryList{entry("kde.example.net", 8080, Type::HTTP)}));
}

TEST_F(KdeProxySettings, EnvironmentModeReadsTheNamedVariables)
{
    writeKioslaverc("[Proxy Settings]\nProxyType=4\nhttpProxy=MY_HTTP,OTHER_HTTP\n"
                    "httpsProxy=MY_HTTPS\nNoProxyFor=MY_NO_PROXY\n");
    ProxySettings settings(env({{"OTHER_HTTP", "http://named.example.net:3128"}}));
    EXPECT_EQ(settings.httpProbeProxies(),
              (ProxyEntryList{entry("named.example.net", 3128, Type::HTTP)}));
    EXPECT_TRUE(settings.httpsProbeProxies().isEmpty());

    const QByteArray probe = ProxySettings::httpProbeUrl().host().toLatin1();
    settings = ProxySettings(
        env({{"OTHER_HTTP", "http://named.example.net:3128"}, {"MY_NO_PROXY", probe.constData()}}));
    EXPECT_TRUE(settings.httpProbeProxies().isEmpty());
}

TEST_F(KdeProxySettings, HomeConfigIsTheDefaultLocation)
{
    m_home.writeFile(QStringLiteral("home/.config/kioslaverc"),
                     "[Proxy Settings]\nProxyType=1\nhttpProxy=http://home.example.net:81\n");
    QProcessEnvironment homeOnly;
    homeOnly.insert(QStringLiteral("HOME"), QDir(m_home.path()).filePath(QStringLiteral("home")));
    EXPECT_EQ(ProxySettings(homeOnly).httpProbeProxies(),
              (ProxyEntryList{entry("home.example.net", 81, Type::HTTP)}));
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    homeOnly.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative/config"));
    EXPECT_EQ(ProxySettings(homeOnly).httpProbeProxies().size(), 1);
    EXPECT_TRUE(ProxySettings(QProcessEnvironment()).httpProbeProxies().isEmpty());
}

} // namespace
