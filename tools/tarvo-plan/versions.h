// Asking a handset's tarvod which versions it runs: of itself and of the
// libtarvo it loaded.
#ifndef TARVO_PLAN_VERSIONS_H
#define TARVO_PLAN_VERSIONS_H

#include <string>

#include "daemon_link.h"
#include "units.h"

// Sends {"id": 0, "query": "versions"} on link and waits up to timeout_ms
// (at most 10 s) for its answer, {"id": 0, "outcome": "ok", "versions":
// {"tarvod": TEXT, "libtarvo": TEXT|null}}; sets u's versions from it. An
// older daemon's bad_request, or any other answer, leaves them unset. A
// daemon that did not answer in time is reached again at endpoint, so that
// the steps meet it as they would have.
void ask_versions(daemon_link &link, const std::string &endpoint, long timeout_ms, unit_identity *u);

#endif
