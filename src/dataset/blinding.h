#pragma once
// The labels that tell the two arms of a session apart. Without blinding
// they are "live" and "sham"; blinded, they are the neutral "armA" and
// "armB", and which of them stands for the live arm is decided per session
// by a keyed hash (HMAC-SHA256) of the archive key and the session's name:
// the same key and session give the same choice on every run, and nobody
// without the key can tell it.
#include <string>
#include <string_view>

#include "dataset/session_plan.h"

namespace talvo::dataset {

inline constexpr std::string_view kBlindLabels[2] = {"armA", "armB"};

// The acq label of `arm` in the session named `session` ("sub-X_ses-N").
// An empty `key` means no blinding.
std::string arm_label(Arm arm, std::string_view session, std::string_view key);

// The mark of the client with code name `code` under the archive key `key`
// (HMAC-SHA256, 64 hex digits): a subject folder keeps its client's mark,
// so that a later run does not add another client whose code name becomes
// the same label. Without the key the code name cannot be had from it.
std::string client_mark(std::string_view key, std::string_view code);

// The file in a subject folder that holds its client's mark.
inline constexpr std::string_view kClientMarkFile = ".client-mark";

}  // namespace talvo::dataset
