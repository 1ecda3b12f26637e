/*
 * Fixes the listen port of this run by rewriting listen_interfaces in the configuration document
 * before the engine starts. The port comes from network.incoming_port.value; when that is missing
 * or out of range, listen_port_from_interfaces recovers it from the current listen_interfaces,
 * falling back to 6881. apply_startup_port_policy edits a copy of the document and moves it into
 * place only at the end, so a thrown exception leaves the caller's config as it was.
 * _apply_startup_port_policy passes secure_draw as the random draw, while the two-argument form
 * takes any draw.
 */
#include "app/port_policy.h"

#include <QRandomGenerator>
#include <algorithm>
#include <charconv>
#include <exception>
#include <string>

#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/config_reading.h"
#include "utils/text.h"

namespace qm {

namespace {

bool in_port_range(long long port) { return port >= MIN_LISTEN_PORT && port <= MAX_LISTEN_PORT; }

std::string listen_interfaces_for(int port) {
  const std::string p = std::to_string(std::clamp(port, MIN_LISTEN_PORT, MAX_LISTEN_PORT));
  return "0.0.0.0:" + p + ",[::]:" + p;
}

// QRandomGenerator::bounded excludes its upper bound, which is why high + 1 is passed: high itself
// can then be drawn.
int secure_draw(int low, int high) {
  // QRandomGenerator::system() reads the operating system's cryptographic
  // source, so the port cannot be predicted from earlier runs.
  return static_cast<int>(
      QRandomGenerator::system()->bounded(static_cast<qint64>(low), static_cast<qint64>(high) + 1));
}

}  // namespace

int listen_port_from_interfaces(std::string_view listen_interfaces) {
  for (std::size_t colon = listen_interfaces.rfind(':'); colon != std::string_view::npos;
       colon = colon == 0 ? std::string_view::npos : listen_interfaces.rfind(':', colon - 1)) {
    std::size_t end = colon + 1;
    while (end < listen_interfaces.size() && listen_interfaces[end] >= '0' && listen_interfaces[end] <= '9')
      ++end;
    if (end == colon + 1) continue;
    long long port = 0;
    const auto digits = listen_interfaces.substr(colon + 1, end - colon - 1);
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    (void)ptr;
    // Only the first colon found with digits after it decides the result. An overflowing value, or
    // one outside 1024-65535, yields 6881 rather than a try at an earlier colon.
    return error == std::errc() && in_port_range(port) ? static_cast<int>(port) : DEFAULT_LISTEN_PORT;
  }
  return DEFAULT_LISTEN_PORT;
}

void apply_startup_port_policy(Json& config, const PortDraw& draw) {
  // A document that is not an object is left untouched.
  if (!config.is_object()) return;
  try {
    Json updated = config;
    // Every lookup is fresh: inserting into an ordered document moves its
    // members, so no reference into it is kept across an insertion.
    const Json* network = updated.contains("network") ? &updated["network"] : nullptr;
    // section stays null when network or network.incoming_port is missing. value then stays 0, and
    // the listen_interfaces fallback applies.
    Json section;
    if (network != nullptr && network->is_object()) {
      const auto section_it = network->find("incoming_port");
      if (section_it != network->end()) section = *section_it;
    }

    const std::string mode = config_choice(updated, "network.incoming_port.mode");
    long long value = 0;
    if (section.is_object()) {
      const auto value_it = section.find("value");
      if (value_it != section.end()) value = whole_number_or(*value_it, 0);
    }
    // A missing value reads as 0 and fails this check. The port is then taken from a string
    // listen_interfaces, or is 6881 when that member is absent or not a string.
    if (!in_port_range(value)) {
      const auto interfaces_it = updated.find("listen_interfaces");
      const std::string interfaces = interfaces_it != updated.end() && interfaces_it->is_string()
                                         ? interfaces_it->get<std::string>()
                                         : "";
      value = listen_port_from_interfaces(interfaces);
    }
    // Both paths leave value within 1024-65535, so the narrowing cast cannot overflow.
    const int port_value = static_cast<int>(value);

    // In random_startup mode only listen_interfaces gets the drawn port. The stored value keeps
    // the configured or derived port, so each start draws afresh.
    if (mode == "random_startup") {
      const int port = draw(RANDOM_STARTUP_PORT_MIN, RANDOM_STARTUP_PORT_MAX);
      updated["listen_interfaces"] = listen_interfaces_for(port);
      log_line("Incoming port policy=random_startup, port=" + std::to_string(port));
    } else {
      updated["listen_interfaces"] = listen_interfaces_for(port_value);
      log_line("Incoming port policy=" + mode + ", port=" + std::to_string(port_value));
    }
    // The section is rebuilt from scratch, so any keys other than mode and value that it held are
    // dropped.
    Json normalised = Json::object();
    normalised["mode"] = mode;
    normalised["value"] = port_value;
    // A network member that is missing or not an object becomes an empty object before
    // incoming_port is written into it.
    if (!updated["network"].is_object()) updated["network"] = Json::object();
    updated["network"]["incoming_port"] = std::move(normalised);
    config = std::move(updated);
  } catch (const std::exception& e) {
    log_line(std::string("Incoming port policy failed: ") + e.what());
  }
}

void _apply_startup_port_policy(Json& config) { apply_startup_port_policy(config, secure_draw); }

}  // namespace qm
