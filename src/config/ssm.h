// A small AWS Systems Manager Parameter Store client: the one operation the
// configuration library reads options with, GetParametersByPath.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::config {

struct StoredParameter {
  std::string name;
  std::string value;
  std::string type;  // String, StringList or SecureString
};

struct ParametersPage {
  std::vector<StoredParameter> parameters;
  std::string nextToken;  // empty on the last page
};

class ParameterStoreClient {
 public:
  virtual ~ParameterStoreClient() = default;
  // One GetParametersByPath request for the parameters directly under
  // `path`, decrypted, continuing at `nextToken` when it is not empty.
  // Returns an error message, or nothing and the page.
  virtual std::optional<std::string> GetParametersByPath(const std::string& path,
                                                         const std::string& nextToken,
                                                         ParametersPage& page) = 0;
};

// A client with the standard AWS credential and region resolution. Returns
// null, with the reason in `why`, when no client can be made.
std::unique_ptr<ParameterStoreClient> NewParameterStoreClient(std::string* why);

// What credential and region resolution reads. The process's own values by
// default; tests pass their own so that they never touch the real
// environment, home directory or metadata addresses.
struct AwsSetup {
  std::map<std::string, std::string> env;  // AWS_* variables
  std::string home;                        // holds .aws/credentials and .aws/config
  std::string containerHost = "http://169.254.170.2";
  // AWS_EC2_METADATA_SERVICE_ENDPOINT wins over both; ..._ENDPOINT_MODE=IPv6 picks the second.
  std::string instanceMetadataHost = "http://169.254.169.254";
  std::string instanceMetadataHostIPv6 = "http://[fd00:ec2::254]";
  long metadataTimeoutMs = 1000;  // connect and total, per metadata request
  long connectTimeoutMs = 5000;   // requests to the service
  long requestTimeoutMs = 30000;

  static AwsSetup FromProcess();
};

struct AwsSettings {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;      // empty for long-term keys
  std::string region;
  std::string endpoint;          // scheme and host, no trailing slash
  std::string credentialSource;  // "environment", "shared files", "container", "instance metadata"
};

// Resolves credentials, region and endpoint. Returns an error message that
// never holds a secret, or nothing and the settings.
std::optional<std::string> ResolveAwsSettings(const AwsSetup& setup, AwsSettings& out);

std::unique_ptr<ParameterStoreClient> NewParameterStoreClient(const AwsSetup& setup,
                                                              std::string* why);

// ---- Pieces exposed for tests and fuzzing ----------------------------------

// Whether a URL may be used with plain http, decided from its parsed host
// before any name lookup: IP literals in 127.0.0.0/8 or ::1 and the name
// localhost, and for the container agent also its link-local addresses
// 169.254.170.2, 169.254.170.23 and fd00:ec2::23. https is always allowed;
// any other scheme, or a URL that does not parse, never.
enum class PlainHttp { kLoopbackOnly, kLoopbackOrContainerAgent };
bool UrlAllowed(const std::string& url, PlainHttp plainHttp);

// The readers of the answers of the service, the container agent and the
// instance metadata service, each over exactly the bytes given. They are
// flat objects: a reader keeps only the members it needs, drops everything
// else as it goes and refuses nesting deeper than kMaxAnswerDepth at once,
// so memory stays near the answer's own size whatever it holds. No value of
// an answer ever goes into an error message.
inline constexpr std::size_t kMaxAnswerDepth = 16;

// A GetParametersByPath answer: Parameters (entries that are not objects or
// have no Name are dropped; Value and Type default to empty) and NextToken.
std::optional<std::string> ReadParametersAnswer(std::string_view body, ParametersPage& page);

// A credentials answer: AccessKeyId, SecretAccessKey and Token into `out`;
// a Code other than Success is an error.
std::optional<std::string> ReadCredentialsAnswer(std::string_view body, AwsSettings& out);

// A failed request as one printable line: "HTTP 400 Code: message", from the
// answer's __type and message (or Message), else the x-amzn-ErrorType header.
std::string DescribeServiceFailure(long status, std::string_view body, std::string_view errorTypeHeader);

}  // namespace tw::config
