// The Parameter Store client against a fake of the service, the container
// agent and the instance metadata service, each a small HTTP server on
// 127.0.0.1 that the test starts. Nothing here leaves the loopback interface:
// every setup points the metadata addresses at loopback or disables them.

#include "config/ssm.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "loopback_http.h"

extern char** environ;

namespace tw::config {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using loopback::ClosedPortUrl;
using loopback::Hang;
using loopback::LoopbackServer;
using loopback::Reply;
using loopback::Request;
using loopback::Response;

// Secrets every test hands to the client; none may ever show in a message.
constexpr const char* kAccessKey = "AKIDEXAMPLE";
constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kSessionToken = "FwoGZXIvYXdzEXAMPLESESSIONTOKEN";
constexpr const char* kDecrypted = "s3cr3t-decrypted-value";

void ExpectNoSecret(const std::string& message) {
  for (const char* secret : {kSecretKey, kSessionToken, kDecrypted})
    EXPECT_THAT(message, Not(HasSubstr(secret))) << "a secret leaked into: " << message;
}

// ---- An independent SigV4 check ----------------------------------------------

// The test folder links only the library; libcurl has already loaded
// libcrypto, so its digest functions are taken from there.
struct Crypto {
  decltype(&::SHA256) sha256 = nullptr;
  decltype(&::HMAC) hmac = nullptr;
  decltype(&::EVP_sha256) evpSha256 = nullptr;

  static const Crypto& Get() {
    static const Crypto crypto = [] {
      Crypto c;
      void* lib = dlopen("libcrypto.so.3", RTLD_NOW);
      if (!lib) throw std::runtime_error("cannot load libcrypto");
      c.sha256 = reinterpret_cast<decltype(&::SHA256)>(dlsym(lib, "SHA256"));
      c.hmac = reinterpret_cast<decltype(&::HMAC)>(dlsym(lib, "HMAC"));
      c.evpSha256 = reinterpret_cast<decltype(&::EVP_sha256)>(dlsym(lib, "EVP_sha256"));
      if (!c.sha256 || !c.hmac || !c.evpSha256) throw std::runtime_error("libcrypto lacks SHA256 or HMAC");
      return c;
    }();
    return crypto;
  }
};

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char md[32];
  Crypto::Get().sha256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return Hex(std::string(reinterpret_cast<char*>(md), 32));
}

std::string Hmac(const std::string& key, const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  const Crypto& c = Crypto::Get();
  c.hmac(c.evpSha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::istringstream in(s);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

struct Signature {
  std::string credential;  // key id / date / region / service / aws4_request
  std::vector<std::string> signedHeaders;
  std::vector<std::string> unsent;  // signed but absent: the service would reject the request
  std::string given, expected;
};

// Recomputes the signature of a received request from its own bytes and the
// secret key, following the published SigV4 algorithm.
Signature CheckSigV4(const Request& r, const std::string& secret) {
  Signature sig;
  std::string auth = r.header("authorization");
  const std::string kAlgorithm = "AWS4-HMAC-SHA256 ";
  if (!auth.starts_with(kAlgorithm)) return sig;
  for (std::string field : Split(auth.substr(kAlgorithm.size()), ',')) {
    field.erase(0, field.find_first_not_of(' '));
    const auto eq = field.find('=');
    const std::string name = field.substr(0, eq), value = field.substr(eq + 1);
    if (name == "Credential") sig.credential = value;
    if (name == "SignedHeaders") sig.signedHeaders = Split(value, ';');
    if (name == "Signature") sig.given = value;
  }
  std::string canonicalHeaders, signedList;
  for (const auto& h : sig.signedHeaders) {
    if (!r.headers.count(h)) sig.unsent.push_back(h);
    canonicalHeaders += h + ":" + r.header(h) + "\n";
    signedList += (signedList.empty() ? "" : ";") + h;
  }
  const std::string canonicalRequest =
      r.method + "\n" + r.target + "\n\n" + canonicalHeaders + "\n" + signedList + "\n" + Sha256Hex(r.body);
  const std::vector<std::string> scope = Split(sig.credential, '/');
  if (scope.size() != 5) return sig;
  const std::string scopeText = scope[1] + "/" + scope[2] + "/" + scope[3] + "/" + scope[4];
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + r.header("x-amz-date") + "\n" + scopeText + "\n" + Sha256Hex(canonicalRequest);
  std::string key = Hmac("AWS4" + secret, scope[1]);
  for (const std::string& part : {scope[2], scope[3], scope[4]}) key = Hmac(key, part);
  sig.expected = Hex(Hmac(key, toSign));
  return sig;
}

// ---- Setups ------------------------------------------------------------------

class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/ssm_test_XXXXXX";
    path_ = mkdtemp(pattern);
    std::filesystem::create_directories(path_ + "/.aws");
  }
  ~TempHome() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::string& text) const {
    std::ofstream(path_ + "/" + relative) << text;
  }

 private:
  std::string path_;
};

// Environment keys, metadata switched off, every other address at a closed
// loopback port.
AwsSetup BaseSetup(const std::string& home, const std::string& endpoint) {
  AwsSetup setup;
  setup.home = home;
  setup.env = {{"AWS_ACCESS_KEY_ID", kAccessKey},
               {"AWS_SECRET_ACCESS_KEY", kSecretKey},
               {"AWS_REGION", "eu-west-1"},
               {"AWS_EC2_METADATA_DISABLED", "true"},
               {"AWS_ENDPOINT_URL_SSM", endpoint}};
  setup.containerHost = setup.instanceMetadataHost = setup.instanceMetadataHostIPv6 = ClosedPortUrl();
  setup.metadataTimeoutMs = 500;
  setup.connectTimeoutMs = 1000;
  setup.requestTimeoutMs = 2000;
  return setup;
}

std::unique_ptr<ParameterStoreClient> MustClient(const AwsSetup& setup) {
  std::string why;
  auto client = NewParameterStoreClient(setup, &why);
  EXPECT_TRUE(client) << why;
  return client;
}

// ---- GetParametersByPath -------------------------------------------------------

