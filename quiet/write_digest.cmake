# Writes the source that names the SHA-256 of the quiet helper just built (HELPER) into OUT.
file(SHA256 "${HELPER}" digest)
set(text "// Written by the build from the helper it built: do not edit.\n#include \"quiet/shipped_helper_digest.h\"\n\nnamespace parvolan::quiet {\n\nconst char* shippedHelperSha256() { return \"${digest}\"; }\n\n} // namespace parvolan::quiet\n")
# Left alone when unchanged, so the host is not linked again for nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
