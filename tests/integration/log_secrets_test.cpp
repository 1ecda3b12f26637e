// The real executable opens a magnet link of a private tracker with logging
// on: the logs show the link, never its passkeys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/portable_install.h"
#include "support/temp_root.h"

namespace qm::test {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so the find
// checks below pass on it.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LogSecretsTest, a_magnet_link_with_passkeys_reaches_the_logs_masked) {
  PortableInstall install;
  ASSERT_TRUE(install.ready());
  install.environment().insert("QUILLMERE_TRACKER_DIAG", "1");
  const std::string query_key = "5f2e9c0d7a1b4e6f8c3d2a1b0e9f8d7c";
  const std::string path_key = "a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5";
  // A percent-encoded HTTP tracker on a free loopback port; the query key is appended to it after
  // an encoded "?passkey=".
  const std::string tracker =
      "http%3A%2F%2F127.0.0.1%3A" + std::to_string(free_loopback_port()) + "%2Fannounce";
  const std::string head = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=private+release";
  // Two trackers: the first carries its key as a query value, the second (UDP, port 1) as a path
  // segment; the masked form replaces both keys with ***.
  const std::string magnet = head + "&tr=" + tracker + "%3Fpasskey%3D" + query_key +
                             "&tr=udp%3A%2F%2F127.0.0.1%3A1%2F" + path_key + "%2Fannounce";
  const std::string masked =
      head + "&tr=" + tracker + "%3Fpasskey%3D***&tr=udp%3A%2F%2F127.0.0.1%3A1%2F***%2Fannounce";

  ASSERT_NE(install.launch({"--skip-probe", magnet}), nullptr);
  ASSERT_TRUE(install.wait_for_log("open_torrent_path: " + head)) << install.app_log();
  ASSERT_TRUE(install.wait_for_log("Window shown")) << install.app_log();
  install.stop_all();

  const std::string app_log = install.app_log();
  // The trailing newline means the masked link must end the line, with nothing left of it after
  // the mask.
  EXPECT_NE(app_log.find("open_torrent_path: " + masked + "\n"), std::string::npos) << app_log;
  EXPECT_EQ(app_log.find(query_key), std::string::npos) << app_log;
  EXPECT_EQ(app_log.find(path_key), std::string::npos) << app_log;
  // The launcher's argument lines carry the link as well, masked the same way.
  EXPECT_NE(app_log.find("Launcher: pid="), std::string::npos);
  // At least two masked copies: the open line and the launcher's argument lines.
  EXPECT_GE(count_of(app_log, masked), 2) << app_log;
  // The engine's own log must not hold the query key either.
  const std::string worker_log = read_text(install.root() / "Data" / "core_worker.log");
  EXPECT_EQ(worker_log.find(query_key), std::string::npos) << worker_log;
}

}  // namespace
}  // namespace qm::test
