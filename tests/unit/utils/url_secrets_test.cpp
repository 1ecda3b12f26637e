#include "utils/url_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef";
const std::string XT = "xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(UrlSecretsTest, urls_keep_scheme_host_port_and_path_but_lose_their_keys) {
  const Cases cases = {
      // Query parameters named like a key, in any case.
      {"http://t.example:2710/announce?passkey=" + KEY, "http://t.example:2710/announce?passkey=***"},
      {"https://t.example/announce.php?PassKey=a1&info_hash=%01%23&uid=42&Token=x&port=6881",
       "https://t.example/announce.php?PassKey=***&info_hash=%01%23&uid=***&Token=***&port=6881"},
      {"udp://t.example:6969/announce?pk=1&authkey=2&auth=3&key=4&secret=5&password=6&pass=7",
       "udp://t.example:6969/announce?pk=***&authkey=***&auth=***&key=***&secret=***&password=***&pass=***"},
      {"http://t.example/announce?torrent_pass=1&api_key=2&access_token=3&empty=&passkey=",
       "http://t.example/announce?torrent_pass=***&api_key=***&access_token=***&empty=&passkey="},
      // A key as a path segment, after or before "announce".
      {"http://t.example/announce/" + KEY, "http://t.example/announce/***"},
      {"https://t.example:443/" + KEY + "/announce", "https://t.example:443/***/announce"},
      // User information in the authority.
      {"https://user:hunter2@t.example:443/announce", "https://user:***@t.example:443/announce"},
      {"http://" + KEY + "@t.example/announce", "http://***@t.example/announce"},
      // Without a scheme, and in a fragment.
      {"tracker.example/announce?passkey=" + KEY, "tracker.example/announce?passkey=***"},
      {"https://t.example/cb#access_token=abc", "https://t.example/cb#access_token=***"},
      // Nothing secret: unchanged.
      {"udp://tracker.example:6969/announce", "udp://tracker.example:6969/announce"},
      {"http://t.example/announce?info_hash=%AB&monkey=1&keys=2",
       "http://t.example/announce?info_hash=%AB&monkey=1&keys=2"},
      {"http://t.example/announce/short1/verylongpathwordwithoutdigits",
       "http://t.example/announce/short1/verylongpathwordwithoutdigits"},
      {"http://[2001:db8::1]:6969/ubuntu-24.04-desktop-amd64.iso",
       "http://[2001:db8::1]:6969/ubuntu-24.04-desktop-amd64.iso"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(mask_url_secrets(url), expected) << url;
    EXPECT_EQ(mask_url_secrets(expected), expected) << "masking twice changes " << expected;
  }
}

TEST(UrlSecretsTest, magnet_links_keep_xt_and_dn_and_mask_every_tracker) {
  const Cases cases = {
      // Percent-encoded trackers come back encoded, with the key masked.
      {"magnet:?" + XT + "&dn=Some+Name%20%D0%AF&tr=http%3A%2F%2Ft.example%3A2710%2F" + KEY +
           "%2Fannounce&tr=udp%3A%2F%2Fopen.example%3A6969%2Fannounce"
           "&tr=https%3A%2F%2Fp.example%2Fannounce.php%3Fpasskey%3Dfeedbeef%26uid%3D7",
       "magnet:?" + XT +
           "&dn=Some+Name%20%D0%AF&tr=http%3A%2F%2Ft.example%3A2710%2F***%2Fannounce"
           "&tr=udp%3A%2F%2Fopen.example%3A6969%2Fannounce"
           "&tr=https%3A%2F%2Fp.example%2Fannounce.php%3Fpasskey%3D***%26uid%3D***"},
      // Unencoded trackers: the parameters after the first "&" land at the magnet's level.
      {"MAGNET:?" + XT + "&tr=udp://t.example:6969/announce?passkey=abc&uid=5&tr.1=http://u:p@t.example/a",
       "MAGNET:?" + XT +
           "&tr=udp://t.example:6969/announce?passkey=***&uid=***&tr.1=http://u:***@t.example/a"},
      // Web seeds and sources are URLs as well.
      {"magnet:?" + XT + "&ws=https%3A%2F%2Fseed.example%2Ff%3Ftoken%3Dabc&xs=http://s.example/x?key=1",
       "magnet:?" + XT + "&ws=https%3A%2F%2Fseed.example%2Ff%3Ftoken%3D***&xs=http://s.example/x?key=***"},
      {"magnet:?" + XT + "&dn=plain&tr=udp%3A%2F%2Fopen.example%3A1337%2Fannounce",
       "magnet:?" + XT + "&dn=plain&tr=udp%3A%2F%2Fopen.example%3A1337%2Fannounce"},
  };
  for (const auto& [magnet, expected] : cases) {
    EXPECT_EQ(mask_url_secrets(magnet), expected) << magnet;
    EXPECT_EQ(mask_url_secrets(expected), expected) << "masking twice changes " << expected;
  }
}

