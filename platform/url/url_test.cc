// Tests of URL parsing and canonicalization.
#include "platform/url/url.h"

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace kest::url {
namespace {

using namespace std::string_view_literals;

// Checks URL parsing mostly through tables: each row gives an input and every part expected from
// it, and one parameterized test compares them all. Valid and invalid rows share that test, the
// invalid ones built by a helper that expects empty parts. The separate tests after it cover what
// a row cannot express: presence of an empty query, copying, reading from a pointer and length,
// and parsing on several threads.
struct Case {
  const char* name;
  // A string_view, so that inputs with an embedded NUL, written with the sv suffix, keep their
  // full length.
  std::string_view input;
  bool valid;
  const char* spec;
  const char* scheme;
  const char* host;
  const char* port;  // port() text
  int effective_port;
  const char* path;
  const char* query;
  const char* ref;
};

class UrlParseTest : public ::testing::TestWithParam<Case> {};

// Invalid rows pass the last check as well: their spec is empty, and empty text parses to an
// invalid URL whose spec is empty again.
TEST_P(UrlParseTest, Parts) {
  const Case& c = GetParam();
  Url url(c.input);
  EXPECT_EQ(url.is_valid(), c.valid);
  EXPECT_EQ(url.spec(), c.spec);
  EXPECT_EQ(url.scheme(), c.scheme);
  EXPECT_EQ(url.host(), c.host);
  EXPECT_EQ(url.port(), c.port);
  EXPECT_EQ(url.EffectiveIntPort(), c.effective_port);
  EXPECT_EQ(url.path(), c.path);
  EXPECT_EQ(url.query(), c.query);
  EXPECT_EQ(url.ref(), c.ref);
  // The canonical text is a fixed point.
  EXPECT_EQ(Url(url.spec()).spec(), url.spec());
}

// Some rows take more than one step. EscapedNumericHost unescapes to 382, which is 1 * 256 + 126,
// so a second reading settles on 0.0.1.126. PortLeadingZerosDefault reads 0080 as the number 80,
// the http default, and drops it. NulInPathEscaped needs its NUL turned into %00 before libcurl
// sees the text, as a C string would end there.
constexpr Case kValidCases[] = {
    {"Http", "http://example.com/a", true, "http://example.com/a", "http",
     "example.com", "", 80, "/a", "", ""},
    {"Https", "https://example.com/", true, "https://example.com/", "https",
     "example.com", "", 443, "/", "", ""},
    {"DefaultPortDropped", "http://example.com:80/x", true,
     "http://example.com/x", "http", "example.com", "", 80, "/x", "", ""},
    {"HttpsDefaultPortDropped", "https://example.com:443", true,
     "https://example.com/", "https", "example.com", "", 443, "/", "", ""},
    {"PortLeadingZerosDefault", "http://h:0080/", true, "http://h/", "http",
     "h", "", 80, "/", "", ""},
    {"NonDefaultPortKept", "http://example.com:8080", true,
     "http://example.com:8080/", "http", "example.com", "8080", 8080, "/", "",
     ""},
    {"OtherSchemesDefaultKept", "https://example.com:80/", true,
     "https://example.com:80/", "https", "example.com", "80", 80, "/", "", ""},
    {"SchemeAndHostLowered", "HTTP://Example.COM/Path", true,
     "http://example.com/Path", "http", "example.com", "", 80, "/Path", "", ""},
    {"IdnHost", "http://bücher.example/", true, "http://xn--bcher-kva.example/",
     "http", "xn--bcher-kva.example", "", 80, "/", "", ""},
    {"IdnHostUpperCase", "http://BÜCHER.Example/", true,
     "http://xn--bcher-kva.example/", "http", "xn--bcher-kva.example", "", 80,
     "/", "", ""},
    {"PunycodeHostKept", "http://xn--bcher-kva.example/", true,
     "http://xn--bcher-kva.example/", "http", "xn--bcher-kva.example", "", 80,
     "/", "", ""},
    {"NonTransitionalSharpS", "http://faß.de/", true, "http://xn--fa-hia.de/",
     "http", "xn--fa-hia.de", "", 80, "/", "", ""},
    {"HyphensAllowed", "http://a--b.example/", true, "http://a--b.example/",
     "http", "a--b.example", "", 80, "/", "", ""},
    {"QueryAndFragment", "https://h/p?q=1#frag", true, "https://h/p?q=1#frag",
     "https", "h", "", 443, "/p", "q=1", "frag"},
    {"QueryHoldsQuestionMark", "http://h/a?b?c#d#e", true, "http://h/a?b?c#d#e",
     "http", "h", "", 80, "/a", "b?c", "d#e"},
    {"EmptyPathBecomesSlash", "http://h:8080?x", true, "http://h:8080/?x",
     "http", "h", "8080", 8080, "/", "x", ""},
    {"EscapesUpperCased", "http://h/%2f%e4?a=%3d#%7e", true,
     "http://h/%2F%E4?a=%3D#%7E", "http", "h", "", 80, "/%2F%E4", "a=%3D",
     "%7E"},
    {"SpacesEscaped", "http://h/a b?c d#e f", true,
     "http://h/a%20b?c%20d#e%20f", "http", "h", "", 80, "/a%20b", "c%20d",
     "e%20f"},
    {"NonAsciiAndControlsEscaped", "http://h/ü\t\x7f?\x01"sv, true,
     "http://h/%C3%BC%09%7F?%01", "http", "h", "", 80, "/%C3%BC%09%7F", "%01",
     ""},
    {"NulInPathEscaped", "http://h/a\0b"sv, true, "http://h/a%00b", "http", "h",
     "", 80, "/a%00b", "", ""},
    {"QuotesAndBracketsEscaped", "http://h/\"<>`{}?\"<>", true,
     "http://h/%22%3C%3E%60%7B%7D?%22%3C%3E", "http", "h", "", 80,
     "/%22%3C%3E%60%7B%7D", "%22%3C%3E", ""},
    {"DotSegmentsRemoved", "http://h/a/./b/../c", true, "http://h/a/c", "http",
     "h", "", 80, "/a/c", "", ""},
    {"Ipv6", "http://[::1]:8080/x", true, "http://[::1]:8080/x", "http",
     "[::1]", "8080", 8080, "/x", "", ""},
    {"Ipv6Normalized", "https://[0:0::1]/", true, "https://[::1]/", "https",
     "[::1]", "", 443, "/", "", ""},
    {"Ipv6LowerCase", "http://[::FFFF:1.2.3.4]/", true,
     "http://[::ffff:1.2.3.4]/", "http", "[::ffff:1.2.3.4]", "", 80, "/", "",
     ""},
    {"UserInfo", "http://u:p@h/", true, "http://u:p@h/", "http", "h", "", 80,
     "/", "", ""},
    {"EmptyQuery", "http://h/?", true, "http://h/?", "http", "h", "", 80, "/",
     "", ""},
    {"OtherScheme", "Foo://H/x", true, "foo://h/x", "foo", "h", "",
     PORT_UNSPECIFIED, "/x", "", ""},
    {"OtherSchemeWithPort", "ws://h:80/", true, "ws://h:80/", "ws", "h", "80",
     80, "/", "", ""},
    {"EscapedNumericHost", "http://%33%38%32/x", true, "http://0.0.1.126/x",
     "http", "0.0.1.126", "", 80, "/x", "", ""},
    // A file URL without "//" is all path, escaped as any path; after the
    // authority the path begins with "/", or its first segment would read
    // back as the host.
    {"FileWithoutAuthority", "file:p}//h/a", true, "file:///p%7D//h/a",
     "file", "", "", PORT_UNSPECIFIED, "/p%7D//h/a", "", ""},
};
// The row's `name` becomes the test's suffix, so names must be unique within the table and hold
// only characters GoogleTest accepts, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Valid, UrlParseTest, ::testing::ValuesIn(kValidCases),
                         [](const auto& info) { return info.param.name; });

// Every invalid input gives an empty URL.
constexpr Case Invalid(const char* name, std::string_view input) {
  // The effective port is PORT_UNSPECIFIED even for http inputs, because EffectiveIntPort looks at
  // validity before it considers the scheme's default.
  return {name, input, false, "", "", "", "", PORT_UNSPECIFIED, "", "", ""};
}

// The rows fail at different stages: NoScheme before libcurl is called, HostMapsOntoSlash only
// after IDNA has turned U+FF0F into "/". That row's literal is split in two because a "b" directly
// after \x8f would be read as another hex digit of the escape.
constexpr Case kInvalidCases[] = {
    Invalid("Empty", ""),
    Invalid("NotAUrl", "not a url"),
    Invalid("NoScheme", "//h/x"),
    Invalid("NoHost", "http://"),
    Invalid("PortTooLarge", "http://h:99999/"),
    Invalid("PortNotNumeric", "http://h:8o/"),
    Invalid("SpaceInHost", "http://a b/"),
    Invalid("ControlInHost", "http://a\x01/"),
    Invalid("NulInHost", "http://a\0b/"sv),
    Invalid("EscapedSlashInHost", "http://a%2fb/"),
    Invalid("EscapedPercentInHost", "http://a%25b/"),
    Invalid("HostMapsOntoSlash",
            "http://a\xef\xbc\x8f"
            "b/"),  // U+FF0F
    Invalid("BadPunycode", "http://xn--ls8h-/"),
    Invalid("BidiFailure", "http://a\xd7\x90.example/"),  // Latin then Hebrew
    Invalid("InvalidUtf8Host", "http://a\xff/"),
    Invalid("Ipv6Unclosed", "http://[::1/"),
    // Its rooted form "file:///p:" names a drive letter, which is refused.
    Invalid("FileWithoutAuthorityDriveLetter", "file:p:#"),
    // Dot segments leave no path, and "file://" names no file.
    Invalid("FileWithoutPath", "file:./.?#x"),
    Invalid("Ipv6Zone", "http://[fe80::1%25eth0]/"),
};
// The prefix keeps these instances apart from the Valid ones, so a row name may occur in both
// tables.
INSTANTIATE_TEST_SUITE_P(Invalid, UrlParseTest,
                         ::testing::ValuesIn(kInvalidCases),
                         [](const auto& info) { return info.param.name; });

TEST(UrlTest, QueryAndRefPresence) {
  Url none("http://h/p");
  EXPECT_FALSE(none.has_query());
  EXPECT_FALSE(none.has_ref());
  // The "#" follows the "?" at once, so the query is present but empty. query() returns "" here
  // just as it does without a "?"; has_query() tells the two apart.
  Url both("http://h/p?#r");
  EXPECT_TRUE(both.has_query());
  EXPECT_TRUE(both.has_ref());
  EXPECT_EQ(both.query(), "");
}

TEST(UrlTest, DefaultIsInvalidAndCopiesKeepParts) {
  EXPECT_FALSE(Url().is_valid());
  EXPECT_EQ(Url().EffectiveIntPort(), PORT_UNSPECIFIED);

  // Uses an international host and a port other than 443, so the copy must carry the punycode host
  // and the explicit port as well as the plain parts.
  Url original("https://bücher.example:8443/p?q#f");
  Url copy = original;
  EXPECT_TRUE(copy.is_valid());
  EXPECT_EQ(copy.spec(), "https://xn--bcher-kva.example:8443/p?q#f");
  EXPECT_EQ(copy.EffectiveIntPort(), 8443);
  EXPECT_EQ(copy.spec(), original.spec());
}

TEST(MakeUrlTest, ReadsExactlyLengthBytes) {
  const char text[] = "http://h/abc";
  std::unique_ptr<Url> url = MakeUrl(text, 10);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->spec(), "http://h/a");

  // Null text wins over the length of 5: MakeUrl tests for null before it forms a view, and still
  // returns an object, an invalid one.
  std::unique_ptr<Url> empty = MakeUrl(nullptr, 5);
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->is_valid());
}

// Parsing from many threads at once, the first IDNA use included, gives the
// same result everywhere (the thread-sanitizer build checks the sharing).
TEST(UrlTest, ConcurrentParsing) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes only its own element and the vector never
  // reallocates under them; no lock is needed.
  std::vector<std::string> hosts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&hosts, i] {
      for (int n = 0; n < 50; ++n)
        hosts[i] = Url("http://münchen.example/").host();
    });
  }
  // The strings may be read only after the joins, which end the writes and make them visible here.
  // A thread destroyed without being joined would also terminate the program.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& host : hosts)
    EXPECT_EQ(host, "xn--mnchen-3ya.example");
}

}  // namespace
}  // namespace kest::url
