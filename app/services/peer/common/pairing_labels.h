#pragma once

// The fixed labels mixed into pairing's short check code and its commitments. They separate
// the two hashes from each other and from any other use of SHA-256 over the same inputs; both
// ends of a pairing must use exactly these.

namespace parvolan::pairing_labels {

// 13 ASCII characters ending in "|".
inline constexpr char kShortCode[] = "parvolan-sas|";
// 20 ASCII characters ending in "|".
inline constexpr char kCommitment[] = "parvolan-sas-commit|";

static_assert(sizeof kShortCode - 1 == 13);
static_assert(sizeof kCommitment - 1 == 20);

} // namespace parvolan::pairing_labels
