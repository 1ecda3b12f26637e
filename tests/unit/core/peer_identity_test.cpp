/*
 * Unit tests for the helpers that turn a peer's raw id and handshake client text into a display
 * name, along with the prefix and version parsers, text cleaning, progress scaling and the seed
 * test behind them. Each test feeds fixed inputs and compares exact results. The case table covers
 * ids from this program, ids from other clients, and malformed ids.
 */
#include "core/engine/peer_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::engine {
namespace {

// Builds a 20-byte id from a prefix and a fixed tail. The prefix must be 5 to 20 characters long
// so the copied count stays inside the tail array.
std::string id_with(const std::string& prefix) {
  std::string id = prefix;
  // Random-looking tail bytes, non-ASCII included, as real ids carry them.
  const char tail[] = "\x9f\x01\xfe\x33\x80\x7f\x00\xc3\x28\x10\x20\x30\x40\x50";
  // The explicit length keeps the embedded zero byte, which a plain C-string append would stop at.
  id.append(tail, 20 - prefix.size());
  return id;
}

// Renders each byte as two lowercase hex digits, so '-' (0x2d) becomes "2d". It is used both as
// case input and in failure messages.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(PeerIdentityTest, client_names_of_real_peer_ids_and_handshake_names) {
  struct Case {
    std::string id;
    std::string client;
    std::string expected;
  };
  // The hex row checks that a 40-character hex form of an id is read like the raw bytes.
  const Case cases[] = {
      // This program: version from the id, build shown when above 0.
      {id_with("-ZJ0150-"), "ZJ 0.1.5", "Quillmere 0.1.5"},
      {id_with("-ZJ0152-"), "", "Quillmere 0.1.5.2"},
      {id_with("-zj1230-"), "whatever", "Quillmere 1.2.3"},
      {hex(id_with("-ZJ0150-")), "", "Quillmere 0.1.5"},
      // Our code without digits: the text's version, else the local one.
      {id_with("-ZJxx0-"), "Quillmere/0.2.1", "Quillmere 0.2.1"},
      {id_with("-ZJxx0-"), "", "Quillmere 0.1.4"},
      // Other ids with our name in the handshake.
      {id_with("-LT2090-"), "quillmere/0.2.0", "Quillmere 0.2.0"},
      {id_with("-LT2090-"), "Quillmere v0.3", "Quillmere 0.3"},
      {id_with("-LT2090-"), "  Quillmere ", "Quillmere 0.1.4"},
      {id_with("-LT2090-"), "Quillmere build", "Quillmere"},
      {id_with("-LT2090-"), "QuillmereX 1.0", "QuillmereX 1.0"},
      // Other clients keep their own handshake names.
      {id_with("-LT2090-"), "libtorrent/2.0.9.0", "libtorrent/2.0.9.0"},
      {id_with("-qB4550-"), "qBittorrent/4.5.5", "qBittorrent/4.5.5"},
      {id_with("-TR3000-"), "Transmission 3.00", "Transmission 3.00"},
      {"A2-1-36-0-" + std::string(10, 'x'), "aria2/1.36.0", "aria2/1.36.0"},
      // Unknown and malformed ids.
      {id_with("-XX0000-"), "", "Unknown"},
      {std::string(20, '\0'), "", "Unknown"},
      {"-Z", "", "Unknown"},
      {"", "Mystery 1.0", "Mystery 1.0"},
      {"-\xffJ1234-", "", "Unknown"},
  };
  for (const Case& c : cases) {
    // "0.1.4" is the local version, which rows without any readable version expect as their
    // fallback.
    EXPECT_EQ(normalize_peer_client_name(c.id, c.client, "0.1.4"), c.expected) << hex(c.id) << " / " << c.client;
  }
}

TEST(PeerIdentityTest, prefixes_and_versions) {
  EXPECT_EQ(extract_peer_id_prefix(id_with("-qB4550-")), "QB");
  EXPECT_EQ(extract_peer_id_prefix("-Z!0000-"), std::nullopt);
  EXPECT_EQ(extract_peer_id_prefix("M7-2-0--"), std::nullopt);
  // Six characters are too short to carry the version digits.
  EXPECT_EQ(extract_quillmere_version_from_peer("-ZJ015"), std::nullopt);
  EXPECT_EQ(extract_quillmere_version_from_peer(id_with("-ZJ9990-")), "9.9.9");
  // The name matches case-insensitively across separators, and at most four version parts are
  // kept. A lone number such as "7" is not a version.
  EXPECT_EQ(extract_quillmere_version_from_client_text("QUILLMERE__-v1.2.3.4.5"), "1.2.3.4");
  EXPECT_EQ(extract_quillmere_version_from_client_text("Quillmere 7"), std::nullopt);
  EXPECT_EQ(extract_quillmere_version_from_client_text("aria2/1.36.0"), std::nullopt);
}

TEST(PeerIdentityTest, client_text_cleaning) {
  // Control characters and outer whitespace are stripped, and bytes-literal wrappers are
  // unwrapped. An inner tab survives.
  EXPECT_EQ(clean_client_text("  \x01qBittorrent/4.5.5\n "), "qBittorrent/4.5.5");
  EXPECT_EQ(clean_client_text("b'Transmission 3.00'"), "Transmission 3.00");
  EXPECT_EQ(clean_client_text("b\"x\""), "x");
  EXPECT_EQ(clean_client_text("\xb5Torrent"), "\xc2\xb5Torrent");  // Latin-1 read when not UTF-8
  EXPECT_EQ(clean_client_text("\xc2\xb5Torrent\t1"), "\xc2\xb5Torrent\t1");
}

TEST(PeerIdentityTest, progress_and_seed_test) {
  // A value of at most 1 is a fraction and is scaled by 100. Larger values are percentages capped
  // at 100. A negative value falls back to the second argument in millionths, so 250000 gives
  // 25.0.
  EXPECT_EQ(peer_progress_percent(1.0, -1), 100.0);
  EXPECT_EQ(peer_progress_percent(0.5, 900000), 50.0);
  EXPECT_EQ(peer_progress_percent(55.0, -1), 55.0);
  EXPECT_EQ(peer_progress_percent(-1.0, 250000), 25.0);
  EXPECT_EQ(peer_progress_percent(-1.0, -1), std::nullopt);
  EXPECT_EQ(peer_progress_percent(300.0, -1), 100.0);

  // Near-complete progress such as 99.95 still counts as finished. Uploading more than 1024 bytes
  // to the peer rules it out.
  EXPECT_TRUE(peer_is_seed(100.0, 0, 0, false));        // finished, nothing sent to it
  EXPECT_FALSE(peer_is_seed(50.0, 0, 0, true));         // half done, whatever its flags
  EXPECT_FALSE(peer_is_seed(100.0, 0, 10240, true));    // we upload to it
  EXPECT_TRUE(peer_is_seed(std::nullopt, 0, 0, true));  // flag alone
  EXPECT_FALSE(peer_is_seed(std::nullopt, 0, 0, false));
  EXPECT_TRUE(peer_is_seed(99.95, 5000, 4000, false) == false);  // sends above 1024 to it
  EXPECT_TRUE(peer_is_seed(99.95, 0, 1024, false));
}

}  // namespace
}  // namespace qm::engine