TEST(ParameterStoreClient, SendsASignedJsonRequestAndReadsThePage) {
  const json page = {{"Parameters",
                      {{{"Name", "/app/prod/mode"}, {"Value", "mysql"}, {"Type", "String"}},
                       {{"Name", "/app/prod/password"}, {"Value", kDecrypted}, {"Type", "SecureString"}},
                       {{"Name", "/app/prod/no-value"}},
                       nullptr}}};
  for (const bool withToken : {false, true}) {
    SCOPED_TRACE(withToken ? "session token" : "long-term keys");
    LoopbackServer server([&](const Request&) { return Reply(200, page.dump()); });
    AwsSetup setup = BaseSetup("", server.url());
    if (withToken) setup.env["AWS_SESSION_TOKEN"] = kSessionToken;
    auto client = MustClient(setup);
    ASSERT_TRUE(client);

    ParametersPage got;
    got.nextToken = "stale";
    ASSERT_EQ(client->GetParametersByPath("/app/prod/", "", got), std::nullopt);
    ASSERT_EQ(got.parameters.size(), 3u);
    EXPECT_EQ(got.parameters[0].name, "/app/prod/mode");
    EXPECT_EQ(got.parameters[0].value, "mysql");
    EXPECT_EQ(got.parameters[0].type, "String");
    EXPECT_EQ(got.parameters[1].value, kDecrypted);
    EXPECT_EQ(got.parameters[1].type, "SecureString");
    EXPECT_EQ(got.parameters[2].name, "/app/prod/no-value");
    EXPECT_EQ(got.parameters[2].value, "");
    EXPECT_EQ(got.nextToken, "");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/");
    EXPECT_EQ(r.header("content-type"), "application/x-amz-json-1.1");
    EXPECT_EQ(r.header("x-amz-target"), "AmazonSSM.GetParametersByPath");
    EXPECT_EQ(json::parse(r.body), (json{{"Path", "/app/prod/"}, {"WithDecryption", true}}));
    EXPECT_EQ(r.header("x-amz-security-token"), withToken ? kSessionToken : "");

    const Signature sig = CheckSigV4(r, kSecretKey);
    const std::string date = r.header("x-amz-date").substr(0, 8);
    ASSERT_EQ(date.size(), 8u);
    EXPECT_EQ(sig.credential, std::string(kAccessKey) + "/" + date + "/eu-west-1/ssm/aws4_request");
    std::vector<std::string> mustSign = {"host", "x-amz-date", "x-amz-target"};
    if (withToken) mustSign.push_back("x-amz-security-token");
    for (const auto& h : mustSign) EXPECT_THAT(sig.signedHeaders, ::testing::Contains(h));
    EXPECT_THAT(sig.unsent, ::testing::IsEmpty());
    EXPECT_TRUE(std::is_sorted(sig.signedHeaders.begin(), sig.signedHeaders.end()));
    EXPECT_FALSE(sig.given.empty());
    EXPECT_EQ(sig.given, sig.expected);
  }
}

