#include "dataset/blinding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace talvo::dataset {

std::string arm_label(Arm arm, std::string_view session, std::string_view key) {
  if (key.empty()) return arm == Arm::live ? "live" : "sham";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(session.data()), session.size(), digest, &length);
  const unsigned live_index = digest[0] & 1u;
  return std::string(kBlindLabels[arm == Arm::live ? live_index : 1u - live_index]);
}

std::string client_mark(std::string_view key, std::string_view code) {
  const std::string message = "client\t" + std::string(code);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace talvo::dataset
