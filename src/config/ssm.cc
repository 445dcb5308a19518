// GetParametersByPath over HTTPS with the service's JSON protocol, signed by
// libcurl's own SigV4 signer, and the credential and region chain that every
// AWS tool follows: environment, shared files, container, instance metadata.
//
// Secret keys, session tokens and decrypted values travel only inside
// requests and settings: no error text is built from them, nor from the body
// of a successful response. TLS verification is libcurl's default and stays
// on; every request has a connect and a total timeout, so an unreachable
// endpoint ends in an error instead of a hang. Credentials are resolved once,
// at creation: the client lives for one start-up, shorter than any expiry.

#include "config/ssm.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>

#include "config/reading.h"

extern char** environ;

namespace tw::config {
namespace {

using nlohmann::json;

// Far above any page of parameters; stops a misbehaving peer from filling memory.
constexpr std::size_t kMaxBody = 16u << 20;

std::string_view trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Header text must not hold a line break (it would smuggle in a header) nor
// any other control byte (a NUL would cut it short).
bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// ---- HTTP through libcurl ----------------------------------------------

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;
  long connectTimeoutMs = 1000;
  long totalTimeoutMs = 1000;
  bool direct = false;  // metadata and loopback addresses never go through a proxy
  std::string sigv4;    // "aws:amz:<region>:<service>" to sign the request
  std::string user;     // access key id, when signing
  std::string password; // secret key, when signing
};

struct HttpReply {
  long status = 0;
  std::string body;
  std::string errorType;  // the x-amzn-ErrorType header, a fallback for __type
  CURL* curl = nullptr;   // during the transfer, for the announced length
};

// libcurl is loaded when the parameter store is first used, not at start:
// it brings some thirty libraries (TLS, Kerberos, LDAP, ...) whose loading
// and set-up would cost every run of the program tens of milliseconds.
struct LibCurl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

// The loaded library, or null with the reason in `why`.
const LibCurl* libCurl(std::string* why = nullptr) {
  static std::string failure;
  static const LibCurl* lib = []() -> const LibCurl* {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      failure = std::string("libcurl is not available: ") + (reason ? reason : "cannot load libcurl.so.4");
      return nullptr;
    }
    static LibCurl l;
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      void* symbol = dlsym(handle, name);
      if (symbol == nullptr) ok = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
    };
    bind(l.global_init, "curl_global_init");
    bind(l.easy_init, "curl_easy_init");
    bind(l.easy_cleanup, "curl_easy_cleanup");
    bind(l.easy_setopt, "curl_easy_setopt");
    bind(l.easy_perform, "curl_easy_perform");
    bind(l.easy_getinfo, "curl_easy_getinfo");
    bind(l.easy_strerror, "curl_easy_strerror");
    bind(l.slist_append, "curl_slist_append");
    bind(l.slist_free_all, "curl_slist_free_all");
    bind(l.url, "curl_url");
    bind(l.url_cleanup, "curl_url_cleanup");
    bind(l.url_set, "curl_url_set");
    bind(l.url_get, "curl_url_get");
    bind(l.free, "curl_free");
    if (!ok) {
      failure = "libcurl is too old: a function of its interface is missing";
      return nullptr;
    }
    l.global_init(CURL_GLOBAL_DEFAULT);
    return &l;
  }();
  if (lib == nullptr && why != nullptr) *why = failure;
  return lib;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string& body = reply->body;
  const std::size_t n = size * count;
  if (body.empty()) {
    // Room for the announced length at once: growing by doubling would
    // briefly hold one and a half times the answer.
    curl_off_t announced = -1;
    libCurl()->easy_getinfo(reply->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(kMaxBody)) return 0;
    if (announced > 0) body.reserve(static_cast<std::size_t>(announced));
  }
  if (body.size() + n > kMaxBody) return 0;  // libcurl ends the transfer with an error
  body.append(data, n);
  return n;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kName = "x-amzn-errortype:";
  if (line.size() > kName.size() &&
      std::equal(kName.begin(), kName.end(), line.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    *static_cast<std::string*>(user) = std::string(trim(line.substr(kName.size())));
  }
  return n;
}

