// The versions a handset's daemon reports, asked once before its steps.
#include "versions.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Nothing is returned for a missing key, a null or a text that does not look like a version, so
// one bad entry does not cost the other.
std::optional<std::string> version_at(const json &versions, const char *key) {
  auto it = versions.find(key);
  if (it == versions.end() || !it->is_string()) return std::nullopt;
  const std::string &v = it->get_ref<const std::string &>();
  // A version is a short word; anything else is not one.
  if (v.empty() || v.size() > 32 ||
      v.find_first_not_of("0123456789.abcdefghijklmnopqrstuvwxyz-+~") != std::string::npos)
    return std::nullopt;
  return v;
}

}  // namespace

void ask_versions(daemon_link &link, const std::string &endpoint, long timeout_ms, unit_identity *u) {
  std::string answer, why;
  if (!link.exchange(R"({"id":0,"query":"versions"})", timeout_ms < 10000 ? timeout_ms : 10000, &answer, &why)) {
    // What reach returns is not looked at, as the versions are optional. A stopped link is left
    // alone.
    if (!link.stopped()) link.reach(endpoint, &why);
    return;
  }
  json a = json::parse(answer, nullptr, false);
  // The object test must come first, since value throws on any other type. A missing id or outcome
  // reads as null, which equals neither 0 nor "ok".
  if (!a.is_object() || a.value("id", json()) != json(0) || a.value("outcome", json()) != json("ok")) return;
  auto versions = a.find("versions");
  if (versions == a.end() || !versions->is_object()) return;
  u->tarvod_version = version_at(*versions, "tarvod");
  u->library_version = version_at(*versions, "libtarvo");
}
