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

}  // namespace talvo::dataset
