#pragma once
// How a peer is named and judged in the peer table, kept free of the engine
// library so every rule can be checked with plain values: the client name
// (peers of this program recognised with their version from the "-ZJ" peer
// id), the cleaning of the client text, the progress figure and the seed test.
#include <optional>
#include <string>
#include <string_view>

namespace qm::engine {

// The two-character client code of an Azureus-style id ("-XX...."), upper-
// cased; nothing when the id has none. `peer_id` is the raw id, or its 40
// hexadecimal characters.
[[nodiscard]] std::optional<std::string> extract_peer_id_prefix(std::string_view peer_id);

// "major.minor.patch" (".build" added when above 0) of an id "-ZJ" + four
// digits; nothing for any other id.
[[nodiscard]] std::optional<std::string> extract_quillmere_version_from_peer(std::string_view peer_id);

// The version in a client text "Quillmere[sep][v]1.2[.3[.4]]" (any case).
[[nodiscard]] std::optional<std::string> extract_quillmere_version_from_client_text(std::string_view client);

// The client name shown for a peer. `local_version` stands in when a peer of
// this program says nothing of its version.
[[nodiscard]] std::string normalize_peer_client_name(std::string_view peer_id, std::string_view client,
                                                     std::string_view local_version);

// The library's client text made printable: invalid UTF-8 read as Latin-1, a
// printed byte-string form (b'...') unwrapped, control characters but tab
// removed, trimmed.
[[nodiscard]] std::string clean_client_text(std::string_view raw);

// Progress in percent 0-100: `fraction` when not negative (values up to 1.2
// are a fraction, larger ones already percent), else parts per million;
// nothing when neither is known.
[[nodiscard]] std::optional<double> peer_progress_percent(double fraction, long long ppm);

// The seed test: uploading 2048 B/s or more and more than 1024 B/s above the
// download rules it out, as does a known progress below 99.9; then the
// library's seed flag, then a finished progress with little sent to it.
[[nodiscard]] bool peer_is_seed(std::optional<double> progress, long long down, long long up, bool seed_flag);

}  // namespace qm::engine
