#pragma once
// The piece list is the properties dialog's large answer: a torrent of
// 40,000 pieces makes a response of about two megabytes every refresh. It is
// written and read without building a JSON document in between, in the
// general encoding's text: {"id":N,"ok":true,"result":[{"index":I,
// "availability":A,"have":B},...]}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "utils/json.h"

namespace qm {

// The whole response line (ending in "\n") for a successful piece list.
[[nodiscard]] std::string encode_piece_list_response(const Json& id, const std::vector<PieceRecord>& pieces);

// The records of a successful response in exactly the form the encoder
// writes; nothing for any other line (an error, another spelling), which the
// caller then reads the general way.
[[nodiscard]] std::optional<std::vector<PieceRecord>> decode_piece_list_response(std::string_view line);

}  // namespace qm
