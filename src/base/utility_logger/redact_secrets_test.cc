// Tests of secret redaction in utility log lines.
#include "base/utility_logger/redact_secrets.h"

#include <string>

#include "gtest/gtest.h"

namespace tarno::internal {
namespace {

struct Case {
  const char* text;
  const char* redacted;
};

TEST(RedactSecretsTest, Table) {
  const Case kCases[] = {
      {"GET /x?access_token=abc123&rest=1 HTTP/1.1",
       "GET /x?access_token=<Redacted>&rest=1 HTTP/1.1"},
      {"refresh_token=r client_secret=s\tclient_id=i\nresourcekey=k\r",
       "refresh_token=<Redacted> client_secret=<Redacted>\t"
       "client_id=<Redacted>\nresourcekey=<Redacted>\r"},
      {"code_challenge=c&code_verifier=v",
       "code_challenge=<Redacted>&code_verifier=<Redacted>"},
      {"X-Qarn-Velmo-Resource-Keys=a x-qarn-velmo-resource-keys=b",
       "X-Qarn-Velmo-Resource-Keys=<Redacted> "
       "x-qarn-velmo-resource-keys=<Redacted>"},
      {"resource_key: value", "resource_key: <Redacted>"},
      {"RESOURCE_KEY: value", "RESOURCE_KEY: value"},  // keys keep their case
      {"Access_Token=abc", "Access_Token=abc"},
      // Every occurrence, and a value that runs to the end.
      {"access_token=a access_token=b&access_token=c",
       "access_token=<Redacted> "
       "access_token=<Redacted>&access_token=<Redacted>"},
      // Whitespace after the key is skipped; an empty value stays.
      {"access_token=   abc", "access_token=   <Redacted>"},
      {"access_token=&x=1", "access_token=&x=1"},
      {"access_token=", "access_token="},
      // A value that itself looks like a key is one value.
      {"client_id=access_token=x", "client_id=<Redacted>"},
      // Bearer tokens, whatever the case of the scheme word.
      {"Authorization: Bearer tok", "Authorization: Bearer <Redacted>"},
      {"authorization:bearer tok&x", "authorization:bearer <Redacted>&x"},
      {"Authorization: BEARER  tok end",
       "Authorization: BEARER  <Redacted> end"},
      {"Authorization: Bearer", "Authorization: Bearer"},
      {"Authorization: Bearer tok\nAuthorization: bEaReR t2",
       "Authorization: Bearer <Redacted>\nAuthorization: bEaReR <Redacted>"},
      // Any letter case of the header name.
      {"AUTHORIZATION: Bearer tok", "AUTHORIZATION: Bearer <Redacted>"},
      // Other schemes keep their word and lose the credentials.
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic <Redacted>"},
      {"authorization: Token abc def", "authorization: Token <Redacted> def"},
      // A lone token is the credentials.
      {"Authorization: secret", "Authorization: <Redacted>"},
      {"Authorization: secret\nnext line",
       "Authorization: <Redacted>\nnext line"},
      {"Authorization:", "Authorization:"},
      {"Authorization:   ", "Authorization:   "},
      {"no secrets here", "no secrets here"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    std::string text = c.text;
    RedactSecrets(&text);
    EXPECT_EQ(text, c.redacted) << "input: " << c.text;
  }
}

}  // namespace
}  // namespace tarno::internal
