#include "support/loopback_config.h"

#include "support/temp_root.h"
#include "utils/portable_paths.h"

namespace qm::test {

Json loopback_config() {
  Json config = Json::object();
  config["listen_interfaces"] = "127.0.0.1:" + std::to_string(free_loopback_port());
  for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
  return config;
}

Json loopback_engine_config(const std::filesystem::path& save_path, const std::string& encryption) {
  Json config = loopback_config();
  config["encryption"] = encryption;
  config["app_version"] = "0.1.5";
  config["user_agent"] = "Quillmere/0.1.5";
  config["save_path"] = path_text(save_path);
  return config;
}

}  // namespace qm::test
