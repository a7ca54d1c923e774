// The installed plugin's version, the feed's entry and the status answer.
#include <gtest/gtest.h>

#include <string>

#include "plugin/plugin_feed.h"
#include "plugin/plugin_files.h"
#include "plugin/plugin_state.h"
#include "support/temp_tree.h"
#include "plugin/zip_builder.h"

namespace tavrin::plugin {
namespace {
using testing::plugin_jar;
using tavrin::test::TempTree;

TEST(InstalledVersion, ReadFromThePluginArchive) {
    // The scan must pass over the other plugin, whose version is higher, and accept the upper-case
    // letters in both the file name and the ".JAR" ending.
    TempTree plugins;
    plugins.write("other/lib/other.jar", plugin_jar("com.example.other", "9.9"));
    plugins.write("tavrin/lib/Tavrin-Plugin-1.4.0.JAR", plugin_jar("app.tavrin.plugin", "1.4.0"));
    EXPECT_EQ(installed_plugin_version(plugins.root()), "1.4.0");
    // No marker file was written here, so both functions have to get the version from the archive
    // itself.
    EXPECT_EQ(installed_version(plugins.root()), "1.4.0");
}

// Three candidates fail in different ways: one is no zip, one has damaged data, and one has an id
// that merely begins with ours. Each must be passed over without an error, leaving no version.
TEST(InstalledVersion, BrokenOrForeignArchivesAreSkipped) {
    TempTree plugins;
    plugins.write("a/lib/tavrin-broken.jar", "not a zip at all");
    std::string jar = plugin_jar("app.tavrin.plugin", "2.0.0");
    // Damaged inside the entry's data (right after its local header): the checksum fails.
    jar[jar.find("META-INF/plugin.xml") + 19 + 4] ^= 0x5A;
    plugins.write("b/lib/tavrin-damaged.jar", jar);
    plugins.write("c/lib/tavrin-foreign.jar", plugin_jar("app.tavrin.plugin.fork", "3.0.0"));
    EXPECT_EQ(installed_plugin_version(plugins.root()), std::nullopt);
}

TEST(InstalledVersion, MarkerOnlyBesideAnArchiveOfOurs) {
    // The marker is a fallback: it counts when a jar with our file name is present but gives no
    // version of ours. A marker left behind after the plugin folder was deleted must not report an
    // installed plugin, and one with only white space counts as absent.
    struct Case {
        const char* name;
        bool jar;
        std::string marker;
        std::optional<std::string> expected;
    } cases[] = {
        {"archive with another id, marker used", true, " 1.0.0\n", "1.0.0"},
        {"marker alone is not enough", false, "1.0.0", std::nullopt},
        {"blank marker", true, " \n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so a jar or marker from the row before cannot affect the
        // result.
        TempTree plugins;
        if (c.jar) plugins.write("tavrin/lib/tavrin.jar", plugin_jar("someone.else", "7"));
        plugins.write(".tavrin-plugin-version", c.marker);
        EXPECT_EQ(installed_version(plugins.root()), c.expected);
    }
}

TEST(XmlElementText, FirstElementTrimmed) {
    // The opening tag has to match exactly, so one with an attribute is not found. Blank text and
    // a missing end tag both give no value. In the last row a stray "</id>" comes first, so the
    // end tag has to be searched for after the opening one.
    struct Case {
        const char* xml;
        std::optional<std::string> expected;
    } cases[] = {
        {"<a><id> app.tavrin.plugin\n</id><id>x</id></a>", "app.tavrin.plugin"},
        {"<id attr=\"1\">x</id>", std::nullopt},
        {"<id>   </id>", std::nullopt},
        {"<id>open", std::nullopt},
        {"</id><id>late</id>", "late"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(xml_element_text(c.xml, "id"), c.expected);
    }
}

// The entry of interest comes second, has its attributes spread over several lines and contains a
// child element. The digest mixes upper and lower case, and the address and version carry named,
// decimal and hexadecimal entities.
const char* kFeed = R"(<?xml version="1.0" encoding="UTF-8"?>
<plugins>
  <plugin id="com.example.other" url="https://x/other.zip" version="5.0"/>
  <plugin
      id="app.tavrin.plugin" url="https://cdn.example/p.zip?a=1&amp;b=&#x32;&#51;" version="1.4.0 &quot;beta&quot; &lt;&gt;&apos;"
      sha256="ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789">
    <idea-version since-build="253"/>
  </plugin>
</plugins>)";

TEST(PluginFeed, EntryAndAttributesWithEntitiesDecoded) {
    auto entry = find_plugin_entry(kFeed);
    ASSERT_TRUE(entry.has_value());
    // The line break after the tag name shows that the right element was cut out: "<plugins>" and
    // the first plugin entry start with the same letters.
    EXPECT_TRUE(entry->starts_with("<plugin\n"));
    // The two numeric references are hexadecimal 32, which is '2', and decimal 51, which is '3',
    // so the address ends in "b=23".
    EXPECT_EQ(xml_attr(*entry, "url"), "https://cdn.example/p.zip?a=1&b=23");
    EXPECT_EQ(xml_attr(*entry, "version"), "1.4.0 \"beta\" <>'");
    EXPECT_EQ(xml_attr(*entry, "id"), "app.tavrin.plugin");
    // since-build belongs to the child element, so the entry must end at its own tag and not at
    // "</plugin>".
    EXPECT_EQ(xml_attr(*entry, "since-build"), std::nullopt);
    // "xurl" ends in the wanted name but is another attribute, and the real url is empty, which
    // counts as missing.
    EXPECT_EQ(xml_attr(R"(<p xurl="https://a" url="">)", "url"), std::nullopt);
    EXPECT_EQ(xml_attr(R"(<p url="https://a)", "url"), std::nullopt);
    // The id is right but the tag is not closed, so a feed that was cut off gives no entry.
    EXPECT_EQ(find_plugin_entry(R"(<p id="app.tavrin.plugin")"), std::nullopt);
    EXPECT_EQ(find_plugin_entry(R"(<p id="com.example">)"), std::nullopt);
}

TEST(PluginFeed, EntityDecoding) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"named, decoded once", "a&amp;amp;b", "a&amp;b"},
        {"every name", "&quot;&lt;&gt;&apos;&amp;", "\"<>'&"},
        {"names are case-sensitive", "&lt;&LT;", "<&LT;"},
        {"unknown name", "&nbsp; & ;", "&nbsp; & ;"},
        {"decimal and hexadecimal", "&#233;&#xE9;&#XE9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"highest code point", "&#1114111;&#x10FFFF;", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"eight digits with leading zeros", "&#00000233;&#x000000E9;", "\xC3\xA9\xC3\xA9"},
        {"nine digits", "&#000000233;&#x0000000E9;", "&#000000233;&#x0000000E9;"},
        {"no digits", "&#x;&#;", "&#x;&#;"},
        {"not digits", "&#12a;&#xG1;", "&#12a;&#xG1;"},
        {"invalid code points", "&#0;&#xD800;&#xDFFF;&#x110000;&#1114112;", "&#0;&#xD800;&#xDFFF;&#x110000;&#1114112;"},
        {"unterminated at the end", "a&amp", "a&amp"},
        {"unterminated before another", "&amp &lt;", "&amp <"},
        {"a name too long to be one", "&ampampampamp;", "&ampampampamp;"},
        {"a ';' far away ends nothing", "&" + std::string(64, 'a') + ";&amp;", "&" + std::string(64, 'a') + ";&"},
        {"'&' before an entity", "&&&amp;", "&&&"},
        {"a megabyte of '&', then one entity", std::string(1 << 20, '&') + "&lt;", std::string(1 << 20, '&') + "<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_xml_entities(c.in), c.out);
    }
}

TEST(PluginFeed, ReleaseNeedsHttpsVersionAndSha256) {
    // Upper case on purpose: the accepted row has to come back as 64 lower-case letters, so later
    // code sees one form.
    const std::string sha(64, 'A');
    auto feed = [](const std::string& attrs) { return "<plugins><plugin id=\"app.tavrin.plugin\" " + attrs + "/></plugins>"; };
    struct Case {
        const char* name;
        std::string feed;
        bool ok;
    } cases[] = {
        {"complete, upper-case digest", feed("url=\"https://h/p.zip\" version=\"1\" sha256=\"" + sha + "\""), true},
        {"plain http address", feed("url=\"http://h/p.zip\" version=\"1\" sha256=\"" + sha + "\""), false},
        {"no version", feed("url=\"https://h/p.zip\" sha256=\"" + sha + "\""), false},
        {"short digest", feed("url=\"https://h/p.zip\" version=\"1\" sha256=\"" + sha.substr(1) + "\""), false},
        {"digest not hex", feed("url=\"https://h/p.zip\" version=\"1\" sha256=\"" + std::string(64, 'g') + "\""), false},
        {"no entry", "<plugins/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = read_plugin_release(c.feed);
        ASSERT_EQ(release.has_value(), c.ok);
        if (release) {
            EXPECT_EQ(release->sha256, std::string(64, 'a'));
        }
    }
    // The base address ends in a slash and the result still has just one slash at the join.
    EXPECT_EQ(plugin_feed_url("https://dl.example/"), "https://dl.example/v2/intellij/updatePlugins.xml");
}

TEST(PluginStatus, StatesAndTheirJson) {
    // Without an installed version the feed's version does not matter. Without a feed version the
    // plugin simply counts as installed, so an unreachable feed does not look like an update.
    EXPECT_EQ(plugin_state(std::nullopt, "1.3.0"), PluginInstallState(NotInstalled{}));
    EXPECT_EQ(plugin_state("1.4.0", std::nullopt), PluginInstallState(Installed{"1.4.0"}));
    EXPECT_EQ(plugin_state("1.4.0", "1.4.0"), PluginInstallState(Installed{"1.4.0"}));
    // Only equality counts: a newer installed version still shows the feed's.
    EXPECT_EQ(plugin_state("1.4.0", "1.3.0"), PluginInstallState(UpdateAvailable{"1.4.0", "1.3.0"}));

    // One row for each state, since each gives other keys: an update has "installed" and "latest",
    // an installed plugin has "version", and a missing one has neither. The two leading numbers of
    // each IDE do not appear in the JSON.
    PluginStatus status{{{{2026, 1, "IdeaIC", "2026.1", "/h/.local/share/JetBrains/IdeaIC2026.1"}, UpdateAvailable{"1.4.0", "1.3.0"}},
                         {{2025, 3, "IntelliJIdea", "2025.3", "/p"}, Installed{"1.3.0"}},
                         {{2025, 3, "IdeaIC", "2025.3", "/q"}, NotInstalled{}}},
                        "https://app.example/pomoc/wtyczka-intellij"};
    // Compared as text, so the order of the keys is part of what is checked as well as their names
    // and values.
    EXPECT_EQ(status_json(status).dump(),
              R"({"installs":[{"product":"IdeaIC","ideVersion":"2026.1","path":"/h/.local/share/JetBrains/IdeaIC2026.1",)"
              R"("state":"update_available","installed":"1.4.0","latest":"1.3.0"},)"
              R"({"product":"IntelliJIdea","ideVersion":"2025.3","path":"/p","state":"installed","version":"1.3.0"},)"
              R"({"product":"IdeaIC","ideVersion":"2025.3","path":"/q","state":"not_installed"}],)"
              R"("helpUrl":"https://app.example/pomoc/wtyczka-intellij"})");
    EXPECT_EQ(install_result_json(true, "1.4.0").dump(), R"({"restartRequired":true,"version":"1.4.0"})");
}

}  // namespace
}  // namespace tavrin::plugin
