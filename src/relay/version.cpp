// The library's own version, for a program that loaded it to report.
#include "tarvo.h"
#include "tarvo_build_config.h"

namespace {

// The value of "MAJOR.MINOR.PATCH" as MAJOR*10000 + MINOR*100 + PATCH,
// worked out when the library is compiled.
constexpr int version_number(const char *v) {
  int parts[3] = {0, 0, 0};
  for (int part = 0; *v != '\0' && part < 3; ++v) {
    if (*v == '.')
      ++part;
    else
      parts[part] = parts[part] * 10 + (*v - '0');
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

constexpr int VERSION_NUMBER = version_number(TARVO_VERSION);
static_assert(VERSION_NUMBER > 0, "TARVO_VERSION is MAJOR.MINOR.PATCH");

}  // namespace

extern "C" TARVO_EXPORT int tarvo_version_number(void) { return VERSION_NUMBER; }
