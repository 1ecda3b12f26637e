#pragma once
// The hand-off message a second launch sends to the running instance: one
// compact JSON object {"cmd":"open","paths":[...]}, UTF-8, written in one
// piece with no terminator or length prefix. The running instance answers on
// the same connection with {"accepted":true} when it takes the targets, or
// {"accepted":false} when it is shutting down and leaves them to the sender.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

[[nodiscard]] std::string build_handoff_message(const std::vector<std::string>& paths);

// The `paths` of a received message, in order; text entries that are not
// blank only. Text that
// is not a JSON object with a `paths` list yields nothing. Bytes that are not
// valid UTF-8 are dropped before parsing.
[[nodiscard]] std::vector<std::string> parse_handoff_paths(std::string_view received);

[[nodiscard]] std::string build_handoff_reply(bool accepted);

// The answer in a received reply; nothing while `received` is not (yet) a
// whole reply.
[[nodiscard]] std::optional<bool> parse_handoff_reply(std::string_view received);

// Whether `received` already holds a whole JSON document (more bytes cannot
// change its meaning), so the receiver need not wait for the sender to close.
[[nodiscard]] bool is_complete_json_document(std::string_view received);

// `text` with every byte that is not part of a valid UTF-8 sequence removed.
[[nodiscard]] std::string drop_invalid_utf8(std::string_view text);

}  // namespace qm