// Performs one request; returns libcurl's description of a transport failure.
std::optional<std::string> perform(const HttpCall& call, HttpReply& reply) {
  std::string unavailable;
  const LibCurl* lib = libCurl(&unavailable);
  if (lib == nullptr) return unavailable;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(lib->easy_init(), lib->easy_cleanup);
  if (!curl) return "cannot start an HTTP request";
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, lib->slist_free_all);
  for (const auto& h : call.headers) {
    curl_slist* grown = lib->slist_append(headers.get(), h.c_str());
    if (!grown) return "cannot start an HTTP request";
    headers.release();
    headers.reset(grown);
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  lib->easy_setopt(c, CURLOPT_URL, call.url.c_str());
  lib->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, call.connectTimeoutMs);
  lib->easy_setopt(c, CURLOPT_TIMEOUT_MS, call.totalTimeoutMs);
  lib->easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  reply.curl = c;
  lib->easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  lib->easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  lib->easy_setopt(c, CURLOPT_HEADERFUNCTION, readHeader);
  lib->easy_setopt(c, CURLOPT_HEADERDATA, &reply.errorType);
  if (call.direct) lib->easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (call.method == "POST" || call.method == "PUT") {
    lib->easy_setopt(c, CURLOPT_POSTFIELDS, call.body.c_str());
    lib->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    if (call.method == "PUT") lib->easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  }
  if (!call.sigv4.empty()) {
    lib->easy_setopt(c, CURLOPT_AWS_SIGV4, call.sigv4.c_str());
    lib->easy_setopt(c, CURLOPT_USERNAME, call.user.c_str());
    lib->easy_setopt(c, CURLOPT_PASSWORD, call.password.c_str());
  }
  lib->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  const CURLcode rc = lib->easy_perform(c);
  reply.curl = nullptr;
  if (rc != CURLE_OK) return errorBuffer[0] ? std::string(trim(errorBuffer)) : lib->easy_strerror(rc);
  lib->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return std::nullopt;
}

struct UrlParts {
  std::string scheme, host;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
  const LibCurl* lib = libCurl();
  if (lib == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(lib->url(), lib->url_cleanup);
  if (!u || lib->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (lib->url_get(u.get(), part, &text, 0) != CURLUE_OK) return std::nullopt;
    *out = text;
    lib->free(text);
  }
  parts.host = lowered(parts.host);
  return parts;
}

// The URL parser gives IPv4 literals in dotted decimal whatever their
// spelling (127.1 and 0x7f000001 alike) and IPv6 literals in brackets; a
// host that is not a literal is a name, and only "localhost" is trusted.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
         std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

// The ECS agent (169.254.170.2) and the EKS Pod Identity agent
// (169.254.170.23, fd00:ec2::23) serve credentials over plain http.
bool isContainerAgentHost(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return v4.s_addr == htonl(0xA9FEAA02) || v4.s_addr == htonl(0xA9FEAA17);
  }
  in6_addr v6{}, agent{};
  inet_pton(AF_INET6, "fd00:ec2::23", &agent);
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
         std::memcmp(&v6, &agent, sizeof v6) == 0;
}

// ---- Shared credentials and config files --------------------------------

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// The AWS flavour of INI: [section], key = value, full-line # and ; comments.
// Indented lines belong to nested settings (s3 = ...) that this client has no
// use for, so they are skipped. A file that cannot be opened is not there
// (`opened` false); one that cannot be read holds nothing; one too large to
// be a configuration file is an error.
std::optional<std::string> readIni(const std::string& path, IniSections& out, bool& opened) {
  std::string contents;
  int err = 0;
  const FileRead read = ReadWholeFile(path, contents, &err);
  opened = read != FileRead::kCannotOpen;
  if (read == FileRead::kTooLarge) return FileTooLargeError(path);
  std::string section;
  bool inSection = false;
  for (std::string_view rest = contents; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
    std::string_view text = trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[' && text.back() == ']') {
      section = std::string(trim(text.substr(1, text.size() - 2)));
      inSection = true;
      out[section];
      continue;
    }
    const auto eq = text.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    out[section][std::string(trim(text.substr(0, eq)))] = std::string(trim(text.substr(eq + 1)));
  }
  return std::nullopt;
}