TEST(UrlSecretsTest, log_lines_are_masked_wherever_a_url_stands_in_them) {
  const Cases cases = {
      {"open_torrent_path: magnet:?" + XT + "&dn=A&tr=http%3A%2F%2Ft%2Fannounce%3Fpasskey%3Dabc",
       "open_torrent_path: magnet:?" + XT + "&dn=A&tr=http%3A%2F%2Ft%2Fannounce%3Fpasskey%3D***"},
      {"Launcher: pid=1 argv=[\"/opt/quillmere\",\"magnet:?" + XT + "&tr=udp://t.example/announce?pk=abc\"]",
       "Launcher: pid=1 argv=[\"/opt/quillmere\",\"magnet:?" + XT + "&tr=udp://t.example/announce?pk=***\"]"},
      {"entry ih=0123456789ab url='http://t.example/announce/" + KEY + "' status=ok msg='' last_error=''",
       "entry ih=0123456789ab url='http://t.example/announce/***' status=ok msg='' last_error=''"},
      {"Core zero-speed diag: {\"trackers\":[{\"url\":\"https://a:b@t.example/announce?auth=z\"}]}",
       "Core zero-speed diag: {\"trackers\":[{\"url\":\"https://a:***@t.example/announce?auth=***\"}]}"},
      // A tracker without its scheme, as the drop diagnostic quotes it.
      {"normalize-drop reason=bad-scheme raw='tracker.example/" + KEY + "/announce' fixed='x'",
       "normalize-drop reason=bad-scheme raw='tracker.example/***/announce' fixed='x'"},
      // A magnet link cut apart by a blank in its name and an apostrophe.
      {"open_torrent_path: magnet:?" + XT + "&dn=It's My Movie&tr=http%3A%2F%2Ft%2Fa%3Fpasskey%3Dabc&uid=7",
       "open_torrent_path: magnet:?" + XT +
           "&dn=It's My Movie&tr=http%3A%2F%2Ft%2Fa%3Fpasskey%3D***&uid=***"},
      // Names in other scripts stay as they are.
      {"open_torrent_path: magnet:?" + XT + "&dn=Фильм 2&tr=udp://t.example/announce?passkey=abc",
       "open_torrent_path: magnet:?" + XT + "&dn=Фильм 2&tr=udp://t.example/announce?passkey=***"},
      // Punctuation around a URL stays outside it.
      {"(see http://t.example/announce?passkey=abc).", "(see http://t.example/announce?passkey=***)."},
      // Lines without secrets are left alone, file names with hashes included.
      {"Session restore: torrent file not found for 0123456789abcdef0123456789abcdef01234567: "
       "/data/torrents/0123456789abcdef0123456789abcdef01234567.torrent",
       "Session restore: torrent file not found for 0123456789abcdef0123456789abcdef01234567: "
       "/data/torrents/0123456789abcdef0123456789abcdef01234567.torrent"},
      {"Window state: visible=True minimized=False size=800x600 pos=(0,0)",
       "Window state: visible=True minimized=False size=800x600 pos=(0,0)"},
      {"", ""},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(mask_secrets_in_text(line), expected) << line;
    EXPECT_EQ(mask_secrets_in_text(expected), expected) << "masking twice changes " << expected;
  }
}

}  // namespace
}  // namespace qm
