#pragma once
// CSV quoting shared by every CSV file the system writes (the export history and the cost report).
// Knows nothing of the records being written: it quotes one field.

#include <string>
#include <string_view>

namespace tq::biz {

/// The field as it stands when it holds no comma, double quote or line feed; otherwise enclosed in
/// double quotes with every double quote doubled. A carriage return alone does not cause quoting.
std::string csv_escape(std::string_view text);

}  // namespace tq::biz
