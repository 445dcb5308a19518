// The Parameter Store client against a fake of the service, the container
// agent and the instance metadata service, each a small HTTP server on
// 127.0.0.1 that the test starts. Nothing here leaves the loopback interface:
// every setup points the metadata addresses at loopback or disables them.

#include "config/ssm.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

extern char** environ;

namespace tw::config {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Secrets every test hands to the client; none may ever show in a message.
constexpr const char* kAccessKey = "AKIDEXAMPLE";
constexpr const char* kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kSessionToken = "FwoGZXIvYXdzEXAMPLESESSIONTOKEN";
constexpr const char* kDecrypted = "s3cr3t-decrypted-value";

void ExpectNoSecret(const std::string& message) {
  for (const char* secret : {kSecretKey, kSessionToken, kDecrypted})
    EXPECT_THAT(message, Not(HasSubstr(secret))) << "a secret leaked into: " << message;
}

// ---- A loopback HTTP server ------------------------------------------------

struct Request {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;
  bool hang = false;  // accept the request and never answer
};

Response Reply(int status, std::string body = {}, std::vector<std::string> headers = {}) {
  return Response{status, std::move(body), std::move(headers), false};
}

Response Hang() { return Response{0, {}, {}, true}; }

class LoopbackServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Bounded on every side: a fixed number of connections, and every wait
  // wakes up to look at the stop flag.
  void Serve() {
    for (int served = 0; served < 64 && !stop_;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      ++served;
      Request request;
      if (ReadRequest(conn, request)) {
        {
          std::lock_guard lock(mu_);
          requests_.push_back(request);
        }
        const Response response = handler_(request);
        if (response.hang) {
          while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
          WriteResponse(conn, response);
        }
      }
      close(conn);
    }
  }

  bool ReadRequest(int conn, Request& request) {
    std::string data;
    std::size_t headerEnd = std::string::npos, bodyLength = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + bodyLength) break;
      pollfd p{conn, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, n);
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        std::istringstream head(data.substr(0, headerEnd));
        std::string line, version;
        std::getline(head, line);
        std::istringstream(line) >> request.method >> request.target >> version;
        while (std::getline(head, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          request.headers[name] = value;
        }
        bodyLength = std::stoul(request.header("content-length").empty() ? "0" : request.header("content-length"));
      }
    }
    if (headerEnd == std::string::npos || data.size() < headerEnd + 4 + bodyLength) return false;
    request.body = data.substr(headerEnd + 4, bodyLength);
    return true;
  }

  static void WriteResponse(int conn, const Response& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " X\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(response.body.size()) + "\r\n";
    for (const auto& h : response.headers) out += h + "\r\n";
    out += "\r\n" + response.body;
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = write(conn, out.data() + sent, out.size() - sent);
      if (n <= 0) return;
      sent += n;
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A loopback port with nobody listening: connections are refused at once.
std::string ClosedPortUrl() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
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

}  // namespace
}  // namespace tw::config
