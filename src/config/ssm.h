// A small AWS Systems Manager Parameter Store client: the one operation the
// configuration library reads options with, GetParametersByPath.
#pragma once

#include <memory>
#include <optional>
#include <string>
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

}  // namespace tw::config