// In the config file a profile is [profile name], except the default, which
// may also be plain [default].
const std::map<std::string, std::string>* configProfile(const IniSections& config, const std::string& profile) {
  for (const auto& [section, keys] : config) {
    std::string_view name = section;
    if (name.starts_with("profile") && name.size() > 7 && (name[7] == ' ' || name[7] == '\t')) {
      if (trim(name.substr(7)) == profile) return &keys;
    } else if (profile == "default" && name == "default") {
      return &keys;
    }
  }
  return nullptr;
}

std::string envOr(const AwsSetup& setup, const char* name, std::string fallback = {}) {
  auto it = setup.env.find(name);
  return it != setup.env.end() && !it->second.empty() ? it->second : fallback;
}

std::string expandHome(const AwsSetup& setup, std::string path) {
  if (path.starts_with("~/") && !setup.home.empty()) return setup.home + path.substr(1);
  return path;
}

struct SharedProfile {
  std::string credentialsPath, configPath;
  bool found = false;
  std::map<std::string, std::string> keys;  // config file's keys, the credentials file's on top
};

std::optional<std::string> readSharedProfile(const AwsSetup& setup, const std::string& profile, SharedProfile& p) {
  const std::string awsDir = setup.home.empty() ? std::string() : setup.home + "/.aws/";
  p.credentialsPath =
      expandHome(setup, envOr(setup, "AWS_SHARED_CREDENTIALS_FILE", awsDir.empty() ? "" : awsDir + "credentials"));
  p.configPath = expandHome(setup, envOr(setup, "AWS_CONFIG_FILE", awsDir.empty() ? "" : awsDir + "config"));
  IniSections config, credentials;
  bool opened = false;
  if (!p.configPath.empty()) {
    if (auto err = readIni(p.configPath, config, opened)) return err;
    if (const auto* keys = opened ? configProfile(config, profile) : nullptr) {
      p.found = true;
      p.keys = *keys;
    }
  }
  if (!p.credentialsPath.empty()) {
    if (auto err = readIni(p.credentialsPath, credentials, opened)) return err;
    if (auto it = credentials.find(profile); opened && it != credentials.end()) {
      p.found = true;
      for (const auto& [k, v] : it->second) p.keys[k] = v;
    }
  }
  return std::nullopt;
}

// ---- Container and instance metadata credentials ------------------------

std::optional<std::string> credentialsFromJson(std::string_view body, const char* from, AwsSettings& out) {
  if (auto err = ReadCredentialsAnswer(body, out)) return std::string(from) + ": " + *err;
  return std::nullopt;
}