TEST(ParameterStoreClient, FollowsTokensAcrossPages) {
  // Each token names the page it opens; the fake answers by the token it got.
  const std::map<std::string, std::pair<std::string, std::string>> pages = {
      {"", {"/p/a", "token-2"}}, {"token-2", {"/p/b", "token-3"}}, {"token-3", {"/p/c", ""}}};
  LoopbackServer server([&](const Request& r) {
    const json body = json::parse(r.body);
    const auto& [name, next] = pages.at(body.value("NextToken", ""));
    json page = {{"Parameters", {{{"Name", name}, {"Value", "v"}, {"Type", "String"}}}}};
    if (!next.empty()) page["NextToken"] = next;
    return Reply(200, page.dump());
  });
  auto client = MustClient(BaseSetup("", server.url()));
  ASSERT_TRUE(client);

  std::vector<std::string> names;
  std::string token;
  for (int i = 0; i < 5; ++i) {
    ParametersPage page;
    ASSERT_EQ(client->GetParametersByPath("/p/", token, page), std::nullopt);
    for (const auto& p : page.parameters) names.push_back(p.name);
    token = page.nextToken;
    if (token.empty()) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/p/a", "/p/b", "/p/c"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(json::parse(requests[0].body), (json{{"Path", "/p/"}, {"WithDecryption", true}}));
  EXPECT_EQ(json::parse(requests[1].body), (json{{"Path", "/p/"}, {"WithDecryption", true}, {"NextToken", "token-2"}}));
  EXPECT_EQ(json::parse(requests[2].body), (json{{"Path", "/p/"}, {"WithDecryption", true}, {"NextToken", "token-3"}}));
}

TEST(ParameterStoreClient, NamesEveryFailureWithoutSecrets) {
  struct Case {
    std::string name;
    Response response;
    std::vector<std::string> wanted;
    std::vector<std::string> unwanted;
  };
  const std::string leakyBody = std::string("{\"Parameters\":[{\"Name\":\"/a/b\",\"Value\":\"") + kDecrypted + "\"";
  const Case cases[] = {
      // The service's own code and message, without its namespace.
      {"access denied",
       Reply(400,
             R"({"__type":"com.amazonaws.ssm#AccessDeniedException","message":"User: arn:aws:iam::1:user/x is not authorized"})"),
       {"HTTP 400", "AccessDeniedException: User: arn:aws:iam::1:user/x is not authorized", "/app/"},
       {"com.amazonaws"}},
      {"capitalised Message", Reply(400, R"({"__type":"ThrottlingException","Message":"Rate exceeded"})"),
       {"HTTP 400 ThrottlingException: Rate exceeded"}, {}},
      {"code only in the header",
       Reply(500, "", {"x-amzn-ErrorType: InternalServerError:http://internal.amazon.com/coral/"}),
       {"HTTP 500 InternalServerError"}, {"coral"}},
      {"not JSON", Reply(502, "<html>Bad Gateway</html>"), {"HTTP 502"}, {"html"}},
      {"multi-line message", Reply(400, R"({"__type":"ValidationException","message":"line one\nline two"})"),
       {"ValidationException: line one line two"}, {"\n"}},
      // A broken success must not echo its body: it holds decrypted values.
      {"truncated success", Reply(200, leakyBody), {"not a JSON object"}, {}},
      {"Parameters not a list", Reply(200, R"({"Parameters":"x"})"), {"Parameters is not a list"}, {}},
      // The whole answer counts: nothing may follow the object, a NUL included.
      {"NUL after the object", Reply(200, std::string("{\"Parameters\":[]}\0{{{ not json", 30)), {"not a JSON object"}, {}},
      {"garbage after the object", Reply(200, R"({"Parameters":[]} x)"), {"not a JSON object"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const Request&) { return c.response; });
    AwsSetup setup = BaseSetup("", server.url());
    setup.env["AWS_SESSION_TOKEN"] = kSessionToken;
    auto client = MustClient(setup);
    ASSERT_TRUE(client);
    ParametersPage page;
    const auto err = client->GetParametersByPath("/app/", "", page);
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("GetParametersByPath"));
    for (const auto& w : c.wanted) EXPECT_THAT(*err, HasSubstr(w));
    for (const auto& u : c.unwanted) EXPECT_THAT(*err, Not(HasSubstr(u)));
    ExpectNoSecret(*err);
  }
}

TEST(ParameterStoreClient, UnreachableEndpointFailsInBoundedTime) {
  LoopbackServer silent([](const Request&) { return Hang(); });
  struct Case {
    std::string name, endpoint, wanted;
  };
  const Case cases[] = {
      {"server never answers", silent.url(), "timed out"},
      {"nobody listens", ClosedPortUrl(), "onnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AwsSetup setup = BaseSetup("", c.endpoint);
    setup.env["AWS_SESSION_TOKEN"] = kSessionToken;
    setup.requestTimeoutMs = 700;
    auto client = MustClient(setup);
    ASSERT_TRUE(client);
    ParametersPage page;
    const auto start = std::chrono::steady_clock::now();
    const auto err = client->GetParametersByPath("/app/", "", page);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr(c.wanted));
    ExpectNoSecret(*err);
  }
}

// ---- Credential, region and endpoint resolution ----------------------------------

TEST(ResolveAwsSettings, FollowsTheStandardOrder) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;  // added to an environment without keys or region
    std::string credentials, config;          // the files under ~/.aws
    std::string keyId, token, region, endpoint, source;
    std::string error = {};  // when resolution must fail
  };
  const std::string creds = "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n"
                            "# a comment\n[dev]\naws_access_key_id=DEVKEY\naws_secret_access_key=devsecret\n"
                            "aws_session_token = devtoken\n";
  const std::string config = "[default]\nregion = us-east-2\n[profile dev]\nregion = ap-south-1\ns3 =\n  region = x\n"
                             "[profile cfgonly]\nregion = sa-east-1\naws_access_key_id = CFGKEY\n"
                             "aws_secret_access_key = cfgsecret\n[profile assume]\nrole_arn = arn:aws:iam::1:role/r\n"
                             "source_profile = default\n";
  const std::map<std::string, std::string> envKeys = {{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                                                      {"AWS_SECRET_ACCESS_KEY", "envsecret"}};
  auto with = [](std::map<std::string, std::string> base, std::map<std::string, std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
  };
  const Case cases[] = {
      // Credentials: environment, then the profile's files.
      {"environment beats files", envKeys, creds, config, "ENVKEY", "", "us-east-2",
       "https://ssm.us-east-2.amazonaws.com", "environment"},
      {"environment token", with(envKeys, {{"AWS_SESSION_TOKEN", "envtoken"}}), creds, config, "ENVKEY", "envtoken",
       "us-east-2", "https://ssm.us-east-2.amazonaws.com", "environment"},
      {"half the environment keys", {{"AWS_ACCESS_KEY_ID", "ENVKEY"}}, creds, config, "FILEKEY", "", "us-east-2",
       "https://ssm.us-east-2.amazonaws.com", "shared files"},
      {"named profile", {{"AWS_PROFILE", "dev"}}, creds, config, "DEVKEY", "devtoken", "ap-south-1",
       "https://ssm.ap-south-1.amazonaws.com", "shared files"},
      {"keys in the config file", {{"AWS_PROFILE", "cfgonly"}}, creds, config, "CFGKEY", "", "sa-east-1",
       "https://ssm.sa-east-1.amazonaws.com", "shared files"},
      {"credentials file beats config file", {{"AWS_PROFILE", "cfgonly"}},
       creds + "[cfgonly]\naws_access_key_id = CREDKEY\naws_secret_access_key = s\n", config, "CREDKEY", "",
       "sa-east-1", "https://ssm.sa-east-1.amazonaws.com", "shared files"},
      {"files beat container", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/x"}}, creds, config, "FILEKEY", "",
       "us-east-2", "https://ssm.us-east-2.amazonaws.com", "shared files"},
      // Region: AWS_REGION, AWS_DEFAULT_REGION, then the profile.
      {"AWS_REGION first", with(envKeys, {{"AWS_REGION", "eu-north-1"}, {"AWS_DEFAULT_REGION", "eu-central-1"}}),
       creds, config, "ENVKEY", "", "eu-north-1", "https://ssm.eu-north-1.amazonaws.com", "environment"},
      {"AWS_DEFAULT_REGION next", with(envKeys, {{"AWS_DEFAULT_REGION", "eu-central-1"}}), creds, config, "ENVKEY",
       "", "eu-central-1", "https://ssm.eu-central-1.amazonaws.com", "environment"},
      {"China partition", with(envKeys, {{"AWS_REGION", "cn-north-1"}}), "", "", "ENVKEY", "", "cn-north-1",
       "https://ssm.cn-north-1.amazonaws.com.cn", "environment"},
      // Endpoint overrides.
      {"service endpoint", with(envKeys, {{"AWS_ENDPOINT_URL_SSM", "http://127.0.0.1:9/"},
                                          {"AWS_ENDPOINT_URL", "http://127.0.0.1:8"}}),
       creds, config, "ENVKEY", "", "us-east-2", "http://127.0.0.1:9", "environment"},
      {"global endpoint", with(envKeys, {{"AWS_ENDPOINT_URL", "https://localhost:8443"}}), creds, config, "ENVKEY",
       "", "us-east-2", "https://localhost:8443", "environment"},
      // Failures that must not fall through to another identity.
      {"no region", envKeys, creds, "", "", "", "", "", "", "no AWS region"},
      {"bad region", with(envKeys, {{"AWS_REGION", "eu-west-1.evil.example/"}}), "", "", "", "", "", "", "",
       "invalid AWS region"},
      {"missing profile", {{"AWS_PROFILE", "nope"}}, creds, config, "", "", "", "", "", "AWS profile \"nope\""},
      {"unsupported profile", {{"AWS_PROFILE", "assume"}, {"AWS_REGION", "us-east-1"}}, creds, config, "", "", "",
       "", "", "role_arn"},
      {"nothing at all", {{"AWS_REGION", "us-east-1"}}, "", "", "", "", "", "", "", "no AWS credentials"},
      {"token with a line break", with(envKeys, {{"AWS_SESSION_TOKEN", "t\r\nX-Injected: 1"}}), creds, config, "",
       "", "", "", "", "hold a line break"},
      {"bad endpoint", with(envKeys, {{"AWS_ENDPOINT_URL", "ftp://x"}}), creds, config, "", "", "", "", "",
       "invalid AWS endpoint URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    if (!c.credentials.empty()) home.Write(".aws/credentials", c.credentials);
    if (!c.config.empty()) home.Write(".aws/config", c.config);
    AwsSetup setup = BaseSetup(home.path(), "");
    setup.env = with(c.env, {{"AWS_EC2_METADATA_DISABLED", "true"}});
    AwsSettings got;
    const auto err = ResolveAwsSettings(setup, got);
    if (!c.error.empty()) {
      ASSERT_TRUE(err);
      EXPECT_THAT(*err, HasSubstr(c.error));
      for (const char* secret : {"envsecret", "filesecret", "devsecret", "devtoken", "cfgsecret"})
        EXPECT_THAT(*err, Not(HasSubstr(secret)));
      continue;
    }
    ASSERT_EQ(err, std::nullopt) << *err;
    EXPECT_EQ(got.accessKeyId, c.keyId);
    EXPECT_FALSE(got.secretAccessKey.empty());
    EXPECT_EQ(got.sessionToken, c.token);
    EXPECT_EQ(got.region, c.region);
    EXPECT_EQ(got.endpoint, c.endpoint);
    EXPECT_EQ(got.credentialSource, c.source);
  }
}

TEST(ResolveAwsSettings, FileLocationsComeFromTheEnvironment) {
  TempHome home, elsewhere;
  home.Write(".aws/credentials", "[default]\naws_access_key_id = HOMEKEY\naws_secret_access_key = s\n");
  home.Write(".aws/config", "[default]\nregion = us-east-1\n");
  elsewhere.Write("creds", "[default]\naws_access_key_id = OTHERKEY\naws_secret_access_key = s\n");
  elsewhere.Write("conf", "[profile default]\nregion = us-west-2\n");
  AwsSetup setup = BaseSetup(home.path(), "");
  setup.env = {{"AWS_SHARED_CREDENTIALS_FILE", elsewhere.path() + "/creds"},
               {"AWS_CONFIG_FILE", elsewhere.path() + "/conf"},
               {"AWS_EC2_METADATA_DISABLED", "true"}};
  AwsSettings got;
  ASSERT_EQ(ResolveAwsSettings(setup, got), std::nullopt);
  EXPECT_EQ(got.accessKeyId, "OTHERKEY");
  EXPECT_EQ(got.region, "us-west-2");
}

TEST(ResolveAwsSettings, ContainerCredentials) {
  const json keys = {{"AccessKeyId", "CONTAINERKEY"},
                     {"SecretAccessKey", kSecretKey},
                     {"Token", kSessionToken},
                     {"Expiration", "2099-01-01T00:00:00Z"}};
  LoopbackServer agent([&](const Request& r) {
    if (r.target != "/v2/credentials/abc" || r.header("authorization") != "Bearer agent-token")
      return Reply(403, R"({"message":"denied"})");
    return Reply(200, keys.dump());
  });
  TempHome home;
  home.Write("token", "Bearer agent-token\n");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const Case cases[] = {
      {"relative URI", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"},
                        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer agent-token"}}, ""},
      {"full URI and token file", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", agent.url() + "/v2/credentials/abc"},
                                   {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", home.path() + "/token"}}, ""},
      {"missing token", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"}}, "HTTP 403"},
      {"token with a line break", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"},
                                   {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "a\r\nX-Injected: 1"}}, "line break"},
      // Plain HTTP to an arbitrary host would hand the token to anyone on the path.
      {"plain HTTP elsewhere", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}}, "must be https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = agent.requests().size();
    AwsSetup setup = BaseSetup(home.path(), "");
    setup.containerHost = agent.url();
    setup.env = c.env;
    setup.env["AWS_REGION"] = "us-east-1";
    setup.env["AWS_EC2_METADATA_DISABLED"] = "true";
    AwsSettings got;
    const auto err = ResolveAwsSettings(setup, got);
    if (!c.error.empty()) {
      ASSERT_TRUE(err);
      EXPECT_THAT(*err, HasSubstr("container credentials"));
      EXPECT_THAT(*err, HasSubstr(c.error));
      EXPECT_THAT(*err, Not(HasSubstr("agent-token")));
      ExpectNoSecret(*err);
      continue;
    }
    ASSERT_EQ(err, std::nullopt) << *err;
    EXPECT_EQ(got.accessKeyId, "CONTAINERKEY");
    EXPECT_EQ(got.secretAccessKey, kSecretKey);
    EXPECT_EQ(got.sessionToken, kSessionToken);
    EXPECT_EQ(got.credentialSource, "container");
    EXPECT_EQ(agent.requests().size(), before + 1);
  }
}

// The one test that reads the process's own environment and home directory,
// as the program does; every AWS_ variable it finds is replaced for the test.
TEST(NewParameterStoreClient, ReadsTheProcessEnvironment) {
  LoopbackServer server([](const Request&) { return Reply(200, R"({"Parameters":[]})"); });
  TempHome home;
  home.Write(".aws/credentials", std::string("[ops]\naws_access_key_id = OPSKEY\naws_secret_access_key = ") +
                                     kSecretKey + "\n");
  home.Write(".aws/config", "[profile ops]\nregion = ca-central-1\n");

  std::map<std::string, std::string> saved;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("AWS_")) saved[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  for (const auto& [name, value] : saved) unsetenv(name.c_str());
  setenv("HOME", home.path().c_str(), 1);
  setenv("AWS_PROFILE", "ops", 1);
  setenv("AWS_ENDPOINT_URL_SSM", server.url().c_str(), 1);
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);

  std::string why;
  auto client = NewParameterStoreClient(&why);
  ParametersPage page;
  const auto err = client ? client->GetParametersByPath("/x/", "", page) : std::optional<std::string>(why);

  for (const char* name : {"AWS_PROFILE", "AWS_ENDPOINT_URL_SSM", "AWS_EC2_METADATA_DISABLED"}) unsetenv(name);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);

  ASSERT_EQ(err, std::nullopt) << *err;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Signature sig = CheckSigV4(requests[0], kSecretKey);
  EXPECT_THAT(sig.credential, ::testing::MatchesRegex("OPSKEY/[0-9]{8}/ca-central-1/ssm/aws4_request"));
  EXPECT_EQ(sig.given, sig.expected);
}

// The instance metadata service, IMDSv2 style: every read needs the session
// token from the PUT. The same server also plays the Parameter Store, so the
// test follows the instance's keys all the way into a signed request.
TEST(ResolveAwsSettings, InstanceMetadataFeedsTheClient) {
  const std::string kImdsToken = "imds-session-token";
  const json keys = {{"Code", "Success"},
                     {"AccessKeyId", "ROLEKEY"},
                     {"SecretAccessKey", kSecretKey},
                     {"Token", kSessionToken}};
  LoopbackServer server([&](const Request& r) {
    if (r.method == "PUT" && r.target == "/latest/api/token")
      return r.header("x-aws-ec2-metadata-token-ttl-seconds").empty() ? Reply(400) : Reply(200, kImdsToken);
    if (r.target.starts_with("/latest/") && r.header("x-aws-ec2-metadata-token") != kImdsToken) return Reply(401);
    if (r.method == "GET" && r.target == "/latest/meta-data/iam/security-credentials/")
      return Reply(200, "app-role\n");
    if (r.method == "GET" && r.target == "/latest/meta-data/iam/security-credentials/app-role")
      return Reply(200, keys.dump());
    if (r.method == "POST" && r.target == "/") return Reply(200, R"({"Parameters":[]})");
    return Reply(404);
  });
  AwsSetup setup = BaseSetup("", server.url());
  setup.env = {{"AWS_REGION", "us-east-1"},
               {"AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url() + "/"},
               {"AWS_ENDPOINT_URL", server.url()}};
  AwsSettings got;
  ASSERT_EQ(ResolveAwsSettings(setup, got), std::nullopt);
  EXPECT_EQ(got.accessKeyId, "ROLEKEY");
  EXPECT_EQ(got.sessionToken, kSessionToken);
  EXPECT_EQ(got.credentialSource, "instance metadata");

  auto client = MustClient(setup);
  ASSERT_TRUE(client);
  ParametersPage page;
  ASSERT_EQ(client->GetParametersByPath("/x/", "", page), std::nullopt);

  const auto requests = server.requests();
  std::vector<std::string> sequence;
  for (const auto& r : requests) sequence.push_back(r.method + " " + r.target);
  const std::vector<std::string> resolve = {"PUT /latest/api/token", "GET /latest/meta-data/iam/security-credentials/",
                                            "GET /latest/meta-data/iam/security-credentials/app-role"};
  std::vector<std::string> expected = resolve;
  expected.insert(expected.end(), resolve.begin(), resolve.end());
  expected.push_back("POST /");
  EXPECT_EQ(sequence, expected);
  const Request& call = requests.back();
  EXPECT_EQ(call.header("x-amz-security-token"), kSessionToken);
  const Signature sig = CheckSigV4(call, kSecretKey);
  EXPECT_THAT(sig.credential, ::testing::StartsWith("ROLEKEY/"));
  EXPECT_EQ(sig.given, sig.expected);
}

TEST(ResolveAwsSettings, InstanceMetadataFailuresAreBoundedAndNamed) {
  LoopbackServer silent([](const Request&) { return Hang(); });
  LoopbackServer refusing([](const Request& r) {
    return r.method == "PUT" ? Reply(200, "t") : Reply(200, "../../etc\n");
  });
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string wanted;
  };
  const Case cases[] = {
      {"disabled", {{"AWS_EC2_METADATA_DISABLED", "TRUE"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", silent.url()}},
       "disabled by AWS_EC2_METADATA_DISABLED"},
      {"never answers", {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", silent.url()}}, "timed out"},
      // The IPv4 address is a closed port here: only the IPv6 one can time out.
      {"IPv6 mode", {{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}}, "timed out"},
      {"role name with a path", {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", refusing.url()}}, "no usable instance role"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t silentBefore = silent.requests().size();
    AwsSetup setup = BaseSetup("", "");
    setup.env = c.env;
    setup.env["AWS_REGION"] = "us-east-1";
    setup.instanceMetadataHostIPv6 = silent.url();
    setup.metadataTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    AwsSettings got;
    const auto err = ResolveAwsSettings(setup, got);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("no AWS credentials"));
    EXPECT_THAT(*err, HasSubstr(c.wanted));
    if (c.name == "disabled") {
      EXPECT_EQ(silent.requests().size(), silentBefore);
    }
  }
  // Two requests, never the third with a path outside the role list.
  EXPECT_EQ(refusing.requests().size(), 2u);
}

// ---- Hostile endpoints and metadata -------------------------------------------

// The sanitizers' shadow memory and their quarantine of freed blocks add to
// the resident size; the bounds below hold exactly in the release build, and
// with this slack still catch the gigabytes a hostile answer once took.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TW_TEST_ASAN)
constexpr std::size_t kSanitizerSlack = std::size_t{64} << 20;
#else
constexpr std::size_t kSanitizerSlack = 0;
#endif

// Peak resident memory of this process since the last ResetPeakRss.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::size_t PeakRssBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

// A record with a few options whose parameter store is the real client,
// made from `setup`; warnings are collected instead of printed.
struct StoreBackedConfig {
  Config cfg;
  std::string text = "default";
  StringChoose mode = NewStringChoose("mssql", {"mysql", "pgsql", "redis"});
  Byte sep{0};
  std::vector<std::string> warnings;

  explicit StoreBackedConfig(const AwsSetup& setup) {
    cfg.Name = "prog";
    cfg.EnvPrefix = "TW_SSM_TEST_NOTHING";
    cfg.Init();
    cfg.Add(&text, "text", "a text");
    cfg.Add(&mode, "mode", "a word");
    cfg.Add(&sep, "sep", "a byte");
    cfg.SetParameterStoreClientFactory([setup](std::string* why) { return NewParameterStoreClient(setup, why); });
    cfg.SetWarningSink([this](const std::string& line) { warnings.push_back(line); });
  }
  Error Parse(std::vector<std::string> args) { return cfg.Parse({std::move(args)}); }
};

json Parameter(const std::string& name, const std::string& value, const std::string& type = "String") {
  return {{"Name", name}, {"Value", value}, {"Type", type}};
}

// The same injected text in the key id or the token, from each source of
// credentials: every one is refused before a request is signed with it.
TEST(ResolveAwsSettings, ControlBytesInCredentialsAreRefusedFromEverySource) {
  const std::string kInjected = "X\r\nX-Injected: 1";
  LoopbackServer store([](const Request&) { return Reply(200, R"({"Parameters":[]})"); });
  json answer;  // what the container agent and the metadata service hand out
  LoopbackServer metadata([&](const Request& r) {
    if (r.method == "PUT") return Reply(200, "imds-token");
    if (r.target == "/latest/meta-data/iam/security-credentials/") return Reply(200, "role\n");
    return Reply(200, answer.dump());
  });
  struct Case {
    std::string source, field;
  };
  std::vector<Case> cases;
  for (const char* source : {"environment", "shared files", "container", "instance metadata"}) {
    for (const char* field : {"AccessKeyId", "Token"}) cases.push_back({source, field});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + c.field);
    const bool inKey = c.field == "AccessKeyId";
    const std::string keyId = inKey ? kInjected : "AKIDCLEAN";
    const std::string token = inKey ? "clean-token" : kInjected;
    TempHome home;
    AwsSetup setup = BaseSetup(home.path(), store.url());
    setup.env = {{"AWS_REGION", "us-east-1"}, {"AWS_ENDPOINT_URL_SSM", store.url()}};
    setup.containerHost = metadata.url();
    answer = {{"AccessKeyId", keyId}, {"SecretAccessKey", kSecretKey}, {"Token", token}};
    if (c.source == "environment") {
      setup.env["AWS_ACCESS_KEY_ID"] = keyId;
      setup.env["AWS_SECRET_ACCESS_KEY"] = kSecretKey;
      setup.env["AWS_SESSION_TOKEN"] = token;
    } else if (c.source == "shared files") {
      // A line break would end the INI line; a bare carriage return does not.
      const std::string bare = "X\rX-Injected: 1";
      home.Write(".aws/credentials", "[default]\naws_access_key_id = " + (inKey ? bare : keyId) +
                                         "\naws_secret_access_key = s\naws_session_token = " +
                                         (inKey ? token : bare) + "\n");
    } else if (c.source == "container") {
      setup.env["AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"] = "/v2/credentials/x";
    } else {
      setup.env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = metadata.url();
    }
    AwsSettings got;
    const auto err = ResolveAwsSettings(setup, got);
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("the AWS credentials from the " + c.source + " hold a line break"));
    ExpectNoSecret(*err);
    std::string why;
    EXPECT_EQ(NewParameterStoreClient(setup, &why), nullptr);
    EXPECT_EQ(why, *err);
  }
  EXPECT_TRUE(store.requests().empty()) << "a request went out with injected credentials";
}

// Decided on the parsed host, never on its spelling, and before any lookup.
TEST(UrlAllowed, PlainHttpOnlyToLoopbackOrTheContainerAgent) {
  struct Case {
    std::string url;
    bool store, agent;  // allowed for the service, for the container agent
  };
  const Case cases[] = {
      // Loopback literals in any spelling the URL parser reads as one.
      {"http://127.0.0.1:8080/", true, true},
      {"http://127.255.255.254/x", true, true},
      {"http://127.1/", true, true},
      {"http://0x7f000001/", true, true},
      {"http://[::1]:8080/", true, true},
      {"http://[0:0:0:0:0:0:0:1]/", true, true},
      {"http://localhost:9/", true, true},
      {"HTTP://LocalHost/", true, true},
      {"http://user:pass@127.0.0.1/", true, true},
      // Names that only look local, and other addresses.
      {"http://127.attacker.invalid/creds", false, false},
      {"http://127.0.0.1.nip.io/", false, false},
      {"http://localhost.attacker.invalid/", false, false},
      {"http://localhost./", false, false},
      {"http://[::ffff:127.0.0.1]/", false, false},
      {"http://128.0.0.1/", false, false},
      {"http://10.0.0.1/", false, false},
      {"http://169.254.169.254/", false, false},
      {"http://[fd00:ec2::254]/", false, false},
      // The container agents' own addresses: for the agent only.
      {"http://169.254.170.2/v2/credentials", false, true},
      {"http://169.254.170.23/v1/credentials", false, true},
      {"http://[fd00:ec2::23]/v1/credentials", false, true},
      {"http://[FD00:EC2:0:0::23]/", false, true},
      // https goes anywhere; nothing else goes at all.
      {"https://ssm.example.invalid/", true, true},
      {"https://127.attacker.invalid/", true, true},
      {"ftp://127.0.0.1/", false, false},
      {"file:///etc/passwd", false, false},
      {"127.0.0.1:8080", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlAllowed(c.url, PlainHttp::kLoopbackOnly), c.store) << c.url;
    EXPECT_EQ(UrlAllowed(c.url, PlainHttp::kLoopbackOrContainerAgent), c.agent) << c.url;
  }
}

TEST(ResolveAwsSettings, PlainHttpElsewhereIsRefusedBeforeAnyRequest) {
  LoopbackServer agent([](const Request& r) {
    if (r.header("authorization") != "agent-token") return Reply(403);
    return Reply(200, json{{"AccessKeyId", "AGENTKEY"}, {"SecretAccessKey", kSecretKey}}.dump());
  });
  LoopbackServer store([](const Request&) { return Reply(200, R"({"Parameters":[]})"); });
  const std::string agentPort = agent.url().substr(agent.url().rfind(':'));
  const std::string storePort = store.url().substr(store.url().rfind(':'));
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string error;  // empty: accepted
  };
  const std::map<std::string, std::string> keys = {{"AWS_ACCESS_KEY_ID", kAccessKey},
                                                   {"AWS_SECRET_ACCESS_KEY", kSecretKey}};
  auto with = [](std::map<std::string, std::string> base, std::map<std::string, std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
  };
  const std::map<std::string, std::string> viaAgent = {{"AWS_CONTAINER_AUTHORIZATION_TOKEN", "agent-token"},
                                                       {"AWS_ENDPOINT_URL_SSM", store.url()}};
  const Case cases[] = {
      // The container agent's full URI.
      {"agent named like loopback", with(viaAgent, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.attacker.invalid/creds"}}),
       "AWS_CONTAINER_CREDENTIALS_FULL_URI must be https"},
      {"agent at a LAN address", with(viaAgent, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}}),
       "AWS_CONTAINER_CREDENTIALS_FULL_URI must be https"},
      {"agent at localhost", with(viaAgent, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://localhost" + agentPort + "/c"}}),
       ""},
      {"agent at 127.1", with(viaAgent, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.1" + agentPort + "/c"}}), ""},
      // The service itself.
      {"store over plain http", with(keys, {{"AWS_ENDPOINT_URL_SSM", "http://ssm.example.invalid"}}),
       "invalid AWS endpoint URL in AWS_ENDPOINT_URL_SSM: \"http://ssm.example.invalid\" is plain http"},
      {"store named like loopback", with(keys, {{"AWS_ENDPOINT_URL", "http://127.attacker.invalid:443/"}}),
       "invalid AWS endpoint URL in AWS_ENDPOINT_URL: \"http://127.attacker.invalid\" is plain http"},
      {"store at the agent's address", with(keys, {{"AWS_ENDPOINT_URL_SSM", "http://169.254.170.2/"}}), "plain http"},
      {"store URL with a password", with(keys, {{"AWS_ENDPOINT_URL_SSM", "http://admin:hunter2@ssm.example.invalid/"}}),
       "plain http"},
      {"store without a scheme", with(keys, {{"AWS_ENDPOINT_URL_SSM", "ssm.example.invalid:hunter2"}}),
       "invalid AWS endpoint URL in AWS_ENDPOINT_URL_SSM: not a URL"},
      {"store at localhost", with(keys, {{"AWS_ENDPOINT_URL_SSM", "http://localhost" + storePort}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t agentBefore = agent.requests().size(), storeBefore = store.requests().size();
    AwsSetup setup = BaseSetup("", "");
    setup.env = with(c.env, {{"AWS_REGION", "us-east-1"}, {"AWS_EC2_METADATA_DISABLED", "true"}});
    std::string why;
    auto client = NewParameterStoreClient(setup, &why);
    if (!c.error.empty()) {
      EXPECT_EQ(client, nullptr);
      EXPECT_THAT(why, HasSubstr(c.error));
      EXPECT_THAT(why, Not(HasSubstr("hunter2")));
      EXPECT_EQ(agent.requests().size(), agentBefore);
      continue;
    }
    ASSERT_TRUE(client) << why;
    ParametersPage page;
    EXPECT_EQ(client->GetParametersByPath("/x/", "", page), std::nullopt);
    EXPECT_EQ(store.requests().size(), storeBefore + 1);
  }
}

// A store whose NextToken never runs out: a cycle, endless new tokens, or
// the same token again (which ends the path quietly, as it always has).
TEST(ParameterStorePaging, EndsWhenTheStoreWouldPageForever) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string& sent)> next;  // the token to answer with
    std::size_t requests;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"cycle A B A", [](const std::string& t) { return t.empty() ? "A" : t == "A" ? "B" : "A"; }, 3,
       "the store repeated an earlier NextToken after 3 pages"},
      {"cycle back to the first", [](const std::string& t) { return t.empty() ? "A" : t == "A" ? "B" : t == "B" ? "C" : "A"; },
       4, "repeated an earlier NextToken"},
      {"endless new tokens", [](const std::string& t) { return "t" + std::to_string(t.empty() ? 1 : std::stoi(t.substr(1)) + 1); },
       1000, "still more pages after 1000"},
      {"the token just sent", [](const std::string& t) { return t.empty() ? "A" : t; }, 2, ""},
      {"a thousand pages exactly", [](const std::string& t) {
         const int n = t.empty() ? 1 : std::stoi(t.substr(1)) + 1;
         return n < 1000 ? "t" + std::to_string(n) : std::string();
       }, 1000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer store(
        [&](const Request& r) {
          const std::string sent = json::parse(r.body).value("NextToken", "");
          json page = {{"Parameters", json::array({Parameter("/app/text", "page " + sent)})}};
          if (std::string next = c.next(sent); !next.empty()) page["NextToken"] = next;
          return Reply(200, page.dump());
        },
        1100);
    StoreBackedConfig p(BaseSetup("", store.url()));
    const auto start = std::chrono::steady_clock::now();
    const Error err = p.Parse({"-parameter-store-prefix", "/app"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(store.requests().size(), c.requests);
    if (c.error.empty()) {
      EXPECT_EQ(err, std::nullopt) << *err;
      EXPECT_EQ(p.text, "page ");  // the first page's value
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr("GetParametersByPath \"/app/\": "));
    EXPECT_THAT(*err, HasSubstr(c.error));
    EXPECT_EQ(p.text, "default");  // nothing is applied from a failed read
    if (c.requests < 10) {
      EXPECT_LT(elapsed, std::chrono::seconds(1));
    }
  }
}

// Answers that once took 1.27 GB for 16 MiB: the readers fail at the first
// level too deep, and drop what they do not need as it passes.
TEST(AnswerReaders, HostileAnswersStayNearTheirOwnSize) {
  constexpr std::size_t kMiB = 1u << 20;
  const auto repeat = [](std::size_t size, std::string_view head, std::string_view unit, std::string_view end) {
    std::string s(head);
    while (s.size() + unit.size() + end.size() <= size) s += unit;
    return s + std::string(end);
  };
  enum Reader { kParameters, kCredentials, kFailure };
  struct Case {
    std::string name;
    std::string body;
    Reader reader;
    std::string error;         // empty: read
    std::size_t growth = 4 * kMiB;  // the most the peak resident memory may grow
  };
  const std::string deep = "the answer nests more than 16 levels deep";
  const Case cases[] = {
      // 16 MiB that can only fail, at once.
      {"brackets", std::string(16 * kMiB, '['), kParameters, "the answer is not a JSON object"},
      {"deep Parameters", repeat(16 * kMiB, "{\"Parameters\":", "[", ""), kParameters, deep},
      {"deep entry", repeat(16 * kMiB, "{\"Parameters\":[{\"Name\":", "[", ""), kParameters, deep},
      {"deep objects", repeat(16 * kMiB, "", "{\"a\":", ""), kCredentials, deep},
      {"deep Token", repeat(16 * kMiB, "{\"Token\":", "[", ""), kCredentials, deep},
      {"deep message", repeat(16 * kMiB, "{\"message\":", "[", ""), kFailure, ""},
      // Wide answers whose values nobody needs are read and dropped.
      {"wide numbers", repeat(4 * kMiB, "{\"Parameters\":[", "0,", "0]}"), kParameters, ""},
      {"wide empty entries", repeat(4 * kMiB, "{\"Parameters\":[", "{},", "{}]}"), kParameters, ""},
      {"wide unknown members", repeat(4 * kMiB, "{", "\"a\":[],", "\"b\":1}"), kCredentials,
       "the answer lacks AccessKeyId or SecretAccessKey"},
      // One long string: the lexer holds it twice while reading it.
      {"long string", repeat(4 * kMiB, "{\"Token\":\"", "a", "\"}"), kCredentials,
       "the answer lacks AccessKeyId or SecretAccessKey", 4 * 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetPeakRss();
    const std::size_t before = PeakRssBytes();
    std::optional<std::string> err;
    ParametersPage page;
    AwsSettings credentials;
    switch (c.reader) {
      case kParameters: err = ReadParametersAnswer(c.body, page); break;
      case kCredentials: err = ReadCredentialsAnswer(c.body, credentials); break;
      case kFailure: EXPECT_EQ(DescribeServiceFailure(400, c.body, "Fallback:x"), "HTTP 400 Fallback"); break;
    }
    EXPECT_LT(PeakRssBytes() - before, c.growth + kSanitizerSlack);
    EXPECT_TRUE(page.parameters.empty());
    if (c.error.empty()) {
      EXPECT_EQ(err, std::nullopt) << *err;
    } else {
      EXPECT_EQ(err, c.error);
    }
  }
}

// The same answers from the loopback fakes, through the whole client.
TEST(AnswerReaders, HostileAnswersThroughTheClientAndTheMetadataServices) {
  constexpr std::size_t kSize = 16u << 20;
  const auto brackets = std::make_shared<const std::string>(kSize, '[');
  const auto deepToken = std::make_shared<const std::string>("{\"Token\":" + std::string(kSize - 9, '['));
  LoopbackServer server([&](const Request& r) {
    if (r.method == "PUT") return Reply(200, "imds-token");
    if (r.target == "/latest/meta-data/iam/security-credentials/") return Reply(200, "role\n");
    if (r.target.starts_with("/latest/") || r.target.starts_with("/v2/")) return loopback::ReplyShared(200, deepToken);
    return loopback::ReplyShared(200, brackets);
  });
  // libcurl and the libraries it brings are loaded before anything is measured.
  std::string unused;
  NewParameterStoreClient(BaseSetup("", ClosedPortUrl()), &unused);
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const Case cases[] = {
      {"store", {{"AWS_ACCESS_KEY_ID", kAccessKey}, {"AWS_SECRET_ACCESS_KEY", kSecretKey}},
       "GetParametersByPath \"/app/\": the answer is not a JSON object"},
      {"container agent", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/x"}},
       "container credentials: the answer nests more than 16 levels deep"},
      {"instance metadata", {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url()}},
       "instance metadata: the answer nests more than 16 levels deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AwsSetup setup = BaseSetup("", server.url());
    setup.env.erase("AWS_ACCESS_KEY_ID");
    setup.env.erase("AWS_SECRET_ACCESS_KEY");
    if (c.name == "instance metadata") setup.env.erase("AWS_EC2_METADATA_DISABLED");
    setup.env.insert(c.env.begin(), c.env.end());
    setup.containerHost = server.url();
    StoreBackedConfig p(setup);
    ResetPeakRss();
    const std::size_t before = PeakRssBytes();
    const Error err = p.Parse({"-parameter-store-prefix", "/app"});
    // The answer itself is held once while it is read; nothing more.
    EXPECT_LT(PeakRssBytes() - before, kSize + (8u << 20) + kSanitizerSlack);
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, HasSubstr(c.error));
  }
}

// The store promises only names directly under the path; anything else is
// ignored, and said so.
TEST(ParameterStore, NamesNotDirectlyUnderThePathAreIgnoredWithAWarning) {
  LoopbackServer store([](const Request&) {
    return Reply(200, json{{"Parameters",
                            {Parameter("/app/mode", "mysql"), Parameter("/other/text", "x"),
                             Parameter("/app/sub/text", "y"), Parameter("/application/text", "z"),
                             Parameter("/app/", "itself"), Parameter("text", "w")}}}
                          .dump());
  });
  StoreBackedConfig p(BaseSetup("", store.url()));
  ASSERT_EQ(p.Parse({"-parameter-store-prefix", "/app"}), std::nullopt);
  EXPECT_EQ(p.mode.String(), "mysql");
  EXPECT_EQ(p.text, "default");
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "ignoring parameter \"/other/text\": not directly under /app/",
                            "ignoring parameter \"/app/sub/text\": not directly under /app/",
                            "ignoring parameter \"/application/text\": not directly under /app/",
                            "ignoring parameter \"/app/\": not directly under /app/",
                            "ignoring parameter \"text\": not directly under /app/",
                        }));
}

// Unknown and rejected parameters are reported one by one; a SecureString
// value never shows, in any message.
TEST(ParameterStore, RejectedParametersAreReportedWithoutSecureValues) {
  LoopbackServer store([](const Request&) {
    return Reply(200, json{{"Parameters",
                            {Parameter("/app/sep", "TOPSECRET-VALUE", "SecureString"),
                             Parameter("/app/mode", "sqlite"), Parameter("/app/mdoe", "mysql"),
                             Parameter("/app/text", "TOPSECRET-TEXT", "SecureString")}}}
                          .dump());
  });
  StoreBackedConfig p(BaseSetup("", store.url()));
  ASSERT_EQ(p.Parse({"-parameter-store-prefix", "/app"}), std::nullopt);
  EXPECT_EQ(p.text, "TOPSECRET-TEXT");
  EXPECT_TRUE(p.cfg.FromSecureString("text"));
  EXPECT_FALSE(p.cfg.FromSecureString("sep"));  // rejected: its value is not the store's
  EXPECT_FALSE(p.cfg.FromSecureString("mode"));
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "ignoring unknown option \"mdoe\" in /app/",
                            "ignoring parameter \"/app/mode\": value not allowed",
                            "ignoring parameter \"/app/sep\": parsing \"<sensitive>\": invalid syntax",
                        }));
  // A stronger source's value is its own, not the store's.
  StoreBackedConfig q(BaseSetup("", store.url()));
  ASSERT_EQ(q.Parse({"-parameter-store-prefix", "/app", "-text", "mine"}), std::nullopt);
  EXPECT_FALSE(q.cfg.FromSecureString("text"));
}

// Parse names the reason a client could not be made, never a secret.
TEST(ParameterStore, ClientFailuresSayWhy) {
  TempHome home;
  const std::string fifo = home.path() + "/credentials.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string reason;  // empty: the client is made
  };
  const Case cases[] = {
      {"no region", {{"AWS_ACCESS_KEY_ID", kAccessKey}, {"AWS_SECRET_ACCESS_KEY", kSecretKey}}, "no AWS region: set AWS_REGION"},
      {"secret with a line break",
       {{"AWS_REGION", "us-east-1"}, {"AWS_ACCESS_KEY_ID", kAccessKey}, {"AWS_SECRET_ACCESS_KEY", std::string(kSecretKey) + "\n"}},
       "the AWS credentials from the environment hold a line break"},
      {"plain http store",
       {{"AWS_REGION", "us-east-1"}, {"AWS_ACCESS_KEY_ID", kAccessKey}, {"AWS_SECRET_ACCESS_KEY", kSecretKey},
        {"AWS_ENDPOINT_URL_SSM", "http://ssm.example.invalid"}},
       "invalid AWS endpoint URL in AWS_ENDPOINT_URL_SSM"},
      // Files that never end are cut at 64 MiB; a FIFO with a writer is read.
      {"endless credentials file", {{"AWS_REGION", "us-east-1"}, {"AWS_SHARED_CREDENTIALS_FILE", "/dev/zero"}},
       "read /dev/zero: file larger than 64 MiB"},
      {"endless config file", {{"AWS_CONFIG_FILE", "/dev/zero"}}, "read /dev/zero: file larger than 64 MiB"},
      {"endless token file",
       {{"AWS_REGION", "us-east-1"}, {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/x"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/dev/zero"}},
       "container credentials: read /dev/zero: file larger than 64 MiB"},
      {"credentials from a FIFO", {{"AWS_REGION", "us-east-1"}, {"AWS_SHARED_CREDENTIALS_FILE", fifo}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AwsSetup setup = BaseSetup(home.path(), "");
    setup.env = c.env;
    setup.env["AWS_EC2_METADATA_DISABLED"] = "true";
    std::thread writer;
    if (c.name == "credentials from a FIFO") {
      writer = std::thread([&] {
        std::ofstream(fifo) << "[default]\naws_access_key_id = FIFOKEY\naws_secret_access_key = s\n";
      });
    }
    StoreBackedConfig p(setup);
    const Error err = p.Parse({"-parameter-store-prefix", "/app", "-text", "kept"});
    if (writer.joinable()) writer.join();
    if (c.reason.empty()) {
      // Made: the request then fails at the closed port of the base setup.
      ASSERT_TRUE(err);
      EXPECT_THAT(*err, HasSubstr("GetParametersByPath"));
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_THAT(*err, ::testing::StartsWith("Failed to create ssm client: "));
    EXPECT_THAT(*err, HasSubstr(c.reason));
    ExpectNoSecret(*err);
  }
}

}  // namespace
}  // namespace tw::config