std::optional<std::string> containerCredentials(const AwsSetup& setup, AwsSettings& out) {
  constexpr const char* kFrom = "container credentials";
  std::string url;
  if (auto relative = envOr(setup, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !relative.empty()) {
    if (relative[0] != '/') relative.insert(0, "/");
    url = setup.containerHost + relative;
  } else {
    url = envOr(setup, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
    // Decided on the parsed host, before any lookup: the token must not
    // travel in clear text to a name that merely looks local.
    if (!UrlAllowed(url, PlainHttp::kLoopbackOrContainerAgent))
      return std::string(kFrom) +
             ": AWS_CONTAINER_CREDENTIALS_FULL_URI must be https, or http to a loopback address, localhost or the "
             "container agent (169.254.170.2, 169.254.170.23, fd00:ec2::23)";
  }
  HttpCall call;
  call.url = url;
  call.connectTimeoutMs = call.totalTimeoutMs = setup.metadataTimeoutMs;
  call.direct = true;
  std::string token = envOr(setup, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  if (auto file = envOr(setup, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); token.empty() && !file.empty()) {
    std::string text;
    int err = 0;
    switch (ReadWholeFile(file, text, &err)) {
      case FileRead::kOk: break;
      case FileRead::kTooLarge: return std::string(kFrom) + ": " + FileTooLargeError(file);
      case FileRead::kCannotOpen:
      case FileRead::kCannotRead:
        return std::string(kFrom) + ": cannot read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE " + quote(file) + ": " +
               std::strerror(err);
    }
    token = std::string(trim(text));
  }
  if (hasControl(token)) return std::string(kFrom) + ": the authorization token holds a line break or another control character";
  if (!token.empty()) call.headers.push_back("Authorization: " + token);
  HttpReply reply;
  if (auto err = perform(call, reply)) return std::string(kFrom) + ": " + *err;
  if (reply.status != 200) return std::string(kFrom) + ": HTTP " + std::to_string(reply.status);
  return credentialsFromJson(reply.body, kFrom, out);
}

// IMDSv2: a session token from a PUT, then the role name, then its keys.
std::optional<std::string> instanceCredentials(const AwsSetup& setup, AwsSettings& out) {
  constexpr const char* kFrom = "instance metadata";
  const std::string mode = lowered(envOr(setup, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE"));
  std::string base = envOr(setup, "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                           mode == "ipv6" ? setup.instanceMetadataHostIPv6 : setup.instanceMetadataHost);
  while (base.ends_with('/')) base.pop_back();
  auto get = [&](const std::string& method, const std::string& path, std::vector<std::string> headers,
                 std::string& body) -> std::optional<std::string> {
    HttpCall call;
    call.method = method;
    call.url = base + path;
    call.headers = std::move(headers);
    call.connectTimeoutMs = call.totalTimeoutMs = setup.metadataTimeoutMs;
    call.direct = true;
    HttpReply reply;
    if (auto err = perform(call, reply)) return std::string(kFrom) + ": " + *err;
    if (reply.status != 200) return std::string(kFrom) + ": HTTP " + std::to_string(reply.status) + " for " + path;
    body = std::move(reply.body);
    return std::nullopt;
  };
  std::string token, roles, keys;
  if (auto err = get("PUT", "/latest/api/token", {"X-aws-ec2-metadata-token-ttl-seconds: 21600"}, token)) return err;
  if (hasControl(trim(token))) return std::string(kFrom) + ": malformed session token";
  const std::string tokenHeader = "X-aws-ec2-metadata-token: " + std::string(trim(token));
  constexpr const char* kRoles = "/latest/meta-data/iam/security-credentials/";
  if (auto err = get("GET", kRoles, {tokenHeader}, roles)) return err;
  const std::string role(trim(std::string_view(roles).substr(0, roles.find('\n'))));
  // IAM role names are [\w+=,.@-]; anything else must not reach the URL path.
  const bool roleOk = !role.empty() && std::all_of(role.begin(), role.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("_+=,.@-").find(c) != std::string_view::npos;
  });
  if (!roleOk) return std::string(kFrom) + ": no usable instance role";
  if (auto err = get("GET", kRoles + role, {tokenHeader}, keys)) return err;
  return credentialsFromJson(keys, kFrom, out);
}

// ---- The client -----------------------------------------------------------

class CurlParameterStoreClient final : public ParameterStoreClient {
 public:
  CurlParameterStoreClient(AwsSettings settings, long connectTimeoutMs, long requestTimeoutMs)
      : settings_(std::move(settings)), connectTimeoutMs_(connectTimeoutMs), requestTimeoutMs_(requestTimeoutMs) {}

  std::optional<std::string> GetParametersByPath(const std::string& path, const std::string& nextToken,
                                                 ParametersPage& page) override {
    const std::string what = "GetParametersByPath " + quote(Printable(path, 256));
    json request = {{"Path", path}, {"WithDecryption", true}};
    if (!nextToken.empty()) request["NextToken"] = nextToken;
    HttpCall call;
    call.method = "POST";
    call.url = settings_.endpoint + "/";
    try {
      call.body = request.dump();
    } catch (const json::exception&) {
      return what + ": the path or token is not valid UTF-8";
    }
    // No "Expect:" to switch off 100-continue: libcurl would sign the empty
    // header without sending it, and the service would reject the signature.
    call.headers = {"Content-Type: application/x-amz-json-1.1", "X-Amz-Target: AmazonSSM.GetParametersByPath"};
    if (!settings_.sessionToken.empty()) call.headers.push_back("x-amz-security-token: " + settings_.sessionToken);
    call.connectTimeoutMs = connectTimeoutMs_;
    call.totalTimeoutMs = requestTimeoutMs_;
    if (auto parts = splitUrl(call.url); parts && isLoopbackHost(parts->host)) call.direct = true;
    call.sigv4 = "aws:amz:" + settings_.region + ":ssm";
    call.user = settings_.accessKeyId;
    call.password = settings_.secretAccessKey;

    HttpReply reply;
    if (auto err = perform(call, reply)) {
      // Only scheme and host: a URL may carry a user name and password.
      auto parts = splitUrl(call.url);
      return what + (parts ? " at " + parts->scheme + "://" + parts->host : std::string()) + ": " + *err;
    }
    if (reply.status != 200) return what + ": " + DescribeServiceFailure(reply.status, reply.body, reply.errorType);
    // The body holds decrypted values: it never goes into a message.
    if (auto err = ReadParametersAnswer(reply.body, page)) return what + ": " + *err;
    return std::nullopt;
  }

 private:
  AwsSettings settings_;
  long connectTimeoutMs_;
  long requestTimeoutMs_;
};

}  // namespace

AwsSetup AwsSetup::FromProcess() {
  AwsSetup setup;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && entry.starts_with("AWS_"))
      setup.env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    setup.home = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    setup.home = pw->pw_dir;
  }
  return setup;
}

std::optional<std::string> ResolveAwsSettings(const AwsSetup& setup, AwsSettings& out) {
  out = AwsSettings{};
  const std::string explicitProfile = envOr(setup, "AWS_PROFILE");
  const std::string profile = explicitProfile.empty() ? "default" : explicitProfile;
  SharedProfile shared;
  if (auto err = readSharedProfile(setup, profile, shared)) return err;
  if (!explicitProfile.empty() && !shared.found)
    return "AWS profile " + quote(profile) + " is in neither " + quote(shared.credentialsPath) + " nor " +
           quote(shared.configPath);
  auto sharedKey = [&](const char* key) {
    auto it = shared.keys.find(key);
    return it != shared.keys.end() ? it->second : std::string();
  };

  // Region first: it is cheap and needs no network.
  out.region = envOr(setup, "AWS_REGION", envOr(setup, "AWS_DEFAULT_REGION", sharedKey("region")));
  if (out.region.empty())
    return "no AWS region: set AWS_REGION or the region of profile " + quote(profile) + " in " +
           quote(shared.configPath);
  // The region goes into the host name and the signature scope.
  if (!std::all_of(out.region.begin(), out.region.end(),
                   [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; }))
    return "invalid AWS region " + quote(Printable(out.region, 64));

  // Messages name the variable and at most scheme and host: a URL may carry
  // a user name and password.
  const char* endpointFrom = "AWS_ENDPOINT_URL_SSM";
  out.endpoint = envOr(setup, endpointFrom);
  if (out.endpoint.empty()) out.endpoint = envOr(setup, endpointFrom = "AWS_ENDPOINT_URL");
  if (out.endpoint.empty()) {
    out.endpoint = "https://ssm." + out.region + ".amazonaws.com";
    if (out.region.starts_with("cn-")) out.endpoint += ".cn";
  }
  while (out.endpoint.ends_with('/')) out.endpoint.pop_back();
  const auto endpoint = splitUrl(out.endpoint);
  if (!endpoint) return std::string("invalid AWS endpoint URL in ") + endpointFrom + ": not a URL";
  const std::string shown = quote(Printable(endpoint->scheme + "://" + endpoint->host, 256));
  if (endpoint->scheme != "https" && endpoint->scheme != "http")
    return std::string("invalid AWS endpoint URL in ") + endpointFrom + ": " + shown + " is neither https nor http";
  // The session token and the decrypted values must not cross a network in
  // clear text; plain http is for a store on this machine (local testing).
  if (!UrlAllowed(out.endpoint, PlainHttp::kLoopbackOnly))
    return std::string("invalid AWS endpoint URL in ") + endpointFrom + ": " + shown +
           " is plain http, which is allowed only to a loopback address or localhost; use https";

  if (auto id = envOr(setup, "AWS_ACCESS_KEY_ID"), secret = envOr(setup, "AWS_SECRET_ACCESS_KEY");
      !id.empty() && !secret.empty()) {
    out.accessKeyId = id;
    out.secretAccessKey = secret;
    out.sessionToken = envOr(setup, "AWS_SESSION_TOKEN");
    out.credentialSource = "environment";
  } else if (!sharedKey("aws_access_key_id").empty() && !sharedKey("aws_secret_access_key").empty()) {
    out.accessKeyId = sharedKey("aws_access_key_id");
    out.secretAccessKey = sharedKey("aws_secret_access_key");
    out.sessionToken = sharedKey("aws_session_token");
    out.credentialSource = "shared files";
  } else {
    // A profile that gets its keys some other way must not silently fall
    // through to another identity.
    for (const char* key : {"role_arn", "credential_process", "sso_session", "sso_start_url", "web_identity_token_file"}) {
      if (!sharedKey(key).empty())
        return "AWS profile " + quote(profile) + " gets its credentials through " + key +
               ", which this client does not support; give access keys instead";
    }
    if (!explicitProfile.empty()) return "AWS profile " + quote(profile) + " holds no access keys";
    if (!envOr(setup, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty() ||
        !envOr(setup, "AWS_CONTAINER_CREDENTIALS_FULL_URI").empty()) {
      if (auto err = containerCredentials(setup, out)) return *err;
      out.credentialSource = "container";
    } else {
      std::string imds = "disabled by AWS_EC2_METADATA_DISABLED";
      if (lowered(envOr(setup, "AWS_EC2_METADATA_DISABLED")) != "true") {
        if (auto err = instanceCredentials(setup, out)) {
          imds = *err;
        } else {
          out.credentialSource = "instance metadata";
        }
      }
      if (out.credentialSource.empty())
        return "no AWS credentials: none in the environment, none in profile " + quote(profile) +
               ", no container credentials, and none from the instance (" + imds + ")";
    }
  }
  // Whatever their source: the key id and token become header text.
  if (hasControl(out.accessKeyId) || hasControl(out.secretAccessKey) || hasControl(out.sessionToken))
    return "the AWS credentials from the " + out.credentialSource + " hold a line break or another control character";
  return std::nullopt;
}

std::unique_ptr<ParameterStoreClient> NewParameterStoreClient(const AwsSetup& setup, std::string* why) {
  if (libCurl(why) == nullptr) return nullptr;
  AwsSettings settings;
  if (auto err = ResolveAwsSettings(setup, settings)) {
    if (why) *why = *err;
    return nullptr;
  }
  return std::make_unique<CurlParameterStoreClient>(std::move(settings), setup.connectTimeoutMs,
                                                    setup.requestTimeoutMs);
}

std::unique_ptr<ParameterStoreClient> NewParameterStoreClient(std::string* why) {
  return NewParameterStoreClient(AwsSetup::FromProcess(), why);
}

bool UrlAllowed(const std::string& url, PlainHttp plainHttp) {
  const auto parts = splitUrl(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  return isLoopbackHost(parts->host) ||
         (plainHttp == PlainHttp::kLoopbackOrContainerAgent && isContainerAgentHost(parts->host));
}

}  // namespace tw::config
